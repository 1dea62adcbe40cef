// Load, Save and Import through the buttons with scripted dialogs, the
// question about unsaved changes, and the settings written at the end.

#include <QFile>

#include "app_fixture.h"
#include "table/settings.h"

using app_test::Window;

namespace {

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

void Write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

class FilesTest : public QObject {
  Q_OBJECT
 private slots:
  void saveWritesTheTable() {
    Window w;
    w.Click("BUTTON_ADD");
    const QString path = w.Path("set.brn");
    w.dialogs.file_answers.push_back(path.toStdString());
    w.Click("BUTTON_SAVE");
    QCOMPARE(w.dialogs.selections.back().default_file, std::string("untitled.brn"));
    QCOMPARE(ReadAll(path), QByteArray("[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n"
                                       "[TABLE]\r\nCH 001,,10000\r\nCH 002,,10001\r\n"));
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [set.brn]"));
  }

  void loadOffersToSaveFirst() {
    Window w;
    const QString path = w.Path("other.brn");
    Write(path, "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n192.0.2.5\r\n[TABLE]\r\n"
                "A,,1\r\nB,,2\r\nC,,3\r\n");
    w.Click("BUTTON_ADD");
    w.dialogs.save_answers.push_back(SaveChoice::kDiscard);
    w.dialogs.file_answers.push_back(path.toStdString());
    w.Click("BUTTON_LOAD");
    QCOMPARE(w.dialogs.questions,
             std::vector<std::string>{"Do you want to save your changes first?"});
    QCOMPARE(w.Table()->rowCount(), 3);
    QCOMPARE(w.Cell(3, 2), QString("C"));
    QCOMPARE(w.Background(3, 2), QColor(110, 110, 110));
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [other.brn]"));
    QVERIFY(w.Control("BUTTON_SAVE")->isEnabled());

    // A cancelled load changes nothing and, the table being saved, asks nothing.
    w.dialogs.file_answers.push_back(std::nullopt);
    w.Click("BUTTON_LOAD");
    QCOMPARE(w.dialogs.questions.size(), std::size_t(1));
    QCOMPARE(w.Table()->rowCount(), 3);
  }

  void importReplacesTheTable() {
    Window w;
    const QString cfg = w.Path("halvik.cfg");
    Write(cfg, "PORT_NUM1=5001\nOUT_FREQ1=474E6\nALLOC_CHAN1=3\nDATA_SOURCE1=EXT\n"
               "PORT_NUM2=5002\nOUT_FREQ2=5E7\nALLOC_CHAN2=4\nDATA_SOURCE2=EXT\n");
    w.dialogs.file_answers.push_back(cfg.toStdString());
    w.Click("BUTTON_IMPORT");
    QCOMPARE(w.Table()->rowCount(), 2);
    QCOMPARE(w.Cell(1, 2), QString("474 MHz"));
    QCOMPARE(w.Cell(2, 2), QString("050 MHz"));
    QCOMPARE(w.Cell(2, 4), QString("5002"));
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [untitled.brn*]"));
    QCOMPARE(w.dialogs.selections.back().filter, std::string("*.cfg"));

    // Streams on one carrier get aliases of their own, so the set can play.
    Write(cfg, "CARRIER_TYPE1=QAM\nOUT_FREQ1=482E6\n"
               "STREAM_SOURCE2=ETHERNET INPUT A\nPORT_NUM2=6002\nRF_CARRIER2=1\n"
               "STREAM_SOURCE3=ETHERNET INPUT A\nPORT_NUM3=6003\nRF_CARRIER3=1\n");
    w.dialogs.save_answers.push_back(SaveChoice::kDiscard);
    w.dialogs.file_answers.push_back(cfg.toStdString());
    w.Click("BUTTON_IMPORT");
    QCOMPARE(w.Cell(1, 2), QString("482 MHz"));
    QCOMPARE(w.Cell(2, 2), QString("482 MHz (2)"));

    // A file without a usable entry leaves an empty table that cannot be saved.
    Write(cfg, "PORT_NUM1=5001\nOUT_FREQ1=474E6\n");
    w.dialogs.save_answers.push_back(SaveChoice::kDiscard);
    w.dialogs.file_answers.push_back(cfg.toStdString());
    w.Click("BUTTON_IMPORT");
    QCOMPARE(w.Table()->rowCount(), 0);
    QCOMPARE(w.dialogs.messages.back(),
             std::string("This configuration file does not contain any valid streaming setting."));
    QVERIFY(!w.Control("BUTTON_SAVE")->isEnabled());
    QVERIFY(w.dialogs.unexpected.empty());
  }

  // A save the user asked for must have happened before the window goes, or
  // before a file handed over by a second start replaces the table.
  void askedForSaveMustHappen() {
    Window w;
    w.Click("BUTTON_ADD");
    const QString set = w.Path("handed.brn");
    Write(set, "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n\r\n[TABLE]\r\nA,,1\r\n");
    w.dialogs.save_answers = {SaveChoice::kSave};
    w.dialogs.file_answers = {std::nullopt};
    w.panel->HandOver(set);
    QCOMPARE(w.Table()->rowCount(), 2);

    w.dialogs.save_answers = {SaveChoice::kSave, SaveChoice::kSave};
    w.dialogs.file_answers = {std::nullopt, w.Path("nodir/x.brn").toStdString()};
    QVERIFY(!w.panel->close());  // the dialog cancelled
    QVERIFY(!w.panel->close());  // the file cannot be written
    QVERIFY(w.panel->isVisible());
    QCOMPARE(w.Table()->rowCount(), 2);
    QCOMPARE(w.dialogs.messages.size(), std::size_t(1));
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [untitled.brn*]"));
    w.dialogs.save_answers = {SaveChoice::kDiscard};
    QVERIFY(w.panel->close());
    QVERIFY(w.dialogs.unexpected.empty());
  }

