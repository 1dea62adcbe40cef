/*
 * Carries the engine's reports to the panel: each override wraps one panel call in a lambda and
 * hands it to Post. On the panel's thread Post runs it at once; from other threads it goes into
 * that thread's event queue. Queued calls carry the generation current at posting, and DropPosted
 * voids them by raising it.
 */
#include "app/stream_host_qt.h"

#include <QMetaObject>
#include <QThread>

#include "app/gui.h"

template <class F>
void StreamHostQt::Post(F&& action) {
  // A direct call has taken effect when Post returns, but it also runs ahead of calls that workers
  // queued earlier.
  if (QThread::currentThread() == m_panel.thread()) {
    action();
    return;
  }
  // Read at posting and compared on running: a call posted at 4 does nothing once DropPosted has
  // made it 5.
  const std::uint64_t generation = m_generation.load();
  // With the panel as context, Qt discards the queued lambda if the panel is destroyed first.
  QMetaObject::invokeMethod(
      &m_panel,
      [this, generation, action = std::forward<F>(action)]() mutable {
        if (generation == m_generation.load()) action();
      },
      Qt::QueuedConnection);
}

void StreamHostQt::SetState(GuiState state) {
  Post([this, state] { m_panel.Gui_SetState(state); });
}

void StreamHostQt::SetStatusCell(int row, const std::string& text) {
  Post([this, row, text] { m_panel.SetStatusCell(row, text); });
}

void StreamHostQt::SetStatusCellColor(int row, t_rgb color) {
  Post([this, row, color] { m_panel.SetStatusCellColour(row, color); });
}

void StreamHostQt::SetActiveCell(TableCell cell) {
  Post([this, cell] { m_panel.SetActiveCell(cell); });
}

void StreamHostQt::ShowMessage(const std::string& text, bool mark_destination) {
  Post([this, text, mark_destination] { m_panel.ShowStreamMessage(text, mark_destination); });
}

void StreamHostQt::ShowTableError(const std::string& title, const std::string& message,
                                  TableCell first, TableCell second) {
  Post([this, title, message, first, second] {
    m_panel.Gui_ShowTableError(title, message, first, second);
  });
}

void StreamHostQt::PutIpOnTop(const std::string& ip) {
  Post([this, ip] { m_panel.PutIpOnTop(ip); });
}

void StreamHostQt::SetTooltips(const std::vector<std::string>& texts) {
  Post([this, texts] { m_panel.SetStreamTooltips(texts); });
}

void StreamHostQt::SetSeamlessReasons(const std::vector<std::int32_t>& reasons) {
  Post([this, reasons] { m_panel.SetSeamlessReasons(reasons); });
}

void StreamHostQt::SetStreamState(int row, StreamRunState state) {
  Post([this, row, state] { m_panel.SetStreamState(row, state); });
}

void StreamHostQt::SetRows(const std::vector<t_main_gui_table_row>& rows) {
  Post([this, rows] { m_panel.SetRows(rows); });
}

void StreamHostQt::CreateStatusStore(int rows) {
  Post([this, rows] { m_panel.CreateStatusStore(rows); });
}

void StreamHostQt::ReleaseStatusStore() {
  Post([this] { m_panel.ReleaseStatusStore(); });
}
