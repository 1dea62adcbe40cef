// The live view: the window drawing status records that arrive on its status
// port; its blocks, grid and splitter following the room; the return to
// idle; and pictures of a streaming window. Its rules in numbers are in
// live_layout_test.cpp.

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QValueAxis>

#include <cmath>

#include "app/live_layout.h"
#include "app/status_graph.h"
#include "engine/status_text.h"
#include "live_fixture.h"

using app_test::Aliases;
using app_test::FakeStreaming;
using app_test::Record;
using app_test::StatusSender;
using app_test::Window;

namespace {

QColor Rgb(int r, int g, int b) {
  return QColor(r, g, b);
}

// The newest `count` samples of a plot, oldest first.
QList<double> Newest(const QLineSeries* plot, int count) {
  QList<double> samples;
  const QList<QPointF> points = plot->points();
  for (qsizetype i = points.size() - count; i < points.size(); ++i) samples.append(points[i].y());
  return samples;
}

QStringList LegendNames(const StatusGraph& graph) {
  QStringList names;
  for (const QLegendMarker* m : graph.chart()->legend()->markers()) names << m->label();
  return names;
}

}  // namespace

class LiveTest : public QObject {
  Q_OBJECT
 private slots:
  // Blocks in their lines with their shades, and each kind of status in its
  // colour; records for rows outside the table change nothing.
  void blocksAndStatusLooks() {
    Window w;
    app_test::WidenForBlocks(w, 5);
    FakeStreaming(w, Aliases(7), {0, 0, 0, 0, 0, 0, 2});
    const StreamGrid& grid = w.panel->Grid();
    QCOMPARE(grid.Shape().blocks_per_line, 5);
    QCOMPARE(grid.Cells().rowCount(), 4);
    QCOMPARE(grid.Cells().columnCount(), 19);
    // Row 7 sits in grid row 3: picture in column 5, alias 6, status 7.
    QCOMPARE(grid.CellText(6, 3), QString("CH 007"));
    QCOMPARE(grid.CellBackground(5, 3), Rgb(130, 130, 0));  // olive: not seamless, odd line
    QCOMPARE(grid.CellBackground(6, 3), Rgb(80, 80, 80));
    QCOMPARE(grid.CellBackground(1, 1), Rgb(0, 130, 0));
    QCOMPARE(grid.CellBackground(2, 1), Rgb(110, 110, 110));
    // The three missing blocks of line 2 stay dark and empty.
    for (int c = 8; c <= 19; ++c) {
      QCOMPARE(grid.CellBackground(c, 3), Rgb(32, 32, 32));
      QCOMPARE(grid.CellText(c, 3), QString());
    }

    // Until the first report the streams are starting, not "0 of 7 playing".
    const QLabel* summary = w.Control<QLabel>("TEXTMSG_SUMMARY");
    QCOMPARE(summary->text(), QString("Starting 7 streams..."));
    int updates = 0;
    app_test::CountUpdates(*w.panel, updates);
    StatusSender sender(*w.panel);
    sender.Send({Record(0, 1, 50, 0, 10, 0, 1), Record(0, 2, 12.5, 3.75, 10),
                 Record(0, 0, 1, 1, 10), Record(0, 99, 1, 1, 10)});
    sender.Send(
        {Record(1, 5, 99.94, 4, 20), Record(1, 6, 0, 4, 20), Record(1, 7, 30, 0, 20, 7, 1)});
    QTRY_COMPARE(updates, 1);
    struct Expected {
      int column, row;
      const char* text;
      QColor colour;
    };
    const Expected expected[] = {
        {3, 1, "Packet loss", Rgb(130, 0, 0)},
        {7, 1, "Pos 12.5% at 3.75 MBit/s", Rgb(0, 130, 0)},
        {19, 1, "Pos 99.9% at 4.00 MBit/s", Rgb(0, 130, 0)},
        {3, 3, "Pos 0.0% at 4.00 MBit/s", Rgb(0, 100, 0)},
        {7, 3, "Overload => Halted (7).", Rgb(100, 0, 0)},
        {11, 1, "", Rgb(32, 32, 32)},  // rows 3 and 4: no record for them
        {15, 1, "", Rgb(32, 32, 32)},
    };
    for (const Expected& e : expected) {
      QCOMPARE(grid.CellText(e.column, e.row), QString(e.text));
      QCOMPARE(grid.CellBackground(e.column, e.row), e.colour);
      // The alias beside the status cell takes its colour once a status came.
      if (!QString(e.text).isEmpty()) QCOMPARE(grid.CellBackground(e.column - 1, e.row), e.colour);
    }
    QCOMPARE(grid.CellBackground(10, 1), Rgb(110, 110, 110));  // row 3's alias untouched
    // Faults are counted above the grid, also those scrolled out of sight.
    QCOMPARE(summary->text(), QString("3 of 7 streams playing, 1 with packet loss, 1 halted"));
    QCOMPARE(summary->palette().color(QPalette::WindowText), Rgb(255, 90, 90));
    QVERIFY(summary->toolTip().isEmpty());
    // Beside Stop a narrow line keeps the counts in front, the whole line in
    // the tooltip; narrower still it has a line of its own.
    w.panel->resize(760, 600);
    QTRY_COMPARE(summary->width(), 206);
    QVERIFY(summary->text().startsWith("3 of 7 streams"));
    QVERIFY(summary->text().endsWith(QChar(0x2026)));
    QCOMPARE(summary->toolTip(), QString("3 of 7 streams playing, 1 with packet loss, 1 halted"));
    w.panel->resize(500, 600);
    QTRY_COMPARE(summary->width(), 480);
    QCOMPARE(summary->text(), QString("3 of 7 streams playing, 1 with packet loss, 1 halted"));
    QVERIFY(summary->toolTip().isEmpty());
  }

