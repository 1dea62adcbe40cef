// The window's live view under a wall of streams: what its thread spends on
// status updates and redraws, and what resizing the streaming grid costs.
//
//   bench_live [--streams 500] [--threads T] [--mbps 4] [--seconds 60]
//   bench_live --real [--streams N] [--seconds S]
//
// By default the status records come from a feeder thread that sends what
// sender threads send (one datagram per thread every half second, to the
// window's status port), so the window takes the same path as with real
// streams. --real plays N generated streams through the engine to
// 127.0.0.1 instead. Runs offscreen unless a display is set.
//
// Reported: time inside each status update (median, p99, max), the CPU time
// of the window's thread over the run in percent of one core (reading,
// updating, painting, everything), the paints of the grid and the graphs,
// and the grid's resize costs.

#include <QApplication>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineSeries>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QValueAxis>

#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/gui.h"
#include "app/status_graph.h"
#include "app/stream_grid.h"
#include "engine/status.h"
#include "engine/stream.h"
#include "platform/net.h"
#include "platform/system.h"
#include "table/table_model.h"
#include "tsgen/tsgen.h"

namespace {

struct Options {
  int streams = 500;
  int threads = 0;  // 0: twice the processor count
  double mbps = 4.0;
  double seconds = 60.0;
  bool real = false;
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size())));
  return v[std::min(v.size() - 1, at == 0 ? 0 : at - 1)];
}

// Counts paints of the widgets it watches.
class PaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return QObject::eventFilter(watched, event);
  }
};

// Sends what the sender threads send: every half second one datagram per
// thread with one record per job of its group.
void Feed(std::uint16_t port, int streams, int threads, double mbps, std::atomic<bool>& stop) {
  const t_socket socket = Net_OpenUdp();
  const sockaddr_in to = Net_Ipv4Address("127.0.0.1", port);
  std::vector<std::vector<t_stream_status>> groups(static_cast<std::size_t>(threads));
  for (int row = 1; row <= streams; ++row) {
    const int t = static_cast<int>(static_cast<long>(row - 1) * threads / streams);
    t_stream_status s{};
    s.thread_index = t;
    s.row = row;
    groups[static_cast<std::size_t>(t)].push_back(s);
  }
  auto next = std::chrono::steady_clock::now();
  for (int period = 0; !stop.load(); ++period) {
    for (std::size_t t = 0; t < groups.size(); ++t) {
      const double load = 40.0 + 10.0 * static_cast<double>(t) + 15.0 * std::sin(period / 12.0);
      for (t_stream_status& s : groups[t]) {
        s.position_percent = std::fmod(period * 0.37 + s.row, 100.0);
        s.rate_mbps = mbps * (1.0 + 0.002 * std::sin(period + s.row));
        s.thread_load = load;
        s.packet_loss = (period + s.row) % 997 == 0;
      }
      Net_SendTo(socket, groups[t].data(), groups[t].size() * sizeof(t_stream_status), to);
    }
    next += std::chrono::milliseconds(500);
    std::this_thread::sleep_until(next);
  }
  Net_Close(socket);
}

void AddRows(MainPanel& panel, int streams, const std::string& file) {
  TableModel& model = panel.Model();
  for (int i = 0; i < streams; ++i) {
    t_main_gui_table_row row;
    char alias[16];
    std::snprintf(alias, sizeof alias, "CH %03d", i + 1);
    row.alias = alias;
    row.port = std::to_string(20000 + i);
    row.ts_file = file;
    if (i == 0) {
      row.row = 1;
      model.state.rows[0] = row;
    } else {
      Table_AddRow(model, row);
    }
  }
}

// What the start sequence tells the window before its sender threads run.
void FakeStart(MainPanel& panel, int streams) {
  std::vector<std::string> tooltips(static_cast<std::size_t>(streams), "a stream\n/a/file.trp");
  panel.Host().SetTooltips(tooltips);
  panel.Host().SetSeamlessReasons(std::vector<std::int32_t>(static_cast<std::size_t>(streams), 0));
  panel.Host().SetState(GuiState::kStreaming);
  panel.Host().CreateStatusStore(streams);
}

