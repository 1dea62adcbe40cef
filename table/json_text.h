#pragma once
// The tool's JSON text, for what it prints and what its control API answers.
// Aliases, ports and file names are whatever bytes the user or the file
// system gave; what goes out is still JSON that a strict reader accepts.

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

/// Objects keep their keys in the order they were set.
using Json = nlohmann::ordered_json;

/// `value` as compact JSON text. Each maximal ill-formed UTF-8 sequence of a
/// string (a stray continuation byte, an overlong form, a surrogate, a value
/// above U+10FFFF, a sequence cut short) becomes one U+FFFD.
inline std::string Json_Text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

/// `x` to `decimals` places, as a fixed "%.Nf" field gives it to a reader.
inline double Json_Rounded(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;
}
