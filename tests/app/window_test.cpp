// Where the window opens: a first size that fits the screen at any scale,
// and the size, place and maximised state kept in the settings and restored
// while they still fit.

#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include "app/gui_layout.h"
#include "app/window_place.h"
#include "app_fixture.h"
#include "table/settings.h"

using app_test::Window;

namespace {

constexpr int kProcessTimeoutMs = 60000;
const QSize kDesign(kDesignWidth, kDesignHeight);
const QSize kMinimum(kMinWidthIdle, kMinHeight);

// A settings file as version 1.05 writes it, with what follows.
QByteArray Settings(const QByteArray& extras) {
  return "105\n\n\n\n\n\n\n\n127.0.0.1\n" + extras;
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT
 private slots:
  void geometryText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QRect>("rect");  // null: not a geometry
    QTest::newRow("plain") << "10,20,800,600" << QRect(10, 20, 800, 600);
    QTest::newRow("left of the primary screen") << "-1600,0,1000,700" << QRect(-1600, 0, 1000, 700);
    QTest::newRow("three numbers") << "10,20,800" << QRect();
    QTest::newRow("five numbers") << "10,20,800,600,1" << QRect();
    QTest::newRow("no width") << "10,20,0,600" << QRect();
    QTest::newRow("blanks") << "10, 20,800,600" << QRect();
    QTest::newRow("words") << "left,top,800,600" << QRect();
    QTest::newRow("empty") << "" << QRect();
  }
  void geometryText() {
    QFETCH(QString, text);
    QFETCH(QRect, rect);
    const std::optional<QRect> parsed = Gui_ParseGeometry(text.toStdString());
    QCOMPARE(parsed.has_value(), !rect.isNull());
    if (!parsed) return;
    QCOMPARE(*parsed, rect);
    QCOMPARE(QString::fromStdString(Gui_GeometryText(*parsed)), text);
  }

