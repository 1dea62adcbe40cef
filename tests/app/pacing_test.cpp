// A row's pacing chosen in the window: the row's menu, what the idle table
// shows of the choice, and the choice kept in the stream-set file.

#include <QFile>

#include "app_fixture.h"
#include "engine/pacing.h"
#include "table/title.h"

using app_test::Window;

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The menu's mode actions by their texts, with the checked one.
struct MenuLook {
  QString heading;
  QStringList modes;
  QString checked;  ///< empty when none is
};

MenuLook Look(const QMenu& menu) {
  MenuLook look;
  for (const QAction* a : menu.actions()) {
    if (a->isSeparator()) continue;
    if (!a->isEnabled()) {
      look.heading = a->text();
      continue;
    }
    look.modes.append(a->text());
    if (a->isChecked()) look.checked = a->text();
  }
  return look;
}

void Choose(Window& w, int row, const QString& mode) {
  const std::unique_ptr<QMenu> menu = w.panel->TableMenu(row);
  QVERIFY(menu);
  for (QAction* a : menu->actions()) {
    if (a->text() == mode && a->isEnabled()) {
      a->trigger();
      return;
    }
  }
  QFAIL(qPrintable("no " + mode + " in the menu"));
}

std::string Pacing(const Window& w, int row) {
  return w.Rows()[static_cast<std::size_t>(row - 1)].extras.Get(kPacingExtra);
}

QString Tag(const Window& w, int row) {
  return w.Table()->item(row - 1, 2)->data(kPacingRole).toString();
}

bool Unsaved(const Window& w) {
  return w.panel->Model().state.table_unsaved != 0;
}

// Sends `target` a context-menu event at `at` and answers the menu that opens
// with `mode`; true when a menu opened.
bool AskForMenu(QWidget* target, QContextMenuEvent::Reason reason, QPoint at, const QString& mode,
                MenuLook* seen = nullptr) {
  return app_test::OpenContextMenu(target, reason, at, [&](QMenu& menu) {
    if (seen) *seen = Look(menu);
    for (QAction* a : menu.actions()) {
      if (a->text() == mode) a->trigger();
    }
  });
}

// A right click in the middle of cell (row, column).
bool RightClick(Window& w, int row, int column, const QString& mode, MenuLook* seen = nullptr) {
  const QPoint at = w.Table()->visualRect(w.Table()->model()->index(row - 1, column - 1)).center();
  return AskForMenu(w.Table()->viewport(), QContextMenuEvent::Mouse, at, mode, seen);
}

}  // namespace

class PacingTest : public QObject {
  Q_OBJECT
 private slots:
  // A row's menu acts on that row alone, or on every selected row when it is
  // one of them; it checks the mode they share, stores only what is not
  // auto, shows the choice on the row, and marks a change, only a change.
  void menuSetsTheRowsItActsOn() {
    Window w;
    w.Click("BUTTON_ADD");
    w.Click("BUTTON_ADD");
    Gui_SetTableSaved(w.panel->Model(), std::nullopt);

    std::unique_ptr<QMenu> menu = w.panel->TableMenu(2);
    MenuLook look = Look(*menu);
    QCOMPARE(look.heading, QString("Pacing of CH 002"));
    QCOMPARE(look.modes, QStringList({"Auto", "PCR", "Constant"}));
    QCOMPARE(look.checked, QString("Auto"));
    QVERIFY(!w.panel->TableMenu(0) && !w.panel->TableMenu(4));

    // Auto again is no change.
    Choose(w, 2, "Auto");
    QVERIFY(!Unsaved(w));

    Choose(w, 2, "PCR");
    QCOMPARE(Pacing(w, 2), std::string("pcr"));
    QVERIFY(w.Rows()[0].extras.empty() && w.Rows()[2].extras.empty());
    QVERIFY(Unsaved(w));
    QCOMPARE(Tag(w, 2), QString("PCR"));
    QVERIFY(Tag(w, 1).isEmpty());
    QVERIFY(w.Table()->item(1, 2)->toolTip().contains("Pacing: PCR"));
    QCOMPARE(Look(*w.panel->TableMenu(2)).checked, QString("PCR"));

    // Rows 1 and 3 selected: the menu of either acts on both, of row 2 on it alone.
    w.ClickCell(1, 1);
    w.ClickCell(3, 1);
    look = Look(*w.panel->TableMenu(3));
    QCOMPARE(look.heading, QString("Pacing of the 2 selected rows"));
    Choose(w, 3, "Constant");
    QCOMPARE(Pacing(w, 1), std::string("constant"));
    QCOMPARE(Pacing(w, 3), std::string("constant"));
    QCOMPARE(Pacing(w, 2), std::string("pcr"));
    QCOMPARE(Tag(w, 3), QString("Constant"));
    w.ClickCell(2, 1);  // now three selected, two modes: none checked
    QCOMPARE(Look(*w.panel->TableMenu(1)).checked, QString());

    // Back to auto erases the extra and the tag.
    Choose(w, 1, "Auto");
    for (int r = 1; r <= 3; ++r) {
      QVERIFY(w.Rows()[static_cast<std::size_t>(r - 1)].extras.empty());
      QVERIFY(Tag(w, r).isEmpty());
      QVERIFY(!w.Table()->item(r - 1, 2)->toolTip().contains("Pacing"));
    }

    // A row without alias is named by its number.
    w.panel->Model().state.rows[1].alias.clear();
    w.Click("BUTTON_DESELECT");
    QCOMPARE(Look(*w.panel->TableMenu(2)).heading, QString("Pacing of row 2"));
  }

