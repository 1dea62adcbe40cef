// The window at start-up and the user's editing of the table: add, delete,
// select, single-click edits, files dropped or chosen, keys, the address box.

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QUrl>

#include "app_fixture.h"
#include "engine/pacing.h"
#include "table/stream_set.h"

using app_test::Window;

namespace {

// Compared whole, so spacing counts: a fresh window shows this bare title, a changed table without
// a file shows kUntitled with its star, and a loaded set shows its file name in the brackets
// without the star.
constexpr char kTitle[] = "Orvane Tavrel 1.05";
constexpr char kDropRefused[] =
    "Only transport-stream files (.trp, .ts, .m2ts, .mts, .tp) can be dropped.";
constexpr char kUntitled[] = "Orvane Tavrel 1.05  [untitled.brn*]";

// Lists the entries from the top down. The text being typed is not among them, which lets a test
// tell a refused address from a kept one.
QStringList ComboItems(const Window& w) {
  QStringList items;
  const auto* combo = w.Control<QComboBox>("COMBO");
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// Reads the model's rows rather than the table's cells, so a row without a file gives an empty
// string and keeps its place.
std::vector<std::string> Files(const Window& w) {
  std::vector<std::string> files;
  for (const auto& row : w.Rows()) files.push_back(row.ts_file);
  return files;
}

// Files dropped on the window as a file manager drops them.
void Drop(Window& w, const QStringList& files) {
  // Both events hold only a pointer to this object, so it has to outlive them. sendEvent delivers
  // at once, which makes a local enough.
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& f : files) urls << QUrl::fromLocalFile(f);
  mime.setUrls(urls);
  QDragEnterEvent enter(QPoint(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.panel.get(), &enter);
  // Acceptance is expected even for files the window refuses, and while it streams: a refusal
  // shows in the messages, not in the event. A failed check here leaves only this helper, and the
  // calling test runs on.
  QVERIFY(enter.isAccepted());
  QDropEvent drop(QPointF(400, 300), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w.panel.get(), &drop);
  QVERIFY(drop.isAccepted());
}

// Three rows, the first and the third selected.
void ThreeRowsTwoSelected(Window& w) {
  // The window starts with one row, so two adds make three. ClickCell counts rows and columns from
  // 1, and column 1 holds the selection mark, which each click toggles.
  w.Click("BUTTON_ADD");
  w.Click("BUTTON_ADD");
  w.ClickCell(1, 1);
  w.ClickCell(3, 1);
}

}  // namespace

// Drives a real window through clicks, keys and drops, then compares the table, the model and the
// recorded dialogs. Every test builds its own Window, so nothing carries over between them.
// Answers for a dialog must be queued before the action that opens it, since the action reads them
// while it runs. Tests that care about the change mark set table_unsaved to 0 just before the step
// they measure, because their preparation has already raised it.
class PanelTest : public QObject {
  Q_OBJECT
 private slots:
  void startsWithTheDefaultRow() {
    Window w;
    QCOMPARE(w.Title(), std::string(kTitle));
    QCOMPARE(w.Table()->rowCount(), 1);
    QCOMPARE(w.Cell(1, 2), QString("CH 001"));
    QCOMPARE(w.Cell(1, 3), QString());
    QCOMPARE(w.Cell(1, 4), QString("10000"));
    QCOMPARE(w.Background(1, 2), QColor(110, 110, 110));
    // No settings file yet: the three default addresses, the last one on top.
    QCOMPARE(ComboItems(w), QStringList({"127.0.0.1", "198.51.100.1", "192.0.2.1"}));
    QCOMPARE(w.Control<QComboBox>("COMBO")->currentText(), QString("127.0.0.1"));
    // The images come from the form's pictures.
    const t_panel_images& images = w.panel->Images();
    // QIcon gives a null pixmap when it has no picture, so this catches an image that failed to
    // load.
    for (const QIcon* icon : {&images.stream, &images.stop, &images.selected,
                              &images.not_selected, &images.seamless}) {
      QVERIFY(!icon->pixmap(16, 16).isNull());
    }
    // The headings live in a table of their own. Its items count from 0, so item(0, 3) heads the
    // port column that Cell calls 4.
    auto* head = w.Control<QTableWidget>("TABLE_HEAD");
    QCOMPARE(head->item(0, 1)->text(), QString("Alias"));
    QCOMPARE(head->item(0, 3)->text(), QString("Destination\nPort"));
    QCOMPARE(head->item(0, 1)->background().color(), QColor(0, 0, 255));
    QCOMPARE(head->item(0, 4)->foreground().color(), QColor(255, 255, 255));  // as enabled as the rest
    QVERIFY(head->item(0, 1)->font().bold());
  }

