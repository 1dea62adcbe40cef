// The live view while streaming: the status channel, the streaming grid with
// its tooltip, and the two graphs.

#include <QLabel>
#include <QMouseEvent>

#include <algorithm>
#include <charconv>
#include <string_view>

#include "app/gui.h"
#include "app/live_layout.h"
#include "app/status_graph.h"
#include "app/stream_grid.h"
#include "engine/status_text.h"
#include "engine/stream.h"
#include "ui_Brannock.h"

namespace {

// The largest UDP payload; a datagram is never cut.
constexpr std::size_t kStatusDatagramBytes = 65536;
// A flood of datagrams is read in rounds, so the window still draws between them.
constexpr int kDatagramsPerRound = 1024;
// The height the user gave the graphs is kept under this key as decimal text: SetGraphsHeight
// writes it, GraphsHeight reads it back.
constexpr std::string_view kGraphsHeightKey = "live_graphs_height";
const QColor kSummaryPlaying(200, 200, 200);
const QColor kSummaryFault(255, 90, 90);

}  // namespace

StreamGrid& MainPanel::Grid() const {
  return *m_ui->TABLE_STREAM;
}
StatusGraph& MainPanel::ThreadsGraph() const {
  return *m_ui->GRAPH_THREADS;
}
StatusGraph& MainPanel::OutputGraph() const {
  return *m_ui->GRAPH_OUTPUT;
}

void MainPanel::StyleLiveView() {
  // Udp_Status passes this buffer to the socket at whatever size it has, so it must be sized
  // before the first datagram is read.
  m_datagram.resize(kStatusDatagramBytes);
  Grid().SetPicture(m_images.seamless);
  ThreadsGraph().SetAxisRule(&Gui_LoadAxis);
  ThreadsGraph().ShowLegend();
  QFrame* splitter = m_ui->SPLITTER_V;
  splitter->setFrameShape(QFrame::NoFrame);
  splitter->setCursor(Qt::SplitVCursor);
  splitter->setToolTip(tr("Drag to share the height between the streams and the graphs"));
  splitter->installEventFilter(this);
  QLabel* tip = m_ui->TEXTMSG_TOOLTIP;
  tip->setWordWrap(false);
  // The pointer looks through it to the grid, which keeps it in place.
  tip->setAttribute(Qt::WA_TransparentForMouseEvents);
  // Without tracking, Qt reports pointer moves only while a button is held, and the tooltip would
  // stay when the pointer slides off the grid.
  m_ui->TEXTMSG_BACKGROUND->setMouseTracking(true);
  for (QObject* watched :
       {static_cast<QObject*>(Grid().viewport()), static_cast<QObject*>(m_ui->TEXTMSG_BACKGROUND),
        static_cast<QObject*>(ThreadsGraph().viewport()),
        static_cast<QObject*>(OutputGraph().viewport())}) {
    // eventFilter tells these objects apart by pointer, so the grid has to be registered by its
    // viewport, the same object it compares with there.
    watched->installEventFilter(this);
  }
}

// Entry i belongs to stream i, and 0 means that it loops seamlessly. The list is kept in every
// state because Gui_BuildStreamGrid reads it for the next grid.
void MainPanel::SetSeamlessReasons(const std::vector<std::int32_t>& reasons) {
  m_notSeamless = reasons;
  if (m_state != GuiState::kStreaming) return;
  // A replaced file may loop otherwise than the one before it.
  StreamGridModel& cells = Grid().Cells();
  // Either list may be the shorter one. Cells beyond the reasons keep their mark here, while a
  // rebuilt grid counts such streams as seamless.
  const int n = std::min(static_cast<int>(reasons.size()), cells.StreamCount());
  for (int i = 0; i < n; ++i) cells.SetSeamless(i, reasons[static_cast<std::size_t>(i)] == 0);
}

void MainPanel::CreateStatusStore(int rows) {
  m_store.Create(rows, m_engine->thread_budget);
  ShowStatusSummary();
}

