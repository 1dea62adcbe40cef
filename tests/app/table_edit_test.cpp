// The table's edits through the menu bar: undo and redo with the saved mark,
// the recent sets, the column widths kept in the settings, the filter, the
// title of the dialog that fills selected rows and the tooltips of cut cells.

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QStyledItemDelegate>
#include <QToolTip>

#include <fstream>
#include <iterator>

#include "app/table_columns.h"
#include "app/table_edit.h"
#include "app_fixture.h"
#include "table/recent_sets.h"

using app_test::Window;

namespace {

QAction* Entry(const Window& w, const char* name) {
  QAction* action = w.panel->MenuBar().findChild<QAction*>(QLatin1String(name));
  if (!action) qFatal("no menu entry %s", name);
  return action;
}

std::vector<std::string> Aliases(const Window& w) {
  std::vector<std::string> aliases;
  for (const auto& row : w.Rows()) aliases.push_back(row.alias);
  return aliases;
}

// Drags the heading's edge right of column `column` (0-based) by `dx` pixels.
void DragEdge(const Window& w, int column, int dx) {
  auto* head = w.Control<QTableWidget>("TABLE_HEAD");
  const QHeaderView* header = head->horizontalHeader();
  const int edge = header->sectionViewportPosition(column) + header->sectionSize(column);
  QWidget* viewport = head->viewport();
  const int y = viewport->height() / 2;
  QTest::mousePress(viewport, Qt::LeftButton, {}, QPoint(edge, y));
  QTest::mouseMove(viewport, QPoint(edge + dx / 2, y));
  QTest::mouseMove(viewport, QPoint(edge + dx, y));
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, QPoint(edge + dx, y));
}

QByteArray SettingsAfterClose(Window& w) {
  w.panel->TerminateMainPanel();
  QFile ini(w.SettingsFile());
  if (!ini.open(QIODevice::ReadOnly)) qFatal("no settings file");
  return ini.readAll();
}

}  // namespace

class TableEditTest : public QObject {
  Q_OBJECT
 private slots:
  // Add, edit, pacing-free file and delete are undone and redone whole, and
  // the saved mark follows: back at the saved rows the title has no "*".
  void undoAndRedoKeepTheSavedMark() {
    Window w;
    const std::string clean = w.Title();
    QAction* undo = Entry(w, "MENU_UNDO");
    QAction* redo = Entry(w, "MENU_REDO");
    QVERIFY(!undo->isEnabled());

    Entry(w, "MENU_ADD")->trigger();
    QCOMPARE(Aliases(w), (std::vector<std::string>{"CH 001", "CH 002"}));
    QVERIFY(undo->isEnabled());
    undo->trigger();
    QCOMPARE(Aliases(w), (std::vector<std::string>{"CH 001"}));
    QCOMPARE(w.Title(), clean);
    redo->trigger();
    QCOMPARE(Aliases(w), (std::vector<std::string>{"CH 001", "CH 002"}));
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [untitled.brn*]"));

    // Saved here: an edit after it and its undo come back to the saved mark.
    const std::string set = w.File("kept.brn");
    w.dialogs.file_answers.push_back(set);
    w.Click("BUTTON_SAVE");
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [kept.brn]"));
    w.Table()->item(1, 1)->setText("News");
    w.panel->onTableValueChanged(2, 2);
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [kept.brn*]"));
    w.ClickCell(1, 1);
    w.Click("BUTTON_DELETE");
    QCOMPARE(Aliases(w), (std::vector<std::string>{"News"}));
    undo->trigger();
    QCOMPARE(Aliases(w), (std::vector<std::string>{"CH 001", "News"}));
    QCOMPARE(w.Cell(1, 2), QString("CH 001"));
    undo->trigger();
    QCOMPARE(Aliases(w), (std::vector<std::string>{"CH 001", "CH 002"}));
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [kept.brn]"));
    // Before the save: unsaved again, and redo to it is saved again.
    undo->trigger();
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [kept.brn*]"));
    redo->trigger();
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [kept.brn]"));

    // A saved set ends with a line end.
    QFile saved(QString::fromStdString(set));
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QVERIFY(saved.readAll().endsWith("\r\n"));

    // Table edits rest while streams start or play, the entries with the buttons.
    w.panel->Gui_SetState(GuiState::kStarting);
    for (const char* name : {"MENU_UNDO", "MENU_REDO", "MENU_ADD", "MENU_DELETE", "MENU_NEW",
                             "MENU_LOAD", "MENU_SAVE_AS"}) {
      QVERIFY2(!Entry(w, name)->isEnabled(), name);
    }
    QVERIFY(Entry(w, "MENU_STREAM")->isEnabled());
    QCOMPARE(Entry(w, "MENU_STREAM")->text(), QString("Stop"));
    w.panel->Gui_SetState(GuiState::kIdle);
    QVERIFY(Entry(w, "MENU_UNDO")->isEnabled());
    QVERIFY(w.dialogs.unexpected.empty());
  }

