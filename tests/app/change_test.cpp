// One stream changed from its block while the others play: the block's menu,
// what the block and the summary show of a stop, a start, a new file being
// read and a change's error (told by the host as the engine tells it), and
// the changes end to end through the engine to receivers on 127.0.0.1.

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPainter>

#include <algorithm>
#include <fstream>

#include "app_fixture.h"
#include "engine/start_checks.h"
#include "engine/stream.h"
#include "live_fixture.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "tsgen/tsgen.h"

using app_test::Aliases;
using app_test::FakeStreaming;
using app_test::Receiver;
using app_test::Record;
using app_test::StatusSender;
using app_test::Window;

namespace {

constexpr int kStartTimeoutMs = 20000;
const QColor kGreen(0, 130, 0);
const QColor kGrey(110, 110, 110);
const QColor kRed(130, 0, 0);
const QColor kDark(32, 32, 32);

// Grid columns of block `row` (1-based) on the first line.
int AliasColumn(int row) { return (row - 1) * 4 + 2; }
int StatusColumn(int row) { return (row - 1) * 4 + 3; }

// The menu's actions by their texts, "-" for a disabled one's text.
QStringList Actions(const QMenu& menu) {
  QStringList texts;
  for (const QAction* a : menu.actions()) {
    if (!a->isSeparator()) texts << (a->isEnabled() ? a->text() : "-" + a->text());
  }
  return texts;
}

void Trigger(const QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions()) {
    if (a->text() == text && a->isEnabled()) {
      a->trigger();
      return;
    }
  }
  QFAIL(qPrintable("no " + text + " in the menu"));
}

// The block menu's Pacing submenu.
QMenu* PacingMenu(const QMenu& menu) {
  for (const QAction* a : menu.actions()) {
    if (a->text() == "Pacing") return a->menu();
  }
  return nullptr;
}

// The checked pacing of a block's menu.
QString CheckedPacing(MainPanel& panel, int row) {
  const std::unique_ptr<QMenu> menu = panel.StreamMenu(row);
  for (const QAction* a : PacingMenu(*menu)->actions()) {
    if (a->isChecked()) return a->text();
  }
  return {};
}

QString Summary(const Window& w) { return w.Control<QLabel>("TEXTMSG_SUMMARY")->text(); }

// A 2 Mbit/s stream whose PCRs are on `pcr_pid`, written into the window's folder.
std::string WriteStream(const Window& w, const char* name, int pcr_pid = 0x100) {
  tsgen::Options o;
  o.byte_rate = 250'000;
  o.duration_s = 1.0;
  o.pcr_pids = {pcr_pid};
  const std::string path = w.File(name);
  if (!tsgen::WriteFile(path, o)) qFatal("the test stream cannot be written");
  return path;
}

// One row per receiver plays its own file; streaming with every block green.
void StreamTo(Window& w, std::vector<Receiver>& receivers) {
  app_test::WidenForBlocks(w, 4);
  TableModel& model = w.panel->Model();
  while (model.state.row_count() < static_cast<int>(receivers.size())) w.Click("BUTTON_ADD");
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    t_main_gui_table_row& row = model.state.rows[i];
    const QByteArray name = QString("s%1.trp").arg(i + 1).toLatin1();
    Table_CheckTs(model, row, WriteStream(w, name.constData()));
    row.port = receivers[i].Port().toStdString();
    Table_SetRow(model, row);
  }
  w.Click("BUTTON_STREAM");
  QTRY_COMPARE_WITH_TIMEOUT(w.panel->State(), GuiState::kStreaming, kStartTimeoutMs);
  const StreamGrid& grid = w.panel->Grid();
  for (int row = 1; row <= static_cast<int>(receivers.size()); ++row) {
    QTRY_COMPARE_WITH_TIMEOUT(grid.CellBackground(StatusColumn(row), 1), kGreen, kStartTimeoutMs);
  }
}

