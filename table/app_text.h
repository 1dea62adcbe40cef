#pragma once
// The program's name and version, and the path helpers of the table layer.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/text_limits.h"

/// Title of every message box.
inline constexpr std::string_view kAppName = "Orvane Tavrel";
/// Version shown in the title and written into stream-set files ("%.2f" of 1.05).
inline constexpr std::string_view kAppVersionText = "1.05";

/// Both separators count on every platform: files written on Windows name
/// paths with '\', this machine's with '/'.
inline bool IsDirSeparator(char c) {
  return c == '/' || c == '\\';
}

/// Index of the last directory separator in `path`, or npos.
inline std::size_t FindLastDirSeparator(std::string_view path) {
  return path.find_last_of("/\\");
}

/// The directory part of `path` when it holds a separator after its first
/// character (the rule of the transport-stream and import dialogs), else empty.
inline std::string_view DirectoryAfterFirstChar(std::string_view path) {
  const std::size_t p = FindLastDirSeparator(path);
  if (p == std::string_view::npos || p == 0) return {};
  return path.substr(0, p);
}
