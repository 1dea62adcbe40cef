// The window states: which controls each one shows and lets the user
// operate, the return to idle, the RAM slide, and stale posts of a stopped start.

#include <QPushButton>
#include <QThread>

#include <thread>

#include "app/gui_state.h"
#include "app/mem_slide.h"
#include "app/stream_grid.h"
#include "app_fixture.h"
#include "table/table_model.h"

using app_test::Window;

namespace {

// The control table, written out independently of the window's own.
struct Expected {
  // Looks the control up in the window and also serves as the failure text, so a failed check
  // names the control.
  const char* control;
  // Indexed by the state number that controlTable casts to GuiState: 0 idle, 1 starting, 2
  // streaming.
  bool shown[3];
  // Checked for hidden controls too: TABLE_STREAM must stay enabled in idle although it is not
  // shown.
  bool enabled[3];
};
constexpr Expected kControlTable[] = {
    {"TABLE_HEAD", {true, true, false}, {true, true, true}},
    {"TABLE", {true, true, false}, {true, true, true}},
    {"TABLE_STREAM", {false, false, true}, {true, true, true}},
    {"BUTTON_LOAD", {true, true, true}, {true, false, false}},
    {"BUTTON_SAVE", {true, true, true}, {true, false, false}},
    {"BUTTON_IMPORT", {true, true, false}, {true, false, false}},
    {"BUTTON_ADD", {true, true, false}, {true, false, false}},
    {"BUTTON_DELETE", {true, true, false}, {true, false, false}},
    {"BUTTON_SELECT", {true, true, false}, {true, false, false}},
    {"BUTTON_DESELECT", {true, true, false}, {true, false, false}},
    {"NUMERICSLIDE_MEM", {true, true, false}, {true, true, true}},
    {"COMBO", {true, true, true}, {true, false, false}},
    {"BUTTON_OUTPUT", {true, true, true}, {true, false, false}},
    {"GRAPH_THREADS", {false, false, true}, {true, true, true}},
    {"GRAPH_OUTPUT", {false, false, true}, {true, true, true}},
    {"TEXTMSG", {true, true, false}, {true, true, true}},
    {"TEXTMSG_BACKGROUND", {false, false, true}, {true, true, true}},
    {"TEXTMSG_SUMMARY", {false, false, true}, {true, true, true}},
    {"BUTTON_STREAM", {true, true, true}, {true, true, true}},
};

}  // namespace

// Each test builds its own Window, so none depends on what another left behind. Qt Test runs
// controlTable once per row of controlTable_data.
class StateTest : public QObject {
  Q_OBJECT
 private slots:
  void controlTable_data() {
    QTest::addColumn<int>("state");
    QTest::newRow("idle") << 0;
    QTest::newRow("starting") << 1;
    QTest::newRow("streaming") << 2;
  }
  void controlTable() {
    QFETCH(int, state);
    Window w;
    w.panel->Gui_SetState(static_cast<GuiState>(state));
    for (const Expected& e : kControlTable) {
      QWidget* c = w.Control(e.control);
      QVERIFY2(c, e.control);
      // isHidden() reads the control's own flag, while isVisible() would also be false under a
      // parent that is not shown. The two bools must differ.
      QVERIFY2(c->isHidden() != e.shown[state], e.control);
      QVERIFY2(c->isEnabled() == e.enabled[state], e.control);
    }
    const bool idle = state == 0;
    QCOMPARE(w.panel->findChild<QTimer*>("TIMER_MEM")->isActive(), idle);
    QCOMPARE(w.Table()->editTriggers() != QAbstractItemView::NoEditTriggers, idle);
    auto* stream = w.Control<QPushButton>("BUTTON_STREAM");
    QCOMPARE(stream->text(), idle ? QString("Stream") : QString("Stop"));
    const QIcon& image = idle ? w.panel->Images().stream : w.panel->Images().stop;
    // QIcon has no equality operator; copies of one icon share a cache key, so equal keys mean the
    // same image.
    QCOMPARE(stream->icon().cacheKey(), image.cacheKey());
  }

