// Stream and Stop from the window, end to end: a generated stream played to
// a receiver on 127.0.0.1, start errors, and a close while streaming.

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineSeries>
#include <QMenu>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QPushButton>
#include <QRegularExpression>
#include <QUdpSocket>

#include "app/mem_slide.h"
#include "app/status_graph.h"
#include "app_fixture.h"
#include "engine/stream.h"
#include "live_fixture.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "tsgen/tsgen.h"

using app_test::Receiver;
using app_test::Window;

namespace {

constexpr int kStartTimeoutMs = 20000;

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The window's one row plays a generated 1 MB stream to `port`.
void PrepareRow(Window& w, const QString& port) {
  const std::string file = w.File("stream.trp");
  tsgen::Options o;
  o.byte_rate = 1'000'000;
  o.duration_s = 1.0;
  QVERIFY(tsgen::WriteFile(file, o));
  w.ClickCell(1, 1);
  w.panel->onDrop({file});
  w.ClickCell(1, 1);
  auto& row = w.panel->Model().state.rows[0];
  row.port = port.toStdString();
  QVERIFY(row.size_mb >= 1);
}

}  // namespace

class StreamTest : public QObject {
  Q_OBJECT
 private slots:
  void streamAndStop() {
    Window w;
    Receiver receiver;
    PrepareRow(w, receiver.Port());
    auto* stream = w.Control<QPushButton>("BUTTON_STREAM");
    stream->click();
    QCOMPARE(w.panel->State(), GuiState::kStarting);
    QCOMPARE(stream->text(), QString("Stop"));
    QTRY_COMPARE_WITH_TIMEOUT(w.panel->State(), GuiState::kStreaming, kStartTimeoutMs);
    QCOMPARE(w.Cell(1, 5), QString("Ready"));
    QTRY_VERIFY_WITH_TIMEOUT(receiver.count > 20, kStartTimeoutMs);
    QCOMPARE(receiver.wrong_size, 0);
    QCOMPARE(w.panel->StreamTooltips().size(), std::size_t(1));
    QVERIFY(w.Table()->isHidden());

    // Stop by key: back to idle with the status column cleared.
    QVERIFY(QTest::qWaitForWindowActive(w.panel.get()));
    QTest::keyClick(w.panel.get(), Qt::Key_S, Qt::AltModifier);
    QCOMPARE(w.panel->State(), GuiState::kIdle);
    QCOMPARE(w.Cell(1, 5), QString());
    QCOMPARE(stream->text(), QString("Stream"));
    QVERIFY(!w.Table()->isHidden());
    QVERIFY(w.panel->Engine().jobs.empty());
    QVERIFY(w.dialogs.messages.empty());
  }

