// Texts cut to their fields: never past the field, never inside a UTF-8
// character, and bytes that are no character count one by one.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text_limits.h"
#include "table/text_file.h"

namespace {

// True when `text` ends without a partial UTF-8 sequence (only for valid UTF-8 input).
bool EndsOnCharacter(const std::string& text) {
  std::size_t i = text.size();
  std::size_t trail = 0;
  while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
    --i;
    ++trail;
  }
  if (i == 0) return trail == 0;
  const auto lead = static_cast<unsigned char>(text[i - 1]);
  const std::size_t need = lead < 0x80 ? 0 : lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : 1;
  return trail == need;
}

TEST(CutText, NeverSplitsACharacter) {
  struct Case {
    std::string text;
    std::size_t max;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"abc", 5, "abc"},
      {"abc", 3, "abc"},
      {"abcd", 3, "abc"},
      {"", 0, ""},
      {"a\xC3\xA9", 2, "a"},                          // é cut after its lead byte
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xC3\xA9\xC3\xA9", 2, "\xC3\xA9"},            // a cut between two characters
      {"a\xE2\x82\xAC", 2, "a"},                      // € after 1 and 2 of its 3 bytes
      {"a\xE2\x82\xAC", 3, "a"},
      {"a\xE2\x82\xAC" "b", 4, "a\xE2\x82\xAC"},
      {"\xF0\x9F\x98\x80x", 1, ""},                   // a 4-byte character
      {"\xF0\x9F\x98\x80x", 3, ""},
      {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
      {"\xC3\xA9", 0, ""},
      // Bytes that form no character are kept one by one.
      {"\x80\x80\x80\x80\x80", 3, "\x80\x80\x80"},       // stray continuation bytes
      {"a\xE2\x82" "bc", 2, "a\xE2"},                    // a sequence that never ends
      {"a\xE2\x82", 2, "a\xE2"},                         // nor at the end of the text
      {"\xC0\xAF" "x", 1, "\xC0"},                       // overlong lead bytes
      {"\xE0\x80\x80x", 2, "\xE0\x80"},                  // overlong three-byte form
      {"\xED\xA0\x80x", 2, "\xED\xA0"},                  // a surrogate
      {"\xF4\x90\x80\x80x", 3, "\xF4\x90\x80"},          // past U+10FFFF
      {"\xF5\x80\x80\x80x", 2, "\xF5\x80"},              // no lead byte at all
      {"\xFF\xFE" "ab", 1, "\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CutText(c.text, c.max), c.kept) << "max " << c.max << " of [" << c.text << "]";
  }
}

TEST(CutText, EveryLimitOfMixedTextKeepsWholeCharacters) {
  const std::string text = "K\xC3\xA4se \xE2\x82\xAC 5 \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC z";
  for (std::size_t max = 0; max <= text.size() + 1; ++max) {
    const std::string kept = CutText(text, max);
    SCOPED_TRACE(max);
    EXPECT_LE(kept.size(), max);
    EXPECT_GT(kept.size() + 4, std::min(max, text.size()));  // at most one character less
    EXPECT_EQ(text.compare(0, kept.size(), kept), 0);
    EXPECT_TRUE(EndsOnCharacter(kept));
  }
}

TEST(CutText, FormattedTextsAreCutTheSameWay) {
  const std::string alias(kShortTextChars - 1, 'a');
  EXPECT_EQ(FormatCut(kShortTextChars, "%s\xC3\xA9", alias.c_str()), alias);
  EXPECT_EQ(FormatCut(kShortTextChars, "%s%d", alias.c_str(), 12), alias + "1");
  EXPECT_EQ(FormatCut(10, "%s", "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC"),
            "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC");
}

TEST(CutText, LinesAreCutAtACharacterToo) {
  // The character straddles the limit inside one line, and across the block
  // boundary of the next pieces as the reader gets them.
  const std::string text = std::string(498, 'x') + "\xC3\xA9tail\n" + std::string(499, 'y') +
                           "\xE2\x82\xAC\r\n" + std::string(497, 'z') + "\xC3\xA9\r\r\n";
  LineReader reader(text, 499);
  std::string line;
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, std::string(498, 'x'));
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, std::string(499, 'y'));
  ASSERT_TRUE(reader.Next(line));
  EXPECT_EQ(line, std::string(497, 'z') + "\xC3\xA9");
  EXPECT_FALSE(reader.Next(line));
}

}  // namespace
