#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table/json_text.h"

namespace {

// U+FFFD as UTF-8.
#define R "\xEF\xBF\xBD"

struct Case {
  std::string bytes;
  std::string json;  // without the quotes
};

void ExpectStrings(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const std::string text = Json_Text(c.bytes);
    EXPECT_EQ(text, "\"" + c.json + "\"") << testing::PrintToString(c.bytes);
    // Whatever came in, a strict reader takes what went out.
    EXPECT_TRUE(Json::accept(text)) << testing::PrintToString(c.bytes);
  }
}

TEST(JsonText, ValidUtf8PassesAndControlsAreEscaped) {
  ExpectStrings({
      {"", ""},
      {"CH 001 /ts/a.trp", "CH 001 /ts/a.trp"},
      {"a\"b\\c", "a\\\"b\\\\c"},
      {"\b\f\n\r\t", "\\b\\f\\n\\r\\t"},
      {std::string("\0\x01\x1b\x1f", 4), "\\u0000\\u0001\\u001b\\u001f"},
      {"\x7f\xC2\x80\xC2\x9F", "\x7f\xC2\x80\xC2\x9F"},  // DEL and C1 controls need no escape
      {"\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
      {"\xDF\xBF", "\xDF\xBF"},                  // U+07FF
      {"\xE0\xA0\x80", "\xE0\xA0\x80"},          // U+0800
      {"\xE2\x82\xAC", "\xE2\x82\xAC"},          // euro sign
      {"\xED\x9F\xBF", "\xED\x9F\xBF"},          // U+D7FF, below the surrogates
      {"\xEE\x80\x80", "\xEE\x80\x80"},          // U+E000, above them
      {"\xEF\xBF\xBF", "\xEF\xBF\xBF"},          // U+FFFF
      {"\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},  // U+10000
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF
  });
}

TEST(JsonText, EachIllFormedSequenceBecomesOneReplacement) {
  ExpectStrings({
      {"\x80", R},  // stray continuation bytes
      {"\xBF\x80", R R},
      {"\xC0\xAF", R R},  // overlong "/" in two bytes
      {"\xC1\xBF", R R},
      {"\xE0\x80\xAF", R R R},  // overlong in three bytes
      {"\xE0\x9F\xBF", R R R},
      {"\xF0\x80\x80\xAF", R R R R},  // overlong in four bytes
      {"\xF0\x8F\xBF\xBF", R R R R},
      {"\xED\xA0\x80", R R R},  // surrogates U+D800, U+DFFF
      {"\xED\xBF\xBF", R R R},
      {"\xED\xA0\xBD\xED\xB2\xA9", R R R R R R},  // a surrogate pair, as CESU-8 writes it
      {"\xF4\x90\x80\x80", R R R R},              // U+110000
      {"\xF5\x80\x80\x80", R R R R},              // lead bytes F5-FF
      {"\xF7\xBF\xBF\xBF", R R R R},
      {"\xF8\x88\x80\x80\x80", R R R R R},
      {"\xFC\x84\x80\x80\x80\x80", R R R R R R},
      {"\xFE\xFF", R R},
      {"\xE2\x82", R},  // cut short: one for the whole start
      {"\xF0\x9F\x8E", R},
      {"\xE2\x82x", R "x"},
      {"\xE2\x82\xE2\x82\xAC", R "\xE2\x82\xAC"},
      {"\xC3\"", R "\\\""},
      {"a\xFFz\n\xC3\xA9", "a" R "z\\n\xC3\xA9"},
  });
}

#undef R

}  // namespace