void MainPanel::ShowStatusSummary() {
  const t_status_summary summary = Gui_StatusSummary(m_store.Counts());
  QLabel* label = m_ui->TEXTMSG_SUMMARY;
  const QString text = QString::fromStdString(summary.text);
  // Compared with the full text, not with the label's, which may be cut. The colour changes only
  // together with the text.
  if (m_summaryText == text) return;
  m_summaryText = text;
  FitStatusSummary();
  QPalette palette = label->palette();
  palette.setColor(QPalette::WindowText, summary.faulty ? kSummaryFault : kSummaryPlaying);
  label->setPalette(palette);
}

// A narrow window keeps the counts at the front of the line; the whole line is
// in the tooltip.
void MainPanel::FitStatusSummary() {
  QLabel* label = m_ui->TEXTMSG_SUMMARY;
  // The cut depends on the label's present width, so this has to run again after the label is
  // resized. The tooltip is emptied when the whole line fits.
  const QString shown =
      label->fontMetrics().elidedText(m_summaryText, Qt::ElideRight, label->width());
  label->setText(shown);
  label->setToolTip(shown == m_summaryText ? QString() : m_summaryText);
}

void MainPanel::ReleaseStatusStore() {
  m_store.Release();
}

// Drains the socket into the store, whose callback brings the grid and graphs up to date. With
// 1500 datagrams waiting, the first call reads 1024 and queues another call, which reads the other
// 476.
void MainPanel::Udp_Status() {
  for (int taken = 0; m_status.hasPendingDatagrams(); ++taken) {
    if (taken == kDatagramsPerRound) {
      // Queued, not called directly: control goes back to the event loop first, so paint and input
      // events get their turn.
      QMetaObject::invokeMethod(this, &MainPanel::Udp_Status, Qt::QueuedConnection);
      return;
    }
    const qint64 size = m_status.readDatagram(reinterpret_cast<char*>(m_datagram.data()),
                                              static_cast<qint64>(m_datagram.size()));
    if (size < 0) return;
    // The span covers the bytes received, not the whole buffer, which still holds the remains of
    // longer datagrams.
    m_store.Feed(std::span(m_datagram.data(), static_cast<std::size_t>(size)),
                 [this] { Gui_ShowStreamStati(true); });
  }
}

// With graphs, it applies the store's current batch and adds samples to the plots. Without, it
// replays the stored records into a newly built grid and leaves graphs and summary alone, so a
// rebuild adds no extra sample.
void MainPanel::Gui_ShowStreamStati(bool with_graphs) {
  if (!m_store.Exists()) return;
  const auto start = std::chrono::steady_clock::now();
  StreamGridModel& cells = Grid().Cells();
  for (const t_stream_status& record : with_graphs ? m_store.Batch() : m_store.Records()) {
    cells.SetStatus(record);
  }
  // Announced once after the loop rather than per record.
  cells.StatusesChanged();
  if (!with_graphs) return;
  // Threads count from 0 in the store and from 1 in the legend: thread 0 is shown as "Thread 1".
  m_store.TakeSamples([this](int thread) {
    ThreadsGraph().Plot(thread, m_store.Load(thread), GetPlotColor(thread),
                        tr("Thread %1").arg(thread + 1));
  });
  OutputGraph().Plot(0, m_store.Output(), kOutputPlotColour);
  ShowStatusSummary();
  if (m_updateProbe) m_updateProbe(std::chrono::steady_clock::now() - start);
}

