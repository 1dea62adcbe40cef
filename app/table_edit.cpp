/*
 * Supplies the table's default row, the row filter, the fill dialog's title and the undo record of
 * an edit. RowList shortens the row numbers for the title. TableEditCommand holds whole copies of
 * the rows and hands one of them to its restore callback on undo or redo.
 */
#include "app/table_edit.h"

#include <QString>

namespace {

constexpr std::string_view kFillTitle = "Please select a transport stream file";

// "2, 5–7": runs of three or more as a range, the rest one by one.
std::string RowList(std::span<const int> rows) {
  std::string text;
  for (std::size_t i = 0; i < rows.size();) {
    // Finds the end of the run of consecutive numbers from i; only ascending neighbours join, so
    // the rows should come sorted.
    std::size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(rows[i]);
    // j - i counts steps, so 2 means three rows: 5, 6, 7 become a range, while 2, 3 are written
    // singly.
    if (j - i >= 2) {
      text += "\u2013" + std::to_string(rows[j]);
      i = j + 1;
    } else {
      ++i;
    }
  }
  return text;
}

}  // namespace

t_main_gui_table_row Gui_DefaultRow() {
  t_main_gui_table_row row;
  row.alias = "CH 001";
  row.port = "10000";
  return row;
}

std::string Gui_FillDialogTitle(std::span<const int> rows) {
  if (rows.empty()) return std::string(kFillTitle);
  return std::string(kFillTitle) + (rows.size() == 1 ? " for row " : " for rows ") + RowList(rows);
}

bool Gui_RowMatchesFilter(const t_main_gui_table_row& row, std::string_view filter) {
  if (filter.empty()) return true;
  // Compared as Unicode text, so case is ignored beyond ASCII letters too.
  const QString needle = QString::fromUtf8(filter.data(), static_cast<qsizetype>(filter.size()));
  for (const std::string* text : {&row.alias, &row.ts_file}) {
    if (QString::fromStdString(*text).contains(needle, Qt::CaseInsensitive)) return true;
  }
  return false;
}

TableEditCommand::TableEditCommand(const QString& text, std::vector<t_main_gui_table_row> before,
                                   std::vector<t_main_gui_table_row> after, Restore restore)
    : QUndoCommand(text),
      m_before(std::move(before)),
      m_after(std::move(after)),
      m_restore(std::move(restore)) {}

void TableEditCommand::redo() {
  // QUndoStack::push calls redo at once; restoring then would only repeat the edit.
  if (!m_pushed) {
    m_pushed = true;
    return;
  }
  m_restore(m_after);
}
