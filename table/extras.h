#pragma once
// Values this version stores beside those of version 1.05, as key=value
// pairs: settings lines after the nine settings lines, and per-row lines after
// a stream set's table, where the 1.05 readers have stopped. Keys this
// version does not know are kept as read, so a round trip loses nothing.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct t_extras {
  std::vector<std::pair<std::string, std::string>> items;  ///< in the order first set

  /// The value of `key`, or null.
  const std::string* Find(std::string_view key) const;
  /// The value of `key`, or `fallback`.
  std::string Get(std::string_view key, std::string_view fallback = {}) const;
  /// Replaces the value of `key` or appends it; a key or value the files
  /// cannot hold is ignored (see Extras_IsKey, Extras_IsValue).
  void Set(std::string_view key, std::string_view value);
  void Erase(std::string_view key);
  /// Appends a pair even when `key` is there already: a key may hold a list.
  void Add(std::string_view key, std::string_view value);
  /// Every value of `key`, in file order.
  std::vector<std::string> All(std::string_view key) const;
  /// Replaces every value of `key` by `values`, appended in their order.
  void SetAll(std::string_view key, const std::vector<std::string>& values);
  bool empty() const { return items.empty(); }

  friend bool operator==(const t_extras&, const t_extras&) = default;
};

/// Letters, digits, '_', '-' and '.', 1 to 64 of them.
bool Extras_IsKey(std::string_view key);
/// No line break and at most 499 bytes.
bool Extras_IsValue(std::string_view value);

/// Splits "key=value" at its first '='; false when the line is no such pair.
bool Extras_ParseLine(std::string_view line, std::string& key, std::string& value);