  // One text size in every cell, and the status column as wide as the
  // longest status in it, at the smallest and the largest block: no rate is
  // ever cut, nor what a change of one stream shows there.
  void statusTextsFitTheirCells() {
    Window w;
    FakeStreaming(w, Aliases(1));
    StreamGrid& grid = w.panel->Grid();
    for (const double zoom : {1.0, kLargestBlockZoom}) {
      w.panel->SetLargestBlockZoom(zoom);
      QCOMPARE(grid.BlockSize().zoom, zoom);  // one block has the room
      QCOMPARE(grid.font().pixelSize(), grid.BlockSize().text_pixels);
      QCOMPARE(grid.columnWidth(2), grid.BlockSize().columns[2]);
      const QFontMetrics metrics(grid.font());
      const int room = grid.columnWidth(2) - 4;  // the text's indent and end
      for (const t_stream_status& status :
           {Record(0, 1, 99.9, 3.75, 1), Record(0, 1, 100.0, 38.01, 1),
            Record(0, 1, 100.0, 999.99, 1), Record(0, 1, 100.0, 1250.5, 1),
            Record(0, 1, 1, 1, 1, 10055), Record(0, 1, 1, 1, 1, 0, 1)}) {
        const QString text = QString::fromStdString(Stream_StatusLook(status).text);
        QVERIFY2(metrics.horizontalAdvance(text) <= room, qPrintable(text));
      }
      for (const char* text : {"Stopped", "Caching 100%...", "Analyzing 100%...",
                               "TS file not found error", "MPEG packet sync error",
                               "Mem allocation error", "UDP address error"}) {
        QVERIFY2(metrics.horizontalAdvance(QString(text)) <= room, text);
      }
    }
    QVERIFY(grid.BlockColumnWidths()[2] >= kBlockColumnWidths[2]);
  }

  // A datagram is used up to its last whole record; a record-less one and
  // datagrams while no store exists change nothing.
  void partialRecordsAndIdleDatagrams() {
    Window w;
    FakeStreaming(w, Aliases(3));
    int updates = 0;
    app_test::CountUpdates(*w.panel, updates);
    StatusSender sender(*w.panel);
    QByteArray hundred = app_test::Datagram(
        {Record(0, 1, 10, 1, 5), Record(0, 2, 20, 2, 5), Record(0, 3, 30, 3, 5)});
    hundred.truncate(100);  // two records and half of the third
    sender.Send(hundred);
    sender.Send(QByteArray(39, '\x7f'));
    sender.Send(QByteArray());
    sender.Send({Record(1, 3, 33, 3, 5)});
    QTRY_COMPARE(updates, 1);
    const StreamGrid& grid = w.panel->Grid();
    QCOMPARE(app_test::StatusText(grid, 1), QString("Pos 10.0% at 1.00 MBit/s"));
    QCOMPARE(app_test::StatusText(grid, 2), QString("Pos 20.0% at 2.00 MBit/s"));
    QCOMPARE(app_test::StatusText(grid, 3), QString("Pos 33.0% at 3.00 MBit/s"));
    QCOMPARE(w.panel->Store().Count(), 0);

    w.panel->ReleaseStatusStore();
    w.panel->Gui_SetState(GuiState::kIdle);
    sender.Send({Record(0, 1, 1, 1, 1), Record(0, 2, 1, 1, 1), Record(0, 3, 1, 1, 1)});
    QTest::qWait(50);
    QCOMPARE(updates, 1);
    QCOMPARE(w.panel->Grid().Cells().rowCount(), 0);
  }

