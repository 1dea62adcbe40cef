/*
 * Keeps a row's extra settings as an ordered list of key and value pairs in which a key may
 * repeat. Set and Add drop an unfit key or value silently, so what they store fits on one
 * key=value line, the form Extras_ParseLine reads.
 */
#include "table/extras.h"

#include <algorithm>

#include "platform/text_limits.h"

namespace {

constexpr std::size_t kMaxKeyChars = 64;

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

}  // namespace

// The first match wins; the pointer holds only until `items` changes.
const std::string* t_extras::Find(std::string_view key) const {
  for (const auto& [k, v] : items) {
    if (k == key) return &v;
  }
  return nullptr;
}

std::string t_extras::Get(std::string_view key, std::string_view fallback) const {
  const std::string* value = Find(key);
  return value ? *value : std::string(fallback);
}

// Only the first item with the key is overwritten; repeats after it stay.
void t_extras::Set(std::string_view key, std::string_view value) {
  if (!Extras_IsKey(key) || !Extras_IsValue(value)) return;
  for (auto& [k, v] : items) {
    if (k == key) {
      v = value;
      return;
    }
  }
  items.emplace_back(std::string(key), std::string(value));
}

void t_extras::Erase(std::string_view key) {
  std::erase_if(items, [&](const auto& item) { return item.first == key; });
}

void t_extras::Add(std::string_view key, std::string_view value) {
  if (!Extras_IsKey(key) || !Extras_IsValue(value)) return;
  items.emplace_back(std::string(key), std::string(value));
}

std::vector<std::string> t_extras::All(std::string_view key) const {
  std::vector<std::string> values;
  for (const auto& [k, v] : items) {
    if (k == key) values.push_back(v);
  }
  return values;
}

// The new values go to the end of the list, and an empty `values` just erases the key.
void t_extras::SetAll(std::string_view key, const std::vector<std::string>& values) {
  Erase(key);
  for (const std::string& value : values) Add(key, value);
}

bool Extras_IsKey(std::string_view key) {
  return !key.empty() && key.size() <= kMaxKeyChars && std::all_of(key.begin(), key.end(), IsKeyChar);
}

bool Extras_IsValue(std::string_view value) {
  return value.size() <= kTextMaxChars && value.find_first_of("\r\n") == std::string_view::npos;
}

// Splits at the first '=', which no key can hold: "a=b=c" gives "a" and "b=c". On false both
// outputs are untouched.
bool Extras_ParseLine(std::string_view line, std::string& key, std::string& value) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || !Extras_IsKey(line.substr(0, eq))) return false;
  const std::string_view v = line.substr(eq + 1);
  if (!Extras_IsValue(v)) return false;
  key = line.substr(0, eq);
  value = v;
  return true;
}