// Keeps the rows of every batch drawn from now on in `batches`, each sorted.
void RecordBatches(MainPanel& panel, std::vector<std::vector<int>>& batches) {
  panel.SetUpdateProbe([&panel, &batches](std::chrono::nanoseconds) {
    std::vector<int> rows;
    for (const t_stream_status& r : panel.Store().Batch()) rows.push_back(r.row);
    std::sort(rows.begin(), rows.end());
    batches.push_back(rows);
  });
}

// Waits until the receivers' counts have grown by `datagrams` each.
bool Grows(const std::vector<Receiver*>& receivers, int datagrams) {
  std::vector<int> before;
  for (const Receiver* r : receivers) before.push_back(r->count);
  for (std::size_t i = 0; i < receivers.size(); ++i) {
    if (!QTest::qWaitFor([&] { return receivers[i]->count >= before[i] + datagrams; },
                         kStartTimeoutMs))
      return false;
  }
  return true;
}

}  // namespace

class ChangeTest : public QObject {
  Q_OBJECT
 private slots:
  // The menu offers what the block's stream can do now: Stop or Start, and
  // a new file; nothing while its new file is read. Outside streaming, or
  // for no block, there is none.
  void menuFollowsTheBlock() {
    Window w;
    app_test::WidenForBlocks(w, 4);
    QVERIFY(!w.panel->StreamMenu(1));
    FakeStreaming(w, Aliases(3));
    StreamHost& host = w.panel->Host();
    host.SetStreamState(2, StreamRunState::kStopped);
    host.SetStreamState(3, StreamRunState::kStarting);
    QCOMPARE(Actions(*w.panel->StreamMenu(1)),
             QStringList({"-CH 001", "Stop stream", "Replace file…", "Pacing", "Port…"}));
    QCOMPARE(Actions(*w.panel->StreamMenu(2)),
             QStringList({"-CH 002", "Start stream", "Replace file…", "Pacing", "Port…"}));
    QCOMPARE(Actions(*w.panel->StreamMenu(3)),
             QStringList({"-CH 003", "-Stop stream", "-Replace file…", "-Pacing", "-Port…"}));
    QVERIFY(!w.panel->StreamMenu(0) && !w.panel->StreamMenu(4));

    // A right click on a block's cell opens its menu and makes it the
    // keyboard's block; the arrows go from block to block; the menu key
    // opens the current block's menu.
    StreamGrid& grid = w.panel->Grid();
    const QLabel* tip = w.Control<QLabel>("TEXTMSG_TOOLTIP");
    QStringList seen;
    bool tip_hidden = false;
    const auto look = [&](QMenu& menu) {
      seen = Actions(menu);
      tip_hidden = !tip->isVisible();
    };
    const QPoint status2 = app_test::CellCentre(grid, StatusColumn(2), 1);
    app_test::MovePointer(grid.viewport(), status2);
    QVERIFY(tip->isVisible());
    QVERIFY(app_test::OpenContextMenu(grid.viewport(), QContextMenuEvent::Mouse, status2, look));
    QCOMPARE(seen.value(1), QString("Start stream"));
    QVERIFY(tip_hidden);  // the menu takes its place
    QCOMPARE(grid.CurrentStream(), 1);
    QTest::keyClick(&grid, Qt::Key_Right);
    QCOMPARE(grid.CurrentStream(), 2);
    QTest::keyClick(&grid, Qt::Key_Right);  // the last block stays
    QCOMPARE(grid.CurrentStream(), 2);
    QTest::keyClick(&grid, Qt::Key_Home);
    QCOMPARE(grid.CurrentStream(), 0);
    QVERIFY(app_test::OpenContextMenu(&grid, QContextMenuEvent::Keyboard, QPoint(1, 1), look));
    QCOMPARE(seen.value(0), QString("-CH 001"));
    // Spacers and empty places have no menu.
    QVERIFY(!app_test::OpenContextMenu(grid.viewport(), QContextMenuEvent::Mouse,
                                       app_test::CellCentre(grid, 4, 1), look));
    QVERIFY(!app_test::OpenContextMenu(grid.viewport(), QContextMenuEvent::Mouse,
                                       app_test::CellCentre(grid, StatusColumn(4), 1), look));
    w.panel->Gui_SetState(GuiState::kIdle);
    QVERIFY(!w.panel->StreamMenu(1));
  }