  // One plot per sender thread in its colour, white beyond the colour table,
  // none for a thread index no sender thread can have; the output graph plots
  // the summed rate and its axis stays above it.
  void plotsPerThread() {
    Window w({}, 16);  // sixteen sender threads at most
    FakeStreaming(w, Aliases(17));
    int updates = 0;
    app_test::CountUpdates(*w.panel, updates);
    StatusSender sender(*w.panel);
    std::vector<t_stream_status> high;
    for (int row = 6; row <= 16; ++row) high.push_back(Record(15, row, 1, 0, 90));
    const auto batch = [&](double load0) {
      sender.Send(
          {Record(0, 1, 1, 1, load0), Record(0, 2, 1, 2, load0), Record(0, 3, 1, 3, load0)});
      sender.Send({Record(1, 4, 1, 4, 70), Record(1, 5, 1, 5, 70)});
      sender.Send(high);
      sender.Send({Record(16, 17, 1, 0.5, 55)});
    };
    batch(40);
    batch(45);
    QTRY_COMPARE(updates, 2);
    const StatusGraph& threads = w.panel->ThreadsGraph();
    QCOMPARE(threads.PlotCount(), 3);
    QCOMPARE(threads.PlotOf(0)->pen().color(), Rgb(255, 0, 0));
    QCOMPARE(threads.PlotOf(1)->pen().color(), Rgb(0, 255, 0));
    QCOMPARE(threads.PlotOf(15)->pen().color(), Rgb(255, 255, 255));
    QCOMPARE(threads.PlotOf(16), nullptr);
    QCOMPARE(threads.PlotOf(0)->points().size(), 120);
    QCOMPARE(Newest(threads.PlotOf(0), 3), QList<double>({0, 40, 45}));
    QCOMPARE(Newest(threads.PlotOf(15), 1), QList<double>({90}));
    QCOMPARE(threads.YAxis().max(), 100.0);
    QVERIFY(threads.chart()->legend()->isVisible());
    QCOMPARE(LegendNames(threads), QStringList({"Thread 1", "Thread 2", "Thread 16"}));

    const StatusGraph& output = w.panel->OutputGraph();
    QCOMPARE(output.PlotCount(), 1);
    QCOMPARE(output.PlotOf(0)->pen().color(), Rgb(0, 255, 0));
    QCOMPARE(Newest(output.PlotOf(0), 2), QList<double>({15.5, 15.5}));
    QCOMPARE(output.YAxis().max(), 20.0);
    QCOMPARE(threads.SharedListCopies() + output.SharedListCopies(), 0);
  }

  // The legend names the threads in their order, whichever reported first,
  // and each plot keeps its points.
  void legendInThreadOrder() {
    StatusGraph graph;
    graph.ShowLegend();
    t_history samples{};
    for (const int thread : {2, 0, 1}) {
      samples.back() = thread + 1;
      graph.Plot(thread, samples, GetPlotColor(thread), QString("Thread %1").arg(thread + 1));
    }
    QCOMPARE(LegendNames(graph), QStringList({"Thread 1", "Thread 2", "Thread 3"}));
    for (const int thread : {0, 1, 2}) {
      QCOMPARE(Newest(graph.PlotOf(thread), 1), QList<double>({thread + 1.0}));
      QCOMPARE(graph.PlotOf(thread)->pen().color(), ToQColor(GetPlotColor(thread)));
      QCOMPARE(const_cast<QLineSeries*>(graph.PlotOf(thread))->attachedAxes().size(), 2);
    }
  }

