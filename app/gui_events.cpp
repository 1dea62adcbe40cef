// The commands of the panel's buttons, table, combo box and keyboard, and the
// hand-over from a later start of the program.

#include <QActionGroup>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <algorithm>

#include "app/gui.h"
#include "app/table_edit.h"
#include "engine/pacing.h"
#include "engine/stream.h"
#include "table/import.h"
#include "table/output_settings.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/app_text.h"
#include "table/title.h"
#include "ui_Brannock.h"

namespace {

// How long HandOver waits before it looks again whether the dialog or menu has closed.
constexpr int kHandOverRetryMs = 300;
constexpr char kDropRefused[] =
    "Only transport-stream files (.trp, .ts, .m2ts, .mts, .tp) can be dropped.";
constexpr char kDropOneSet[] =
    "A stream set (.brn) can only be dropped alone, one at a time.";
constexpr PaceMode kPacingModes[] = {PaceMode::kAuto, PaceMode::kPcr, PaceMode::kConstant};
constexpr int kMenuAliasWidth = 240;

// The rows (1-based) a row's menu acts on: every selected row when `row` is
// one of them, else `row` alone.
std::vector<int> MenuRows(const std::vector<t_main_gui_table_row>& rows, int row) {
  // The result is never empty: either it is `row` itself, or `row` is among the selected ones.
  // TableMenu relies on this when it takes targets.front(). `row` must be a valid 1-based row, as
  // it is used as an index unchecked.
  if (!rows[static_cast<std::size_t>(row - 1)].selected) return {row};
  std::vector<int> selected;
  for (const t_main_gui_table_row& r : rows) {
    if (r.selected) selected.push_back(r.row);
  }
  return selected;
}

// Only the letters of the name are lowered, so "SET.BRN" matches. A name that is nothing but the
// ending is refused, which also keeps the iterator arithmetic below inside the string.
bool IsStreamSetName(const std::string& name) {
  const std::string_view ending = kStreamSetFilter.substr(1);  // ".brn", in any case
  if (name.size() <= ending.size()) return false;
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::equal(ending.begin(), ending.end(),
                    name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                    [&](char e, char n) { return e == lower(n); });
}

}  // namespace

void MainPanel::onStream() {
  // The same button starts and stops. Every state but idle counts as running, so a press while a
  // start is still under way stops it too.
  if (m_state != GuiState::kIdle) {
    Stream_Stop(*m_engine);
    // This comes after Stream_Stop, so that what the engine posted up to its stop is dropped as
    // well and does not reach a window that is idle again.
    m_host.DropPosted();
    Gui_SetState(GuiState::kIdle);
    return;
  }
  // An open editor is closed before the rows are copied into the request; its text would otherwise
  // miss this start.
  m_ui->TABLE->FinishEditing();
  onTimerMem();  // the slide as it stands now
  t_start_request request;
  request.rows = m_model.state.rows;
  request.destination_text = m_combo.CurrentText();
  request.ram_max_mb = m_ui->NUMERICSLIDE_MEM->maximum();
  request.ram_value_mb = m_ui->NUMERICSLIDE_MEM->value();
  request.output = OutputSettings_FromExtras(m_model.state.settings_extras);
  // The state changes before the launch, so that whatever the launch reports finds the window
  // already starting. Set afterwards, it could overwrite a newer state.
  Gui_SetState(GuiState::kStarting);
  Stream_Launch(*m_engine, std::move(request));
}

void MainPanel::onLoad() {
  m_ui->TABLE->FinishEditing();
  // Copied after the editor has closed, so that AfterTableCommand compares the load's own changes
  // and not the edit that has just ended.
  const std::vector<t_main_gui_table_row> before = m_model.state.rows;
  ClearErrorMarks();
  Table_Load(m_model, std::nullopt);
  ApplyControlStates();
  AfterTableCommand(before);
}

void MainPanel::onSave() {
  m_ui->TABLE->FinishEditing();
  const std::vector<t_main_gui_table_row> before = m_model.state.rows;
  Table_Save(m_model);
  AfterTableCommand(before);
}

