#pragma once
// The drawing side of the stream table: the window implements it with its
// table widget, headless callers with NullTableView, tests with a recorder.

#include <cstdint>
#include <string_view>

#include "table/table_row.h"

struct t_rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const t_rgb&, const t_rgb&) = default;
};

inline constexpr t_rgb kOddRowBackground{110, 110, 110};
inline constexpr t_rgb kEvenRowBackground{80, 80, 80};
inline constexpr t_rgb kRowTextColour{255, 255, 255};
inline constexpr int kRowHeightPixels = 20;

/// Background of the 1-based table row `row`: odd rows the lighter grey.
inline constexpr t_rgb RowBackground(int row) {
  return row % 2 != 0 ? kOddRowBackground : kEvenRowBackground;
}

class TableView {
 public:
  virtual ~TableView() = default;
  /// Inserts an empty row at 1-based position `row` with the row look: 20 pixels
  /// high, white Arial text, every cell read-only, column 1 a centred picture,
  /// columns 2-4 text, columns 2 and 4 editable in place.
  virtual void InsertRow(int row) = 0;
  /// Shows columns 1-4 of table row `record.row` (column 5, the status, untouched).
  virtual void ShowRow(const t_main_gui_table_row& record) = 0;
  /// Removes table row `row` (1-based); the rows behind it move up with their cells.
  virtual void DeleteRow(int row) = 0;
  /// Sets the background of every cell of table row `row`.
  virtual void ColourRow(int row, t_rgb background) = 0;
  /// Hides the table while it is rebuilt, and shows it again.
  virtual void SetTableVisible(bool visible) = 0;
  /// Enables or dims the Save and Delete buttons.
  virtual void SetSaveDeleteEnabled(bool enabled) = 0;
  /// The window title text changed.
  virtual void SetTitle(std::string_view title) = 0;
};

/// Draws nothing: for the headless tools.
class NullTableView final : public TableView {
 public:
  void InsertRow(int) override {}
  void ShowRow(const t_main_gui_table_row&) override {}
  void DeleteRow(int) override {}
  void ColourRow(int, t_rgb) override {}
  void SetTableVisible(bool) override {}
  void SetSaveDeleteEnabled(bool) override {}
  void SetTitle(std::string_view) override {}
};
