#pragma once
// A cell of the stream table, shared by everything that marks cells.

/// (column, row), both 1-based; (0, 0) is no cell.
struct TableCell {
  int column = 0;
  int row = 0;
  bool operator==(const TableCell&) const = default;
};

inline constexpr int kColumnSelect = 1;
inline constexpr int kColumnAlias = 2;
inline constexpr int kColumnTsFile = 3;
inline constexpr int kColumnPort = 4;
inline constexpr int kColumnStatus = 5;
