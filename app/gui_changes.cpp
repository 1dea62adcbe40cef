// One stream changed from its block while the others play: the block's menu,
// what the engine tells of the change, and where its errors show. The window
// asks and goes on; the engine's answers come through the host.

#include <QActionGroup>
#include <QMenu>

#include "app/gui.h"
#include "app/stream_grid.h"
#include "engine/stream.h"
#include "table/app_text.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/title.h"
#include "ui_Brannock.h"

namespace {

constexpr int kMenuAliasWidth = 240;
constexpr PaceMode kPacingModes[] = {PaceMode::kAuto, PaceMode::kPcr, PaceMode::kConstant};

// The first line of a change's error message, by what the block was doing.
const char* ChangeHeading(StreamRunState state) {
  switch (state) {
    case StreamRunState::kStarting:
      return "Replace file not possible:";
    case StreamRunState::kStopped:
      return "Start stream not possible:";
    default:
      return "Change not possible:";
  }
}

}  // namespace

void MainPanel::onStreamMenu(int row, const QPoint& global) {
  const std::unique_ptr<QMenu> menu = StreamMenu(row);
  if (!menu) return;
  m_ui->TEXTMSG_TOOLTIP->hide();  // the menu, and a file dialog after it, take its place
  menu->exec(global);
}

std::unique_ptr<QMenu> MainPanel::StreamMenu(int row) {
  const StreamGridModel& cells = Grid().Cells();
  if (m_state != GuiState::kStreaming || row < 1 || row > cells.StreamCount()) return nullptr;
  auto menu = std::make_unique<QMenu>(this);
  const QString alias = QString::fromStdString(m_model.state.rows[static_cast<std::size_t>(row - 1)].alias);
  menu->addAction(alias.isEmpty() ? tr("Row %1").arg(row)
                                  : menu->fontMetrics().elidedText(alias, Qt::ElideRight,
                                                                   kMenuAliasWidth))
      ->setEnabled(false);
  menu->addSeparator();

  // The engine takes one change after the other and answers through the
  // host; the futures are let go. A change it cannot make now it refuses.
  const StreamRunState state = cells.RunState(row - 1);
  const bool reading = state == StreamRunState::kStarting;  // its new file: wait for it
  QAction* run = nullptr;
  if (state == StreamRunState::kStopped) {
    run = menu->addAction(tr("Start stream"));
    connect(run, &QAction::triggered, this, [this, row] { Stream_StartStream(*m_engine, row); });
  } else {
    run = menu->addAction(tr("Stop stream"));
    connect(run, &QAction::triggered, this, [this, row] { Stream_StopStream(*m_engine, row); });
  }
  run->setEnabled(!reading);
  QAction* replace = menu->addAction(tr("Replace file…"));
  replace->setEnabled(!reading);
  connect(replace, &QAction::triggered, this, [this, row] { ReplaceFile(row); });
  AddChangeActions(*menu, row, !reading);
  return menu;
}

// The pacing and the port cell, changed as a new file is: the engine checks
// the row as a start does and keeps the old stream playing when it refuses.
void MainPanel::AddChangeActions(QMenu& menu, int row, bool enabled) {
  QMenu* pacing = menu.addMenu(tr("Pacing"));
  pacing->setEnabled(enabled);
  pacing->setToolTipsVisible(true);
  const PaceMode current = Stream_RowPacing(m_model.state.rows[static_cast<std::size_t>(row - 1)]);
  auto* group = new QActionGroup(pacing);
  for (const PaceMode mode : kPacingModes) {
    QAction* action = pacing->addAction(PacingLabel(mode));
    action->setCheckable(true);
    action->setChecked(mode == current);
    QString hint = PacingHint(mode);
    hint[0] = hint[0].toUpper();
    action->setToolTip(hint + '.');
    group->addAction(action);
    connect(action, &QAction::triggered, this, [this, row, mode] {
      ChangePlayingRow(row, [mode](t_main_gui_table_row& with) {
        return Stream_SetRowPacing(with, mode);
      });
    });
  }
  QAction* port = menu.addAction(tr("Port…"));
  port->setEnabled(enabled);
  connect(port, &QAction::triggered, this, [this, row] { ChangePort(row); });
}

