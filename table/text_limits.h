#pragma once
// The fixed text sizes of the table layer and the small text helpers that keep
// them: every text is cut, never written past its field.

#include <cstddef>
#include <string>
#include <string_view>

/// Aliases, paths, ports and directories: 500-byte fields, so at most 499 characters.
inline constexpr std::size_t kTextMaxChars = 499;
/// Destination addresses: 100-byte fields, at most 99 characters.
inline constexpr std::size_t kIpMaxChars = 99;
/// Message texts: 1000-byte fields, at most 999 characters.
inline constexpr std::size_t kMessageMaxChars = 999;

/// Title of every message box.
inline constexpr std::string_view kAppName = "Orvane Tavrel";
/// Version shown in the title and written into stream-set files ("%.2f" of 1.05).
inline constexpr std::string_view kAppVersionText = "1.05";

/// `text` cut to at most `max_chars` bytes.
inline std::string CutText(std::string_view text, std::size_t max_chars) {
  return std::string(text.substr(0, max_chars));
}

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
