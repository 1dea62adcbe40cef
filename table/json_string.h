#pragma once
// The tool's one JSON string writer: whatever bytes come in (aliases, ports and
// file names are whatever the user or the file system gave), what goes out is
// a JSON string that a strict reader accepts.

#include <string>
#include <string_view>

/// `text` as a quoted JSON string, always valid UTF-8: each maximal ill-formed
/// byte sequence (a stray continuation byte, an overlong form, a surrogate, a
/// value above U+10FFFF, a lead byte C0, C1 or F5-FF, a sequence cut short)
/// becomes one U+FFFD. `"`, `\` and every control character (U+0000-U+001F,
/// U+007F-U+009F) are escaped.
std::string JsonString(std::string_view text);