  // A batch is the next records in arrival order: a thread that reports
  // twice fills it with its rows twice (one sample), and the rows it lacks
  // keep their display; the other threads' plots stay.
  void threadReportingTwice() {
    Window w;
    app_test::WidenForBlocks(w, 4);
    FakeStreaming(w, Aliases(5));
    int updates = 0;
    app_test::CountUpdates(*w.panel, updates);
    StatusSender sender(*w.panel);
    sender.Send({Record(0, 1, 10, 1, 30), Record(0, 2, 10, 1, 30)});
    sender.Send({Record(1, 3, 10, 1, 50), Record(1, 4, 10, 1, 50)});
    sender.Send({Record(2, 5, 10, 1, 70)});
    QTRY_COMPARE(updates, 1);
    sender.Send({Record(0, 1, 20, 1, 31), Record(0, 2, 20, 1, 31)});
    sender.Send({Record(0, 1, 30, 1, 32), Record(0, 2, 30, 1, 32)});
    sender.Send({Record(1, 3, 20, 1, 51), Record(1, 4, 20, 1, 51)});
    QTRY_COMPARE(updates, 2);
    QTRY_COMPARE(w.panel->Store().Count(), 1);  // row 4 waits for the next batch
    const StreamGrid& grid = w.panel->Grid();
    QCOMPARE(grid.CellText(3, 1), QString("Pos 30.0% at 1.00 MBit/s"));
    QCOMPARE(grid.CellText(11, 1), QString("Pos 20.0% at 1.00 MBit/s"));
    QCOMPARE(grid.CellText(15, 1), QString("Pos 10.0% at 1.00 MBit/s"));
    QCOMPARE(grid.CellText(3, 3), QString("Pos 10.0% at 1.00 MBit/s"));
    const StatusGraph& threads = w.panel->ThreadsGraph();
    QCOMPARE(threads.PlotCount(), 3);
    QCOMPARE(Newest(threads.PlotOf(0), 3), QList<double>({0, 30, 31}));
    QCOMPARE(Newest(threads.PlotOf(1), 2), QList<double>({50, 51}));
    QCOMPARE(Newest(threads.PlotOf(2), 2), QList<double>({0, 70}));
  }

  // A resize that keeps the blocks per line leaves the grid alone; one that
  // changes them builds it once, with the statuses drawn again.
  void resizeRebuildsOnlyForOtherBlocksPerLine() {
    Window w;
    app_test::WidenForBlocks(w, 4);
    FakeStreaming(w, Aliases(9));
    StreamGrid& grid = w.panel->Grid();
    const int block = grid.BlockWidth();
    QCOMPARE(grid.Shape().blocks_per_line, 4);
    QCOMPARE(grid.CellText(6, 3), QString("CH 006"));  // stream 5: columns 5 to 7 of rows 3, 4
    QCOMPARE(grid.Cells().rowCount(), 6);
    const int builds = w.panel->GridBuilds();
    int updates = 0;
    app_test::CountUpdates(*w.panel, updates);
    StatusSender sender(*w.panel);
    std::vector<t_stream_status> all;
    for (int row = 1; row <= 9; ++row) all.push_back(Record(0, row, row, 4, 20));
    sender.Send(all);
    QTRY_COMPARE(updates, 1);

    // Wider, but not by a block: untouched. Then past the fifth block.
    w.panel->resize(20 + 5 * block - 1, 700);
    QTRY_COMPARE(grid.width(), 5 * block - 1);
    QCOMPARE(w.panel->GridBuilds(), builds);
    w.panel->resize(20 + 5 * block, 760);
    QTRY_COMPARE(grid.width(), 5 * block);
    QCOMPARE(w.panel->GridBuilds(), builds + 1);
    QCOMPARE(grid.Shape().blocks_per_line, 5);
    QCOMPARE(grid.CellText(6, 3), QString("CH 007"));
    QCOMPARE(grid.CellText(7, 3), QString("Pos 7.0% at 4.00 MBit/s"));
    QCOMPARE(grid.CellBackground(7, 3), Rgb(0, 100, 0));
  }

