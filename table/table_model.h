#pragma once
// The window-side state of the stream table and its files, and the row
// operations that keep the rows and the table display in step.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "table/extras.h"
#include "table/ip_combo.h"
#include "table/table_dialogs.h"
#include "table/table_row.h"
#include "table/table_view.h"

inline constexpr int kIpHistoryEntries = 5;

/// Everything the table layer keeps for the window. Plain data: rows, address
/// history, dialog directories, saved flag, file name and title.
struct t_table_state {
  std::vector<t_main_gui_table_row> rows;  ///< table order; rows[i].row == i + 1
  /// The combo box's list, entry 0 newest; unused entries empty; each at most 99 chars.
  std::array<std::string, kIpHistoryEntries> ip_history;
  std::string last_set_dir;        ///< directory of the stream-set dialogs
  std::string last_import_dir;     ///< directory of the import dialog
  std::string last_ts_dir;         ///< directory of the transport-stream dialog
  std::int32_t table_unsaved = 0;  ///< saved flag: 0 saved, 1 changed since
  std::string current_file_name;   ///< name part of the stream-set file; empty for none
  std::string title;               ///< the window title text
  t_extras settings_extras;        ///< settings after the nine settings lines (window place, ...)

  int row_count() const { return static_cast<int>(rows.size()); }
};

/// The state with the window parts it draws through. One per window; every
/// operation runs on the thread that owns the window.
struct TableModel {
  TableModel(TableView& view_, TableDialogs& dialogs_, IpCombo& combo_)
      : view(view_), dialogs(dialogs_), combo(combo_) {}

  t_table_state state;
  TableView& view;
  TableDialogs& dialogs;
  IpCombo& combo;
  int hidden_depth = 0;  ///< nesting of HiddenTable; the table shows again at 0
};

/// Hides the table for the lifetime of the guard; nested guards show it again
/// only when the outermost one ends.
class HiddenTable {
 public:
  explicit HiddenTable(TableModel& model) : m_model(model) {
    if (m_model.hidden_depth++ == 0) m_model.view.SetTableVisible(false);
  }
  ~HiddenTable() {
    if (--m_model.hidden_depth == 0) m_model.view.SetTableVisible(true);
  }
  HiddenTable(const HiddenTable&) = delete;
  HiddenTable& operator=(const HiddenTable&) = delete;

 private:
  TableModel& m_model;
};

/// Appends `row` as the new last row (its `row` field is set, texts cut to 499
/// characters), draws it and enables Save and Delete.
void Table_AddRow(TableModel& model, t_main_gui_table_row row);

/// Redraws columns 1-4 of table row `row.row` from the record.
void Table_SetRow(TableModel& model, const t_main_gui_table_row& row);

/// Moves `index` (0-based) to the first selected row at or after it and returns
/// 1; returns 0 with `index` == row_count when there is none.
int Table_GetNextSelection(const TableModel& model, int& index);

/// Sets every row's selection flag to `selected` (0 or 1), redrawing only the
/// rows that change.
void Table_SetSelectionForAll(TableModel& model, int selected);

/// Renews the alternating row backgrounds.
void Table_ColorRows(TableModel& model);

/// Removes every selected row; dims Save and Delete when the table becomes empty.
void Table_DeleteSelectedRows(TableModel& model);

/// Removes all rows (what selecting all and deleting the selection does).
void Table_RemoveAllRows(TableModel& model);