  void emptyTableDimsSaveNotLoad() {
    Window w;
    // A new window has one row; this click selects it, so the delete leaves the table empty.
    w.ClickCell(1, 1);
    w.Click("BUTTON_DELETE");
    QVERIFY(w.Rows().empty());
    QVERIFY(!w.Control("BUTTON_SAVE")->isEnabled());
    QVERIFY(!w.Control("BUTTON_DELETE")->isEnabled());
    QVERIFY(w.Control("BUTTON_LOAD")->isEnabled());
    // A state change keeps them so.
    w.panel->Gui_SetState(GuiState::kIdle);
    QVERIFY(!w.Control("BUTTON_SAVE")->isEnabled());
    w.Click("BUTTON_ADD");
    QVERIFY(w.Control("BUTTON_SAVE")->isEnabled());
  }

  // What the start wrote into the table goes when the window returns to idle.
  void idleResetsStatusColumnAndColours() {
    Window w;
    // One row plus two added makes three, the stream count expected once streaming.
    w.Click("BUTTON_ADD");
    w.Click("BUTTON_ADD");
    w.panel->Gui_SetState(GuiState::kStarting);
    w.panel->View().SetStatusText(2, "Caching 40%...");
    w.panel->View().SetStatusColour(2, {0, 100, 0});
    w.panel->Gui_SetState(GuiState::kStreaming);
    QCOMPARE(w.panel->Grid().Cells().StreamCount(), 3);
    w.panel->Gui_SetState(GuiState::kIdle);
    for (int r = 1; r <= 3; ++r) {
      QCOMPARE(w.Cell(r, 5), QString());
      // Striping by 1-based row: 1 % 2 is 1, so rows 1 and 3 are the lighter grey; row 2 must lose
      // its green for the darker one.
      QCOMPARE(w.Background(r, 5), r % 2 ? QColor(110, 110, 110) : QColor(80, 80, 80));
    }
    QCOMPARE(w.panel->Grid().Cells().rowCount(), 0);
    QVERIFY(w.Control("TEXTMSG_TOOLTIP")->isHidden());
  }

  // A start that is stopped may still have posted "streaming" and status
  // texts; none of it may reach the idle window.
  void stopDropsWhatAStartPosted() {
    Window w;
    w.panel->Gui_SetState(GuiState::kStarting);
    std::thread worker([&host = w.panel->Host()] {
      host.SetStatusCell(1, "Caching 50%...");
      host.SetState(GuiState::kStreaming);
    });
    // join() runs no event loop, so what the worker queued for the window is still undelivered
    // when Stop is clicked.
    worker.join();
    w.Click("BUTTON_STREAM");  // Stop
    QCoreApplication::processEvents();
    // A second pass delivers events that handlers posted during the first.
    QCoreApplication::processEvents();
    QCOMPARE(w.panel->State(), GuiState::kIdle);
    QCOMPARE(w.Cell(1, 5), QString());
    QVERIFY(w.dialogs.messages.empty());
  }

  void slideShowsTheTableFiles() {
    Window w;
    const QString file = w.Path("one.trp");
    app_test::MakeFileOfSize(file, 3 * 1'048'576);
    w.ClickCell(1, 1);
    // The same 3 MB path is given twice; the slide must count the file once, so 3 and not 6.
    w.panel->onDrop({file.toStdString(), file.toStdString()});
    w.Click("BUTTON_ADD");  // copies no file
    // Called directly, so the check need not wait for the timer.
    w.panel->onTimerMem();
    const auto* slide = w.Control<MemSlide>("NUMERICSLIDE_MEM");
    QCOMPARE(slide->value(), 3);
    QVERIFY(slide->maximum() >= 1);
    QVERIFY(slide->Text().startsWith("files 3 MB, "));
  }
};

// The .moc include below must follow the class, because a Q_OBJECT class defined in a .cpp needs
// its generated code in the same unit.
TAVREL_APP_TEST(StateTest);
#include "state_test.moc"