  // A stopped block says so in grey and its late record changes nothing; a
  // new file being read shows its progress over the old stream's reports;
  // started again, a block is empty until it reports. The summary counts
  // the stopped ones.
  void blockShowsWhatAChangeDoes() {
    Window w;
    app_test::WidenForBlocks(w, 4);
    FakeStreaming(w, Aliases(3));
    int updates = 0;
    app_test::CountUpdates(*w.panel, updates);
    StatusSender sender(*w.panel);
    const auto report = [&](std::vector<int> rows, double position) {
      std::vector<t_stream_status> records;
      for (int row : rows) records.push_back(Record(0, row, position, 2, 10));
      sender.Send(records);
    };
    report({1, 2, 3}, 10);
    QTRY_COMPARE(updates, 1);
    const StreamGrid& grid = w.panel->Grid();
    StreamHost& host = w.panel->Host();

    host.SetStreamState(2, StreamRunState::kStopped);
    QCOMPARE(grid.CellText(StatusColumn(2), 1), QString("Stopped"));
    QCOMPARE(grid.CellBackground(StatusColumn(2), 1), kGrey);
    QCOMPARE(grid.CellBackground(AliasColumn(2), 1), kGrey);
    QCOMPARE(grid.CellBackground(StatusColumn(2) - 2, 1), kGreen);  // the picture as it was
    QCOMPARE(Summary(w), QString("2 of 3 streams playing, 1 stopped"));
    report({1, 2, 3}, 20);  // sent before the stop took the row out
    report({1, 3}, 30);
    QTRY_COMPARE(updates, 3);
    QCOMPARE(grid.CellText(StatusColumn(2), 1), QString("Stopped"));
    QCOMPARE(grid.CellText(StatusColumn(1), 1), QString("Pos 30.0% at 2.00 MBit/s"));
    QCOMPARE(w.panel->Store().Count(), 0);

    host.SetStreamState(3, StreamRunState::kStarting);
    host.SetStatusCell(3, "Caching 40%...");
    QCOMPARE(grid.CellText(StatusColumn(3), 1), QString("Caching 40%..."));
    QCOMPARE(grid.CellBackground(StatusColumn(3), 1), kGreen);  // the old stream plays on
    report({1, 3}, 40);
    QTRY_COMPARE(updates, 4);
    host.SetStatusCell(3, "Analyzing 100%...");
    QCOMPARE(grid.CellText(StatusColumn(3), 1), QString("Analyzing 100%..."));
    QVERIFY(w.Cell(3, kColumnStatus).isEmpty());  // the table rests
    host.SetStreamState(3, StreamRunState::kPlaying);
    QCOMPARE(grid.CellText(StatusColumn(3), 1), QString("Pos 40.0% at 2.00 MBit/s"));

    host.SetStreamState(2, StreamRunState::kPlaying);
    QCOMPARE(grid.CellText(StatusColumn(2), 1), QString());
    QCOMPARE(grid.CellBackground(StatusColumn(2), 1), kDark);
    QCOMPARE(grid.CellBackground(AliasColumn(2), 1), kGrey);
    QCOMPARE(Summary(w), QString("2 of 3 streams playing"));
    report({1, 2, 3}, 50);
    QTRY_COMPARE(updates, 5);
    QCOMPARE(grid.CellText(StatusColumn(2), 1), QString("Pos 50.0% at 2.00 MBit/s"));
    QCOMPARE(Summary(w), QString("3 of 3 streams playing"));

    // A new layout keeps what each block was told.
    host.SetStreamState(1, StreamRunState::kStopped);
    const int builds = w.panel->GridBuilds();
    app_test::WidenForBlocks(w, 2);
    QCOMPARE(w.panel->GridBuilds(), builds + 1);
    QCOMPARE(grid.CellText(StatusColumn(1), 1), QString("Stopped"));
    QCOMPARE(grid.CellText(StatusColumn(1), 3), QString("Pos 50.0% at 2.00 MBit/s"));
  }