  void startsWithAStreamSet() {
    // This window only lends its folder for the two files; the one under test is started below
    // with the set's path.
    Window w;
    const QString set = w.Path("news.brn");
    const QString ts = w.Path("a.trp");
    // Exactly 1024 * 1024 bytes, which the loaded row must report as size_mb 1.
    app_test::MakeFileOfSize(ts, 1'048'576);
    std::string error;
    t_main_gui_table_row a, b;
    a.alias = "News";
    a.ts_file = ts.toStdString();
    a.port = "5000";
    b.alias = "Sport";
    b.port = "5001";
    const std::vector rows{a, b};
    QVERIFY(StreamSet_WriteFile(set.toStdString(), "192.0.2.77", rows, error));

    Window started(set.toStdString());
    QCOMPARE(started.Title(), std::string("Orvane Tavrel 1.05  [news.brn]"));
    QCOMPARE(started.Table()->rowCount(), 2);
    QCOMPARE(started.Cell(1, 2), QString("News"));
    QCOMPARE(started.Cell(1, 3), ts);
    QCOMPARE(started.Cell(2, 4), QString("5001"));
    QCOMPARE(started.Rows()[0].size_mb, 1);
    // This address is not one of the three defaults, so finding it on top shows that it came from
    // the file.
    QCOMPARE(ComboItems(started).front(), QString("192.0.2.77"));
    QVERIFY(started.dialogs.messages.empty());
  }

  void addDeleteAndSelectionMarks() {
    Window w;
    // The new row counts on from the last one: CH 001 with port 10000 gives CH 002 with port
    // 10001.
    w.Click("BUTTON_ADD");
    QCOMPARE(w.Cell(2, 2), QString("CH 002"));
    QCOMPARE(w.Cell(2, 4), QString("10001"));
    QCOMPARE(w.Background(2, 2), QColor(80, 80, 80));
    QCOMPARE(w.Title(), std::string(kUntitled));
    w.Click("BUTTON_ADD");

    // Selection marks change no content.
    w.panel->Model().state.table_unsaved = 0;
    w.ClickCell(2, 1);
    // The mark is item data, not text. item() counts from 0, so cell (2, 1) is item(1, 0).
    QVERIFY(w.Table()->item(1, 0)->data(kMarkRole).toBool());
    w.Click("BUTTON_SELECT");
    QVERIFY(std::all_of(w.Rows().begin(), w.Rows().end(), [](auto& r) { return r.selected; }));
    w.Click("BUTTON_DESELECT");
    QVERIFY(std::none_of(w.Rows().begin(), w.Rows().end(), [](auto& r) { return r.selected; }));
    QCOMPARE(w.panel->Model().state.table_unsaved, 0);

    // Deselecting has cleared the earlier mark, so this click selects row 2 again and the delete
    // takes CH 002 alone.
    w.ClickCell(2, 1);
    w.Click("BUTTON_DELETE");
    QCOMPARE(w.Table()->rowCount(), 2);
    QCOMPARE(w.Cell(2, 2), QString("CH 003"));
    // CH 003 has moved up and wears the grey CH 002 had there: the shade goes with the position,
    // not with the row.
    QCOMPARE(w.Background(2, 2), QColor(80, 80, 80));
    QCOMPARE(w.Title(), std::string(kUntitled));
    // Deleting nothing still counts as a change.
    w.panel->Model().state.table_unsaved = 0;
    w.Click("BUTTON_DELETE");
    QCOMPARE(w.panel->Model().state.table_unsaved, 1);
  }