  // The menu opens on a right click on a row of the idle table, and nowhere
  // else: below the rows, or outside the idle state.
  void rightClickOpensItWhileIdle() {
    Window w;
    w.Click("BUTTON_ADD");
    MenuLook look;
    QVERIFY(RightClick(w, 2, 3, "Constant", &look));
    QCOMPARE(look.heading, QString("Pacing of CH 002"));
    QCOMPARE(Pacing(w, 2), std::string("constant"));
    // The right button's click on a selection mark toggles nothing.
    const QPoint mark = w.Table()->visualRect(w.Table()->model()->index(0, 0)).center();
    QTest::mouseClick(w.Table()->viewport(), Qt::RightButton, {}, mark);
    QVERIFY(RightClick(w, 1, 1, "PCR"));
    QCOMPARE(w.Rows()[0].selected, 0);
    QCOMPARE(Pacing(w, 1), std::string("pcr"));

    const QPoint below(20, w.Table()->viewport()->height() - 5);
    QVERIFY(!AskForMenu(w.Table()->viewport(), QContextMenuEvent::Mouse, below, "Auto"));

    // From the keyboard, the current row's menu, wherever the pointer is.
    w.Table()->setCurrentCell(1, 1);
    QVERIFY(AskForMenu(w.Table(), QContextMenuEvent::Keyboard, below, "Auto", &look));
    QCOMPARE(look.heading, QString("Pacing of CH 002"));
    QVERIFY(w.Rows()[1].extras.empty());

    w.panel->Gui_SetState(GuiState::kStarting);
    QVERIFY(!RightClick(w, 1, 3, "Auto"));
    QCOMPARE(Pacing(w, 1), std::string("pcr"));
  }

  // The choice goes into the stream set after the table and comes back with
  // it; a table back on auto writes the file of a table that never chose.
  void choiceSurvivesSaveAndLoad() {
    const QByteArray plain =
        "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n"
        "[TABLE]\r\nCH 001,,10000\r\nCH 002,,10001\r\nCH 003,,10002\r\n";
    Window w;
    w.Click("BUTTON_ADD");
    w.Click("BUTTON_ADD");
    Choose(w, 2, "PCR");
    Choose(w, 3, "Constant");
    const QString path = w.Path("paced.brn");
    w.dialogs.file_answers.push_back(path.toStdString());
    w.Click("BUTTON_SAVE");
    QCOMPARE(ReadAll(path), plain + "\r\n[EXTRAS]\r\n2,pacing=pcr\r\n3,pacing=constant\r\n");

    Choose(w, 2, "Auto");
    Choose(w, 3, "Auto");
    const QString back = w.Path("back.brn");
    w.dialogs.file_answers.push_back(back.toStdString());
    w.Click("BUTTON_SAVE");
    QCOMPARE(ReadAll(back), plain);

    // Loaded back through the window: the rows, their tags and a saved table.
    w.dialogs.file_answers.push_back(path.toStdString());
    w.Click("BUTTON_LOAD");
    QCOMPARE(w.dialogs.unexpected, std::vector<std::string>{});
    QCOMPARE(Pacing(w, 2), std::string("pcr"));
    QCOMPARE(Pacing(w, 3), std::string("constant"));
    QVERIFY(w.Rows()[0].extras.empty());
    QCOMPARE(Tag(w, 2), QString("PCR"));
    QCOMPARE(Tag(w, 3), QString("Constant"));
    QVERIFY(!Unsaved(w));
    QCOMPARE(Look(*w.panel->TableMenu(3)).checked, QString("Constant"));
  }
};

TAVREL_APP_TEST(PacingTest);
#include "pacing_test.moc"