void MainPanel::onTableImport() {
  m_ui->TABLE->FinishEditing();
  const std::vector<t_main_gui_table_row> before = m_model.state.rows;
  ClearErrorMarks();
  Table_Import(m_model);
  ApplyControlStates();
  AfterTableCommand(before);
}

void MainPanel::onTableAdd() {
  m_ui->TABLE->FinishEditing();
  std::vector<t_main_gui_table_row> before = m_model.state.rows;
  AddNumberedRow();
  Gui_SetTableUnsaved(m_model);
  RecordEdit(tr("Add row"), std::move(before));
}

// Only the alias and the port are carried over from the last row; everything else starts at its
// default, as does the whole row in an empty table. Marking the table unsaved and recording the
// undo step are left to the callers, which may add several rows in one step.
void MainPanel::AddNumberedRow() {
  t_main_gui_table_row row;
  if (!m_model.state.rows.empty()) {
    row.alias = m_model.state.rows.back().alias;
    row.port = m_model.state.rows.back().port;
    Table_Autocount(row.alias);
    Table_AutocountPort(row.port);
  }
  Table_AddRow(m_model, std::move(row));
}

void MainPanel::onTableDelete() {
  m_ui->TABLE->FinishEditing();
  // Taken before the loop below clears any selection, so that the undo step holds the rows with
  // the selection the user had made.
  std::vector<t_main_gui_table_row> before = m_model.state.rows;
  ClearErrorMarks();  // their rows move
  // A selected row the filter hides is not what the user sees going: it stays,
  // selected, where the rows before it have gone.
  std::vector<t_main_gui_table_row>& rows = m_model.state.rows;
  // The numbers the hidden selected rows will have after the deletion. With rows 2, 3 and 5
  // selected and 3 hidden, row 2 counts as gone, row 3 is kept as 3 - 1 = 2, and row 5 goes
  // without moving it.
  std::vector<int> kept;
  int gone = 0;
  for (t_main_gui_table_row& row : rows) {
    if (!row.selected) continue;
    if (RowShown(row.row)) {
      ++gone;
    } else {
      // Table_DeleteSelectedRows goes by this flag alone and knows nothing of the filter, so the
      // flag is taken off for the deletion and set again below.
      row.selected = 0;
      kept.push_back(row.row - gone);
    }
  }
  Table_DeleteSelectedRows(m_model);
  // `rows` refers to the model's own vector, so it is already the shortened table here and the
  // numbers in `kept` fit it.
  for (const int r : kept) {
    rows[static_cast<std::size_t>(r - 1)].selected = 1;
    Table_SetRow(m_model, rows[static_cast<std::size_t>(r - 1)]);
  }
  Gui_SetTableUnsaved(m_model);
  RecordEdit(tr("Delete rows"), std::move(before));
}

void MainPanel::onTableSelectAll() { Table_SetSelectionForAll(m_model, 1); }

void MainPanel::onTableDeselectAll() { Table_SetSelectionForAll(m_model, 0); }

void MainPanel::onCombo() {
  // Only an address a start accepts goes into the history; a typing error
  // stays in the box, where the start will point it out.
  Combo_SetIp(m_model, m_combo.CurrentText());
}

void MainPanel::onOutput() {
  if (m_state != GuiState::kIdle) return;
  // The output settings lie in settings_extras and not in the rows, so a change here makes no undo
  // step and does not mark the table unsaved. onStream reads them from the same place at the next
  // start. A cancelled dialog gives no value and leaves them as they are.
  t_extras& extras = m_model.state.settings_extras;
  if (const std::optional<t_output_settings> chosen =
          m_dialogs.EditOutputSettings(OutputSettings_FromExtras(extras))) {
    OutputSettings_ToExtras(*chosen, extras);
    ShowOutputSummary();
  }
}

