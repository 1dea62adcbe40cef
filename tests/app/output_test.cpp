// The host's output settings in the window: the Output… dialog and its
// checks, and the settings it keeps after the nine lines every version of
// the settings file has.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "app/output_dialog.h"
#include "app_fixture.h"

using app_test::Window;

Q_DECLARE_METATYPE(t_output_settings)

namespace {

// A settings file of the nine lines an older version writes, with what follows.
QByteArray Settings(const QByteArray& extras) {
  return "105\n\n\n\n\n\n\n\n127.0.0.1\n" + extras;
}

QByteArray ReadAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

t_output_settings Lab() {
  t_output_settings s;
  s.ttl = 16;
  s.multicast_interface = "eth1";
  s.dscp = 34;
  s.loop = false;
  s.rtp = true;
  return s;
}

// Fills the dialog's fields; the check boxes are left as they are.
void Fill(OutputDialog& dialog, const QString& ttl, const QString& interface, const QString& dscp) {
  dialog.findChild<QLineEdit*>("OUTPUT_TTL")->setText(ttl);
  dialog.findChild<QLineEdit*>("OUTPUT_INTERFACE")->setText(interface);
  dialog.findChild<QLineEdit*>("OUTPUT_DSCP")->setText(dscp);
}

void PressOk(OutputDialog& dialog) {
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
}

}  // namespace

class OutputTest : public QObject {
  Q_OBJECT
 private slots:
  // OK takes only what OutputSettings_Check takes and otherwise says what is
  // wrong in the dialog, which stays open; an empty number is its default.
  void okChecksTheFields_data() {
    QTest::addColumn<QString>("ttl");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("dscp");
    QTest::addColumn<QString>("error");  // empty: accepted
    QTest::addColumn<t_output_settings>("taken");
    t_output_settings lab = Lab();
    lab.loop = true;  // the fields' start: the defaults' check boxes
    lab.rtp = false;
    QTest::newRow("a lab's") << "16"
                             << " eth1 "
                             << "34"
                             << "" << lab;
    QTest::newRow("empty numbers are the defaults") << ""
                                                    << ""
                                                    << ""
                                                    << "" << t_output_settings{};
    QTest::newRow("the extremes") << "255"
                                  << "10.0.0.2"
                                  << "63"
                                  << "" << t_output_settings{255, "10.0.0.2", 63, true, false};
    QTest::newRow("TTL 0") << "0"
                           << ""
                           << "0"
                           << "The multicast TTL must be 1 to 255, not 0." << t_output_settings{};
    QTest::newRow("TTL 256") << "256"
                             << ""
                             << "0"
                             << "The multicast TTL must be 1 to 255, not 256."
                             << t_output_settings{};
    QTest::newRow("DSCP 64") << "1"
                             << ""
                             << "64"
                             << "The DSCP class must be 0 to 63, not 64." << t_output_settings{};
    QTest::newRow("an interface of 500 bytes")
        << "1" << QString(250, QChar(0xe9)) << "0"
        << "The name of the multicast interface must be one line of at most 499 bytes."
        << t_output_settings{};
  }
  void okChecksTheFields() {
    QFETCH(QString, ttl);
    QFETCH(QString, interface);
    QFETCH(QString, dscp);
    QFETCH(QString, error);
    OutputDialog dialog(t_output_settings{}, nullptr);
    dialog.show();
    Fill(dialog, ttl, interface, dscp);
    PressOk(dialog);
    const auto* shown = dialog.findChild<QLabel*>("OUTPUT_ERROR");
    if (error.isEmpty()) {
      QCOMPARE(dialog.result(), int(QDialog::Accepted));
      QTEST(dialog.Settings(), "taken");
      return;
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QCOMPARE(shown->text(), error);
    QVERIFY(!dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->isEnabled());
    // A good value takes the complaint away and is then taken.
    const QSize size = dialog.size();
    Fill(dialog, "1", "", "0");
    QCOMPARE(shown->text(), QString());
    QCOMPARE(dialog.size(), size);
    PressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
  }

  // Each field is checked as it is typed: a wrong one is marked and dims OK;
  // an interface the host does not have is marked and warned about, and taken.
  void fieldsAreCheckedAsTyped() {
    OutputDialog dialog(t_output_settings{}, nullptr, QStringList{"lo", "eth0", "10.0.0.2"});
    dialog.show();
    auto* ttl = dialog.findChild<QLineEdit*>("OUTPUT_TTL");
    auto* interface = dialog.findChild<QLineEdit*>("OUTPUT_INTERFACE");
    const auto* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    const auto* message = dialog.findChild<QLabel*>("OUTPUT_ERROR");
    const auto mark = [](const QLineEdit* f) { return f->property("mark").toInt(); };
    QCOMPARE(dialog.findChild<QComboBox*>("OUTPUT_INTERFACE_LIST")->count(), 4);  // and none

    ttl->clear();
    QTest::keyClicks(ttl, "30");
    QVERIFY(ok->isEnabled());
    QTest::keyClicks(ttl, "0");
    QCOMPARE(mark(ttl), 1);
    QVERIFY(!ok->isEnabled());
    QCOMPARE(message->text(), QString("The multicast TTL must be 1 to 255, not 300."));
    QTest::keyClick(ttl, Qt::Key_Backspace);
    QCOMPARE(mark(ttl), 0);
    QVERIFY(ok->isEnabled());

    QTest::keyClicks(interface, "eth9");
    QCOMPARE(mark(interface), 2);
    QVERIFY(ok->isEnabled());
    QCOMPARE(message->text(),
             QString("This computer has no interface 'eth9': a start here will refuse it."));
    interface->setText("10.0.0.2");
    QCOMPARE(mark(interface), 0);
    QCOMPARE(message->text(), QString());
    interface->setText("eth9");
    PressOk(dialog);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.Settings().multicast_interface, std::string("eth9"));
  }