  // A set handed over by a second start asks as Load does: Save, Discard and
  // Cancel, and a cancelled save dialog keeps the table.
  void handOverAsksAboutChanges_data() {
    QTest::addColumn<int>("answer");  // SaveChoice
    QTest::addColumn<bool>("saveDialog");
    QTest::addColumn<bool>("loaded");
    QTest::newRow("save") << int(SaveChoice::kSave) << true << true;
    QTest::newRow("save dialog cancelled") << int(SaveChoice::kSave) << false << false;
    QTest::newRow("discard") << int(SaveChoice::kDiscard) << false << true;
    QTest::newRow("cancel") << int(SaveChoice::kCancel) << false << false;
  }
  void handOverAsksAboutChanges() {
    QFETCH(int, answer);
    QFETCH(bool, saveDialog);
    QFETCH(bool, loaded);
    Window w;
    w.Click("BUTTON_ADD");
    const QString set = w.Path("handed.brn");
    Write(set, "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n\r\n[TABLE]\r\nA,,1\r\n");
    const QString mine = w.Path("mine.brn");
    w.dialogs.save_answers = {SaveChoice(answer)};
    if (SaveChoice(answer) == SaveChoice::kSave) {
      w.dialogs.file_answers = {saveDialog ? std::optional(mine.toStdString()) : std::nullopt};
    }
    w.panel->HandOver(set);
    QCOMPARE(w.dialogs.questions,
             std::vector<std::string>{"Do you want to save your changes first?"});
    QCOMPARE(QFile::exists(mine), saveDialog);
    QCOMPARE(w.Table()->rowCount(), loaded ? 1 : 2);
    QCOMPARE(w.Title(), loaded ? std::string("Orvane Tavrel 1.05  [handed.brn]")
                               : std::string("Orvane Tavrel 1.05  [untitled.brn*]"));
    QVERIFY(w.dialogs.unexpected.empty());
  }

  // A set naming a file that is gone keeps the path: red, "File not found",
  // and Stream refuses the row as it refuses a file it cannot open.
  void aMissingFileShowsAndIsRefused() {
    Window w;
    const QString set = w.Path("gone.brn");
    const QString gone = w.Path("gone.trp");
    Write(set, "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\n"
               "Gone," + gone.toUtf8() + ",31602\r\n");
    w.dialogs.file_answers.push_back(set.toStdString());
    w.Click("BUTTON_LOAD");
    QCOMPARE(w.Cell(1, 3), gone);
    const QTableWidgetItem* cell = w.Table()->item(0, 2);
    QCOMPARE(cell->foreground().color(), QColor(255, 105, 105));
    QCOMPARE(cell->toolTip(), QString("File not found"));
    QCOMPARE(w.dialogs.messages.size(), std::size_t(1));

    w.Click("BUTTON_STREAM");
    QTRY_COMPARE_WITH_TIMEOUT(w.panel->State(), GuiState::kIdle, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.messages.size(), std::size_t(2), 20000);
    QCOMPARE(w.dialogs.messages.back(),
             std::string("Start streaming not possible:\nTransport stream file not found for "
                         "'Gone' (row 1)."));
    QCOMPARE(w.Rows()[0].ts_file, gone.toStdString());

    // There again, and assigned again: white, with its path as the tip.
    app_test::MakeFileOfSize(gone, 1 << 20);
    w.dialogs.file_answers.push_back(gone.toStdString());
    w.ClickCell(1, 3);
    QCOMPARE(cell->foreground().color(), QColor(255, 255, 255));
    QCOMPARE(cell->toolTip(), gone);
    QVERIFY(w.dialogs.unexpected.empty());
  }

  void closeAsksOnceAndSavesSettings() {
    QString settings;
    {
      Window w;
      settings = w.Path(QString::fromStdString(Ini_GetFilename()));
      w.Click("BUTTON_ADD");
      w.dialogs.save_answers.push_back(SaveChoice::kDiscard);
      w.panel->close();
      w.panel->close();
      QCOMPARE(w.dialogs.questions,
               std::vector<std::string>{"Do you want to save your changes first?"});
      QVERIFY(w.dialogs.unexpected.empty());
      QVERIFY(!QFile::exists(settings));  // written at the end, not at the close
      // Once the window is gone the settings are there; its directory goes
      // with the window, so they are read before that.
      w.panel->TerminateMainPanel();
      const QByteArray ini = ReadAll(settings);
      QVERIFY(ini.startsWith("105\n"));
      QVERIFY(ini.contains("\n192.0.2.1\n198.51.100.1\n127.0.0.1\nwindow_geometry="));
    }
  }
};

TAVREL_APP_TEST(FilesTest);
#include "files_test.moc"
