// The panel's layout: the numbers of the anchors at chosen sizes, the form
// against the design layout, and the window following a resize.

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>

#include "app/gui_layout.h"
#include "app/gui_state.h"
#include "app_fixture.h"

using app_test::Window;

class LayoutTest : public QObject {
  Q_OBJECT
 private slots:
  void anchors_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QRect>("rect");
    // At design size the layout is the design layout.
    QTest::newRow("design splitter h") << 1000 << 700 << "SPLITTER_H" << QRect(500, 58, 1, 417);
    QTest::newRow("design splitter v") << 1000 << 700 << "SPLITTER_V" << QRect(10, 480, 980, 1);
    QTest::newRow("design combo") << 1000 << 700 << "COMBO" << QRect(820, 24, 170, 26);
    QTest::newRow("design output button")
        << 1000 << 700 << "BUTTON_OUTPUT" << QRect(922, 3, 68, 20);
    QTest::newRow("design threads") << 1000 << 700 << "GRAPH_THREADS" << QRect(0, 504, 500, 196);
    QTest::newRow("design output") << 1000 << 700 << "GRAPH_OUTPUT" << QRect(500, 504, 500, 196);
    QTest::newRow("design threads label")
        << 1000 << 700 << "GRAPH_THREADS_LABEL" << QRect(200, 484, 100, 18);
    QTest::newRow("design output label")
        << 1000 << 700 << "GRAPH_OUTPUT_LABEL" << QRect(700, 484, 100, 18);
    // dw / 2 truncates: one pixel more keeps the graphs, two widen them.
    QTest::newRow("1001 threads") << 1001 << 700 << "GRAPH_THREADS" << QRect(0, 504, 500, 196);
    QTest::newRow("1002 threads") << 1002 << 700 << "GRAPH_THREADS" << QRect(0, 504, 501, 196);
    QTest::newRow("1002 output") << 1002 << 700 << "GRAPH_OUTPUT" << QRect(501, 504, 501, 196);
    // dw = -299: dw / 2 = -149 towards zero, graphs of 351.
    QTest::newRow("701 threads") << 701 << 700 << "GRAPH_THREADS" << QRect(0, 504, 351, 196);
    QTest::newRow("701 output label")
        << 701 << 700 << "GRAPH_OUTPUT_LABEL" << QRect(351 + 175 - 50, 484, 100, 18);
    // Right of SPLITTER_H follows the right edge, below SPLITTER_V the bottom.
    QTest::newRow("wide stream button") << 1300 << 900 << "BUTTON_STREAM" << QRect(960, 8, 144, 42);
    QTest::newRow("wide load stays") << 1300 << 900 << "BUTTON_LOAD" << QRect(10, 10, 90, 38);
    QTest::newRow("wide table") << 1300 << 900 << "TABLE" << QRect(10, 116, 1280, 559);
    QTest::newRow("wide heading") << 1300 << 900 << "TABLE_HEAD" << QRect(10, 86, 1280, 30);
    QTest::newRow("wide filter stays") << 1300 << 900 << "TABLE_FILTER" << QRect(10, 58, 300, 24);
    QTest::newRow("wide add button") << 1300 << 900 << "BUTTON_ADD" << QRect(218, 690, 90, 46);
    QTest::newRow("wide slide") << 1300 << 900 << "NUMERICSLIDE_MEM" << QRect(1000, 766, 290, 26);
    QTest::newRow("wide output button") << 1300 << 900 << "BUTTON_OUTPUT" << QRect(1222, 3, 68, 20);
    QTest::newRow("wide text") << 1300 << 900 << "TEXTMSG" << QRect(10, 746, 980, 144);
    QTest::newRow("wide background")
        << 1300 << 900 << "TEXTMSG_BACKGROUND" << QRect(0, 0, 1300, 900);
    // Too narrow for the summary beside Stop: it takes a line above the grid,
    // and Load and Save narrow so that Stop, which follows the right edge,
    // stays clear of them.
    QTest::newRow("summary in the bar down to 200")
        << 754 << 700 << "TEXTMSG_SUMMARY" << QRect(206, 10, 200, 38);
    QTest::newRow("summary on its own line")
        << 753 << 700 << "TEXTMSG_SUMMARY" << QRect(10, 58, 733, 20);
    QTest::newRow("narrow summary") << 500 << 400 << "TEXTMSG_SUMMARY" << QRect(10, 58, 480, 20);
    QTest::newRow("narrow stream grid") << 500 << 400 << "TABLE_STREAM" << QRect(10, 80, 480, 95);
    QTest::newRow("narrow load") << 500 << 400 << "BUTTON_LOAD" << QRect(10, 10, 67, 38);
    QTest::newRow("narrow save") << 500 << 400 << "BUTTON_SAVE" << QRect(85, 10, 67, 38);
    QTest::newRow("narrow stream button")
        << 500 << 400 << "BUTTON_STREAM" << QRect(160, 8, 144, 42);
  }
  void anchors() {
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QString, control);
    QFETCH(QRect, rect);
    const t_panel_layout layout = Gui_Layout(width, height, GuiState::kIdle);
    QCOMPARE(layout.Rect(control.toStdString()), rect);
    // The state changes no position.
    QCOMPARE(Gui_Layout(width, height, GuiState::kStreaming).Rect(control.toStdString()), rect);
  }

  void fileColumnFollowsWidthOutsideStreaming() {
    QCOMPARE(Gui_Layout(1000, 700, GuiState::kIdle).file_column_width, 500);
    QCOMPARE(Gui_Layout(1200, 700, GuiState::kStarting).file_column_width, 700);
    QCOMPARE(Gui_Layout(700, 400, GuiState::kIdle).file_column_width, 200);
    QCOMPARE(Gui_Layout(1200, 700, GuiState::kStreaming).file_column_width, 0);
  }

  // No control covers another that is shown in the same state, from the
  // smallest window of each state up: what a narrow window must give up is
  // width, never a button or the summary line.
  void noShownControlsOverlap() {
    for (const GuiState state : {GuiState::kIdle, GuiState::kStarting, GuiState::kStreaming}) {
      const t_gui_controls shown = Gui_ControlStates(state, true);
      const auto is_shown = [&](std::string_view name) {
        for (const t_control_state& c : shown.controls) {
          if (c.name == name) return c.shown;
        }
        return name.ends_with("_LABEL");  // shown with its control (checked below)
      };
      for (int width = Gui_MinimumWidth(state); width <= 1400; width += 7) {
        for (const int height : {kMinHeight, 700}) {
          const t_panel_layout layout = Gui_Layout(width, height, state);
          // The graphs' halves of an odd width truncate towards zero, as in
          // 1.05: the right one may end a pixel past the edge.
          const QRect client(0, 0, width + 1, height);
          for (std::size_t i = 0; i < layout.controls.size(); ++i) {
            const t_control_rect& a = layout.controls[i];
            if (a.name == "TEXTMSG_BACKGROUND" || a.name.starts_with("SPLITTER") ||
                !is_shown(a.name))
              continue;
            const QString where = QString("%1 at %2 x %3 in state %4")
                                      .arg(QString::fromLatin1(a.name.data(), a.name.size()))
                                      .arg(width)
                                      .arg(height)
                                      .arg(static_cast<int>(state));
            QVERIFY2(client.contains(a.rect), qPrintable(where));
            QVERIFY2(!a.rect.isEmpty(), qPrintable(where));
            for (std::size_t j = i + 1; j < layout.controls.size(); ++j) {
              const t_control_rect& b = layout.controls[j];
              if (b.name == "TEXTMSG_BACKGROUND" || b.name.starts_with("SPLITTER") ||
                  !is_shown(b.name))
                continue;
              QVERIFY2(
                  !a.rect.intersects(b.rect),
                  qPrintable(where + " / " + QString::fromLatin1(b.name.data(), b.name.size())));
            }
          }
          if (state == GuiState::kStreaming) {
            QVERIFY(layout.Rect("TEXTMSG_SUMMARY").width() >= kSummaryMinBarWidth);
          }
        }
      }
    }
  }

  // The form must open in the design layout without a relayout.
  void formIsTheDesignLayout() {
    Window w;
    QCOMPARE(w.ClientSize(), QSize(1000, 700));
    for (const t_control_rect& c : Gui_Layout(1000, 700, GuiState::kIdle).controls) {
      const QString name = QString::fromLatin1(c.name.data(), c.name.size());
      if (name == "TABLE_HEAD") continue;  // over the table's cells, below
      QWidget* control = w.Control(c.name.data());
      QVERIFY2(control, qPrintable(name));
      QVERIFY2(control->geometry() == c.rect, qPrintable(name));
    }
    const t_column_widths& widths = w.panel->ColumnWidths();
    for (int c = 0; c < 4; ++c) {
      QCOMPARE(w.Table()->columnWidth(c), widths[c]);
      QCOMPARE(w.Control<QTableWidget>("TABLE_HEAD")->columnWidth(c), widths[c]);
    }
    QCOMPARE(widths[0], 25);
    QCOMPARE(widths[1], 80);
    // The widest port cell fits, and the Status column keeps its design width.
    QVERIFY(QFontMetrics(QFont("Arial")).horizontalAdvance(kWidestPortText.data()) + 8 <= widths[3]);
    QCOMPARE(widths[2] + widths[3], 580);
  }

  // The heading lies over the table's cells, so it ends where the table's
  // scroll bar begins and its columns stand over theirs; the scroll bar is
  // as dark as the panel around it.
  void headingEndsWhereTheScrollBarBegins() {
    Window w;
    auto* head = w.Control<QTableWidget>("TABLE_HEAD");
    const auto cells = [&] {
      const QWidget* viewport = w.Table()->viewport();
      return QRect(viewport->mapTo(w.panel.get(), QPoint(0, 0)), viewport->size());
    };
    QCOMPARE(head->geometry().left(), cells().left());
    QCOMPARE(head->geometry().right(), cells().right());
    for (int i = 0; i < 40; ++i) w.Click("BUTTON_ADD");
    QScrollBar* bar = w.Table()->verticalScrollBar();
    QTRY_VERIFY(bar->isVisible());
    QTRY_COMPARE(head->geometry().right(), cells().right());
    QCOMPARE(head->geometry().right() + 1, bar->mapTo(w.panel.get(), QPoint(0, 0)).x());
    for (int c = 0; c < 4; ++c) QCOMPARE(head->columnWidth(c), w.Table()->columnWidth(c));
    w.panel->resize(1200, 700);
    QTRY_COMPARE(head->geometry().right(), cells().right());

    const QImage picture = bar->grab().toImage();
    const QColor track = picture.pixelColor(picture.width() / 2, picture.height() - 2);
    QVERIFY2(track.lightness() < 80, qPrintable(track.name()));
  }

  // Every button's text (and its picture) and the destination's label fit
  // their controls, in the design window and the smallest idle one. A ctest
  // entry runs this again at 200 %, where the fonts are hinted otherwise.
  void textsFitTheirControls() {
    Window w;
    for (const QSize size :
         {QSize(kDesignWidth, kDesignHeight), QSize(kMinWidthIdle, kMinHeight)}) {
      w.ResizeClient(size);
      QTRY_COMPARE(w.ClientSize(), size);
      for (const QPushButton* b : w.panel->findChildren<QPushButton*>()) {
        if (b->isHidden()) continue;
        QStyleOptionButton option;
        option.initFrom(b);
        option.text = b->text();
        option.icon = b->icon();
        option.iconSize = b->iconSize();
        const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &option, b);
        // A text that touches the frame reads as cut: the style's margin around it.
        QSize text = b->fontMetrics().size(Qt::TextShowMnemonic, b->text());
        text.rwidth() += b->style()->pixelMetric(QStyle::PM_ButtonMargin, &option, b);
        if (!b->icon().isNull()) text.rwidth() += b->iconSize().width() + 4;
        QVERIFY2(text.width() <= room.width() && text.height() <= room.height(),
                 qPrintable(QString("%1: %2x%3 in %4x%5")
                                .arg(b->objectName())
                                .arg(text.width())
                                .arg(text.height())
                                .arg(room.width())
                                .arg(room.height())));
      }
      const auto* label = w.Control<QLabel>("COMBO_LABEL");
      QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
    }
  }

  void windowFollowsResize() {
    Window w;
    w.ResizeClient({1200, 800});
    QTRY_COMPARE(w.Control("BUTTON_STREAM")->x(), 860);
    QCOMPARE(w.Control("COMBO")->x(), 1020);
    QCOMPARE(w.Control("BUTTON_SAVE")->pos(), QPoint(108, 10));
    QCOMPARE(w.Control("TABLE")->size(), QSize(1180, 459));
    QCOMPARE(w.Control("BUTTON_IMPORT")->y(), 590);
    QCOMPARE(w.Table()->columnWidth(2), w.panel->ColumnWidths()[2] + 200);
  }

  void minimumSizeDependsOnState() {
    Window w;
    w.ResizeClient({500, 300});
    QTRY_COMPARE(w.ClientSize(), QSize(700, 400));
    w.panel->Gui_SetState(GuiState::kStreaming);
    w.ResizeClient({500, 400});
    QTRY_COMPARE(w.panel->width(), 500);
    QCOMPARE(w.Control("GRAPH_OUTPUT")->geometry(), QRect(250, 204, 250, 196));
    // Back to idle the window grows to the idle minimum and lays out again.
    w.panel->Gui_SetState(GuiState::kIdle);
    QTRY_COMPARE(w.panel->width(), 700);
    QTRY_COMPARE(w.Control("BUTTON_STREAM")->x(), 360);
  }
};

TAVREL_APP_TEST(LayoutTest);
#include "layout_test.moc"