  // The fields start from the settings given, check boxes included, and the
  // window's own dialogs hand back what OK took.
  void dialogStartsFromTheSettings() {
    OutputDialog dialog(Lab(), nullptr);
    QCOMPARE(dialog.findChild<QLineEdit*>("OUTPUT_TTL")->text(), QString("16"));
    QCOMPARE(dialog.findChild<QLineEdit*>("OUTPUT_INTERFACE")->text(), QString("eth1"));
    QCOMPARE(dialog.findChild<QLineEdit*>("OUTPUT_DSCP")->text(), QString("34"));
    QVERIFY(!dialog.findChild<QCheckBox*>("OUTPUT_LOOP")->isChecked());
    QVERIFY(dialog.findChild<QCheckBox*>("OUTPUT_RTP")->isChecked());
    QCOMPARE(dialog.Settings(), Lab());

    QWidget parent;
    QtDialogs dialogs(&parent);
    for (const bool ok : {true, false}) {
      QTimer::singleShot(0, [ok] {
        auto* open = qobject_cast<OutputDialog*>(QApplication::activeModalWidget());
        if (!open) return;
        open->findChild<QLineEdit*>("OUTPUT_DSCP")->setText("46");
        if (ok) {
          PressOk(*open);
        } else {
          open->reject();
        }
      });
      const std::optional<t_output_settings> taken = dialogs.EditOutputSettings(Lab());
      QCOMPARE(taken.has_value(), ok);
      if (ok) QCOMPARE(taken->dscp, 46);
    }
  }

  // The button shows the stored settings and stores what the dialog took,
  // after the nine lines; a cancel changes nothing, and settings back at
  // their defaults leave no line behind.
  void buttonKeepsTheSettings() {
    const auto extra_lines = [](const QByteArray& ini) {
      QList<QByteArray> lines = ini.split('\n');
      lines.removeIf([](const QByteArray& l) { return !l.startsWith("output."); });
      return lines;
    };
    Window w({}, 0, {Settings("output.ttl=8\noutput.dscp=99\n")});
    const auto* summary = w.Control<QLabel>("TEXTMSG_OUTPUT");
    QCOMPARE(summary->text(), QString("TTL 8"));  // beside the destination from the start
    QVERIFY(summary->isVisible());
    w.dialogs.output_answers = {Lab(), std::nullopt};
    w.Click("BUTTON_OUTPUT");
    QCOMPARE(summary->text(), QString::fromUtf8("TTL 16 \u00b7 DSCP 34 \u00b7 via eth1 \u00b7 no loop \u00b7 RTP"));
    t_output_settings stored;
    stored.ttl = 8;  // a DSCP out of range reads as the default
    QCOMPARE(w.dialogs.output_shown.at(0), stored);
    const t_extras& extras = w.panel->Model().state.settings_extras;
    QCOMPARE(OutputSettings_FromExtras(extras), Lab());
    w.Click("BUTTON_OUTPUT");
    QCOMPARE(w.dialogs.output_shown.at(1), Lab());
    QCOMPARE(OutputSettings_FromExtras(extras), Lab());
    QCOMPARE(w.panel->Model().state.table_unsaved, 0);  // not the table's
    w.panel->TerminateMainPanel();
    const QByteArray ini = ReadAll(w.SettingsFile());
    QVERIFY2(ini.indexOf("\n127.0.0.1\noutput.ttl=16\n") > 0, ini.constData());
    QCOMPARE(extra_lines(ini),
             QList<QByteArray>({"output.ttl=16", "output.dscp=34", "output.interface=eth1",
                                "output.loop=0", "output.rtp=1"}));

    Window again({}, 0, {ini});
    again.dialogs.output_answers = {t_output_settings{}};
    QVERIFY(!again.Control<QLabel>("TEXTMSG_OUTPUT")->text().isEmpty());
    again.Click("BUTTON_OUTPUT");
    QCOMPARE(again.dialogs.output_shown.at(0), Lab());
    QCOMPARE(again.Control<QLabel>("TEXTMSG_OUTPUT")->text(), QString());
    again.panel->TerminateMainPanel();
    QCOMPARE(extra_lines(ReadAll(again.SettingsFile())), QList<QByteArray>());
    QCOMPARE(w.dialogs.unexpected, std::vector<std::string>{});
  }
};

TAVREL_APP_TEST(OutputTest);
#include "output_test.moc"