void MainPanel::ChangePort(int row) {
  const t_main_gui_table_row& now = m_model.state.rows[static_cast<std::size_t>(row - 1)];
  const std::optional<std::string> port = m_dialogs.AskText(
      CutText("Port of '" + now.alias + "'", kMessageChars),
      "Destination port: PORT, ADDRESS:PORT, udp://ADDRESS:PORT or rtp://ADDRESS:PORT", now.port);
  if (!port) return;
  const std::string cell = CutText(*port, kTextMaxChars);
  ChangePlayingRow(row, [&cell](t_main_gui_table_row& with) {
    if (with.port == cell) return false;
    with.port = cell;
    return true;
  });
}

void MainPanel::ReplaceFile(int row) {
  const std::string alias = m_model.state.rows[static_cast<std::size_t>(row - 1)].alias;
  const std::optional<std::string> path = m_dialogs.SelectFile(
      {Dialog_StartDir(m_model.state.last_ts_dir), "", std::string(kTsFileFilters),
       CutText("Replace the file of '" + alias + "'", kMessageChars), FileDialogKind::kOpen});
  if (!path || path->empty()) return;
  ChangePlayingRow(row, [this, &path](t_main_gui_table_row& with) {
    Table_CheckTs(m_model, with, *path);
    return with.ts_file == CutText(*path, kTextMaxChars);  // else refused, and told why
  });
}

void MainPanel::ChangePlayingRow(int row,
                                 const std::function<bool(t_main_gui_table_row&)>& change) {
  // The streams may have stopped while a dialog was open.
  if (m_state != GuiState::kStreaming) return;
  // The row as the engine plays it: what the change leaves stays.
  const t_player_snapshot now = Stream_Snapshot(*m_engine);
  if (row < 1 || row > static_cast<int>(now.streams.size())) return;
  t_main_gui_table_row with = now.streams[static_cast<std::size_t>(row - 1)].table_row;
  if (change(with)) Stream_ReplaceStream(*m_engine, row, std::move(with));
}

void MainPanel::SetStreamState(int row, StreamRunState state) {
  if (m_state != GuiState::kStreaming || row < 1 || row > m_store.Rows()) return;
  Grid().Cells().SetRunState(row - 1, state);
  switch (state) {
    case StreamRunState::kStopped:
      // Its records leave the batch, which may be complete without them.
      m_store.StopRow(row, [this] { Gui_ShowStreamStati(true); });
      break;
    case StreamRunState::kPlaying:
    case StreamRunState::kError:
      m_store.StartRow(row);
      break;
    case StreamRunState::kStarting:
      break;
  }
  ShowStatusSummary();
}

void MainPanel::SetRows(const std::vector<t_main_gui_table_row>& rows) {
  std::vector<t_main_gui_table_row>& table = m_model.state.rows;
  // The window changes files only; rows added or removed elsewhere are not its.
  if (m_state != GuiState::kStreaming || rows.size() != table.size()) return;
  bool changed = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const t_main_gui_table_row& now = rows[i];
    t_main_gui_table_row& was = table[i];
    if (now.ts_file == was.ts_file && now.port == was.port && now.extras == was.extras) continue;
    was.ts_file = now.ts_file;
    was.size_mb = now.size_mb;
    was.port = now.port;
    was.extras = now.extras;
    m_replacedRows.push_back(static_cast<int>(i) + 1);
    changed = true;
  }
  if (changed) Gui_SetTableUnsaved(m_model);
}

void MainPanel::ShowReplacedRows() {
  for (const int row : m_replacedRows) {
    if (row <= m_model.state.row_count())
      Table_SetRow(m_model, m_model.state.rows[static_cast<std::size_t>(row - 1)]);
  }
  m_replacedRows.clear();
}

void MainPanel::SetStatusCell(int row, const std::string& text) {
  if (m_state == GuiState::kStreaming) {
    Grid().Cells().SetProgress(row - 1, QString::fromStdString(text));
    return;
  }
  m_view.SetStatusText(row, QString::fromStdString(text));
}

void MainPanel::SetStatusCellColour(int row, t_rgb colour) {
  if (m_state == GuiState::kStreaming) return;  // the table rests while streams play
  m_view.SetStatusColour(row, colour);
}

void MainPanel::MarkChangeError() {
  StreamGridModel& cells = Grid().Cells();
  m_tableError.heading = ChangeHeading(cells.RunState(m_tableError.first_cell.row - 1));
  m_tableError.on_blocks = true;
  const QString text = QString::fromStdString(m_tableError.short_text);
  cells.SetError(m_tableError.first_cell.row - 1, text);
  if (m_tableError.second_cell.column > 0 && m_tableError.second_cell.row > 0)
    cells.SetError(m_tableError.second_cell.row - 1, text);
}