// Fits the blocks to the grid's present size. If rows and columns come out as before, only the
// block size changes; otherwise the grid is built anew and refilled from the store.
void MainPanel::Gui_BuildStreamGrid() {
  StreamGrid& grid = Grid();
  const std::vector<t_main_gui_table_row>& rows = m_model.state.rows;
  const int count = static_cast<int>(rows.size());
  // The aliases stay while streams play: measured once, at the first build.
  if (grid.Cells().StreamCount() != count) m_aliasRoom = grid.AliasRoom(rows);
  const t_block_size size = Gui_BlockSize(grid.width(), grid.height(), count,
                                          grid.BlockColumnWidths(), m_aliasRoom,
                                          m_largestBlockZoom);
  const t_grid_shape shape = Gui_GridShape(grid.width(), count, size.Width());
  if (shape.rows == grid.Shape().rows && shape.columns == grid.Shape().columns) {
    grid.SetBlockSize(size);
    return;
  }
  std::vector<t_grid_stream> streams(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    streams[i].alias = QString::fromStdString(rows[i].alias);
    streams[i].seamless = i >= m_notSeamless.size() || m_notSeamless[i] == 0;
  }
  grid.Build(shape, size, std::move(streams));
  ++m_gridBuilds;
  // The new streams carry just an alias and a seamless mark, so the stored statuses are put back
  // at once instead of waiting for the next datagram.
  Gui_ShowStreamStati(false);
}

void MainPanel::SetLargestBlockZoom(double zoom) {
  // A zoom below 1 is raised to 1, so 0.5 has the effect of 1.0.
  m_largestBlockZoom = std::max(zoom, 1.0);
  if (m_state == GuiState::kStreaming) Gui_BuildStreamGrid();
}

// Returns 0 when there is no usable height. The whole text must be a positive number: "240" gives
// 240, while "240px", "-5", an empty text and a number too large for an int give 0.
int MainPanel::GraphsHeight() const {
  const std::string text = m_model.state.settings_extras.Get(kGraphsHeightKey);
  int pixels = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pixels);
  return error == std::errc() && end == text.data() + text.size() && pixels > 0 ? pixels : 0;
}

void MainPanel::SetGraphsHeight(int pixels) {
  const QRect grid = Grid().geometry();
  // What gets stored is the height Gui_LiveSplit grants for this client area, not the raw request
  // from the drag.
  const int held = Gui_LiveSplit(m_client->height(), grid.top(), pixels).graphs_height;
  m_model.state.settings_extras.Set(kGraphsHeightKey, std::to_string(held));
  Gui_Rescale(m_client->width(), m_client->height());
}

// Over the layout's graphs: the grid ends where the user put the splitter.
void MainPanel::PlaceLiveSplit() {
  // Needs the grid's position and width from the layout, so it runs after the controls are placed.
  // Only the grid's bottom edge moves: top 100 and grid_bottom 500 give a height of 400.
  QFrame* splitter = m_ui->SPLITTER_V;
  splitter->setVisible(m_state == GuiState::kStreaming);
  if (m_state != GuiState::kStreaming) return;
  StreamGrid& grid = Grid();
  const t_live_split split = Gui_LiveSplit(m_client->height(), grid.y(), GraphsHeight());
  grid.setGeometry(grid.x(), grid.y(), grid.width(), split.grid_bottom - grid.y());
  splitter->setGeometry(0, split.splitter_top, m_client->width(), split.splitter_height);
  for (QWidget* label : {static_cast<QWidget*>(m_ui->GRAPH_THREADS_LABEL),
                         static_cast<QWidget*>(m_ui->GRAPH_OUTPUT_LABEL)})
    label->move(label->x(), split.label_top);
  for (StatusGraph* graph : {&ThreadsGraph(), &OutputGraph()})
    graph->setGeometry(graph->x(), split.graphs_top, graph->width(), split.graphs_height);
  splitter->raise();
}

