#include <algorithm>
#include <cassert>

#include "table/table_model.h"
#include "table/app_text.h"

void Init_t_main_gui_table_row(t_main_gui_table_row& row) {
  row = t_main_gui_table_row{};
}

void Table_Autocount(std::string& text) {
  if (text.empty()) return;
  const std::size_t digits_start = text.find_last_not_of("0123456789") + 1;  // npos + 1 == 0
  if (digits_start == text.size()) {
    text += '1';
  } else {
    // Count up the decimal text itself, so that no run is too long for it;
    // the padding to the old width comes for free.
    std::size_t i = text.size();
    while (i > digits_start && text[i - 1] == '9') text[--i] = '0';
    if (i > digits_start) {
      ++text[i - 1];
    } else {
      text.insert(digits_start, 1, '1');
    }
  }
  text.resize(CutLength(text, kTextMaxChars));
}

void Table_AutocountPort(std::string& cell) {
  const std::size_t options = cell.find('?');
  if (options == std::string::npos) return Table_Autocount(cell);
  std::string place = cell.substr(0, options);
  Table_Autocount(place);
  cell = place + cell.substr(options);
  cell.resize(CutLength(cell, kTextMaxChars));
}

void Table_AddRow(TableModel& model, t_main_gui_table_row row) {
  auto& rows = model.state.rows;
  const int n = model.state.row_count() + 1;
  model.view.InsertRow(n);
  model.view.ColourRow(n, RowBackground(n));
  row.row = n;
  for (std::string* text : {&row.alias, &row.ts_file, &row.port}) {
    text->resize(CutLength(*text, kTextMaxChars));
  }
  rows.push_back(std::move(row));
  Table_SetRow(model, rows.back());
  model.view.SetSaveDeleteEnabled(true);
}

void Table_SetRow(TableModel& model, const t_main_gui_table_row& row) {
  assert(row.row >= 1 && row.row <= model.state.row_count());
  model.view.ShowRow(row);
}

int Table_GetNextSelection(const TableModel& model, int& index) {
  const auto& rows = model.state.rows;
  index = std::max(index, 0);
  while (index < model.state.row_count() && rows[static_cast<std::size_t>(index)].selected == 0) {
    ++index;
  }
  if (index >= model.state.row_count()) {
    index = model.state.row_count();
    return 0;
  }
  return 1;
}

void Table_SetSelectionForAll(TableModel& model, int selected) {
  HiddenTable hidden(model);
  for (auto& row : model.state.rows) {
    if (row.selected == selected) continue;
    row.selected = selected;
    Table_SetRow(model, row);
  }
}

void Table_ColorRows(TableModel& model) {
  for (int r = 1; r <= model.state.row_count(); ++r) model.view.ColourRow(r, RowBackground(r));
}

void Table_DeleteSelectedRows(TableModel& model) {
  auto& rows = model.state.rows;
  {
    HiddenTable hidden(model);
    // One pass: a deleted row is removed at the place where the rows kept so
    // far end, as the display's rows move up behind every deletion.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (rows[i].selected != 0) {
        model.view.DeleteRow(static_cast<int>(kept) + 1);
        continue;
      }
      if (kept != i) rows[kept] = std::move(rows[i]);
      rows[kept].row = static_cast<int>(kept) + 1;
      ++kept;
    }
    rows.resize(kept);
  }
  if (rows.empty()) model.view.SetSaveDeleteEnabled(false);
  Table_ColorRows(model);
}

void Table_RemoveAllRows(TableModel& model) {
  HiddenTable hidden(model);
  // From the end, so that no display row has to move.
  for (int r = model.state.row_count(); r >= 1; --r) model.view.DeleteRow(r);
  model.state.rows.clear();
  model.view.SetSaveDeleteEnabled(false);
}