void MainPanel::ShowOutputSummary() {
  QLabel* label = m_ui->TEXTMSG_OUTPUT;
  const QString text = QString::fromStdString(
      OutputSettings_Summary(OutputSettings_FromExtras(m_model.state.settings_extras)));
  // Text that is too long loses its beginning and keeps its end; the accessible name below still
  // carries all of it.
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideLeft, label->width()));
  label->setAccessibleName(text);
}

void MainPanel::onTableMenu(int row, const QPoint& global) {
  if (m_state != GuiState::kIdle) return;
  // Closing the editor can change a row, so it comes before the menu reads aliases and pacing.
  m_ui->TABLE->FinishEditing();
  if (const std::unique_ptr<QMenu> menu = TableMenu(row)) menu->exec(global);
}

std::unique_ptr<QMenu> MainPanel::TableMenu(int row) {
  const auto& rows = m_model.state.rows;
  if (row < 1 || row > m_model.state.row_count()) return nullptr;
  const std::vector<int> targets = MenuRows(rows, row);
  auto menu = std::make_unique<QMenu>(this);
  menu->setToolTipsVisible(true);

  const QString alias = QString::fromStdString(rows[static_cast<std::size_t>(row - 1)].alias);
  const QString heading =
      targets.size() > 1 ? tr("Pacing of the %1 selected rows").arg(targets.size())
      : alias.isEmpty()  ? tr("Pacing of row %1").arg(row)
                         : tr("Pacing of %1")
                              .arg(menu->fontMetrics().elidedText(alias, Qt::ElideRight,
                                                                  kMenuAliasWidth));
  menu->addAction(heading)->setEnabled(false);
  menu->addSeparator();

  // A mode is checked when every row the menu acts on has it.
  const PaceMode first = Stream_RowPacing(rows[static_cast<std::size_t>(targets.front() - 1)]);
  const bool shared = std::all_of(targets.begin(), targets.end(), [&](int r) {
    return Stream_RowPacing(rows[static_cast<std::size_t>(r - 1)]) == first;
  });
  // The group lets one mode at a time be checked. It is a child of the menu and is destroyed with
  // it.
  auto* group = new QActionGroup(menu.get());
  for (const PaceMode mode : kPacingModes) {
    QAction* action = menu->addAction(PacingLabel(mode));
    action->setCheckable(true);
    action->setChecked(shared && mode == first);
    QString hint = PacingHint(mode);
    hint[0] = hint[0].toUpper();
    action->setToolTip(hint + '.');
    group->addAction(action);
    // `targets` is captured by value because the action runs after TableMenu has returned. It
    // holds row numbers rather than references, and the rows are looked up again when the action
    // is triggered.
    connect(action, &QAction::triggered, this, [this, targets, mode] {
      std::vector<t_main_gui_table_row> before = m_model.state.rows;
      bool changed = false;
      for (const int r : targets) {
        if (r > m_model.state.row_count()) continue;  // gone while the menu was open
        t_main_gui_table_row& record = m_model.state.rows[static_cast<std::size_t>(r - 1)];
        // False means the row had this mode already. With three target rows of which two have it,
        // only the third is redrawn, and one undo step covers the whole command; when no row
        // changes there is none.
        if (!Stream_SetRowPacing(record, mode)) continue;
        Table_SetRow(m_model, record);
        changed = true;
      }
      if (!changed) return;
      Gui_SetTableUnsaved(m_model);
      RecordEdit(tr("Pacing"), std::move(before));
    });
  }
  return menu;
}