  void oneClickEditsAliasAndPort() {
    Window w;
    w.ClickCell(1, 2);
    // The click only starts a timer and the editor opens when it fires, so the test has to keep
    // the event loop running until then.
    QTRY_VERIFY(w.Table()->IsEditing());
    auto* editor = w.Table()->viewport()->findChild<QLineEdit*>();
    QVERIFY(editor);
    QCOMPARE(editor->maxLength(), 499);
    // The alias ends up as just these letters, without CH 001 before them: typing in a freshly
    // opened editor must replace the old text.
    QTest::keyClicks(editor, "Arte HD");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(w.Rows()[0].alias, std::string("Arte HD"));
    QCOMPARE(w.Title(), std::string(kUntitled));

    // An alias the file could not hold is refused and the old one shown again.
    w.ClickCell(1, 2);
    QTRY_VERIFY(w.Table()->IsEditing());
    // The view makes a new editor for each edit, so the earlier pointer must not be used again.
    editor = w.Table()->viewport()->findChild<QLineEdit*>();
    // The comma separates the fields of a table line in the file, as in "CH 001,,10000"; inside an
    // alias it would shift the file and the port.
    QTest::keyClicks(editor, "Arte, HD");
    QTest::keyClick(editor, Qt::Key_Return);
    QTRY_COMPARE(w.dialogs.messages.size(), std::size_t(1));
    QCOMPARE(w.Rows()[0].alias, std::string("Arte HD"));
    QCOMPARE(w.Cell(1, 2), QString("Arte HD"));

    w.ClickCell(1, 4);
    QTRY_VERIFY(w.Table()->IsEditing());
    editor = w.Table()->viewport()->findChild<QLineEdit*>();
    // No Return follows on purpose: the editor must still be open when the button is pressed.
    QTest::keyClicks(editor, "6000");
    // An open editor is committed before a command reads the rows.
    w.Click("BUTTON_ADD");
    QCOMPARE(w.Rows()[0].port, std::string("6000"));
    // 6001 and not 10001: the new row takes its port from the one just committed, so the commit
    // has to come before the add.
    QCOMPARE(w.Rows()[1].port, std::string("6001"));
  }

  void clicksThatDoNothing() {
    Window w;
    w.ClickCell(1, 5);
    // Looks at the timer rather than the editor, which would not be open yet even if the click had
    // started an edit.
    QVERIFY(!w.panel->findChild<QTimer*>("TIMER_EDIT")->isActive());
    w.panel->Gui_SetState(GuiState::kStarting);
    // One click each on the mark, the alias and the file; outside the idle state none may select,
    // edit or open a dialog.
    w.ClickCell(1, 1);
    w.ClickCell(1, 2);
    w.ClickCell(1, 3);
    QCOMPARE(w.Rows()[0].selected, 0);
    QVERIFY(!w.panel->findChild<QTimer*>("TIMER_EDIT")->isActive());
    QVERIFY(w.dialogs.selections.empty());
  }

  void dropsDealFilesToSelectedRows_data() {
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("message");
    // Fewer files than rows start over from the first: rows 1, 2 and 3 get a, b and a again. The
    // capital .TS counts as a stream and keeps its spelling.
    QTest::newRow("two files, three rows")
        << QStringList{"/ts/a.trp", "/ts/b.TS"} << QStringList{"/ts/a.trp", "/ts/b.TS", "/ts/a.trp"}
        << QString();
    // With more files than rows the surplus is left out, without a message and without new rows.
    QTest::newRow("four files, three rows")
        << QStringList{"/ts/a.m2ts", "/ts/b.mts", "/ts/c.tp", "/ts/d.trp"}
        << QStringList{"/ts/a.m2ts", "/ts/b.mts", "/ts/c.tp"} << QString();
    // The extension has to end the name. Row 1 keeps the file dealt before the bad name; rows 2
    // and 3 stay empty, as the one good file is not repeated.
    QTest::newRow("a name after .trp stops")
        << QStringList{"/ts/a.trp", "/ts/b.trp.bak"} << QStringList{"/ts/a.trp", "", ""}
        << QString(kDropRefused);
  }
  void dropsDealFilesToSelectedRows() {
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, files);
    QFETCH(QString, message);
    Window w;
    w.Click("BUTTON_ADD");
    w.Click("BUTTON_ADD");
    // Files are dealt only to selected rows; without this the same drop would add rows instead.
    w.Click("BUTTON_SELECT");
    w.panel->Model().state.table_unsaved = 0;
    Drop(w, dropped);
    std::vector<std::string> expected;
    // Rows hold paths with the platform's own separators, so the expected ones are converted the
    // same way.
    for (const QString& f : files) expected.push_back(QDir::toNativeSeparators(f).toStdString());
    QCOMPARE(Files(w), expected);
    QCOMPARE(w.dialogs.messages.size(), std::size_t(message.isEmpty() ? 0 : 1));
    if (!message.isEmpty()) QCOMPARE(QString::fromStdString(w.dialogs.messages[0]), message);
    // Holds for the refused drop too, because its first file had already reached row 1.
    QCOMPARE(w.panel->Model().state.table_unsaved, 1);
  }