  // New, like Load, asks about the changes first; Cancel keeps the table.
  void newAsksAboutChanges() {
    Window w;
    w.Click("BUTTON_ADD");
    w.dialogs.save_answers.push_back(SaveChoice::kCancel);
    Entry(w, "MENU_NEW")->trigger();
    QCOMPARE(w.Rows().size(), std::size_t(2));
    w.dialogs.save_answers.push_back(SaveChoice::kDiscard);
    Entry(w, "MENU_NEW")->trigger();
    QCOMPARE(Aliases(w), (std::vector<std::string>{"CH 001"}));
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05"));
    QVERIFY(!Entry(w, "MENU_UNDO")->isEnabled());
    QVERIFY(w.dialogs.unexpected.empty());
  }

  void recentSetsList() {
    t_extras extras;
    for (int i = 1; i <= 9; ++i) RecentSets_Add(extras, "/sets/" + std::to_string(i) + ".brn");
    RecentSets_Add(extras, "/sets/5.brn");  // again: to the top, once
    RecentSets_Add(extras, "");
    const std::vector<std::string> expected{"/sets/5.brn", "/sets/9.brn", "/sets/8.brn",
                                            "/sets/7.brn", "/sets/6.brn", "/sets/4.brn",
                                            "/sets/3.brn", "/sets/2.brn"};
    QCOMPARE(RecentSets_Get(extras), expected);
    RecentSets_Remove(extras, "/sets/9.brn");
    QCOMPARE(RecentSets_Get(extras).size(), std::size_t(7));
    QCOMPARE(extras.All(kRecentSetKey), RecentSets_Get(extras));
  }

  // Saved and loaded sets go into the list and the settings, newest first; a
  // set that is gone leaves the list with a message; one there is loaded
  // after the question about changes.
  void recentSetsInTheMenuAndTheSettings() {
    Window w;
    const std::string a = w.File("a.brn");
    const std::string b = w.File("b.brn");
    for (const std::string& path : {a, b}) {
      w.dialogs.file_answers.push_back(path);
      Entry(w, "MENU_SAVE_AS")->trigger();
    }
    QCOMPARE(w.dialogs.selections.back().title, std::string("Save the stream set as"));
    QCOMPARE(Entry(w, "MENU_RECENT_1")->data().toString().toStdString(), b);
    QCOMPARE(Entry(w, "MENU_RECENT_2")->data().toString().toStdString(), a);

    w.Click("BUTTON_ADD");
    w.dialogs.save_answers.push_back(SaveChoice::kCancel);
    Entry(w, "MENU_RECENT_2")->trigger();
    QCOMPARE(w.Rows().size(), std::size_t(2));  // cancelled: nothing loaded
    w.dialogs.save_answers.push_back(SaveChoice::kDiscard);
    Entry(w, "MENU_RECENT_2")->trigger();
    QCOMPARE(w.Rows().size(), std::size_t(1));
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [a.brn]"));
    QCOMPARE(Entry(w, "MENU_RECENT_1")->data().toString().toStdString(), a);

    QVERIFY(QFile::remove(QString::fromStdString(b)));
    Entry(w, "MENU_RECENT_2")->trigger();
    QCOMPARE(w.dialogs.messages.size(), std::size_t(1));
    QVERIFY(w.dialogs.messages.back().find("b.brn") != std::string::npos);
    QVERIFY(!w.panel->MenuBar().findChild<QAction*>("MENU_RECENT_2"));

    // Kept in the settings, newest first, and read back so at the next start.
    const std::string c = w.File("c.brn");
    w.dialogs.file_answers.push_back(c);
    Entry(w, "MENU_SAVE_AS")->trigger();
    QVERIFY(w.dialogs.unexpected.empty());
    const QByteArray settings = SettingsAfterClose(w);
    QVERIFY(settings.contains(QByteArray("\nrecent_set=") + c.c_str() +
                              "\nrecent_set=" + a.c_str() + '\n'));
    Window again({}, 0, {settings});
    QCOMPARE(Entry(again, "MENU_RECENT_1")->data().toString().toStdString(), c);
    QCOMPARE(Entry(again, "MENU_RECENT_2")->data().toString().toStdString(), a);
  }