  // The tooltip shows a stream's result text beside the pointer and goes
  // over spacers, the background, the graphs and on the return to idle.
  void tooltipOverTheGrid() {
    Window w;
    app_test::WidenForBlocks(w, 4);
    FakeStreaming(w, Aliases(9));
    const StreamGrid& grid = w.panel->Grid();
    QWidget* viewport = grid.viewport();
    const QLabel* tip = w.Control<QLabel>("TEXTMSG_TOOLTIP");
    const auto move_to_cell = [&](int column, int row) {
      const QPoint at = app_test::CellCentre(grid, column, row);
      app_test::MovePointer(viewport, at);
      return viewport->mapTo(w.panel.get(), at);
    };

    const QPoint left = move_to_cell(2, 3);  // stream 4, left half
    QVERIFY(tip->isVisible());
    QCOMPARE(tip->text(), QString::fromStdString(app_test::TooltipOf("CH 005", 5)).trimmed());
    QCOMPARE(tip->pos(), left + QPoint(10, 10));
    const QPoint right = move_to_cell(15, 1);  // stream 3, right half
    QCOMPARE(tip->text().left(6), QString("CH 004"));
    QCOMPARE(tip->geometry().right() + 1, right.x() - 10);
    QCOMPARE(tip->y(), right.y() + 10);

    move_to_cell(8, 1);  // spacer column
    QVERIFY(!tip->isVisible());
    move_to_cell(2, 1);
    QVERIFY(tip->isVisible());
    app_test::MovePointer(w.Control("TEXTMSG_BACKGROUND"), QPoint(5, 5));
    QVERIFY(!tip->isVisible());
    move_to_cell(2, 1);
    app_test::MovePointer(w.panel->OutputGraph().viewport(), QPoint(50, 50));
    QVERIFY(!tip->isVisible());
    move_to_cell(2, 1);
    w.panel->Gui_SetState(GuiState::kIdle);
    QVERIFY(!tip->isVisible());
  }

  // The return to idle empties the grid and removes every plot.
  void idleEmptiesTheView() {
    Window w;
    FakeStreaming(w, Aliases(2));
    int updates = 0;
    app_test::CountUpdates(*w.panel, updates);
    StatusSender sender(*w.panel);
    sender.Send({Record(0, 1, 1, 1, 1), Record(0, 2, 1, 1, 1)});
    QTRY_COMPARE(updates, 1);
    QCOMPARE(w.panel->ThreadsGraph().PlotCount(), 1);
    w.Click("BUTTON_STREAM");  // Stop
    QCOMPARE(w.panel->State(), GuiState::kIdle);
    QCOMPARE(w.panel->Grid().Cells().rowCount(), 0);
    QCOMPARE(w.panel->ThreadsGraph().PlotCount(), 0);
    QCOMPARE(w.panel->OutputGraph().PlotCount(), 0);
    QCOMPARE(w.panel->OutputGraph().YAxis().max(), 1.0);
  }

  // The blocks follow the room: a few streams in a large window get the
  // largest blocks and text, a lower grid smaller ones, many streams the
  // smallest with as many side by side as fit. A long alias is cut in the
  // middle, whole in the tooltip.
  void blocksFollowTheRoom() {
    Window w;
    w.ResizeClient(QSize(1920, 1017));
    QTRY_COMPARE(w.ClientSize(), QSize(1920, 1017));
    std::vector<std::string> names;
    for (int i = 1; i <= 4; ++i) names.push_back("Channel number " + std::to_string(i));
    FakeStreaming(w, names);
    StreamGrid& grid = w.panel->Grid();
    QCOMPARE(grid.BlockSize().zoom, kLargestBlockZoom);
    QCOMPARE(grid.Shape().blocks_per_line, 2);
    QCOMPARE(grid.font().pixelSize(), 36);
    QCOMPARE(grid.rowHeight(0), 60);
    QCOMPARE(grid.ShownText(2, 1), QString("Channel number 1"));
    const int builds = w.panel->GridBuilds();
    w.panel->SetGraphsHeight(1017 - 58 - 29 - 120);  // a grid of 120 pixels: 2 lines of 56
    QCOMPARE(grid.height(), 120);
    QCOMPARE(grid.BlockSize().zoom, 2.25);
    QCOMPARE(grid.font().pixelSize(), 27);
    QCOMPARE(w.panel->GridBuilds(), builds + 1);  // 3 blocks a line now

    Window many;
    std::vector<std::string> long_names;
    for (int i = 1; i <= 300; ++i) long_names.push_back("Channel number " + std::to_string(i));
    long_names.back() = "Channel of the regional sports and weather feeds, number 300";
    FakeStreaming(many, long_names);
    const StreamGrid& wall = many.panel->Grid();
    QCOMPARE(wall.BlockSize().zoom, 1.0);
    QCOMPARE(wall.Shape().blocks_per_line, wall.width() / wall.BlockWidth());
    const QPoint alias = app_test::BlockCell(wall, 300, 1);
    const QString shown = wall.ShownText(alias.x(), alias.y());
    QCOMPARE(wall.ShownText(alias.x() - 4, alias.y()), QString("Channel number 299"));
    QVERIFY2(shown.size() < 40 && shown.startsWith("Channel") && shown.endsWith("300") &&
                 shown.contains(QChar(0x2026)),
             qPrintable(shown));
    many.panel->Grid().scrollToBottom();
    app_test::MovePointer(wall.viewport(), app_test::CellCentre(wall, alias.x(), alias.y()));
    QVERIFY(many.Control<QLabel>("TEXTMSG_TOOLTIP")->text().startsWith(
        QString::fromStdString(long_names.back() + " => ")));
  }