void MainPanel::onTableClick(int column, int row) {
  auto& rows = m_model.state.rows;
  if (m_state != GuiState::kIdle || row < 1 || row > m_model.state.row_count()) return;
  t_main_gui_table_row& record = rows[static_cast<std::size_t>(row - 1)];
  switch (column) {
    case kColumnSelect:
      // Selecting is no edit: this branch neither records an undo step nor marks the table
      // unsaved.
      record.selected = record.selected ? 0 : 1;
      Table_SetRow(m_model, record);
      break;
    case kColumnTsFile: {
      std::vector<t_main_gui_table_row> before = rows;
      // When there are selected rows in view, they get the files, and the clicked row only if it
      // is one of them. Without any, the clicked row alone asks for its file.
      if (const std::vector<int> targets = TargetRows(); !targets.empty()) {
        const std::vector<std::string> files = m_dialogs.SelectFiles(
            {Dialog_StartDir(m_model.state.last_ts_dir), "", std::string(kTsFileFilters),
             Gui_FillDialogTitle(targets), FileDialogKind::kOpen});
        // DealOutFiles reads the first file without a check, so an empty list from a cancelled
        // dialog must not reach it.
        if (!files.empty()) DealOutFiles(files, false);
      } else {
        AssignFile(record, std::nullopt);
      }
      RecordEdit(tr("Assign files"), std::move(before));
      break;
    }
    case kColumnAlias:
    case kColumnPort:
      // The click only notes the cell; onTimerEdit opens the editor. Another click on an alias or
      // port before the timer fires replaces the cell and starts the wait again.
      m_editCell = {column, row};
      m_timerEdit.start();
      break;
    default:
      break;
  }
}

void MainPanel::onTimerEdit() {
  // Stopped at once so that one click opens one editor. The state and the row are checked anew, as
  // streaming may have started or rows may have gone since the click.
  m_timerEdit.stop();
  const TableCell cell = m_editCell;
  if (m_state != GuiState::kIdle || cell.row < 1 || cell.row > m_model.state.row_count()) return;
  if (QTableWidgetItem* item = m_ui->TABLE->item(cell.row - 1, cell.column - 1)) {
    m_ui->TABLE->setCurrentItem(item);
    m_ui->TABLE->editItem(item);
  }
}

void MainPanel::onTableValueChanged(int column, int row) {
  if (row < 1 || row > m_model.state.row_count()) return;
  if (column != kColumnAlias && column != kColumnPort) return;
  const QTableWidgetItem* item = m_ui->TABLE->item(row - 1, column - 1);
  if (!item) return;
  const t_main_gui_table_row& record = m_model.state.rows[static_cast<std::size_t>(row - 1)];
  // Cut before the comparison, so that the text is compared in the length the table keeps: an
  // overlong entry whose kept part equals the old value counts as no change.
  const std::string text = CutText(item->text().toStdString(), kTextMaxChars);
  // An editor closed without a change changes nothing.
  if (text == (column == kColumnAlias ? record.alias : record.port)) return;
  std::vector<t_main_gui_table_row> before = m_model.state.rows;
  const int taken = column == kColumnAlias ? Table_EditAlias(m_model, row, text)
                                           : Table_EditPort(m_model, row, text);
  // Zero means the model did not take the text. The error marks then stay and no undo step is
  // made.
  if (!taken) return;
  CellEdited({column, row});
  RecordEdit(column == kColumnAlias ? tr("Edit alias") : tr("Edit port"), std::move(before));
}

void MainPanel::onDrop(const std::vector<std::string>& files) {
  if (m_state != GuiState::kIdle || files.empty()) return;
  m_ui->TABLE->FinishEditing();
  // A stream set loads as Load does; it replaces the table, so it comes alone.
  if (std::any_of(files.begin(), files.end(), IsStreamSetName)) {
    if (files.size() != 1) {
      m_dialogs.ShowMessage(kAppName, kDropOneSet);
      return;
    }
    LoadStreamSet(files.front());
    return;
  }
  std::vector<t_main_gui_table_row> before = m_model.state.rows;
  if (!TargetRows().empty()) {
    DealOutFiles(files, true);
  } else {
    // Nothing selected: every file becomes a row of its own, numbered on.
    for (const std::string& name : files) {
      // The first name refused ends the drop, but rows already added stay. Dropping a.ts, b.txt
      // and c.ts adds one row for a.ts, shows the message and never looks at c.ts.
      if (!IsTsFileName(name)) {
        m_dialogs.ShowMessage(kAppName, kDropRefused);
        break;
      }
      AddNumberedRow();
      AssignFile(m_model.state.rows.back(), name);
      // Marked here as well as in AssignFile, since the added row is a change even when the file
      // is not taken.
      Gui_SetTableUnsaved(m_model);
    }
  }
  RecordEdit(tr("Drop files"), std::move(before));
}