  // What the window chose reaches the start: the row's pacing (chosen in
  // its menu) and the host's output settings (RTP for a bare port, a DSCP
  // class), in the stream's result text and on the wire.
  void choicesReachTheStart() {
    Window w;
    QUdpSocket receiver;
    receiver.setProxy(QNetworkProxy::NoProxy);
    QVERIFY(receiver.bind(QHostAddress::LocalHost, 0));
    const QString port = QString::number(receiver.localPort());
    PrepareRow(w, port);
    const std::unique_ptr<QMenu> menu = w.panel->TableMenu(1);
    for (QAction* a : menu->actions()) {
      if (a->text() == "PCR") a->trigger();
    }
    t_output_settings output;
    output.dscp = 34;
    output.rtp = true;
    w.dialogs.output_answers.push_back(output);
    w.Click("BUTTON_OUTPUT");

    w.Click("BUTTON_STREAM");
    QTRY_COMPARE_WITH_TIMEOUT(w.panel->State(), GuiState::kStreaming, kStartTimeoutMs);
    const QString tip = QString::fromStdString(w.panel->StreamTooltips().at(0));
    QVERIFY2(tip.contains("Sent to rtp://127.0.0.1:" + port + ", DSCP 34\n"), qPrintable(tip));
    QVERIFY2(tip.contains("Paced by its PCRs. (chosen)"), qPrintable(tip));
    // RTP version 2, payload type 33, before the seven packets.
    int rtp = 0;
    int other = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          while (receiver.hasPendingDatagrams()) {
            const QByteArray d = receiver.receiveDatagram().data();
            const bool is_rtp = d.size() == 12 + 1316 && quint8(d[0]) == 0x80 &&
                                quint8(d[1]) == 33 && d[12] == 0x47;
            ++(is_rtp ? rtp : other);
          }
          return rtp > 20;
        }(),
        kStartTimeoutMs);
    QCOMPARE(other, 0);
    w.Click("BUTTON_STREAM");
    QCOMPARE(w.panel->State(), GuiState::kIdle);
  }

  // Generated streams played to a receiver: every alias shows its position
  // and rate in green, both graphs fill, the tooltips hold the start's
  // result texts; Stop empties the grid and removes the plots.
  void liveViewWhileStreaming() {
    Window w;
    app_test::WidenForBlocks(w, 4);
    Receiver receivers[3];
    w.Click("BUTTON_ADD");
    w.Click("BUTTON_ADD");
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
      tsgen::Options o = tsgen::BroadcastLike(500'000, 1.0);
      if (i == 2) o.scrambled_packet = 30;  // plays, but not seamlessly
      files.push_back(w.File(("live" + std::to_string(i) + ".trp").c_str()));
      QVERIFY(tsgen::WriteFile(files.back(), o));
    }
    w.Click("BUTTON_SELECT");
    w.panel->onDrop(files);
    w.Click("BUTTON_DESELECT");
    for (int i = 0; i < 3; ++i) w.panel->Model().state.rows[i].port = receivers[i].Port().toStdString();
    w.Click("BUTTON_STREAM");
    QTRY_COMPARE_WITH_TIMEOUT(w.panel->State(), GuiState::kStreaming, kStartTimeoutMs);

    const StreamGrid& grid = w.panel->Grid();
    const QRegularExpression position(R"(^Pos \d+\.\d% at \d+\.\d\d MBit/s$)");
    const auto all_playing = [&] {
      for (int status = 3; status <= 11; status += 4) {
        if (!position.match(grid.CellText(status, 1)).hasMatch() ||
            grid.CellBackground(status, 1) != QColor(0, 130, 0))
          return false;
      }
      return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(all_playing(), kStartTimeoutMs);
    QCOMPARE(w.Control<QLabel>("TEXTMSG_SUMMARY")->text(), QString("3 of 3 streams playing"));
    QCOMPARE(grid.CellText(2, 1), QString("CH 001"));
    QCOMPARE(grid.CellText(6, 1), QString("CH 002"));
    QCOMPARE(grid.CellText(10, 1), QString("CH 003"));
    QCOMPARE(grid.CellBackground(1, 1), QColor(0, 130, 0));
    QCOMPARE(grid.CellBackground(9, 1), QColor(160, 160, 0));

    const StatusGraph& output = w.panel->OutputGraph();
    QTRY_VERIFY_WITH_TIMEOUT(output.PlotCount() == 1 && output.PlotOf(0)->points().back().y() > 0,
                             kStartTimeoutMs);
    const int threads = std::min(w.panel->Engine().thread_budget, 3);
    QTRY_COMPARE_WITH_TIMEOUT(w.panel->ThreadsGraph().PlotCount(), threads, kStartTimeoutMs);

    app_test::MovePointer(grid.viewport(), app_test::CellCentre(grid, 2, 1));
    const auto* tip = w.Control<QLabel>("TEXTMSG_TOOLTIP");
    QVERIFY(tip->isVisible());
    QVERIFY(tip->text().startsWith("CH 001 => Port " + receivers[0].Port() + " @ 4.000 MBit/s"));
    QCOMPARE(tip->text(), QString::fromStdString(w.panel->StreamTooltips()[0]).trimmed());

    w.Click("BUTTON_STREAM");
    QCOMPARE(w.panel->State(), GuiState::kIdle);
    QCOMPARE(grid.Cells().rowCount(), 0);
    QCOMPARE(w.panel->ThreadsGraph().PlotCount(), 0);
    QCOMPARE(output.PlotCount(), 0);
    QVERIFY(!w.panel->Store().Exists());
    QVERIFY(!tip->isVisible());
    for (const Receiver& receiver : receivers) {
      QVERIFY(receiver.count > 0);
      QCOMPARE(receiver.wrong_size, 0);
    }
  }

  // A start error marks its cells (red status, olive cell, the last marked
  // one active) and shows the message; the marks stay in the idle table
  // until the user changes a marked cell, which clears every mark of that
  // error (both rows of a conflict). A change elsewhere leaves them.
  void startErrorsMarkTheirCells_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("short_text");
    QTest::addColumn<int>("column");
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<int>("active_row");
    QTest::addColumn<int>("edited_row");  // the marked cell changed at the end
    QTest::newRow("alias conflict")
        << "alias"
        << "Row aliases must be unique, but currently they are the same in row 1 and 3."
        << "Row alias conflict" << 2 << QList<int>{1, 3} << 1 << 3;
    QTest::newRow("port conflict")
        << "port"
        << "UDP destination ports must be unique, but currently they are the same for 'CH 001' "
           "(row 1) and 'CH 003' (row 3)."
        << "UDP port conflict" << 4 << QList<int>{1, 3} << 1 << 1;
    QTest::newRow("missing file") << "file"
                                  << "Transport stream file not found for 'CH 002' (row 2)."
                                  << "TS file not found error" << 5 << QList<int>{2} << 2 << 2;
  }
  void startErrorsMarkTheirCells() {
    QFETCH(QString, fault);
    QFETCH(QString, message);
    QFETCH(QString, short_text);
    QFETCH(int, column);
    QFETCH(QList<int>, rows);
    QFETCH(int, edited_row);
    Window w;
    w.Click("BUTTON_ADD");
    w.Click("BUTTON_ADD");
    auto& table = w.panel->Model().state.rows;
    tsgen::Options o;
    o.duration_s = 0.2;
    QVERIFY(tsgen::WriteFile(w.File("one.trp"), o));
    for (auto& row : table) row.ts_file = fault == "file" ? w.File("one.trp") : "stream.trp";
    if (fault == "file") table[1].ts_file = w.File("missing.trp");
    if (fault == "alias") table[2].alias = table[0].alias;  // rows 1 and 3 share an alias
    if (fault == "port") table[2].port = table[0].port;
    for (const auto& row : table) Table_SetRow(w.panel->Model(), row);
    w.Click("BUTTON_STREAM");
    QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.messages.size(), std::size_t(1), kStartTimeoutMs);
    QCOMPARE(QString::fromStdString(w.dialogs.messages[0]),
             "Start streaming not possible:\n" + message);
    QCOMPARE(w.panel->State(), GuiState::kIdle);
    QTest::qWait(300);  // the window keeps ticking in idle
    const auto marked = [&](int r) { return w.Cell(r, 5) == short_text; };
    for (int r = 1; r <= 3; ++r) {
      const bool odd = r % 2 != 0;
      if (!rows.contains(r)) {
        QCOMPARE(w.Cell(r, 5), QString());
        QCOMPARE(w.Background(r, 5), odd ? QColor(110, 110, 110) : QColor(80, 80, 80));
        continue;
      }
      QVERIFY(marked(r));
      if (column != 5) QCOMPARE(w.Background(r, 5), odd ? QColor(130, 0, 0) : QColor(100, 0, 0));
      QCOMPARE(w.Background(r, column), odd ? QColor(160, 160, 0) : QColor(130, 130, 0));
    }
    QTEST(w.Table()->currentRow() + 1, "active_row");
    QCOMPARE(w.Table()->currentColumn() + 1, column);

    // A change of a cell that is not marked leaves the marks.
    const auto edit = [&](int c, int r, const QString& text) {
      w.Table()->item(r - 1, c - 1)->setText(text);
      emit w.Table()->cellEdited(r - 1, c - 1);  // as the cell's editor does
    };
    edit(kColumnAlias, 2, "Elsewhere");
    if (column == kColumnAlias) edit(kColumnPort, rows[0], "7777");
    QVERIFY(marked(rows[0]));

    if (fault == "file") {
      w.dialogs.file_answers.push_back(w.File("one.trp"));
      w.ClickCell(edited_row, kColumnTsFile);  // no row selected: this row's file
    } else {
      edit(column, edited_row, "CH 009");
    }
    for (int r = 1; r <= 3; ++r) {
      QCOMPARE(w.Cell(r, 5), QString());
      for (int c = 2; c <= 5; ++c)
        QCOMPARE(w.Background(r, c), r % 2 ? QColor(110, 110, 110) : QColor(80, 80, 80));
    }
    QVERIFY(w.dialogs.unexpected.empty());
  }

  // A close while streams play with unsaved changes asks about the changes
  // first, then about the streams; nothing stops before both say close.
  void closeAsksChangesThenStreams_data() {
    QTest::addColumn<int>("answer");        // SaveChoice
    QTest::addColumn<bool>("saveDialog");   // Save's dialog gives a file (else cancelled)
    QTest::addColumn<int>("stopAnswer");    // -1 not asked, 0 No, 1 Yes
    QTest::addColumn<bool>("closes");
    const int save = int(SaveChoice::kSave), discard = int(SaveChoice::kDiscard);
    QTest::newRow("cancel") << int(SaveChoice::kCancel) << false << -1 << false;
    QTest::newRow("save dialog cancelled") << save << false << -1 << false;
    QTest::newRow("save, streams kept") << save << true << 0 << false;
    QTest::newRow("discard, streams kept") << discard << false << 0 << false;
    QTest::newRow("save, stop") << save << true << 1 << true;
    QTest::newRow("discard, stop") << discard << false << 1 << true;
  }
  void closeAsksChangesThenStreams() {
    QFETCH(int, answer);
    QFETCH(bool, saveDialog);
    QFETCH(int, stopAnswer);
    QFETCH(bool, closes);
    Window w;
    Receiver receiver;
    PrepareRow(w, receiver.Port());  // the dropped file is an unsaved change
    w.Click("BUTTON_STREAM");
    QTRY_COMPARE_WITH_TIMEOUT(w.panel->State(), GuiState::kStreaming, kStartTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.count > 0, kStartTimeoutMs);

    const QString set = w.Path("kept.brn");
    w.dialogs.save_answers = {SaveChoice(answer)};
    if (SaveChoice(answer) == SaveChoice::kSave) {
      w.dialogs.file_answers = {saveDialog ? std::optional(set.toStdString()) : std::nullopt};
    }
    if (stopAnswer >= 0) w.dialogs.yes_no_answers = {stopAnswer == 1};
    QCOMPARE(w.panel->close(), closes);

    std::vector<std::string> asked{"Do you want to save your changes first?"};
    if (stopAnswer >= 0) asked.push_back("1 stream is playing. Stop it and close?");
    QCOMPARE(w.dialogs.questions, asked);
    QCOMPARE(QFile::exists(set), saveDialog);
    QVERIFY(w.dialogs.unexpected.empty());
    if (closes) {
      QCOMPARE(w.panel->Engine().running.load(), 0);
      QVERIFY(w.panel->Engine().jobs.empty());
      QCOMPARE(w.panel->State(), GuiState::kIdle);
      return;
    }
    QVERIFY(w.panel->isVisible());
    QCOMPARE(w.panel->State(), GuiState::kStreaming);
    const int before = receiver.count;
    QTRY_VERIFY_WITH_TIMEOUT(receiver.count > before + 20, kStartTimeoutMs);
  }

  // Saved, a close while streaming asks only about the streams.
  void closeOfASavedTableAsksAboutTheStreams() {
    Window w;
    Receiver receiver;
    PrepareRow(w, receiver.Port());
    w.dialogs.file_answers = {w.File("saved.brn")};
    w.Click("BUTTON_SAVE");
    w.Click("BUTTON_STREAM");
    QTRY_COMPARE_WITH_TIMEOUT(w.panel->State(), GuiState::kStreaming, kStartTimeoutMs);
    w.dialogs.yes_no_answers = {true};
    QVERIFY(w.panel->close());
    QCOMPARE(w.dialogs.questions,
             std::vector<std::string>{"1 stream is playing. Stop it and close?"});
    QVERIFY(w.panel->Engine().jobs.empty());
    QVERIFY(w.dialogs.unexpected.empty());
    w.panel->TerminateMainPanel();
    QVERIFY(QFile::exists(QString::fromStdString(Ini_GetFilename())));
  }

  // A stream of a quarter MB is a stream: loaded, counted as 1 MB, played,
  // and still named after a save.
  void aSmallFileLoadsPlaysAndSurvivesASave() {
    Window w;
    Receiver receiver;
    const QString ts = w.Path("small.ts");
    tsgen::Options o;
    o.byte_rate = 250'040;
    o.duration_s = 1.0;
    QVERIFY(tsgen::WriteFile(ts.toStdString(), o));
    QCOMPARE(QFileInfo(ts).size(), 250'040);
    const QString set = w.Path("small.brn");
    std::string error;
    t_main_gui_table_row row;
    row.alias = "Small";
    row.ts_file = ts.toStdString();
    row.port = receiver.Port().toStdString();
    QVERIFY(StreamSet_WriteFile(set.toStdString(), "127.0.0.1", std::vector{row}, error));
    w.dialogs.file_answers.push_back(set.toStdString());
    w.Click("BUTTON_LOAD");
    QVERIFY(w.dialogs.messages.empty());
    QCOMPARE(w.Cell(1, 3), ts);
    QCOMPARE(w.Rows()[0].size_mb, 1);
    w.panel->onTimerMem();
    QCOMPARE(w.Control<MemSlide>("NUMERICSLIDE_MEM")->value(), 1);

    w.Click("BUTTON_STREAM");
    QTRY_COMPARE_WITH_TIMEOUT(w.panel->State(), GuiState::kStreaming, kStartTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(receiver.count > 20, kStartTimeoutMs);
    QCOMPARE(receiver.wrong_size, 0);
    w.Click("BUTTON_STREAM");

    const QString saved = w.Path("saved.brn");
    w.dialogs.file_answers.push_back(saved.toStdString());
    w.Click("BUTTON_SAVE");
    const std::optional<t_stream_set> read = StreamSet_Parse(ReadAll(saved).toStdString());
    QVERIFY(read);
    QCOMPARE(read->rows.size(), std::size_t(1));
    QCOMPARE(read->rows[0].ts_file, ts.toStdString());
    QVERIFY(w.dialogs.messages.empty());
  }
};

TAVREL_APP_TEST(StreamTest);
#include "stream_test.moc"
