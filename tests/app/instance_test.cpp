// The life of the process: the start-up checks, "/d", and a second start
// that hands its file to the running window and ends.

#include <QCoreApplication>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QUuid>

#include "app/app_main.h"
#include "app/single_instance.h"
#include "app_fixture.h"
#include "platform/session_info.h"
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

// The environment of a desktop session with only `display` set, and the
// server name taken from it rather than from the tests' variable.
QProcessEnvironment DesktopEnvironment(const QString& display, const QString& platform) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {kInstanceNameVariable, "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE",
                           "QT_QPA_PLATFORM"}) {
    env.remove(name);
  }
  if (!display.isEmpty()) env.insert("DISPLAY", display);
  if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
  return env;
}

QString Login() {
  return QString::fromStdString(platform::CurrentLoginName().value_or("default"));
}

// A virtual X display of its own for the time of a test, where the system
// has Xvfb; the server picks a free display number and tells it.
class VirtualDisplay {
 public:
  VirtualDisplay() {
    m_server.setProgram(QStringLiteral("Xvfb"));
    m_server.setArguments({"-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"});
    m_server.start();
    if (!m_server.waitForStarted(kProcessTimeoutMs)) return;
    while (!m_server.canReadLine() && m_server.waitForReadyRead(kProcessTimeoutMs)) {
    }
    const QByteArray number = m_server.readLine().trimmed();
    if (!number.isEmpty()) m_name = ":" + QString::fromLatin1(number);
  }
  ~VirtualDisplay() {
    m_server.terminate();
    if (!m_server.waitForFinished(kProcessTimeoutMs)) m_server.kill();
  }
  /// ":N", or empty when no server could be started.
  const QString& Name() const { return m_name; }

 private:
  QProcess m_server;
  QString m_name;
};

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
    w.dialogs.save_answers.push_back(SaveChoice::kDiscard);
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

  // One instance per user and desktop: the X display names it, with its
  // screen number left out, else the Wayland display, else the session.
  void serverNames_data() {
    QTest::addColumn<QStringList>("a");  // display, Wayland display, session
    QTest::addColumn<QStringList>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow(":0 and :0.0") << QStringList{":0", "", "3"} << QStringList{":0.0", "", "3"}
                                 << true;
    QTest::newRow(":0 and :1") << QStringList{":0", "", "3"} << QStringList{":1", "", "3"} << false;
    QTest::newRow(":1.0 and :10") << QStringList{":1.0", "", ""} << QStringList{":10", "", ""}
                                  << false;
    QTest::newRow("remote display")
        << QStringList{"host:10.0", "", ""} << QStringList{"host:10", "", ""} << true;
    QTest::newRow("another host") << QStringList{"a:10", "", ""} << QStringList{"b:10", "", ""}
                                  << false;
    QTest::newRow("X before Wayland")
        << QStringList{":0", "wayland-0", ""} << QStringList{":0", "wayland-1", ""} << true;
    QTest::newRow("Wayland displays")
        << QStringList{"", "wayland-0", "3"} << QStringList{"", "wayland-1", "3"} << false;
    QTest::newRow("sessions without a display")
        << QStringList{"", "", "3"} << QStringList{"", "", "4"} << false;
    QTest::newRow("a display, then none")
        << QStringList{":0", "", "3"} << QStringList{"", "", "3"} << false;
  }
  void serverNames() {
    QFETCH(QStringList, a);
    QFETCH(QStringList, b);
    const QString first = Instance_ServerNameFor("alice", a[0], a[1], a[2]);
    QTEST(first == Instance_ServerNameFor("alice", b[0], b[1], b[2]), "same");
    QVERIFY(first != Instance_ServerNameFor("bob", a[0], a[1], a[2]));
    QVERIFY(first.contains(QRegularExpression("^orvane-tavrel-alice-[A-Za-z0-9._-]+$")));
  }

  // A start on another display opens a window of its own there; one on this
  // display, named as ":N.0", still hands over to the running window.
  void displaysStayApart() {
    VirtualDisplay other;
    if (other.Name().isEmpty()) QSKIP("no virtual X server (Xvfb) here");
    // This process is the instance of a display no one uses: one number past
    // the virtual server's, which is free since the server took the first it found.
    const QString mine = ":" + QString::number(other.Name().mid(1).toInt() + 1);
    InstanceServer instance;
    const QString server = Instance_ServerNameFor(Login(), mine, "", "");
    QVERIFY(instance.Listen(server));
    QSignalSpy handed(&instance, &InstanceServer::handedOver);

    QProcess apart;
    apart.setProcessEnvironment(DesktopEnvironment(other.Name(), "xcb"));
    apart.setWorkingDirectory(QDir::currentPath());
    apart.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    apart.start(Program(), QStringList{});
    QVERIFY(apart.waitForStarted(kProcessTimeoutMs));
    // Its own instance answers on its own display's name.
    const QString its = Instance_ServerNameFor(Login(), other.Name(), "", "");
    QTRY_VERIFY_WITH_TIMEOUT(Instance_HandOver(its, {}), kProcessTimeoutMs);
    QCOMPARE(apart.state(), QProcess::Running);

    QProcess same;
    same.setProcessEnvironment(DesktopEnvironment(mine + ".0", "offscreen"));
    same.setWorkingDirectory(QDir::currentPath());
    same.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    same.start(Program(), QStringList{});
    QTRY_COMPARE_WITH_TIMEOUT(same.state(), QProcess::NotRunning, kProcessTimeoutMs);
    QCOMPARE(same.exitCode(), 0);
    QCOMPARE(handed.count(), 1);

    apart.terminate();
    QVERIFY(apart.waitForFinished(kProcessTimeoutMs));
    QLocalServer::removeServer(its);  // a terminated window leaves its socket
  }

  // Without a display the program says so in one line and ends normally,
  // with the status 0 a start always ends with: no abort, no core.
  void noDisplayEndsQuietly_data() {
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("said");
    QTest::newRow("none named") << QString() << "no display to open the window on";
    // A display number beyond any server this machine runs.
    QTest::newRow("one that does not answer") << ":4093"
                                              << "the display ':4093' cannot be opened";
  }
  void noDisplayEndsQuietly() {
    QFETCH(QString, display);
    QFETCH(QString, said);
    QProcess process;
    process.setProcessEnvironment(DesktopEnvironment(display, ""));
    process.setWorkingDirectory(QDir::currentPath());
    process.start(Program(), QStringList{});
    QVERIFY(process.waitForFinished(kProcessTimeoutMs));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    const QByteArray error = process.readAllStandardError();
    QCOMPARE(error.count('\n'), 1);
    QVERIFY2(error.contains(said.toUtf8()), error.constData());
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
