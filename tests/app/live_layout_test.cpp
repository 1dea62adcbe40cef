// The live view's rules in plain numbers: the grid's shape and its blocks'
// size for the room, the split between the grid and the graphs, the graphs'
// axes and colours, and where the grid's tooltip goes.

#include <QTest>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/live_layout.h"
#include "app_fixture.h"

class LiveLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  void gridShape_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("streams");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("block");
    QTest::newRow("980 wide, 9 streams") << 980 << 9 << 4 << 6 << 15 << 245;
    QTest::newRow("one pixel short of 5 blocks") << 1224 << 9 << 4 << 6 << 15 << 245;
    QTest::newRow("5 blocks") << 1225 << 7 << 5 << 4 << 19 << 245;
    QTest::newRow("a full last line") << 1225 << 10 << 5 << 4 << 19 << 245;
    QTest::newRow("narrower than a block") << 200 << 3 << 1 << 6 << 3 << 245;
    QTest::newRow("wider blocks") << 980 << 9 << 3 << 6 << 11 << 290;
  }
  void gridShape() {
    QFETCH(int, width);
    QFETCH(int, streams);
    QFETCH(int, block);
    const t_grid_shape shape = Gui_GridShape(width, streams, block);
    QTEST(shape.blocks_per_line, "blocks");
    QTEST(shape.rows, "rows");
    QTEST(shape.columns, "columns");
  }

  // The blocks for the room, the streams and the smallest block: as large
  // as lets every line fit (three times the smallest at most), never below
  // the smallest, the line's width shared out. Grids of maximised windows on
  // a 1920 x 1080 screen: 1900 x 734 at 100 %, 940 x 225 at 200 %.
  void blockSize_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("streams");
    QTest::addColumn<int>("alias");  // room the longest takes at the smallest text
    QTest::addColumn<double>("zoom");
    QTest::addColumn<int>("blocks");
    QTest::addColumn<int>("block");  // width
    QTest::addColumn<int>("text");   // pixels
    QTest::newRow("4 streams, maximised") << 1900 << 734 << 4 << 40 << 3.0 << 2 << 735 << 36;
    QTest::newRow("4 long aliases, maximised") << 1900 << 734 << 4 << 110 << 3.0 << 2 << 825 << 36;
    QTest::newRow("4 very long aliases") << 1900 << 734 << 4 << 900 << 3.0 << 2 << 950 << 36;
    QTest::newRow("300 streams, maximised at 200 %")
        << 940 << 225 << 300 << 110 << 1.0 << 3 << 313 << 12;
    QTest::newRow("300 streams, maximised") << 1900 << 734 << 300 << 110 << 1.0 << 7 << 271 << 12;
    QTest::newRow("40 streams, maximised") << 1900 << 734 << 40 << 40 << 2.0 << 3 << 633 << 24;
    QTest::newRow("1 stream, design size") << 980 << 417 << 1 << 40 << 3.0 << 1 << 735 << 36;
    QTest::newRow("9 streams, design size") << 980 << 417 << 9 << 40 << 2.0 << 2 << 490 << 24;
    QTest::newRow("tiny window") << 480 << 117 << 10 << 40 << 1.0 << 1 << 480 << 12;
    QTest::newRow("narrower than a block") << 200 << 100 << 3 << 40 << 1.0 << 1 << 245 << 12;
    QTest::newRow("no streams") << 980 << 417 << 0 << 0 << 3.0 << 1 << 735 << 36;
  }
  void blockSize() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(int, streams);
    QFETCH(int, alias);
    const t_block_size size = Gui_BlockSize(width, height, streams, kBlockColumnWidths, alias);
    QTEST(size.zoom, "zoom");
    QTEST(size.blocks_per_line, "blocks");
    QTEST(size.Width(), "block");
    QTEST(size.text_pixels, "text");
    // Every column but the alias and both rows grow with the text; the
    // alias has its share at least.
    QCOMPARE(size.columns[2], static_cast<int>(std::lround(140 * size.zoom)));
    QVERIFY(size.columns[1] >= std::lround(80 * size.zoom));
    QCOMPARE(size.LineHeight(), static_cast<int>(std::lround(20 * size.zoom)) +
                                    static_cast<int>(std::lround(5 * size.zoom)));
    const int lines = (std::max(streams, 1) + size.blocks_per_line - 1) / size.blocks_per_line;
    if (size.zoom > 1.0) QVERIFY(lines * size.LineHeight() <= height);
    if (width >= 245) QVERIFY(size.blocks_per_line * size.Width() <= width);
    // One step larger would not fit.
    if (size.zoom < kLargestBlockZoom) {
      const double larger = size.zoom + kBlockZoomStep;
      QVERIFY(Gui_BlockSize(width, height, streams, kBlockColumnWidths, alias, larger).zoom <
              larger);
    }
    QCOMPARE(Gui_BlockSize(width, height, streams, kBlockColumnWidths, alias, 1.0).zoom, 1.0);
  }

  // Between the grid and the graphs; the design's split unless the user
  // moved it, and never so far that the grid or the graphs vanish.
  void liveSplit_data() {
    QTest::addColumn<int>("height");
    QTest::addColumn<int>("wanted");
    QTest::addColumn<int>("graphs_top");
    QTest::addColumn<int>("graphs_height");
    QTest::newRow("design") << 700 << 0 << 504 << 196;
    QTest::newRow("taller graphs") << 700 << 300 << 400 << 300;
    QTest::newRow("no room left for the grid") << 700 << 1000 << 137 << 563;
    QTest::newRow("graphs too low") << 700 << 10 << 620 << 80;
    QTest::newRow("lowest window") << 400 << 0 << 204 << 196;
  }
  void liveSplit() {
    QFETCH(int, height);
    QFETCH(int, wanted);
    const t_live_split split = Gui_LiveSplit(height, 58, wanted);
    QTEST(split.graphs_top, "graphs_top");
    QTEST(split.graphs_height, "graphs_height");
    QCOMPARE(split.graphs_top + split.graphs_height, height);
    QCOMPARE(split.label_top, split.graphs_top - 20);
    QCOMPARE(split.grid_bottom, split.graphs_top - 29);
    QCOMPARE(split.splitter_top + split.splitter_height, split.label_top);
    QVERIFY(split.grid_bottom - 58 >= kLeastGridHeight);
  }

  // The load axis follows the threads' loads from 0-5 % up, and stops at 100.
  void loadAxis_data() {
    QTest::addColumn<double>("largest");
    QTest::addColumn<double>("top");
    QTest::newRow("idle") << 0.0 << 5.0;
    QTest::newRow("light") << 3.2 << 5.0;
    QTest::newRow("5 %") << 5.0 << 5.0;
    QTest::newRow("7 %") << 7.0 << 8.0;
    QTest::newRow("45 %") << 45.0 << 50.0;
    QTest::newRow("full") << 100.0 << 100.0;
    QTest::newRow("over") << 130.0 << 150.0;
  }
  void loadAxis() {
    QFETCH(double, largest);
    const t_output_axis axis = Gui_LoadAxis(largest);
    QTEST(axis.top, "top");
    QVERIFY(axis.ticks >= 4);
  }

  // Every line stands out from the graphs' background, and the threads'
  // colours differ, so the legend tells them apart.
  void plotColoursShowOnTheBackground() {
    std::vector<t_rgb> seen;
    for (int thread = -1; thread <= 15; ++thread) {
      const t_rgb c = GetPlotColor(thread);
      QVERIFY2(Gui_Contrast(c, kPlotBackground) >= kLeastPlotContrast,
               qPrintable(QString("thread %1").arg(thread)));
      if (thread >= 0 && thread < 15) {
        QVERIFY(std::find(seen.begin(), seen.end(), c) == seen.end());
        seen.push_back(c);
      }
    }
    QVERIFY(Gui_Contrast(kOutputPlotColour, kPlotBackground) >= kLeastPlotContrast);
    QCOMPARE(Gui_Contrast({0, 0, 0}, {255, 255, 255}), 21.0);
    QVERIFY(Gui_Contrast({0, 0, 128}, kPlotBackground) < kLeastPlotContrast);  // navy would vanish
  }

  void streamUnderCell_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("stream");
    // 9 streams, 4 per line.
    QTest::newRow("first picture") << 1 << 1 << 0;
    QTest::newRow("second block's status") << 7 << 1 << 1;
    QTest::newRow("spacer column") << 4 << 1 << -1;
    QTest::newRow("stream 5 alias") << 6 << 3 << 5;
    QTest::newRow("spacer row goes with the line below") << 2 << 2 << 4;
    QTest::newRow("last line's only block") << 3 << 5 << 8;
    QTest::newRow("missing block") << 5 << 5 << -1;
    QTest::newRow("no cell") << 0 << 0 << -1;
  }
  void streamUnderCell() {
    QFETCH(int, column);
    QFETCH(int, row);
    QTEST(Gui_GridStreamAt(column, row, 4, 9), "stream");
  }

  void outputAxisLiesAboveTheSamples_data() {
    QTest::addColumn<double>("largest");
    QTest::addColumn<double>("top");
    QTest::addColumn<int>("ticks");
    QTest::newRow("nothing yet") << 0.0 << 1.0 << 5;
    QTest::newRow("not a number") << std::nan("") << 1.0 << 5;
    QTest::newRow("16 Mbit/s") << 16.0 << 20.0 << 5;
    QTest::newRow("a round figure goes up") << 20.0 << 30.0 << 4;
    QTest::newRow("500 x 4 Mbit/s") << 2000.0 << 3000.0 << 4;
    QTest::newRow("just below a decade") << 9.99 << 10.0 << 6;
    QTest::newRow("small") << 0.12 << 0.15 << 4;
  }
  void outputAxisLiesAboveTheSamples() {
    QFETCH(double, largest);
    const t_output_axis axis = Gui_OutputAxis(largest);
    QTEST(axis.top, "top");
    QTEST(axis.ticks, "ticks");
  }

  void tooltipPlace_data() {
    QTest::addColumn<QPoint>("pointer");
    QTest::addColumn<QSize>("tooltip");
    QTest::addColumn<QPoint>("place");
    QTest::newRow("left half: right of the pointer")
        << QPoint(100, 100) << QSize(200, 50) << QPoint(110, 110);
    QTest::newRow("right half: left of the pointer")
        << QPoint(600, 100) << QSize(200, 50) << QPoint(390, 110);
    QTest::newRow("middle counts as right")
        << QPoint(500, 100) << QSize(200, 50) << QPoint(290, 110);
    QTest::newRow("near the bottom: above the pointer")
        << QPoint(100, 680) << QSize(200, 50) << QPoint(110, 620);
    QTest::newRow("wider than the half: kept inside")
        << QPoint(400, 100) << QSize(700, 50) << QPoint(300, 110);
  }
  void tooltipPlace() {
    QFETCH(QPoint, pointer);
    QFETCH(QSize, tooltip);
    QFETCH(QPoint, place);
    const t_tooltip_place p =
        Gui_TooltipPlace(pointer.x(), pointer.y(), tooltip.width(), tooltip.height(), 1000, 700);
    QCOMPARE(QPoint(p.x, p.y), place);
  }

};

TAVREL_APP_TEST(LiveLayoutTest);
#include "live_layout_test.moc"