  // The splitter between the grid and the graphs is dragged, kept in the
  // settings and where it was at the next start.
  void splitterKeptAndRestored() {
    QByteArray written;
    {
      Window w;
      FakeStreaming(w, Aliases(4));
      QWidget* splitter = w.Control("SPLITTER_V");
      QVERIFY(splitter->isVisible());
      const StatusGraph& graphs = w.panel->ThreadsGraph();
      QCOMPARE(graphs.height(), kGraphsHeight);
      const QPoint grab(splitter->width() / 2, splitter->height() / 2);
      QTest::mousePress(splitter, Qt::LeftButton, {}, grab);
      QTest::mouseMove(splitter, grab - QPoint(0, 100));
      QTest::mouseRelease(splitter, Qt::LeftButton, {}, grab - QPoint(0, 100));
      QCOMPARE(graphs.height(), kGraphsHeight + 100);
      QCOMPARE(w.panel->OutputGraph().geometry(), QRect(graphs.x() + graphs.width(), graphs.y(),
                                                        graphs.width(), graphs.height()));
      QCOMPARE(w.panel->Grid().geometry().bottom() + 1, graphs.y() - 29);
      w.panel->TerminateMainPanel();
      QFile ini(w.SettingsFile());
      QVERIFY(ini.open(QIODevice::ReadOnly));
      written = ini.readAll();
    }
    QVERIFY2(written.contains("\nlive_graphs_height=296\n"), written.constData());
    Window again({}, 0, {written});
    QVERIFY(!again.Control("SPLITTER_V")->isVisible());  // idle: the table's layout
    FakeStreaming(again, Aliases(4));
    QCOMPARE(again.panel->GraphsHeight(), 296);
    QCOMPARE(again.panel->ThreadsGraph().height(), 296);
  }

  // Pictures of the window for a look at them: starting, a few streams with
  // a tooltip, and a wall of 300.
  void screenshotFewStreams() {
    const QString dir = app_test::ScreenshotDir();
    if (dir.isEmpty()) QSKIP("no screenshot folder given");
    QVERIFY(QDir().mkpath(dir));
    Window w;
    const std::vector<std::string> names = {"News HD",  "Sport 1", "Kids",
                                            "Music 24", "Weather", "Shopping"};
    for (std::size_t i = 1; i < names.size(); ++i) w.Click("BUTTON_ADD");
    w.panel->Gui_SetState(GuiState::kStarting);
    StreamHost& host = w.panel->Host();
    for (int row = 1; row <= 3; ++row) {
      host.SetStatusCellColor(row, row % 2 ? t_rgb{0, 130, 0} : t_rgb{0, 100, 0});
      host.SetStatusCell(row, row < 3 ? "Ready" : "Caching 40%...");
    }
    QVERIFY(w.panel->grab().save(dir + "/starting.png"));
    FakeStreaming(w, names, {0, 0, 0, 0, 0, 1});
    const double rates[] = {4.0, 6.5, 3.2, 2.0, 1.5, 8.0};
    FeedBatches(
        w,
        [&](int k, std::vector<std::vector<t_stream_status>>& reports) {
          for (int row = 1; row <= 6; ++row) {
            const int thread = (row - 1) / 3;
            const double load = (thread ? 42 : 24) + 6 * std::sin(k / (thread ? 9.0 : 14.0));
            const double rate = rates[row - 1] * (1 + 0.01 * std::sin(k + row));
            t_stream_status r = Record(thread, row, std::fmod(k * 0.9 * row, 100.0), rate, load);
            if (row == 4 && k > 110) r.packet_loss = 1;
            if (row == 5 && k > 100) r.error = 101;
            reports[static_cast<std::size_t>(thread)].push_back(r);
          }
        },
        2);
    const StreamGrid& grid = w.panel->Grid();
    const QPoint alias = app_test::BlockCell(grid, 2, 1);
    const QPoint at = app_test::CellCentre(grid, alias.x(), alias.y());
    app_test::MovePointer(grid.viewport(), at);
    QVERIFY(w.panel->grab().save(dir + "/streaming.png"));
  }