void Spin(double seconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < seconds * 1000.0) {
    QApplication::processEvents(QEventLoop::AllEvents, 50);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Resizes that keep and that change the blocks per line, each timed with the
// repaint that follows.
void MeasureResizes(MainPanel& panel) {
  StreamGrid& grid = panel.Grid();
  std::vector<double> keep, change, keep_paint, change_paint;
  const int widths[] = {1000, 1100, 1250, 1200, 1000, 1240};  // b: 4 4 5 5 4 5
  for (int round = 0; round < 10; ++round) {
    for (int width : widths) {
      const int before_b = grid.Shape().blocks_per_line;
      const int before_builds = panel.GridBuilds();
      QElapsedTimer t;
      t.start();
      // The resize lays the panel out (Gui_Rescale) at once or at the next
      // event; both are timed.
      panel.resize(width, 700);
      panel.Gui_Rescale(width, 700);
      const double rescale_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
      panel.repaint();
      const double with_paint_ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
      const bool changed = grid.Shape().blocks_per_line != before_b;
      const int builds = panel.GridBuilds() - before_builds;
      if (builds != (changed ? 1 : 0)) {
        std::printf("resize to %d: %d grid builds\n", width, builds);
      }
      (changed ? change : keep).push_back(rescale_ms);
      (changed ? change_paint : keep_paint).push_back(with_paint_ms);
      QApplication::processEvents();
    }
  }
  std::printf(
      "resize keeping blocks per line:  relayout median %.3f ms, max %.3f ms; "
      "with repaint median %.2f ms, max %.2f ms (%zu resizes, no rebuild)\n",
      Percentile(keep, 50), Percentile(keep, 100), Percentile(keep_paint, 50),
      Percentile(keep_paint, 100), keep.size());
  std::printf(
      "resize changing blocks per line: relayout median %.2f ms, max %.2f ms; "
      "with repaint median %.2f ms, max %.2f ms (%zu rebuilds)\n",
      Percentile(change, 50), Percentile(change, 100), Percentile(change_paint, 50),
      Percentile(change_paint, 100), change.size());

  std::vector<double> scrolls;
  QScrollBar* bar = grid.verticalScrollBar();
  for (int i = 0; i < 40; ++i) {
    QElapsedTimer t;
    t.start();
    bar->setValue((i % 2) ? bar->maximum() * (i % 7) / 7 : 0);
    grid.viewport()->repaint();
    scrolls.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
  }
  std::printf("scroll and repaint of the grid: median %.2f ms, max %.2f ms\n",
              Percentile(scrolls, 50), Percentile(scrolls, 100));
}

// Four plots of 120 points updated and drawn, once by handing each series a
// full list (as the window does) and once by clearing it and appending point
// by point, to show what the way of updating costs.
void MeasureChartUpdates() {
  constexpr int kPlots = 4;
  constexpr int kRounds = 200;
  for (const bool append : {false, true}) {
    QChartView view;
    view.resize(500, 196);
    view.setRenderHint(QPainter::Antialiasing);
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setRange(-60, 0);
    y->setRange(0, 100);
    view.chart()->addAxis(x, Qt::AlignBottom);
    view.chart()->addAxis(y, Qt::AlignLeft);
    std::vector<QLineSeries*> series;
    for (int p = 0; p < kPlots; ++p) {
      series.push_back(new QLineSeries);
      view.chart()->addSeries(series.back());
      series.back()->attachAxis(x);
      series.back()->attachAxis(y);
    }
    view.show();
    QList<QPointF> lists[2][kPlots];
    for (auto& pair : lists) {
      for (auto& list : pair) list.resize(kHistorySamples);
    }
    std::vector<double> update_ms, draw_ms;
    for (int round = 0; round < kRounds; ++round) {
      QElapsedTimer t;
      t.start();
      for (int p = 0; p < kPlots; ++p) {
        QList<QPointF>& list = lists[round % 2][p];
        for (int i = 0; i < kHistorySamples; ++i) {
          list[i] =
              QPointF((i - kHistorySamples) * 0.5, 50 + 40 * std::sin((i + round + p * 9) / 10.0));
        }
        if (append) {
          series[static_cast<std::size_t>(p)]->clear();
          for (const QPointF& point : list) series[static_cast<std::size_t>(p)]->append(point);
        } else {
          series[static_cast<std::size_t>(p)]->replace(list);
        }
      }
      update_ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
      t.restart();
      QApplication::processEvents();
      view.viewport()->repaint();
      draw_ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    std::printf(
        "%d plots of %d points, %s: update median %.3f ms (p99 %.3f), drawing median "
        "%.2f ms (p99 %.2f)\n",
        kPlots, kHistorySamples, append ? "clear and append" : "replace with a full list",
        Percentile(update_ms, 50), Percentile(update_ms, 99), Percentile(draw_ms, 50),
        Percentile(draw_ms, 99));
  }
}

Options Parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&] { return i + 1 < argc ? std::atof(argv[++i]) : 0.0; };
    if (a == "--streams")
      o.streams = static_cast<int>(value());
    else if (a == "--threads")
      o.threads = static_cast<int>(value());
    else if (a == "--mbps")
      o.mbps = value();
    else if (a == "--seconds")
      o.seconds = value();
    else if (a == "--real")
      o.real = true;
    else {
      std::fprintf(stderr,
                   "usage: bench_live [--real] [--streams N] [--threads T] [--mbps R] "
                   "[--seconds S]\n");
      std::exit(2);
    }
  }
  o.streams = std::max(o.streams, 1);
  if (o.threads <= 0) o.threads = std::min(2 * GetProcessorCount(), o.streams);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = Parse(argc, argv);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  QTemporaryDir work;
  QDir::setCurrent(work.path());
  Net_Startup();

  std::string file;
  if (o.real) {
    file = work.filePath("stream.trp").toStdString();
    if (!tsgen::WriteFile(file, tsgen::BroadcastLike(o.mbps * 125'000.0, 10.0))) return 1;
  }
  t_panel_options options;
  options.thread_budget = o.threads;
  MainPanel panel(options);
  panel.show();
  AddRows(panel, o.streams, file);

  PaintCounter paints;
  for (QWidget* w :
       {panel.Grid().viewport(), panel.ThreadsGraph().viewport(), panel.OutputGraph().viewport()}) {
    w->installEventFilter(&paints);
  }
  std::vector<double> update_ms;
  update_ms.reserve(static_cast<std::size_t>(o.seconds * 2 + 100));
  panel.SetUpdateProbe([&](std::chrono::nanoseconds d) {
    update_ms.push_back(static_cast<double>(d.count()) / 1e6);
  });

  std::atomic<bool> stop{false};
  std::thread feeder;
  if (o.real) {
    panel.findChild<QComboBox*>(QStringLiteral("COMBO"))->setEditText(QStringLiteral("127.0.0.1"));
    panel.onStream();
    QElapsedTimer t;
    t.start();
    while (panel.State() == GuiState::kStarting && t.elapsed() < 120'000) Spin(0.05);
    if (panel.State() != GuiState::kStreaming) {
      std::fprintf(stderr, "the streams did not start\n");
      return 1;
    }
  } else {
    FakeStart(panel, o.streams);
    feeder = std::thread(Feed, panel.StatusPort(), o.streams, o.threads, o.mbps, std::ref(stop));
  }

  Spin(1.0);  // the first reports, the first paint
  update_ms.clear();
  paints.paints = 0;
  const double cpu0 = ThreadCpuSeconds();
  const auto wall0 = std::chrono::steady_clock::now();
  Spin(o.seconds);
  const double cpu = ThreadCpuSeconds() - cpu0;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();

  std::printf("%s: %d streams, %d sender threads, %.1f Mbit/s each, %.0f s, platform %s\n",
              o.real ? "real streams" : "fed status records", o.streams, o.threads, o.mbps, wall,
              qPrintable(QApplication::platformName()));
  std::printf(
      "status updates: %zu; time inside an update: median %.3f ms, p99 %.3f ms, "
      "max %.3f ms\n",
      update_ms.size(), Percentile(update_ms, 50), Percentile(update_ms, 99),
      Percentile(update_ms, 100));
  double inside = 0.0;
  for (double ms : update_ms) inside += ms;
  std::printf(
      "window thread: %.2f %% of one core in all (updates alone %.2f %%); "
      "%d paints of the grid and graphs; output axis to %.0f\n",
      100.0 * cpu / wall, 100.0 * inside / 1000.0 / wall, paints.paints,
      panel.OutputGraph().YAxis().max());
  const t_history& output = panel.Store().Output();
  double mean = 0.0;
  for (int i = kHistorySamples - 20; i < kHistorySamples; ++i)
    mean += output[static_cast<std::size_t>(i)] / 20.0;
  int faults = 0;
  for (const t_stream_status& r : panel.Store().Records())
    faults += r.error != 0 || r.packet_loss != 0;
  std::printf(
      "output over the last 10 s: %.1f Mbit/s of %.1f nominal; rows reporting packet loss "
      "or a halt in the last batch: %d\n",
      mean, o.mbps * o.streams, faults);
  std::printf("point lists copied on update: %d\n",
              panel.ThreadsGraph().SharedListCopies() + panel.OutputGraph().SharedListCopies());

  MeasureResizes(panel);
  MeasureChartUpdates();
  stop = true;
  if (feeder.joinable()) feeder.join();
  if (o.real) panel.onStream();
  return 0;
}
