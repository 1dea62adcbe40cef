// The window's states, the RAM slide and the hand-off of start errors.

#include "app/gui_state.h"

#include <QComboBox>
#include <QTableWidget>

#include <algorithm>

#include "app/gui.h"
#include "app/gui_layout.h"
#include "app/status_graph.h"
#include "app/stream_grid.h"
#include "engine/start_checks.h"
#include "platform/system.h"
#include "table/app_text.h"
#include "ui_Brannock.h"

namespace {

// Red marks the status cell and yellow the faulty cell, each in a lighter shade for odd rows and a
// darker one for even rows. MarkDestination uses the odd red too.
constexpr t_rgb kErrorStatusOdd{130, 0, 0};
constexpr t_rgb kErrorStatusEven{100, 0, 0};
constexpr t_rgb kErrorCellOdd{160, 160, 0};
constexpr t_rgb kErrorCellEven{130, 130, 0};

}  // namespace

// Works out the controls from the state and the presence of rows alone, touching no widget;
// ApplyControlStates carries the result out. Each entry holds the object name, whether it is shown
// and whether it is enabled. While starting, the table is still shown but locked, and the button
// already reads Stop, so a start can be broken off.
t_gui_controls Gui_ControlStates(GuiState state, bool table_has_rows) {
  const bool idle = state == GuiState::kIdle;
  const bool streaming = state == GuiState::kStreaming;
  t_gui_controls c;
  c.table_editable = idle;
  c.timer_mem_enabled = idle;
  c.stream_button_stops = !idle;
  c.controls = {
      {"TABLE_HEAD", !streaming, true},
      {"TABLE", !streaming, true},
      {"TABLE_FILTER", !streaming, idle},
      {"TABLE_STREAM", streaming, true},
      {"BUTTON_LOAD", true, idle},
      {"BUTTON_SAVE", true, idle && table_has_rows},
      {"BUTTON_IMPORT", !streaming, idle},
      {"BUTTON_ADD", !streaming, idle},
      {"BUTTON_DELETE", !streaming, idle && table_has_rows},
      {"BUTTON_SELECT", !streaming, idle},
      {"BUTTON_DESELECT", !streaming, idle},
      {"NUMERICSLIDE_MEM", !streaming, true},
      {"NUMERICSLIDE_MEM_LABEL", !streaming, true},
      {"COMBO", true, idle},
      {"BUTTON_OUTPUT", true, idle},
      {"GRAPH_THREADS", streaming, true},
      {"GRAPH_THREADS_LABEL", streaming, true},
      {"GRAPH_OUTPUT", streaming, true},
      {"GRAPH_OUTPUT_LABEL", streaming, true},
      {"TEXTMSG", !streaming, true},
      {"TEXTMSG_BACKGROUND", streaming, true},
      {"TEXTMSG_SUMMARY", streaming, true},
      {"TEXTMSG_OUTPUT", !streaming, true},
      {"BUTTON_STREAM", true, true},
  };
  return c;
}

void MainPanel::ApplyControlStates() {
  const t_gui_controls c = Gui_ControlStates(m_state, m_model.state.row_count() > 0);
  for (const t_control_state& s : c.controls) {
    // Names must match the widgets' object names; one without a widget is skipped. The size is
    // passed because a string_view need not end in a zero.
    QWidget* w = findChild<QWidget*>(QString::fromLatin1(s.name.data(), s.name.size()));
    if (!w) continue;
    w->setVisible(s.shown);
    w->setEnabled(s.enabled);
  }
  // Changing the edit triggers only prevents new edits, so an editor that is already open has to
  // be finished separately.
  if (!c.table_editable) m_ui->TABLE->FinishEditing();
  m_ui->TABLE->setEditTriggers(c.table_editable ? QAbstractItemView::EditKeyPressed
                                                : QAbstractItemView::NoEditTriggers);
  if (c.timer_mem_enabled) {
    m_timerMem.start();
  } else {
    m_timerMem.stop();
  }
  m_ui->BUTTON_STREAM->setIcon(c.stream_button_stops ? m_images.stop : m_images.stream);
  m_ui->BUTTON_STREAM->setText(c.stream_button_stops ? tr("Stop") : tr("Stream"));
  setMinimumSize(Gui_MinimumWidth(m_state), kMinHeight + MenuBarHeight());
  UpdateMenuStates();
}

// m_state is set first because ApplyControlStates and Gui_Rescale both read it. The rescale is
// needed although the window's size is unchanged: the layout depends on the state, and the stream
// grid is built there when streaming begins.
void MainPanel::Gui_SetState(GuiState state) {
  m_state = state;
  ApplyControlStates();
  if (state == GuiState::kIdle) {
    m_errorCells.clear();  // the table is drawn anew below
    ThreadsGraph().RemovePlots();
    OutputGraph().RemovePlots();
    m_ui->TEXTMSG_TOOLTIP->hide();
    // Files a change replaced while streams played are in no edit of the stack.
    if (!m_replacedRows.empty()) AfterTableCommand({});
    ShowReplacedRows();
    Table_ColorRows(m_model);
    m_view.ClearStatusColumn();
  }
  Gui_Rescale(m_client->width(), m_client->height());
  if (state == GuiState::kIdle) Grid().Clear();
  // The grid is what the keyboard works on while streams play.
  if (state == GuiState::kStreaming) Grid().setFocus();
}