void MainPanel::AssignFile(t_main_gui_table_row& row, std::optional<std::string_view> path) {
  // The copy is what tells whether Table_CheckTs changed the row. No undo step is recorded here;
  // the click and drop commands make one for all the files they assign.
  const t_main_gui_table_row before = row;
  Table_CheckTs(m_model, row, path);
  Table_SetRow(m_model, row);
  // A cancelled dialog or a refused name changes nothing, so it marks nothing.
  if (row == before) return;
  Gui_SetTableUnsaved(m_model);
  CellEdited({kColumnTsFile, row.row});
}

void MainPanel::DealOutFiles(const std::vector<std::string>& files, bool check_extension) {
  std::size_t f = 0;
  // With rows 2, 5 and 7 and files a and b, row 2 gets a, row 5 gets b and row 7 gets a again.
  // Files beyond the number of rows are left over and their names are not checked. `files` must
  // not be empty.
  for (const int row : TargetRows()) {
    const std::string& name = files[f];
    if (check_extension && !IsTsFileName(name)) {
      m_dialogs.ShowMessage(kAppName, kDropRefused);
      return;
    }
    AssignFile(m_model.state.rows[static_cast<std::size_t>(row - 1)], name);
    if (++f == files.size()) f = 0;
  }
}

void MainPanel::HandOver(const QString& path) {
  // Only the minimized flag is taken away, so a maximised window comes back maximised.
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
  if (path.isEmpty()) return;
  // Checked before the state: the retry runs the whole method again, so the file meets the state
  // that holds once the dialog has closed. The timer is bound to this window and does not fire
  // after its destruction.
  if (QApplication::activeModalWidget() || QApplication::activePopupWidget()) {
    // A dialog or menu of this window is open: the file waits until it is answered.
    QTimer::singleShot(kHandOverRetryMs, this, [this, path] { HandOver(path); });
    return;
  }
  if (m_state != GuiState::kIdle) {
    m_dialogs.ShowMessage(
        kAppName, CutText("The stream set '" + path.toStdString() +
                              "' was not loaded: it can be loaded once streaming has stopped.",
                          kMessageChars));
    return;
  }
  m_ui->TABLE->FinishEditing();
  LoadStreamSet(path.toStdString());
}

void MainPanel::LoadStreamSet(const std::string& path) {
  const std::vector<t_main_gui_table_row> before = m_model.state.rows;
  // The question may itself end in a save, so AfterTableCommand below runs even when the load does
  // not go ahead. onDrop and HandOver make sure of the idle state and close the editor before they
  // call this.
  if (Table_CheckForSave(m_model)) {
    ClearErrorMarks();
    Table_Load(m_model, path);
    ApplyControlStates();
  }
  AfterTableCommand(before);
}

void MainPanel::SetActiveCell(TableCell cell) {
  // A change's file cached while streams play leaves the resting table alone.
  if (m_state == GuiState::kStreaming) return;
  // Cells count from 1 and Qt's table from 0, hence the - 1 below; a row outside the table is
  // ignored.
  if (cell.row < 1 || cell.row > m_ui->TABLE->rowCount()) return;
  m_ui->TABLE->setCurrentCell(cell.row - 1, cell.column - 1);
}

void MainPanel::ShowStreamMessage(const std::string& text, bool mark_destination) {
  if (mark_destination) MarkDestination(true);
  m_dialogs.ShowMessage(kAppName, text);
}

void MainPanel::PutIpOnTop(const std::string& ip) {
  // Takes off the mark that ShowStreamMessage may have left on the destination box.
  MarkDestination(false);
  Combo_SetIp(m_model, ip);
}

void MainPanel::SetStreamTooltips(const std::vector<std::string>& texts) {
  m_tooltips = texts;
  // A text shown now may be one a change has just replaced: the pointer's
  // next move shows the new one.
  m_ui->TEXTMSG_TOOLTIP->hide();
}
