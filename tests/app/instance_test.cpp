// The life of the process: the start-up checks, "/d", and a second start
// that hands its file to the running window and ends.

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QUuid>

#include "app/app_main.h"
#include "app/single_instance.h"
#include "app_fixture.h"
#include "table/stream_set.h"

using app_test::Window;

namespace {

constexpr int kProcessTimeoutMs = 30000;

QString Program() { return qEnvironmentVariable("TAVREL_APP_EXE"); }

// The program started as a user would, on its own server name.
void StartProgram(QProcess& process, const QString& server, const QString& directory,
                  const QStringList& arguments) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert(kInstanceNameVariable, server);
  process.setProcessEnvironment(env);
  process.setWorkingDirectory(directory);
  process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  process.start(Program(), arguments);
}

}  // namespace

class InstanceTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (Program().isEmpty()) QSKIP("the program's path is not given");
  }

  void resourceChecks_data() {
    QTest::addColumn<int>("cores");
    QTest::addColumn<int>("ram");
    QTest::addColumn<QString>("message");
    QTest::newRow("one core") << 1 << 8000
                              << "More than one processor core is required to run this application.";
    QTest::newRow("two cores") << 2 << 8000 << QString();
    QTest::newRow("499 MB") << 4 << 499
                            << "More than 500 Mbytes free RAM are required to run this "
                               "application.\nBut currently, only 499 Mbytes are physically "
                               "available.";
    QTest::newRow("500 MB") << 4 << 500 << QString();
  }
  void resourceChecks() {
    QFETCH(int, cores);
    QFETCH(int, ram);
    QFETCH(QString, message);
    const std::optional<std::string> refusal = Init_CheckResources(cores, ram);
    QCOMPARE(refusal.has_value(), !message.isEmpty());
    if (refusal) QCOMPARE(QString::fromStdString(*refusal), message);
  }

  void arguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("realtime");
    QTest::addColumn<bool>("noExit");
    QTest::newRow("none") << QStringList{} << QString() << false << false;
    QTest::newRow("file") << QStringList{"a.brn"} << "a.brn" << false << false;
    QTest::newRow("two are ignored") << QStringList{"a.brn", "b.brn"} << QString() << false
                                     << false;
    QTest::newRow("/d") << QStringList{"/d"} << QString() << false << true;
    QTest::newRow("realtime before") << QStringList{"--realtime", "a.brn"} << "a.brn" << true
                                     << false;
    QTest::newRow("realtime after") << QStringList{"a.brn", "--realtime"} << "a.brn" << true
                                    << false;
    QTest::newRow("realtime alone") << QStringList{"--realtime"} << QString() << true << false;
    QTest::newRow("realtime, two files") << QStringList{"a", "--realtime", "b"} << QString()
                                         << true << false;
  }
  void arguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(bool, realtime);
    QFETCH(bool, noExit);
    const t_app_arguments parsed = App_ParseArguments(arguments);
    QCOMPARE(parsed.startup_file, file);
    QCOMPARE(parsed.realtime, realtime);
    QCOMPARE(parsed.no_exit, noExit);
  }

  void slashDEndsAtOnce() {
    QProcess process;
    StartProgram(process, QUuid::createUuid().toString(QUuid::Id128), QDir::currentPath(), {"/d"});
    QVERIFY(process.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
  }

  // The first instance is this process's window; the second a real start.
  void secondStartHandsOverItsFile() {
    const QString server = "tavrel-test-" + QUuid::createUuid().toString(QUuid::Id128);
    Window w;
    InstanceServer instance;
    QVERIFY(instance.Listen(server));
    connect(&instance, &InstanceServer::handedOver, w.panel.get(), &MainPanel::HandOver,
            Qt::QueuedConnection);
    const QString set = w.Path(QString::fromUtf8("evening ü.brn"));
    std::string error;
    t_main_gui_table_row row;
    row.alias = "Evening";
    row.port = "7000";
    QVERIFY(StreamSet_WriteFile(set.toStdString(), "127.0.0.1", std::vector{row}, error));
    w.Click("BUTTON_ADD");  // unsaved: the hand-over asks first
    w.dialogs.yes_no_answers.push_back(false);
    w.panel->showMinimized();

    // A relative path: the second start resolves it in its own directory,
    // which is not this window's.
    QTemporaryDir elsewhere;
    QDir::setCurrent(elsewhere.path());
    QProcess second;
    StartProgram(second, server, w.Path(""), {QString::fromUtf8("evening ü.brn")});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, kProcessTimeoutMs);
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QTRY_COMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [evening ü.brn]"));
    QCOMPARE(w.Cell(1, 2), QString("Evening"));
    QCOMPARE(w.dialogs.questions,
             std::vector<std::string>{"Do you want to save your changes first?"});
    QVERIFY(!w.panel->isMinimized());

    // Without a file the second start only brings the window forward.
    w.panel->showMinimized();
    StartProgram(second, server, w.Path(""), {});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, kProcessTimeoutMs);
    QCOMPARE(second.exitCode(), 0);
    QTRY_VERIFY(!w.panel->isMinimized());
    QCOMPARE(w.Title(), std::string("Orvane Tavrel 1.05  [evening ü.brn]"));
  }

#ifdef Q_OS_UNIX
  // A crashed instance leaves its socket file behind; the next one takes over.
  void leftOverServerIsReplaced() {
    const QString server = "tavrel-test-" + QUuid::createUuid().toString(QUuid::Id128);
    QFile stale(QDir::temp().filePath(server));
    QVERIFY(stale.open(QIODevice::WriteOnly));
    stale.close();
    QVERIFY(!Instance_HandOver(server, {}));
    InstanceServer instance;
    QVERIFY(instance.Listen(server));
    QSignalSpy handed(&instance, &InstanceServer::handedOver);
    QProcess second;
    StartProgram(second, server, QDir::currentPath(), {});
    QTRY_COMPARE_WITH_TIMEOUT(second.state(), QProcess::NotRunning, kProcessTimeoutMs);
    QCOMPARE(handed.count(), 1);
    QCOMPARE(handed[0][0].toString(), QString());
  }
#endif
};

TAVREL_APP_TEST(InstanceTest);
#include "instance_test.moc"