bool MainPanel::SplitterEvent(QEvent* event) {
  const auto type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove &&
      type != QEvent::MouseButtonRelease)
    return false;
  const auto* mouse = static_cast<QMouseEvent*>(event);
  switch (type) {
    case QEvent::MouseButtonPress:
      if (mouse->button() != Qt::LeftButton) return false;
      // The grab is the distance from the pointer down to the top of the graphs, so the splitter
      // doesn't jump when pressed. In a client 700 high with the graphs at 500, a press at 494
      // stores 6; a move to 450 then asks for 700 - 450 - 6 = 244. Global positions are used
      // because the splitter itself moves during the drag.
      m_splitterGrab = ThreadsGraph().y() - m_client->mapFromGlobal(mouse->globalPosition().toPoint()).y();
      return true;
    case QEvent::MouseMove:
      // A negative grab means that no drag is under way.
      if (m_splitterGrab < 0) return false;
      SetGraphsHeight(m_client->height() - m_client->mapFromGlobal(mouse->globalPosition().toPoint()).y() -
                      m_splitterGrab);
      return true;
    case QEvent::MouseButtonRelease:
      m_splitterGrab = -1;
      return true;
    default:
      return false;
  }
}

// Takes the pointer in the panel's coordinates, which also place the tooltip, and maps it to the
// viewport to find the cell.
void MainPanel::onTableStream(int x, int y) {
  StreamGrid& grid = Grid();
  int column = 0;
  int row = 0;
  grid.CellAt(grid.viewport()->mapFrom(this, QPoint(x, y)), column, row);
  // Bounded by both lists, so the index is valid for the tooltips even when they are fewer than
  // the rows.
  const int streams = std::min(m_model.state.row_count(), static_cast<int>(m_tooltips.size()));
  const int i = Gui_GridStreamAt(column, row, grid.Shape().blocks_per_line, streams);
  QLabel* tip = m_ui->TEXTMSG_TOOLTIP;
  if (i < 0) {
    tip->hide();
    return;
  }
  // The text ends in blank lines where no note follows it.
  QString text = QString::fromStdString(m_tooltips[static_cast<std::size_t>(i)]).trimmed();
  // An SRT row's links, as they are now.
  if (m_engine) {
    // The engine is asked by stream number from 1, while i counts from 0.
    if (const auto srt = Stream_SrtStats(*m_engine, i + 1))
      text += '\n' + QString::fromStdString(Srt_StatsText(*srt));
  }
  if (tip->text() != text) {
    tip->setText(text);
    // The label must have its new size before the placing below, which works from its width and
    // height.
    tip->adjustSize();
  }
  const t_tooltip_place place =
      Gui_TooltipPlace(x, y, tip->width(), tip->height(), width(), height());
  tip->move(place.x, place.y);
  tip->raise();
  tip->show();
}

void MainPanel::onBackground() {
  m_ui->TEXTMSG_TOOLTIP->hide();
}

void MainPanel::onGraph() {
  m_ui->TEXTMSG_TOOLTIP->hide();
}

bool MainPanel::eventFilter(QObject* watched, QEvent* event) {
  // The table's cells narrow when its scroll bar comes, and the heading with them.
  if (watched == m_ui->TABLE->viewport()) {
    if (event->type() == QEvent::Resize) FitHeadingToTable();
    return QWidget::eventFilter(watched, event);
  }
  // Splitter events that were used stop here; the others go on to the base class.
  if (watched == m_ui->SPLITTER_V) return SplitterEvent(event) || QWidget::eventFilter(watched, event);
  const bool grid = watched == Grid().viewport();
  switch (event->type()) {
    case QEvent::MouseMove:
      if (grid) {
        // The event's position is relative to the viewport, but onTableStream expects the panel's
        // coordinates.
        const QPoint at =
            Grid().viewport()->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint());
        onTableStream(at.x(), at.y());
      } else if (watched == m_ui->TEXTMSG_BACKGROUND) {
        onBackground();
      } else {
        onGraph();
      }
      break;
    // Off the grid, or the grid moves under a still pointer.
    case QEvent::Leave:
    case QEvent::Wheel:
      if (grid) m_ui->TEXTMSG_TOOLTIP->hide();
      break;
    default:
      break;
  }
  return QWidget::eventFilter(watched, event);
}
