#pragma once
// Numbers in texts read the way the C library reads them ("%d", atoi, strtod)
// but without undefined behaviour: values beyond 32 bits are held at the ends
// of the range, and nothing depends on the locale.

#include <cstddef>
#include <cstdint>
#include <string_view>

/// White space as isspace knows it in the "C" locale.
inline bool IsCSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}
inline bool IsDecimalDigit(char c) {
  return c >= '0' && c <= '9';
}

/// One "%d" of sscanf from `pos`: white space, a sign, at least one digit.
/// Returns false (pos unchanged) when no digit follows; else moves `pos` past
/// the number.
bool ScanInt32(std::string_view text, std::size_t& pos, std::int32_t& value);

/// An integer as atoi reads it: 0 when the text does not start with one.
std::int32_t TextToInt32(std::string_view text);

/// A real number of Hz as strtod reads it (digits, fraction, exponent), as
/// whole MHz truncated toward zero; 0 without digits. Decimal arithmetic
/// keeps it exact: "1.2005E9" gives 1200.
std::int32_t HertzTextToMhz(std::string_view text);