  void columnWidthsText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("taken");
    QTest::newRow("five") << "25,80,500,200,288" << true;
    QTest::newRow("four") << "25,80,500,200" << false;
    QTest::newRow("six") << "25,80,500,200,288,1" << false;
    QTest::newRow("too narrow") << "25,80,500,19,288" << false;
    QTest::newRow("too wide") << "25,80,4001,200,288" << false;
    QTest::newRow("not a number") << "25,80,x,200,288" << false;
    QTest::newRow("space") << "25, 80,500,200,288" << false;
    QTest::newRow("end comma") << "25,80,500,200,288," << false;
  }
  void columnWidthsText() {
    QFETCH(QString, text);
    QFETCH(bool, taken);
    const std::optional<t_column_widths> widths = Gui_ParseColumnWidths(text.toStdString());
    QCOMPARE(widths.has_value(), taken);
    if (taken) QCOMPARE(QString::fromStdString(Gui_ColumnWidthsText(*widths)), text);
  }

  // Dragged widths are kept in logical pixels (the same at 200 %, where a
  // ctest entry runs this again), the TS File column's as at the design
  // width, and come back at the next start.
  void columnWidthsAreKeptAndRestored() {
    QByteArray settings;
    t_column_widths dragged;
    {
      Window w;
      const t_column_widths before = w.panel->ColumnWidths();
      DragEdge(w, 3, 40);
      QCOMPARE(w.panel->ColumnWidths()[3], before[3] + 40);
      w.ResizeClient({1200, 700});
      QTRY_COMPARE(w.Table()->columnWidth(2), before[2] + 200);
      DragEdge(w, 2, -30);
      QCOMPARE(w.Table()->columnWidth(2), before[2] + 200 - 30);
      QCOMPARE(w.Control<QTableWidget>("TABLE_HEAD")->columnWidth(2), before[2] + 170);
      QCOMPARE(w.panel->ColumnWidths()[2], before[2] - 30);
      dragged = w.panel->ColumnWidths();
      settings = SettingsAfterClose(w);
      QVERIFY(settings.contains("\ntable_column_widths=" +
                                QByteArray::fromStdString(Gui_ColumnWidthsText(dragged)) + '\n'));
    }
    Window again({}, 0, {settings});
    QCOMPARE(again.panel->ColumnWidths()[3], dragged[3]);
    QCOMPARE(again.panel->ColumnWidths()[2], dragged[2]);
    QCOMPARE(again.Table()->columnWidth(3), dragged[3]);
    QCOMPARE(again.Table()->columnWidth(2), dragged[2]);  // design width again
    QCOMPARE(again.Table()->columnWidth(1), 80);
  }

  void fillDialogTitle_data() {
    QTest::addColumn<QList<int>>("rows");
    QTest::addColumn<QString>("title");
    const QString plain = "Please select a transport stream file";
    QTest::newRow("none") << QList<int>{} << plain;
    QTest::newRow("one") << QList<int>{3} << plain + " for row 3";
    QTest::newRow("two apart") << QList<int>{1, 3} << plain + " for rows 1, 3";
    QTest::newRow("two together") << QList<int>{1, 2} << plain + " for rows 1, 2";
    QTest::newRow("run") << QList<int>{2, 3, 4} << plain + " for rows 2–4";
    QTest::newRow("one and a run") << QList<int>{2, 5, 6, 7} << plain + " for rows 2, 5–7";
    QTest::newRow("runs") << QList<int>{1, 2, 3, 5, 6, 8, 9, 10, 11}
                          << plain + " for rows 1–3, 5, 6, 8–11";
  }
  void fillDialogTitle() {
    QFETCH(QList<int>, rows);
    QFETCH(QString, title);
    const std::vector<int> list(rows.begin(), rows.end());
    QCOMPARE(QString::fromStdString(Gui_FillDialogTitle(list)), title);
  }

  // The filter shows the rows whose alias or file holds its text, in any
  // case; a fill and a delete leave alone the selected rows it hides.
  void filterNarrowsTheTable() {
    Window w;
    for (int i = 0; i < 3; ++i) w.Click("BUTTON_ADD");
    w.Table()->item(1, 1)->setText("News HD");
    w.panel->onTableValueChanged(2, 2);
    w.Table()->item(3, 1)->setText("Sport");
    w.panel->onTableValueChanged(2, 4);
    Entry(w, "MENU_SELECT")->trigger();
    auto* filter = w.Control<QLineEdit>("TABLE_FILTER");
    filter->setText("news");
    QVERIFY(!w.Table()->isRowHidden(1));
    for (int r : {0, 2, 3}) QVERIFY(w.Table()->isRowHidden(r));

    w.dialogs.files_answers.push_back({"/ts/news.trp"});
    w.ClickCell(2, 3);
    QCOMPARE(w.dialogs.selections.back().title,
             std::string("Please select a transport stream file for row 2"));
    QCOMPARE(w.Rows()[1].ts_file, std::string("/ts/news.trp"));
    QCOMPARE(w.Rows()[0].ts_file, std::string());
    QCOMPARE(w.Rows()[3].ts_file, std::string());

    w.Click("BUTTON_DELETE");
    QCOMPARE(Aliases(w), (std::vector<std::string>{"CH 001", "CH 003", "Sport"}));
    for (const auto& row : w.Rows()) QVERIFY(row.selected);  // still chosen, out of sight
    filter->setText("SPO");
    QVERIFY(!w.Table()->isRowHidden(2));
    QVERIFY(w.Table()->isRowHidden(0));
    filter->clear();
    for (int r = 0; r < 3; ++r) QVERIFY(!w.Table()->isRowHidden(r));
    // The undo of the delete brings the row back, under the filter's rule.
    filter->setText("news");
    Entry(w, "MENU_UNDO")->trigger();
    QCOMPARE(w.Rows().size(), std::size_t(4));
    QVERIFY(!w.Table()->isRowHidden(1));
    QVERIFY(w.Table()->isRowHidden(0));
  }

  // A cell too narrow for its text shows the whole text as its tooltip,
  // with the cell's own tip (a missing file's) after it.
  void cutCellsShowTheirWholeText() {
    Window w;
    const std::string long_path =
        "/a/folder/with/a/rather/long/name/" + std::string(80, 'x') + ".trp";
    w.dialogs.file_answers.push_back(long_path);
    w.ClickCell(1, 3);
    const QString tip = w.Table()->CellTip(0, kColumnTsFile - 1);
    QVERIFY2(tip.startsWith(QString::fromStdString(long_path)), qPrintable(tip));
    QVERIFY(tip.contains("File not found"));
    // The table shows it where the pointer rests.
    const QPoint at = w.Table()->visualItemRect(w.Table()->item(0, kColumnTsFile - 1)).center();
    QHelpEvent rest(QEvent::ToolTip, at, w.Table()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(w.Table()->viewport(), &rest);
    QTRY_COMPARE(QToolTip::text(), tip);
    QCOMPARE(w.Table()->CellTip(0, kColumnAlias - 1), QString());  // "CH 001" fits
    w.Table()->item(0, kColumnPort - 1)->setText(QString::fromLatin1(kWidestPortText.data()));
    QCOMPARE(w.Table()->CellTip(0, kColumnPort - 1), QString());  // fits by default
  }

  // A port cell's passphrase shows as "***" wherever the cell's text goes
  // but its editor and the set file, mistyped cells included.
  void portCellHidesItsPassphrase() {
    Window w;
    const QString secret = QStringLiteral("SuperSecret123");
    const QString cells[] = {
        "srt://127.0.0.1:27126?latency=200&passphrase=" + secret + "&streamid=" +
            QString(80, 'x'),
        "srt://127.0.0.1:27127&passphrase=" + secret + QString(80, 'y'),
        "srt:/127.0.0.1:27127?PassPhrase=" + secret + QString(80, 'z'),
    };
    auto* item = w.Table()->item(0, kColumnPort - 1);
    const auto* delegate =
        qobject_cast<QStyledItemDelegate*>(w.Table()->itemDelegateForColumn(kColumnPort - 1));
    QVERIFY(delegate);
    for (const QString& cell : cells) {
      item->setText(cell);
      emit w.Table()->cellEdited(0, kColumnPort - 1);
      QCOMPARE(w.Rows()[0].port, cell.toStdString());
      const QString shown = delegate->displayText(item->data(Qt::DisplayRole), QLocale());
      QVERIFY2(!shown.contains(secret) && shown.contains("=***"), qPrintable(shown));
      const QString tip = w.Table()->CellTip(0, kColumnPort - 1);
      QVERIFY2(!tip.isEmpty() && !tip.contains(secret), qPrintable(tip));
      // A line break is refused, and the refusal quotes the cell.
      item->setText(cell + "\nmore");
      emit w.Table()->cellEdited(0, kColumnPort - 1);
      QVERIFY(w.dialogs.messages.back().find("Could not accept port") != std::string::npos);
      QVERIFY2(w.dialogs.messages.back().find(secret.toStdString()) == std::string::npos,
               w.dialogs.messages.back().c_str());
    }
    // Saved as typed.
    const std::string set = w.File("secret.brn");
    w.dialogs.file_answers.push_back(set);
    Entry(w, "MENU_SAVE_AS")->trigger();
    std::ifstream in(set);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    QVERIFY2(text.find(cells[2].toStdString()) != std::string::npos, text.c_str());
  }

  void aboutNamesVersionAndCommit() {
    Window w;
    Entry(w, "MENU_ABOUT")->trigger();
    QCOMPARE(w.dialogs.titles.back(), std::string("About Orvane Tavrel"));
    QVERIFY(w.dialogs.messages.back().starts_with("Orvane Tavrel 1.05\nCommit "));
  }
};

TAVREL_APP_TEST(TableEditTest);
#include "table_edit_test.moc"
