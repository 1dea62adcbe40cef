#pragma once
// The fixed text sizes of the whole program and the helpers that keep them:
// every text is cut to its field, never written past it.

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

/// Aliases, paths, ports and directories: 500-byte fields, so at most 499 characters.
inline constexpr std::size_t kTextMaxChars = 499;
/// Destination addresses: 100-byte fields, at most 99 characters.
inline constexpr std::size_t kIpMaxChars = 99;
/// Messages, result and tooltip texts: 1000-byte fields, at most 999 characters.
inline constexpr std::size_t kMessageChars = 999;
/// Status-cell texts: at most 99 characters.
inline constexpr std::size_t kShortTextChars = 99;

/// How many bytes of `text` a field of `max_chars` bytes keeps: all of it when
/// it fits, else at most `max_chars`, one UTF-8 character less when the cut
/// would split it. Bytes that form no valid UTF-8 sequence count one by one.
inline std::size_t CutLength(std::string_view text, std::size_t max_chars) {
  if (text.size() <= max_chars) return text.size();
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continues = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  // The lead byte of the character the cut may fall into: the byte before the
  // continuation bytes that end the kept part, at most three of them.
  std::size_t lead = max_chars;
  while (lead > 0 && max_chars - lead < 3 && continues(lead - 1)) --lead;
  if (lead == 0) return max_chars;
  --lead;
  const unsigned char b = byte(lead);
  std::size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (b >= 0xC2 && b <= 0xDF) {
    length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    length = 3;
    if (b == 0xE0) low = 0xA0;  // no overlong forms
    if (b == 0xED) high = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    length = 4;
    if (b == 0xF0) low = 0x90;
    if (b == 0xF4) high = 0x8F;  // nothing past U+10FFFF
  }
  if (length == 0 || lead + length <= max_chars || lead + length > text.size()) return max_chars;
  if (byte(lead + 1) < low || byte(lead + 1) > high) return max_chars;
  for (std::size_t i = lead + 2; i < lead + length; ++i) {
    if (!continues(i)) return max_chars;
  }
  return lead;  // a whole character that the field cannot hold
}

/// `text` cut to at most `max_chars` bytes, never inside a UTF-8 character.
inline std::string CutText(std::string_view text, std::size_t max_chars) {
  return std::string(text.substr(0, CutLength(text, max_chars)));
}

/// Formats like printf and cuts the result to `max_chars` bytes, as CutText does.
[[gnu::format(printf, 2, 3)]] inline std::string FormatCut(std::size_t max_chars,
                                                           const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::va_list again;
  va_copy(again, args);
  const int needed = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(CutLength(std::string_view(text.data(), static_cast<std::size_t>(needed)),
                          max_chars));
  }
  va_end(again);
  return text;
}
