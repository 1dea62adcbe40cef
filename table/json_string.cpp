#include "table/json_string.h"

#include <cstdint>

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed UTF-8 sequence of `lead`, with the range its
// second byte must lie in: that range is what shuts out overlong forms,
// surrogates and values above U+10FFFF. 0 for a byte that starts nothing.
struct LeadByte {
  std::size_t length;
  unsigned char second_min, second_max;
};

constexpr LeadByte Classify(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

void AppendEscaped(std::string& out, std::uint32_t code_point) {
  static constexpr std::string_view kHex = "0123456789abcdef";
  switch (code_point) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\u00";
      out += kHex[code_point >> 4];
      out += kHex[code_point & 15];
  }
}

bool IsControlOrSpecial(std::uint32_t code_point) {
  return code_point < 0x20 || code_point == '"' || code_point == '\\' ||
         (code_point >= 0x7F && code_point <= 0x9F);
}

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      if (IsControlOrSpecial(lead)) {
        AppendEscaped(out, lead);
      } else {
        out += static_cast<char>(lead);
      }
      ++i;
      continue;
    }
    const LeadByte kind = Classify(lead);
    // Take continuation bytes while they fit; where one does not, the bytes
    // taken so far are one ill-formed sequence and that byte starts afresh.
    std::size_t taken = 1;
    std::uint32_t code_point = lead & (0xFF >> (kind.length + 1));
    while (taken < kind.length && i + taken < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + taken]);
      const bool fits =
          taken == 1 ? next >= kind.second_min && next <= kind.second_max : (next & 0xC0) == 0x80;
      if (!fits) break;
      code_point = (code_point << 6) | (next & 0x3F);
      ++taken;
    }
    if (kind.length == 0 || taken < kind.length) {
      out += kReplacement;
    } else if (IsControlOrSpecial(code_point)) {
      AppendEscaped(out, code_point);
    } else {
      out.append(text.substr(i, taken));
    }
    i += taken;
  }
  out += '"';
  return out;
}