// Runs on each tick while idle, as both the rows and the free memory can change between ticks.
void MainPanel::onTimerMem() {
  const t_ram_slide slide = Stream_RamSlide(m_model.state.rows, GetAvailableRamMb());
  m_ui->NUMERICSLIDE_MEM->SetRange(slide.max_mb, slide.value_mb);
}

// Only stores the error and starts the timer, so the caller returns before a message box opens.
// There is room for one error: another within the 100 ms replaces it and begins the wait again.
void MainPanel::Gui_ShowTableError(const std::string& short_text, const std::string& message,
                                   TableCell first_cell, TableCell second_cell) {
  m_tableError = {CutText(short_text, kShortTextChars), CutText(message, kMessageChars),
                  first_cell, second_cell, "Start streaming not possible:", false};
  // While streams play, the error is a change's: the streams go on.
  if (m_state == GuiState::kStreaming) MarkChangeError();
  m_timerError.start();
}

void MainPanel::MarkErrorCell(TableCell cell) {
  const int r = cell.row;
  // Cells count from 1. The row is checked against the present count because the table may have
  // shrunk since the error was stored.
  if (r < 1 || r > m_model.state.row_count()) return;
  const bool odd = r % 2 != 0;
  m_view.SetStatusText(r, QString::fromStdString(m_tableError.short_text));
  m_view.SetStatusColour(r, odd ? kErrorStatusOdd : kErrorStatusEven);
  // The widget counts from 0, so row 3, column 2 is item(2, 1), in the odd shade. A cell without
  // an item gets no colour, but its row still shows the status text.
  if (QTableWidgetItem* item = m_ui->TABLE->item(r - 1, cell.column - 1)) {
    item->setBackground(ToQColor(odd ? kErrorCellOdd : kErrorCellEven));
  }
  SetActiveCell(cell);
}

void MainPanel::onTimerError() {
  m_timerError.stop();
  if (m_tableError.on_blocks) {
    // Cut again after joining: the message alone may already fill kMessageChars, and the heading
    // and line break come on top.
    m_dialogs.ShowMessage(kAppName, CutText(m_tableError.heading + "\n" + m_tableError.message,
                                            kMessageChars));
    Grid().Cells().ReleaseErrors();
    return;
  }
  // Old marks go before new ones are noted, as clearing also empties m_errorCells. The cells are
  // marked before the message is shown, so the user can see them beside it.
  ClearErrorMarks();
  m_errorCells.push_back(m_tableError.first_cell);
  MarkErrorCell(m_tableError.first_cell);
  // A second cell is optional, and a row or column of 0 means there is none. When there is one, it
  // is marked last and ends up as the active cell.
  if (m_tableError.second_cell.column > 0 && m_tableError.second_cell.row > 0) {
    m_errorCells.push_back(m_tableError.second_cell);
    MarkErrorCell(m_tableError.second_cell);
  }
  m_dialogs.ShowMessage(kAppName, CutText(m_tableError.heading + "\n" + m_tableError.message,
                                          kMessageChars));
}

void MainPanel::ClearErrorMarks() {
  for (const TableCell& cell : m_errorCells) {
    if (cell.row < 1 || cell.row > m_model.state.row_count()) continue;
    m_view.SetStatusText(cell.row, QString());
    // The whole row is recoloured, since a mark changes both the status cell and the faulty one.
    m_view.ColourRow(cell.row, RowBackground(cell.row));
  }
  m_errorCells.clear();
}

// Editing one marked cell clears all the marks, as an error between two cells may be settled in
// either. With only the status cell of row 4 marked, a new TS file in row 4 clears it, while an
// edit in another row does not.
void MainPanel::CellEdited(TableCell cell) {
  // A file error marks the status cell: a new file is its edit.
  const bool marked = std::any_of(m_errorCells.begin(), m_errorCells.end(), [&](TableCell m) {
    return m.row == cell.row &&
           (m.column == cell.column || (m.column == kColumnStatus && cell.column == kColumnTsFile));
  });
  if (marked) ClearErrorMarks();
}

void MainPanel::MarkDestination(bool marked) {
  // The panel's own colours, with the error red behind the text while marked.
  QPalette colours;
  // A default QPalette sets no roles of its own, so handing it over when unmarking lets the box
  // inherit from the panel again.
  if (marked) {
    colours = palette();
    colours.setColor(QPalette::Base, ToQColor(kErrorStatusOdd));
  }
  m_ui->COMBO->setPalette(colours);
  m_destinationMarked = marked;
}
