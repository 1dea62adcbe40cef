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

/// `text` cut to at most `max_chars` bytes.
inline std::string CutText(std::string_view text, std::size_t max_chars) {
  return std::string(text.substr(0, max_chars));
}

/// Formats like printf and cuts the result to `max_chars` characters.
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
    text.resize(std::min(static_cast<std::size_t>(needed), max_chars));
  }
  va_end(again);
  return text;
}