  // With no row selected every dropped file adds a row, numbered on from the
  // last; the first name that is no stream stops there.
  void dropsWithoutSelectionAddRows_data() {
    QTest::addColumn<QStringList>("dropped");
    QTest::addColumn<QStringList>("rows");  // alias|file|port after the default row
    QTest::addColumn<bool>("refused");
    QTest::newRow("two streams") << QStringList{"/ts/a.ts", "/ts/b.TRP"}
                                 << QStringList{"CH 002|/ts/a.ts|10001", "CH 003|/ts/b.TRP|10002"}
                                 << false;
    // The bad name ends the drop rather than being skipped, so c.ts behind it adds no row although
    // it is a stream.
    QTest::newRow("a text file stops") << QStringList{"/ts/a.m2ts", "/ts/notes.txt", "/ts/c.ts"}
                                       << QStringList{"CH 002|/ts/a.m2ts|10001"} << true;
    QTest::newRow("nothing but a picture") << QStringList{"/ts/a.png"} << QStringList{} << true;
  }
  void dropsWithoutSelectionAddRows() {
    QFETCH(QStringList, dropped);
    QFETCH(QStringList, rows);
    QFETCH(bool, refused);
    Window w;
    Drop(w, dropped);
    QCOMPARE(w.Table()->rowCount(), 1 + rows.size());
    // Row 1 is the default row, which the drop leaves alone, so the first added one is row 2.
    for (int i = 0; i < rows.size(); ++i) {
      const QStringList cells = rows[i].split('|');
      QCOMPARE(w.Cell(i + 2, 2), cells[0]);
      QCOMPARE(w.Cell(i + 2, 3), QDir::toNativeSeparators(cells[1]));
      QCOMPARE(w.Cell(i + 2, 4), cells[2]);
    }
    QCOMPARE(w.dialogs.messages,
             refused ? std::vector<std::string>{kDropRefused} : std::vector<std::string>{});
    // A drop refused at its first name has changed nothing, so the title stays without a star.
    QCOMPARE(w.Title(), rows.isEmpty() ? std::string(kTitle) : std::string(kUntitled));

    // While streaming a drop does nothing and says nothing.
    w.panel->Gui_SetState(GuiState::kStreaming);
    // The message count is compared with the one from before: a refusal already recorded stays,
    // and this drop may not add another.
    Drop(w, {"/ts/z.ts"});
    QCOMPARE(w.Table()->rowCount(), 1 + rows.size());
    QCOMPARE(w.dialogs.messages.size(), std::size_t(refused ? 1 : 0));
  }

