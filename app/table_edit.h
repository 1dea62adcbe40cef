#pragma once
// What the table's edits share: the undo record of an edit, the filter that
// narrows the table, and the title of the file dialog that fills rows.

#include <QUndoCommand>

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "table/table_row.h"

/// The row a new table starts with: "CH 001" on port "10000", no file.
t_main_gui_table_row Gui_DefaultRow();

/// The title of the dialog that fills the 1-based `rows` ("Please select a
/// transport stream file for rows 2, 5–7"); without rows, the plain title.
std::string Gui_FillDialogTitle(std::span<const int> rows);

/// True when `row` shows under `filter`: an empty filter shows every row,
/// else its alias or file holds the filter, ignoring case.
bool Gui_RowMatchesFilter(const t_main_gui_table_row& row, std::string_view filter);

/// One edit of the table as the rows before and after it; undo and redo put
/// a whole table back through `restore`.
class TableEditCommand final : public QUndoCommand {
 public:
  using Restore = std::function<void(const std::vector<t_main_gui_table_row>&)>;
  TableEditCommand(const QString& text, std::vector<t_main_gui_table_row> before,
                   std::vector<t_main_gui_table_row> after, Restore restore);

  void undo() override { m_restore(m_before); }
  /// The first redo is the push: the edit has been made already.
  void redo() override;

 private:
  std::vector<t_main_gui_table_row> m_before;
  std::vector<t_main_gui_table_row> m_after;
  Restore m_restore;
  bool m_pushed = false;
};
