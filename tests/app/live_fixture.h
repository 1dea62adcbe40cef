#pragma once
// The live view without an engine: a window told what a start would tell it,
// and status records sent to its status port as sender threads send them.

#include <QByteArray>
#include <QMouseEvent>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QUdpSocket>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "app/gui.h"
#include "app/stream_grid.h"
#include "app_fixture.h"
#include "engine/status.h"
#include "ts/packet.h"

namespace app_test {

inline t_stream_status Record(int thread, int row, double position, double rate, double load,
                              int error = 0, int packet_loss = 0) {
  t_stream_status s{};
  s.thread_index = thread;
  s.row = row;
  s.error = error;
  s.packet_loss = packet_loss;
  s.position_percent = position;
  s.rate_mbps = rate;
  s.thread_load = load;
  return s;
}

/// One report: the records back to back, as a sender thread sends them.
inline QByteArray Datagram(const std::vector<t_stream_status>& records) {
  QByteArray bytes(static_cast<qsizetype>(records.size() * sizeof(t_stream_status)), '\0');
  if (!records.empty())
    std::memcpy(bytes.data(), records.data(), static_cast<std::size_t>(bytes.size()));
  return bytes;
}

/// The result text the start gives the row of `alias`.
inline std::string TooltipOf(const std::string& alias, int row) {
  return alias + " => Port " + std::to_string(10000 + row) +
         " @ 4.000 MBit/s (12.0 s)\n/srv/streams/" + alias + ".trp\n\n";
}

/// Puts the window into the streaming state with one row per alias, as a
/// start sequence would: tooltips, seamless reasons, state, status store.
inline void FakeStreaming(Window& w, const std::vector<std::string>& aliases,
                          std::vector<std::int32_t> not_seamless = {}) {
  TableModel& model = w.panel->Model();
  std::vector<std::string> tooltips;
  for (std::size_t i = 0; i < aliases.size(); ++i) {
    const int row = static_cast<int>(i) + 1;
    t_main_gui_table_row record;
    record.alias = aliases[i];
    record.port = std::to_string(10000 + row);
    record.ts_file = "/srv/streams/" + aliases[i] + ".trp";
    if (i < model.state.rows.size()) {
      record.row = row;
      model.state.rows[i] = record;
      Table_SetRow(model, record);
    } else {
      Table_AddRow(model, record);
    }
    tooltips.push_back(TooltipOf(aliases[i], row));
  }
  not_seamless.resize(aliases.size(), 0);
  StreamHost& host = w.panel->Host();  // on the window's thread: no posting
  host.SetTooltips(tooltips);
  host.SetSeamlessReasons(not_seamless);
  host.SetState(GuiState::kStreaming);
  host.CreateStatusStore(static_cast<int>(aliases.size()));
}

/// Makes the window as wide as a grid of `blocks` blocks per line needs,
/// with half a block to spare, its blocks kept at the smallest size, which
/// follows the grid's font.
inline void WidenForBlocks(Window& w, int blocks) {
  w.panel->SetLargestBlockZoom(1.0);
  const int block = w.panel->Grid().BlockWidth();
  const int width = 20 + blocks * block + block / 2;  // the grid leaves 10 on each side
  w.panel->resize(width, w.panel->height());
  QTRY_COMPARE(w.panel->width(), width);
}

/// Grid cell (column, row), both 1-based, of table row `row`'s block part
/// `part`: 0 the picture, 1 the alias, 2 the status.
inline QPoint BlockCell(const StreamGrid& grid, int row, int part) {
  const t_grid_place place = Gui_GridPlace(row - 1, grid.Shape().blocks_per_line);
  return {place.column + part, place.row};
}
inline QString StatusText(const StreamGrid& grid, int row) {
  const QPoint cell = BlockCell(grid, row, 2);
  return grid.CellText(cell.x(), cell.y());
}

/// Aliases "CH 001" ... for `n` rows.
inline std::vector<std::string> Aliases(int n) {
  std::vector<std::string> names;
  for (int i = 1; i <= n; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CH %03d", i);
    names.emplace_back(name);
  }
  return names;
}

/// Sends datagrams to a window's status port from a socket of its own.
class StatusSender {
 public:
  explicit StatusSender(const MainPanel& panel) : m_port(panel.StatusPort()) {
    m_socket.setProxy(QNetworkProxy::NoProxy);
  }
  void Send(const QByteArray& datagram) {
    m_socket.writeDatagram(datagram, QHostAddress::LocalHost, m_port);
  }
  void Send(const std::vector<t_stream_status>& records) { Send(Datagram(records)); }

 private:
  QUdpSocket m_socket;
  quint16 m_port;
};

/// Counts the datagrams that reach a loopback port, in the event loop, and
/// notes the PIDs of their packets.
class Receiver {
 public:
  Receiver() {
    m_socket.setProxy(QNetworkProxy::NoProxy);
    m_socket.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
      while (m_socket.hasPendingDatagrams()) {
        const QByteArray d = m_socket.receiveDatagram().data();
        ++count;
        if (d.size() != 7 * kTsPacketBytes) ++wrong_size;
        for (qsizetype at = 0; at + kTsPacketBytes <= d.size(); at += kTsPacketBytes) {
          pids.insert(Stream_GetPid(reinterpret_cast<const std::uint8_t*>(d.constData()) + at + 1));
        }
      }
    });
  }
  QString Port() const { return QString::number(m_socket.localPort()); }

  int count = 0;
  int wrong_size = 0;
  std::set<int> pids;

 private:
  QUdpSocket m_socket;
};

/// Counts the window's status updates.
inline void CountUpdates(MainPanel& panel, int& updates) {
  panel.SetUpdateProbe([&updates](std::chrono::nanoseconds) { ++updates; });
}

/// A pointer move over `widget` at `at` (its own coordinates).
inline void MovePointer(QWidget* widget, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &move);
}

/// The centre of grid cell (column, row), both 1-based, in the grid's viewport.
inline QPoint CellCentre(const StreamGrid& grid, int column, int row) {
  return grid.visualRect(grid.Cells().index(row - 1, column - 1)).center();
}

}  // namespace app_test
