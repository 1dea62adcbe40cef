#pragma once
// printf-style texts cut to a fixed field, the way the window's fixed-size
// text fields hold them.

#include <cstdarg>
#include <algorithm>
#include <cstdio>
#include <string>

inline constexpr std::size_t kMessageChars = 999;  ///< messages and result texts
inline constexpr std::size_t kShortTextChars = 99;  ///< status-cell texts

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