  // A change's error shows on its block in red, held while its message is
  // shown and until the block's next status, and neither stops the streams
  // nor marks the table. The message says which change failed.
  void changeErrorsShowOnTheBlock_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("heading");
    QTest::newRow("a new file") << int(StreamRunState::kStarting) << "Replace file not possible:";
    QTest::newRow("a start") << int(StreamRunState::kStopped) << "Start stream not possible:";
  }
  void changeErrorsShowOnTheBlock() {
    QFETCH(int, state);
    QFETCH(QString, heading);
    Window w;
    app_test::WidenForBlocks(w, 4);
    FakeStreaming(w, Aliases(2));
    int updates = 0;
    app_test::CountUpdates(*w.panel, updates);
    StatusSender sender(*w.panel);
    sender.Send({Record(0, 1, 10, 2, 10), Record(0, 2, 10, 2, 10)});
    QTRY_COMPARE(updates, 1);
    const std::string title = w.Title();
    const StreamGrid& grid = w.panel->Grid();
    StreamHost& host = w.panel->Host();
    host.SetStreamState(2, static_cast<StreamRunState>(state));
    host.ShowTableError("MPEG packet sync error", "No sync in 'CH 002' (row 2).",
                        {kColumnTsFile, 2}, {});
    const auto shows_error = [&] {
      return grid.CellText(StatusColumn(2), 1) == "MPEG packet sync error" &&
             grid.CellBackground(StatusColumn(2), 1) == kRed &&
             grid.CellBackground(AliasColumn(2), 1) == kRed;
    };
    QVERIFY(shows_error());
    bool held = false;
    w.dialogs.while_message = [&] {
      sender.Send({Record(0, 1, 20, 2, 10), Record(0, 2, 20, 2, 10)});
      held = QTest::qWaitFor([&] { return updates == 2; }) && shows_error();
    };
    QTRY_COMPARE(w.dialogs.messages.size(), std::size_t(1));
    QCOMPARE(QString::fromStdString(w.dialogs.messages[0]),
             heading + "\nNo sync in 'CH 002' (row 2).");
    QVERIFY(held);
    if (state == int(StreamRunState::kStarting)) {
      host.SetStreamState(2, StreamRunState::kPlaying);
      QVERIFY(shows_error());
      sender.Send({Record(0, 1, 30, 2, 10), Record(0, 2, 30, 2, 10)});
      QTRY_COMPARE(grid.CellText(StatusColumn(2), 1), QString("Pos 30.0% at 2.00 MBit/s"));
    } else {
      host.SetStreamState(2, StreamRunState::kStopped);  // a stopped block has no next status
      QVERIFY(shows_error());
    }
    QCOMPARE(w.panel->State(), GuiState::kStreaming);
    QCOMPARE(w.Title(), title);
    w.Click("BUTTON_STREAM");
    for (int column = kColumnAlias; column <= kColumnStatus; ++column)
      QCOMPARE(w.Background(2, column), QColor(80, 80, 80));
    QVERIFY(w.Cell(2, kColumnStatus).isEmpty());
  }

  // What the engine tells after a change: the rows as they play (a new file
  // goes into the table, shown there after Stop and unsaved), the result
  // texts and whether each loop is seamless.
  void theRowsAsTheyPlay() {
    Window w;
    app_test::WidenForBlocks(w, 4);
    FakeStreaming(w, Aliases(2));
    const std::string old_file = w.Rows()[1].ts_file;
    std::vector<t_main_gui_table_row> rows = w.Rows();
    rows[1].ts_file = "/srv/streams/other.trp";
    rows[1].size_mb = 7;
    StreamHost& host = w.panel->Host();
    const StreamGrid& grid = w.panel->Grid();
    const QLabel* tip = w.Control<QLabel>("TEXTMSG_TOOLTIP");
    app_test::MovePointer(grid.viewport(), app_test::CellCentre(grid, AliasColumn(2), 1));
    QVERIFY(tip->isVisible());
    host.SetRows(rows);
    host.SetTooltips({app_test::TooltipOf("CH 001", 1), "CH 002 => the other file\n"});
    QVERIFY(!tip->isVisible());  // its text is no longer the stream's
    host.SetSeamlessReasons({0, 2});
    QCOMPARE(w.Rows()[1].ts_file, std::string("/srv/streams/other.trp"));
    QCOMPARE(w.Rows()[1].size_mb, 7);
    QVERIFY(w.Title().find("*]") != std::string::npos);
    QCOMPARE(w.Cell(2, kColumnTsFile), QString::fromStdString(old_file));  // hidden, not redrawn yet
    QCOMPARE(grid.CellBackground(StatusColumn(2) - 2, 1), QColor(160, 160, 0));
    app_test::MovePointer(grid.viewport(), app_test::CellCentre(grid, AliasColumn(2), 1));
    QCOMPARE(tip->text(), QString("CH 002 => the other file"));

    rows.pop_back();  // a row removed: not a change the window asks for
    host.SetRows(rows);
    QCOMPARE(w.Rows().size(), std::size_t(2));
    w.Click("BUTTON_STREAM");
    QCOMPARE(w.Cell(2, kColumnTsFile), QString("/srv/streams/other.trp"));
    QCOMPARE(w.Cell(1, kColumnTsFile), QString("/srv/streams/CH 001.trp"));
  }

  // End to end: a stream stopped from its block's menu goes quiet while the
  // others play on and the batches hold the others only; started again from
  // the keyboard's menu it plays and reports again.
  void stopAndStartWhileTheOthersPlay() {
    Window w;
    std::vector<Receiver> receivers(3);
    StreamTo(w, receivers);
    StreamGrid& grid = w.panel->Grid();
    std::vector<std::vector<int>> batches;
    RecordBatches(*w.panel, batches);
    QVERIFY(app_test::OpenContextMenu(grid.viewport(), QContextMenuEvent::Mouse,
                                      app_test::CellCentre(grid, StatusColumn(2), 1),
                                      [](QMenu& menu) { Trigger(menu, "Stop stream"); }));
    QTRY_COMPARE_WITH_TIMEOUT(grid.CellText(StatusColumn(2), 1), QString("Stopped"), kStartTimeoutMs);
    QCOMPARE(grid.CellBackground(StatusColumn(2), 1), kGrey);
    QTRY_COMPARE_WITH_TIMEOUT(Summary(w), QString("2 of 3 streams playing, 1 stopped"), kStartTimeoutMs);
    QTest::qWait(100);  // what was on its way
    const int quiet = receivers[1].count;
    batches.clear();
    QTRY_VERIFY_WITH_TIMEOUT(batches.size() >= 3, kStartTimeoutMs);
    QVERIFY(Grows({&receivers[0], &receivers[2]}, 50));
    QCOMPARE(receivers[1].count, quiet);
    for (const std::vector<int>& batch : batches) QCOMPARE(batch, std::vector<int>({1, 3}));
    QCOMPARE(grid.CellText(StatusColumn(2), 1), QString("Stopped"));
    // A close counts the streams that play, not the rows.
    w.dialogs.save_answers = {SaveChoice::kDiscard};
    w.dialogs.yes_no_answers = {false};
    QVERIFY(!w.panel->close());
    QCOMPARE(w.dialogs.questions.back(), std::string("2 streams are playing. Stop them and close?"));
    QCOMPARE(w.panel->State(), GuiState::kStreaming);

    QVERIFY(app_test::OpenContextMenu(&grid, QContextMenuEvent::Keyboard, QPoint(),
                                      [](QMenu& menu) { Trigger(menu, "Start stream"); }));
    QVERIFY(Grows({&receivers[0], &receivers[1], &receivers[2]}, 100));
    QTRY_COMPARE_WITH_TIMEOUT(Summary(w), QString("3 of 3 streams playing"), kStartTimeoutMs);
    QCOMPARE(grid.CellBackground(StatusColumn(2), 1), kGreen);
    batches.clear();
    QTRY_VERIFY_WITH_TIMEOUT(batches.size() >= 3, kStartTimeoutMs);
    for (const std::vector<int>& batch : batches) QCOMPARE(batch, std::vector<int>({1, 2, 3}));
    QVERIFY(w.dialogs.messages.empty());
    w.Click("BUTTON_STREAM");
  }

  // A file chosen in the block's menu replaces the row's file; its port cell
  // and pacing stay. The receiver gets the new file's packets, the block's
  // result text names it, and after Stop the table shows it, unsaved.
  void replaceTheFileFromTheMenu() {
    Window w;
    std::vector<Receiver> receivers(2);
    TableModel& model = w.panel->Model();
    w.Click("BUTTON_ADD");
    Trigger(*w.panel->TableMenu(2), "PCR");
    w.dialogs.file_answers.push_back(w.File("set.brn"));
    w.Click("BUTTON_SAVE");
    StreamTo(w, receivers);
    const std::string other = WriteStream(w, "other.trp", 0x300);
    const t_main_gui_table_row before = w.Rows()[1];
    const std::string title = w.Title();
    w.dialogs.file_answers.push_back(other);
    Trigger(*w.panel->StreamMenu(2), "Replace file…");
    const t_file_selection& asked = w.dialogs.selections.back();
    QCOMPARE(asked.filter, std::string(kTsFileFilters));
    QCOMPARE(QFileInfo(QString::fromStdString(asked.default_dir)).canonicalFilePath(),
             QFileInfo(QString::fromStdString(other)).canonicalPath());

    QTRY_VERIFY_WITH_TIMEOUT(receivers[1].pids.count(0x300), kStartTimeoutMs);
    receivers[1].pids.clear();
    QVERIFY(Grows({&receivers[0], &receivers[1]}, 50));
    QCOMPARE(receivers[1].pids.count(0x100), std::size_t(0));
    QTRY_VERIFY_WITH_TIMEOUT(w.panel->StreamTooltips()[1].find(other) != std::string::npos,
                             kStartTimeoutMs);
    const std::string& tip = w.panel->StreamTooltips()[1];
    QVERIFY2(tip.find("Port " + receivers[1].Port().toStdString()) != std::string::npos, tip.c_str());
    QVERIFY2(tip.find("Paced by its PCRs. (chosen)") != std::string::npos, tip.c_str());
    QCOMPARE(w.Cell(2, kColumnTsFile), QString::fromStdString(before.ts_file));
    QCOMPARE(w.Title(), title.substr(0, title.size() - 1) + "*]");

    w.Click("BUTTON_STREAM");
    QCOMPARE(w.Cell(2, kColumnTsFile), QString::fromStdString(other));
    t_main_gui_table_row expected = before;
    expected.ts_file = other;
    QCOMPARE(w.Rows()[1], expected);
    QVERIFY(model.state.table_unsaved);
    QVERIFY(w.dialogs.messages.empty());
    QVERIFY(w.dialogs.unexpected.empty());
  }

  // A new file that fails leaves the old stream playing: the error on the
  // block and in a message, the table as it was.
  void aFailedReplacementLeavesTheStream_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("error");
    QTest::newRow("no transport stream") << "junk.trp" << "MPEG packet sync error";
    QTest::newRow("gone") << "missing.trp" << "TS file not found error";
  }
  void aFailedReplacementLeavesTheStream() {
    QFETCH(QString, file);
    QFETCH(QString, error);
    Window w;
    std::vector<Receiver> receivers(1);
    StreamTo(w, receivers);
    {
      std::ofstream junk(w.File("junk.trp"), std::ios::binary);
      junk << std::string(100'000, 'x');
    }
    const StreamGrid& grid = w.panel->Grid();
    const t_main_gui_table_row before = w.Rows()[0];
    const std::vector<std::string> tooltips = w.panel->StreamTooltips();
    const std::string title = w.Title();
    QString shown;
    w.dialogs.while_message = [&] { shown = grid.CellText(StatusColumn(1), 1); };
    w.dialogs.file_answers.push_back(w.Path(file).toStdString());
    Trigger(*w.panel->StreamMenu(1), "Replace file…");
    QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.messages.size(), std::size_t(1), kStartTimeoutMs);
    QVERIFY2(w.dialogs.messages[0].starts_with("Replace file not possible:\n"),
             w.dialogs.messages[0].c_str());
    QCOMPARE(shown, error);
    QTRY_VERIFY_WITH_TIMEOUT(grid.CellText(StatusColumn(1), 1).startsWith("Pos "), kStartTimeoutMs);
    QCOMPARE(grid.CellBackground(StatusColumn(1), 1), kGreen);
    QVERIFY(Grows({&receivers[0]}, 50));
    QCOMPARE(w.panel->State(), GuiState::kStreaming);
    QCOMPARE(w.panel->StreamTooltips(), tooltips);
    QCOMPARE(Actions(*w.panel->StreamMenu(1)),
             QStringList({"-CH 001", "Stop stream", "Replace file…", "Pacing", "Port…"}));

    w.Click("BUTTON_STREAM");
    QCOMPARE(w.Rows()[0], before);
    QCOMPARE(w.Title(), title);
    QVERIFY(w.Cell(1, kColumnStatus).isEmpty());
    for (int column = kColumnAlias; column <= kColumnStatus; ++column)
      QCOMPARE(w.Background(1, column), kGrey);
  }

  // Pacing and port from the block's menu change the playing row: a
  // constant pace, then another receiver; the row's file plays on, the
  // others as they were; after Stop the table holds both, unsaved.
  void pacingAndPortFromTheMenu() {
    Window w;
    std::vector<Receiver> receivers(2);
    Receiver other;
    w.Click("BUTTON_ADD");
    w.dialogs.file_answers.push_back(w.File("set.brn"));
    w.Click("BUTTON_SAVE");
    StreamTo(w, receivers);
    const std::string title = w.Title();
    QCOMPARE(CheckedPacing(*w.panel, 2), QString("Auto"));
    std::unique_ptr<QMenu> menu = w.panel->StreamMenu(2);
    Trigger(*PacingMenu(*menu), "Constant");
    QTRY_VERIFY_WITH_TIMEOUT(
        w.panel->StreamTooltips()[1].find("(chosen)") != std::string::npos, kStartTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(CheckedPacing(*w.panel, 2), QString("Constant"), kStartTimeoutMs);
    QCOMPARE(CheckedPacing(*w.panel, 1), QString("Auto"));
    QVERIFY(Grows({&receivers[0], &receivers[1]}, 50));

    const QString old_port = receivers[1].Port();
    w.dialogs.text_answers.push_back(other.Port().toStdString());
    Trigger(*w.panel->StreamMenu(2), "Port…");
    QCOMPARE(w.dialogs.texts_shown.back()[2], old_port.toStdString());  // the cell as it is
    QVERIFY(Grows({&other}, 50));
    QTest::qWait(100);  // what was on its way
    const int quiet = receivers[1].count;
    QVERIFY(Grows({&receivers[0], &other}, 50));
    QCOMPARE(receivers[1].count, quiet);
    QTRY_VERIFY_WITH_TIMEOUT(
        w.panel->StreamTooltips()[1].find("Port " + other.Port().toStdString()) !=
            std::string::npos,
        kStartTimeoutMs);
    QCOMPARE(w.Title(), title.substr(0, title.size() - 1) + "*]");

    w.Click("BUTTON_STREAM");
    QCOMPARE(w.Cell(2, kColumnPort), other.Port());
    QCOMPARE(Stream_RowPacing(w.Rows()[1]), PaceMode::kConstant);
    QCOMPARE(w.Rows()[0].port, receivers[0].Port().toStdString());
    QVERIFY(w.panel->Model().state.table_unsaved);
    QVERIFY(w.dialogs.messages.empty());
    QVERIFY(w.dialogs.unexpected.empty());
  }

  // A port the start would refuse is refused with the start's words; the
  // row plays on where it played, and the table stays as it was.
  void aRefusedPortLeavesTheStream_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("out of range") << "70000";
    QTest::newRow("another row's") << "";  // filled in: row 1's port
    QTest::newRow("no address") << "udp://300.1.1.1:5000";
  }
  void aRefusedPortLeavesTheStream() {
    QFETCH(QString, port);
    Window w;
    std::vector<Receiver> receivers(2);
    StreamTo(w, receivers);
    if (port.isEmpty()) port = receivers[0].Port();
    const std::vector<t_main_gui_table_row> before = w.Rows();
    const std::string title = w.Title();
    // What a start of these rows would say.
    std::vector<t_main_gui_table_row> rows = before;
    rows[1].port = port.toStdString();
    std::vector<t_row_values> values;
    const auto start_says = Stream_CheckRows(rows, "127.0.0.1", {}, values);
    QVERIFY(start_says);

    const StreamGrid& grid = w.panel->Grid();
    QString shown;
    w.dialogs.while_message = [&] { shown = app_test::StatusText(grid, 2); };
    w.dialogs.text_answers.push_back(port.toStdString());
    Trigger(*w.panel->StreamMenu(2), "Port…");
    QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.messages.size(), std::size_t(1), kStartTimeoutMs);
    QCOMPARE(w.dialogs.messages[0], "Change not possible:\n" + start_says->text);
    QCOMPARE(shown, QString::fromStdString(start_says->title));
    QVERIFY(Grows({&receivers[0], &receivers[1]}, 50));
    QTRY_VERIFY_WITH_TIMEOUT(app_test::StatusText(grid, 2).startsWith("Pos "), kStartTimeoutMs);
    QCOMPARE(w.panel->State(), GuiState::kStreaming);

    w.Click("BUTTON_STREAM");
    QCOMPARE(w.Rows(), before);
    QCOMPARE(w.Title(), title);
  }

  // Pictures: a stopped block and a new file being read, and the block's
  // menu open over the grid.
  void screenshotChanges() {
    const QString dir = app_test::ScreenshotDir();
    if (dir.isEmpty()) QSKIP("no screenshot folder given");
    QVERIFY(QDir().mkpath(dir));
    Window w;
    FakeStreaming(w, {"News HD", "Sport 1", "Kids", "Music 24", "Weather", "Shopping"});
    int updates = 0;
    app_test::CountUpdates(*w.panel, updates);
    StatusSender sender(*w.panel);
    std::vector<t_stream_status> report;
    for (int row = 1; row <= 6; ++row) report.push_back(Record(0, row, 11.0 * row, 1.5 * row, 30));
    sender.Send(report);
    QTRY_COMPARE(updates, 1);
    StreamHost& host = w.panel->Host();
    host.SetStreamState(3, StreamRunState::kStopped);
    host.SetStreamState(5, StreamRunState::kStarting);
    host.SetStatusCell(5, "Caching 40%...");
    QVERIFY(w.panel->grab().save(dir + "/changes.png"));

    StreamGrid& grid = w.panel->Grid();
    QVERIFY(app_test::OpenContextMenu(
        grid.viewport(), QContextMenuEvent::Mouse,
        [&] {
          const QPoint alias = app_test::BlockCell(grid, 3, 1);
          return app_test::CellCentre(grid, alias.x(), alias.y());
        }(),
        [&](QMenu& menu) {
          QImage picture = w.panel->grab().toImage();
          QPainter painter(&picture);
          painter.drawPixmap(menu.mapToGlobal(QPoint()) - w.panel->mapToGlobal(QPoint()),
                             menu.grab());
          painter.end();
          QVERIFY(picture.save(dir + "/changes_menu.png"));
        }));
  }
};

TAVREL_APP_TEST(ChangeTest);
#include "change_test.moc"