  // A maximised window on a 1920 x 1080 screen at the scale the tests run
  // at (QT_SCALE_FACTOR): 4 streams, then 300.
  void screenshotFewStreamsMaximised() {
    const QString dir = app_test::ScreenshotDir();
    if (dir.isEmpty()) QSKIP("no screenshot folder given");
    QVERIFY(QDir().mkpath(dir));
    Window w;
    Maximise(w);
    std::vector<std::string> names;
    for (int i = 1; i <= 4; ++i) names.push_back("Channel number " + std::to_string(i));
    FakeStreaming(w, names, {0, 0, 1, 0});
    FeedBatches(
        w,
        [&](int k, std::vector<std::vector<t_stream_status>>& reports) {
          for (int row = 1; row <= 4; ++row) {
            const int thread = (row - 1) / 2;
            const double load = (thread ? 2.1 : 1.2) + 0.4 * std::sin(k / (thread ? 9.0 : 14.0));
            reports[static_cast<std::size_t>(thread)].push_back(
                Record(thread, row, std::fmod(k * 0.7 * row, 100.0), 2.0 + row, load));
          }
        },
        2);
    QVERIFY(w.panel->grab().save(dir + "/streaming_4_maximised" + ScaleSuffix(w) + ".png"));
  }

  void screenshot300Streams() {
    const QString dir = app_test::ScreenshotDir();
    if (dir.isEmpty()) QSKIP("no screenshot folder given");
    Window w;
    Maximise(w);
    std::vector<std::string> names;
    for (int i = 1; i <= 300; ++i) names.push_back("Channel number " + std::to_string(i));
    FakeStreaming(w, names);
    FeedBatches(
        w,
        [&](int k, std::vector<std::vector<t_stream_status>>& reports) {
          for (int row = 1; row <= 300; ++row) {
            const int thread = (row - 1) / 75;
            const double load = 45 + 8 * thread + 10 * std::sin((k + 17 * thread) / 11.0);
            t_stream_status r = Record(thread, row, std::fmod(k * 0.83 + row, 100.0),
                                       4.0 * (1 + 0.002 * std::sin(k * row)), load);
            if (row % 97 == 0) r.packet_loss = 1;
            reports[static_cast<std::size_t>(thread)].push_back(r);
          }
        },
        4);
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(w.panel->grab().save(dir + "/streaming_300" + ScaleSuffix(w) + ".png"));
  }

 private:
  // The client area of a window maximised on a 1920 x 1080 screen, less a
  // title bar and a panel, in the window's pixels.
  static void Maximise(Window& w) {
    const double scale = w.panel->devicePixelRatioF();
    const QSize client(static_cast<int>(1920 / scale), static_cast<int>(1017 / scale));
    w.panel->resize(client);
    QTRY_COMPARE(w.panel->size(), client);
  }
  static QString ScaleSuffix(const Window& w) {
    const double scale = w.panel->devicePixelRatioF();
    return scale == 1.0 ? QString() : QString("_scale%1").arg(scale);
  }

  // 120 batches, each made by `make(k, reports)` as one report per thread,
  // sent and drawn one after the other.
  template <class Make>
  void FeedBatches(Window& w, Make make, int threads) {
    int updates = 0;
    app_test::CountUpdates(*w.panel, updates);
    StatusSender sender(*w.panel);
    for (int k = 0; k < kHistorySamples; ++k) {
      std::vector<std::vector<t_stream_status>> reports(static_cast<std::size_t>(threads));
      make(k, reports);
      for (const auto& report : reports) sender.Send(report);
      QTRY_COMPARE(updates, k + 1);
    }
  }
};

TAVREL_APP_TEST(LiveTest);
#include "live_test.moc"