  void placeRule_data() {
    QTest::addColumn<QRect>("stored");  // null: none stored
    QTest::addColumn<QList<QRect>>("screens");
    QTest::addColumn<QRect>("client");
    QTest::addColumn<bool>("restored");
    const QList<QRect> desktop = {QRect(0, 0, 1920, 1040)};
    const QList<QRect> two = {QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1024)};
    QTest::newRow("first start: design size, centred")
        << QRect() << desktop << QRect(460, 186, 1000, 700) << false;
    QTest::newRow("stored and fits")
        << QRect(100, 80, 1200, 800) << desktop << QRect(100, 80, 1200, 800) << true;
    QTest::newRow("on the second screen")
        << QRect(2000, 50, 1000, 700) << two << QRect(2000, 50, 1000, 700) << true;
    QTest::newRow("that screen is gone")
        << QRect(2000, 50, 1000, 700) << desktop << QRect(460, 186, 1000, 700) << false;
    QTest::newRow("across two screens")
        << QRect(1500, 50, 1000, 700) << two << QRect(460, 186, 1000, 700) << false;
    QTest::newRow("below the minimum")
        << QRect(100, 80, 600, 300) << desktop << QRect(460, 186, 1000, 700) << false;
    // 1600 x 1000 at 200 %: 800 x 500 with a panel of 30 at the top.
    QTest::newRow("small screen") << QRect() << QList<QRect>{QRect(0, 30, 800, 470)}
                                  << QRect(8, 70, 784, 422) << false;
    QTest::newRow("smaller than the minimum")
        << QRect() << QList<QRect>{QRect(0, 0, 683, 384)} << QRect(8, 40, 700, 400) << false;
    QTest::newRow("no screen") << QRect() << QList<QRect>{} << QRect(0, 0, 1000, 700) << false;
  }
  void placeRule() {
    QFETCH(QRect, stored);
    QFETCH(QList<QRect>, screens);
    const t_window_place place = Gui_WindowPlace(
        stored.isNull() ? std::nullopt : std::optional<QRect>(stored), screens, kDesign, kMinimum);
    QTEST(place.client, "client");
    QTEST(place.restored, "restored");
  }

  // The window as the program opens it, frame and all, on the screen it is
  // on: run again below at 200 % on a small screen.
  void firstSizeFitsTheScreen() {
    Window w({}, 0, {Settings(""), true});
    QVERIFY(QTest::qWaitForWindowExposed(w.panel.get()));
    const QRect area = w.panel->screen()->availableGeometry();
    qInfo("scale %g: %dx%d", w.panel->screen()->devicePixelRatio(), area.width(), area.height());
    QVERIFY2(area.contains(w.panel->frameGeometry()),
             qPrintable(QString("%1,%2 %3x%4 on %5x%6")
                            .arg(w.panel->frameGeometry().x())
                            .arg(w.panel->frameGeometry().y())
                            .arg(w.panel->frameGeometry().width())
                            .arg(w.panel->frameGeometry().height())
                            .arg(area.width())
                            .arg(area.height())));
    QVERIFY(w.panel->width() >= kMinWidthIdle && w.panel->height() >= kMinHeight);
  }

  void firstSizeFitsAtScale2() {
    // 1600 x 1000 pixels at 200 %, where the design size would not fit.
    QTemporaryDir dir;
    const QString config = dir.filePath("screen.json");
    QFile json(config);
    QVERIFY(json.open(QIODevice::WriteOnly));
    json.write(R"({"screens": [{"name": "small", "x": 0, "y": 0, "width": 1600, "height": 1000,
                   "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    json.close();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen:configfile=" + config);
    env.insert("QT_SCALE_FACTOR", "2");
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(), {"WindowTest", "firstSizeFitsTheScreen"});
    QVERIFY(child.waitForFinished(kProcessTimeoutMs));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
             output.constData());
    QVERIFY2(output.contains("PASS   : WindowTest::firstSizeFitsTheScreen()"), output.constData());
    QVERIFY2(output.contains("scale 2: 800x500"), output.constData());
  }

  // Size, place and maximised state go after the nine settings lines, which
  // the 1.05 reader reads as before; the next start takes them back.
  void placeIsKeptAndRestored() {
    QByteArray written;
    {
      Window w({}, 0, {Settings(""), true});
      w.panel->setGeometry(40, 60, 720, 640);
      QTRY_COMPARE(w.panel->geometry(), QRect(40, 60, 720, 640));
      w.panel->TerminateMainPanel();
      QFile ini(w.SettingsFile());
      QVERIFY(ini.open(QIODevice::ReadOnly));
      written = ini.readAll();
    }
    QVERIFY(written.endsWith("\nwindow_geometry=40,60,720,640\nwindow_maximized=0\n"));
    // The 1.05 reader stops after nine lines: it gets every setting of
    // the file as this version does.
    const qsizetype nine = written.indexOf("window_geometry=");
    QCOMPARE(written.left(nine).count('\n'), 9);
    const auto read = [](const QByteArray& text) {
      static NullTableView view;
      static app_test::ScriptedDialogs dialogs;
      MemoryIpCombo combo;
      TableModel model(view, dialogs, combo);
      Ini_LoadText(model, text.toStdString(), "/p");
      model.state.settings_extras = {};
      return std::tuple(model.state.ip_history, model.state.last_set_dir,
                        model.state.last_import_dir, model.state.last_ts_dir, combo.Items());
    };
    QVERIFY(read(written.left(nine)) == read(written));

    Window again({}, 0, {written, true});
    QTRY_COMPARE(again.panel->geometry(), QRect(40, 60, 720, 640));
    QVERIFY(!again.panel->isMaximized());

    // Maximised, it comes back maximised, and its normal size is kept.
    Window maximised({}, 0,
                     {Settings("window_geometry=40,60,720,640\nwindow_maximized=1\n"), true});
    QTRY_VERIFY(maximised.panel->isMaximized());
    maximised.panel->TerminateMainPanel();
    QFile ini(maximised.SettingsFile());
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QVERIFY(ini.readAll().endsWith("\nwindow_geometry=40,60,720,640\nwindow_maximized=1\n"));
  }

  // A place that no screen holds any longer gives the first size instead.
  void placeOffTheScreensIsNotRestored() {
    Window w({}, 0, {Settings("window_geometry=5000,4000,900,640\n"), true});
    const QRect area = w.panel->screen()->availableGeometry();
    QTRY_VERIFY(area.contains(w.panel->geometry()));
  }
};

TAVREL_APP_TEST(WindowTest);
#include "window_test.moc"