  // A dropped stream set loads as Load does, after the same question; with
  // other files beside it nothing is loaded.
  void dropsAStreamSet_data() {
    QTest::addColumn<int>("answer");  // SaveChoice; -1: the table is saved, nothing asked
    QTest::addColumn<bool>("alone");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("saved table") << -1 << true << true;
    QTest::newRow("discard") << int(SaveChoice::kDiscard) << true << true;
    QTest::newRow("save dialog cancelled") << int(SaveChoice::kSave) << true << false;
    QTest::newRow("cancel") << int(SaveChoice::kCancel) << true << false;
    QTest::newRow("with a stream beside it") << -1 << false << false;
  }
  void dropsAStreamSet() {
    QFETCH(int, answer);
    QFETCH(bool, alone);
    QFETCH(bool, loaded);
    Window w;
    // Capital letters in the extension must not keep the set from being recognised.
    const QString set = w.Path("Dropped.BRN");
    QFile file(set);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Version]\r\n1.05\r\n[DESTINATION IP]\r\n\r\n[TABLE]\r\nA,,1\r\nB,,2\r\n");
    // Closing writes out what is still buffered; the window opens the same file during the drop.
    file.close();
    // An added row makes the table unsaved, which is what brings up the question. With -1 the
    // table stays as started and none is asked.
    if (answer >= 0) {
      w.Click("BUTTON_ADD");
      w.dialogs.save_answers = {SaveChoice(answer)};
      // Saving a table that has no file yet asks for a name. Cancelling there cancels the load as
      // well, so unsaved rows are not lost.
      if (SaveChoice(answer) == SaveChoice::kSave) w.dialogs.file_answers = {std::nullopt};
    }
    const int before = w.Table()->rowCount();
    Drop(w, alone ? QStringList{set} : QStringList{set, "/ts/a.ts"});
    // After an add there are two rows before and after the load, so the count cannot show the
    // discard case; the alias B below does.
    QCOMPARE(w.Table()->rowCount(), loaded ? 2 : before);
    if (loaded) {
      QCOMPARE(w.Cell(2, 2), QString("B"));
      QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [Dropped.BRN]"));
    }
    // A set dropped beside another file gives one message and no question.
    QCOMPARE(w.dialogs.messages.size(), std::size_t(alone ? 0 : 1));
    QCOMPARE(w.dialogs.questions.size(), std::size_t(answer >= 0 ? 1 : 0));
    QVERIFY(w.dialogs.unexpected.empty());
  }

  // A name the dialog's first filter shows is one a drop takes, and the
  // other way round; "All files" shows everything.
  void fileNamesThroughTheFiltersAndTheDrop_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("stream");
    // Each name is tried both in the dialog's filter and as a drop, so a list of extensions
    // changed in only one of the two places fails here.
    for (const char* name : {"a.trp", "b.ts", "c.m2ts", "d.mts", "e.tp", "F.TS", "G.M2TS", "h.Trp"})
      QTest::newRow(name) << QString(name) << true;
    // Near misses: an ending too long (.tsv) or too short (.m2t), a bare "ts", and "e_ts" without
    // a dot.
    for (const char* name : {"a.trp.bak", "b.mp4", "c.tsv", "d.txt", "ts", "e_ts", "f.m2t"})
      QTest::newRow(name) << QString(name) << false;
  }
  void fileNamesThroughTheFiltersAndTheDrop() {
    QFETCH(QString, name);
    QFETCH(bool, stream);
    Window w;
    const QString file = w.Path(name);
    app_test::MakeFileOfSize(file, 188);
    // With a row selected the file cell opens the dialog for several files, which reads
    // files_answers. The empty answer cancels it; only the recorded filter is needed.
    w.ClickCell(1, 1);
    w.dialogs.files_answers.push_back({});
    w.ClickCell(1, 3);
    QCOMPARE(w.dialogs.selections.size(), std::size_t(1));
    // The filters as the file dialog takes them apart.
    QFileDialog dialog;
    dialog.setNameFilter(QString::fromStdString(w.dialogs.selections[0].filter));
    const QStringList filters = dialog.nameFilters();
    QCOMPARE(filters,
             QStringList({"Transport streams (*.trp *.ts *.m2ts *.mts *.tp)", "All files (*)"}));
    // Cuts out the text between the brackets, such as "*.trp *.ts", and lets QDir match the
    // pieces. QDir ignores case unless told otherwise, so F.TS matches *.ts.
    const auto shown = [&](const QString& filter) {
      const QString patterns = filter.section('(', 1).section(')', 0, 0);
      return QDir(w.Path("")).entryList(patterns.split(' '), QDir::Files).contains(name);
    };
    QCOMPARE(shown(filters[0]), stream);
    QVERIFY(shown(filters[1]));

    w.ClickCell(1, 1);  // nothing selected: a drop adds a row, or is refused
    Drop(w, {file});
    QCOMPARE(w.Table()->rowCount(), stream ? 2 : 1);
    QCOMPARE(w.dialogs.messages.size(), std::size_t(stream ? 0 : 1));
    // 188 bytes are far below a megabyte and still count as 1, so a small file is not shown with
    // size 0.
    if (stream) QCOMPARE(w.Rows()[1].size_mb, 1);
  }

  void fileCellOpensTheFileDialogs() {
    Window w;
    ThreeRowsTwoSelected(w);
    // Three files for two selected rows: x goes to row 1, y to row 3 and z is left over. The
    // clicked row 2 is not selected and stays empty.
    w.dialogs.files_answers.push_back({"/ts/x.trp", "/ts/y.trp", "/ts/z.trp"});
    w.ClickCell(2, 3);
    QCOMPARE(Files(w), (std::vector<std::string>{"/ts/x.trp", "", "/ts/y.trp"}));
    QCOMPARE(w.dialogs.selections.back().title,
             std::string("Please select a transport stream file for rows 1, 3"));
    QCOMPARE(w.dialogs.selections.back().filter,
             std::string("Transport streams (*.trp *.ts *.m2ts *.mts *.tp);;All files (*)"));
    // Nothing chosen yet, and the program's own folder is no place to look.
    QCOMPARE(w.dialogs.selections.back().default_dir, QDir::homePath().toStdString());
    const QString found = w.Path("found.ts");
    app_test::MakeFileOfSize(found, 188);
    w.dialogs.files_answers.push_back({found.toStdString()});
    w.ClickCell(2, 3);
    // The folder of found.ts can only show in the next dialog, so one more is opened and cancelled
    // just to read its default_dir.
    w.dialogs.files_answers.push_back({});
    w.ClickCell(2, 3);
    QCOMPARE(w.dialogs.selections.back().default_dir, w.Path("").toStdString());

    // Without a selection the clicked row asks for one file; a cancel changes nothing.
    w.Click("BUTTON_DESELECT");
    w.panel->Model().state.table_unsaved = 0;
    // The dialog for a single file has its own queue, file_answers, where nullopt stands for a
    // cancel.
    w.dialogs.file_answers.push_back(std::nullopt);
    w.ClickCell(2, 3);
    QCOMPARE(w.Rows()[1].ts_file, std::string());
    QCOMPARE(w.panel->Model().state.table_unsaved, 0);
    w.dialogs.file_answers.push_back("/ts/w.trp");
    w.ClickCell(2, 3);
    QCOMPARE(w.Rows()[1].ts_file, std::string("/ts/w.trp"));
    QCOMPARE(w.Cell(2, 3), QString("/ts/w.trp"));
    QCOMPARE(w.panel->Model().state.table_unsaved, 1);
    QCOMPARE(w.dialogs.selections.back().title, std::string("Transport stream file selection"));
    QVERIFY(w.dialogs.unexpected.empty());
  }

  void keysPressTheButtons() {
    Window w;
    // Qt runs a window's shortcuts only while it is active, so keys sent earlier could be lost.
    QVERIFY(QTest::qWaitForWindowActive(w.panel.get()));
    QTest::keyClick(w.panel.get(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(w.Table()->rowCount(), 2);
    w.ClickCell(1, 1);
    QTest::keyClick(w.Table(), Qt::Key_Delete);
    QCOMPARE(w.Table()->rowCount(), 1);
    QCOMPARE(w.Cell(1, 2), QString("CH 002"));
    w.dialogs.file_answers.push_back(std::nullopt);
    QTest::keyClick(w.panel.get(), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(w.dialogs.selections.back().title, std::string("Please specify the configuration file"));
    // The cancelled save has left the table unsaved, so opening asks first. Discard leads on to
    // the file dialog, which is then cancelled and leaves the rows alone.
    w.dialogs.save_answers.push_back(SaveChoice::kDiscard);
    w.dialogs.file_answers.push_back(std::nullopt);
    QTest::keyClick(w.panel.get(), Qt::Key_O, Qt::ControlModifier);
    QCOMPARE(w.dialogs.selections.back().title, std::string("Configuration file selection"));
    // Dimmed buttons take no keys.
    w.panel->Gui_SetState(GuiState::kStarting);
    QTest::keyClick(w.panel.get(), Qt::Key_N, Qt::ControlModifier);
    QCOMPARE(w.Table()->rowCount(), 1);
    QVERIFY(w.dialogs.unexpected.empty());
  }

  void typedAddressGoesOnTop() {
    Window w;
    QLineEdit* line = w.Control<QComboBox>("COMBO")->lineEdit();
    // Selecting the old text first makes the typed address replace it.
    line->selectAll();
    QTest::keyClicks(line, "192.0.2.9");
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(ComboItems(w), QStringList({"192.0.2.9", "127.0.0.1", "198.51.100.1", "192.0.2.1"}));
    // Entry 0 of the history is the top of the list, the address used last.
    QCOMPARE(w.panel->Model().state.ip_history[0], std::string("192.0.2.9"));
    // An emptied box adds nothing.
    line->clear();
    // clear() does not emit this signal itself, so the end of the edit is played by hand.
    emit line->editingFinished();
    QCOMPARE(ComboItems(w).size(), 4);
  }

  // A destination the start refuses stays where it was typed: not in the
  // list, not in the settings file. Its mark keeps the panel's colours and
  // goes with the first change of the text.
  void aRefusedDestinationIsMarkedNeverKept() {
    Window w;
    auto* combo = w.Control<QComboBox>("COMBO");
    // Taken before the refusal, to compare with once the mark has gone.
    const QColor base = combo->palette().color(QPalette::Base);
    QLineEdit* line = combo->lineEdit();
    line->selectAll();
    // The last number is one above 255, the highest an IPv4 address can hold.
    QTest::keyClicks(line, "127.0.0.256");
    QTest::keyClick(line, Qt::Key_Return);
    QCOMPARE(ComboItems(w), QStringList({"127.0.0.1", "198.51.100.1", "192.0.2.1"}));
    QCOMPARE(combo->currentText(), QString("127.0.0.256"));

    // Pressed in code: the test's guard stops a pressed Stream to anything
    // but loopback, and this one never gets past the address check.
    w.panel->onStream();
    // The refusal may come after onStream has returned, so both the message and the return to idle
    // are waited for.
    QTRY_COMPARE(w.dialogs.messages,
                 std::vector<std::string>{
                     "Start streaming not possible:\nValid destination IP address required."});
    QTRY_COMPARE(w.panel->State(), GuiState::kIdle);
    QCOMPARE(combo->palette().color(QPalette::Base), QColor(130, 0, 0));
    QCOMPARE(combo->palette().color(QPalette::Text), QColor(Qt::white));
    // Leaves 127.0.0.25. The colour must go back at once, on the combo box and on its line edit,
    // without waiting for Return or another start.
    QTest::keyClick(line, Qt::Key_Backspace);
    QCOMPARE(combo->palette().color(QPalette::Base), base);
    QCOMPARE(line->palette().color(QPalette::Base), base);
    QCOMPARE(base, QColor(45, 45, 45));

    // Ends the panel before the settings file is read, so that the file on disk is the one it
    // leaves behind.
    w.panel->TerminateMainPanel();
    QFile ini(w.SettingsFile());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray settings = ini.readAll();
    QVERIFY2(!settings.contains("256"), settings.constData());
    // The file lists the addresses the other way round from the box: its last line is the top
    // entry.
    QVERIFY(settings.contains("\n192.0.2.1\n198.51.100.1\n127.0.0.1\n"));
  }

  // The idle window as the user sees it, for a look at it.
  void screenshotIdle() {
    const QString dir = app_test::ScreenshotDir();
    if (dir.isEmpty()) QSKIP("no screenshot folder given");
    Window w;
    const char* names[] = {"News HD", "Sport", "Kids", "Music 24", "Weather"};
    for (int i = 0; i < 5; ++i) {
      if (i > 0) w.Click("BUTTON_ADD");
      // Fetched anew after the add, which may move the rows in memory and leave an older reference
      // dangling.
      auto& row = w.panel->Model().state.rows[static_cast<std::size_t>(i)];
      row.alias = names[i];
      row.ts_file = "/srv/streams/" + std::string(i % 2 ? "dvb_t2_" : "hd_mux_") +
                    std::to_string(i + 1) + "_188.trp";
      // Gives row 4 a pacing other than auto, so the picture includes its tag.
      if (i == 3) row.extras.Set(kPacingExtra, "constant");
      // The fields were written straight into the model; this brings the row's new values to the
      // table before the picture is taken.
      Table_SetRow(w.panel->Model(), row);
    }
    w.ClickCell(2, 1);
    w.ClickCell(4, 1);
    w.panel->View().SetStatusText(1, "Ready");
    // save() does not create folders, so the path is made first; mkpath also succeeds when it
    // already exists.
    QVERIFY(QDir().mkpath(dir));
    QVERIFY(w.panel->grab().save(dir + "/idle.png"));
  }
};

// The class is declared in a .cpp file, so its moc code has to be included after it, where the
// class is complete.
TAVREL_APP_TEST(PanelTest);
#include "panel_test.moc"
