/*
 * Reads numbers by hand in 64-bit integer arithmetic and clamps the result to 32 bits at the end.
 * Both readers skip white space and a sign the same way and stop at the first character that does
 * not fit, so trailing text is ignored.
 */
#include "table/number_text.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();

std::int32_t Clamp32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp(v, kInt32Min, kInt32Max));
}

// White space and a sign; returns -1 or +1.
int SkipSpaceAndSign(std::string_view text, std::size_t& p) {
  while (p < text.size() && IsCSpace(text[p])) ++p;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) return text[p++] == '-' ? -1 : 1;
  return 1;
}

}  // namespace

bool ScanInt32(std::string_view text, std::size_t& pos, std::int32_t& value) {
  std::size_t p = pos;
  const int sign = SkipSpaceAndSign(text, p);
  const std::size_t digits = p;
  std::int64_t v = 0;
  for (; p < text.size() && IsDecimalDigit(text[p]); ++p) {
    // The cap is 2147483648: negated it is exactly the lowest 32-bit value, and positive it clamps
    // to the highest. It also keeps v * 10 far from overflowing.
    v = std::min(v * 10 + (text[p] - '0'), kInt32Max + 1);  // enough to saturate either end
  }
  // `pos` is still untouched here, even if a space or sign was skipped.
  if (p == digits) return false;
  value = Clamp32(sign * v);
  pos = p;
  return true;
}

std::int32_t TextToInt32(std::string_view text) {
  std::size_t pos = 0;
  std::int32_t value = 0;
  return ScanInt32(text, pos, value) ? value : 0;
}

// For "1.2005E9" the digits give mantissa 12005 and exponent -4; E9 makes that 5, the step to MHz
// -1, and one division by 10 leaves 1200.
std::int32_t HertzTextToMhz(std::string_view text) {
  std::size_t p = 0;
  const int sign = SkipSpaceAndSign(text, p);
  // value = mantissa * 10^exponent with up to 18 significant digits; the
  // digits beyond them cannot change the whole MHz of a value in range.
  std::int64_t mantissa = 0;
  int significant = 0;
  std::int64_t exponent = 0;
  bool any_digit = false;
  auto take = [&](char c, bool fraction) {
    any_digit = true;
    // Leading zeros use up none of the 18 digits, but those after the point still shift the scale:
    // "0.05" is 5 with exponent -2.
    if (mantissa == 0 && c == '0') {
      if (fraction) --exponent;
      return;
    }
    if (significant < 18) {
      mantissa = mantissa * 10 + (c - '0');
      ++significant;
      if (fraction) --exponent;
    } else if (!fraction) {
      // A dropped digit before the point still counts as a factor of ten; one dropped after it
      // changes nothing.
      ++exponent;
    }
  };
  for (; p < text.size() && IsDecimalDigit(text[p]); ++p) take(text[p], false);
  if (p < text.size() && text[p] == '.') {
    for (++p; p < text.size() && IsDecimalDigit(text[p]); ++p) take(text[p], true);
  }
  if (!any_digit || mantissa == 0) return 0;
  if (p < text.size() && (text[p] == 'e' || text[p] == 'E')) {
    std::size_t q = p + 1;
    std::int32_t e = 0;
    // An exponent needs digits right after its sign: "474E" reads as 474.
    if (q < text.size() &&
        (IsDecimalDigit(text[q]) || ((text[q] == '+' || text[q] == '-') && q + 1 < text.size() &&
                                     IsDecimalDigit(text[q + 1])))) {
      // The exponent saturates at 32 bits, so adding it to the 64-bit sum cannot overflow.
      ScanInt32(text, q, e);
      exponent += e;
    }
  }
  exponent -= 6;  // Hz to MHz
  std::int64_t mhz = mantissa;
  if (exponent >= 0) {
    // Stops once past the 32-bit range, so a huge exponent costs only a few rounds and cannot
    // overflow; the loop below likewise stops at zero.
    for (std::int64_t i = 0; i < exponent && mhz <= kInt32Max; ++i) mhz *= 10;
  } else {
    for (std::int64_t i = 0; i < -exponent && mhz != 0; ++i) mhz /= 10;
  }
  return Clamp32(sign * std::min(mhz, kInt32Max + 1));
}
