// Stream and Stop from the window, end to end: a generated stream played to
// a receiver on 127.0.0.1, start errors, and a close while streaming.

#include <QFile>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QPushButton>
#include <QUdpSocket>

#include "app_fixture.h"
#include "engine/stream.h"
#include "table/settings.h"
#include "tsgen/tsgen.h"

using app_test::Window;

namespace {

constexpr int kStartTimeoutMs = 20000;

// Counts the datagrams that reach a loopback port, in the event loop.
class Receiver {
 public:
  Receiver() {
    m_socket.setProxy(QNetworkProxy::NoProxy);
    m_socket.bind(QHostAddress::LocalHost, 0);
    QObject::connect(&m_socket, &QUdpSocket::readyRead, [this] {
      while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram d = m_socket.receiveDatagram();
        ++count;
        if (d.data().size() != 1316) ++wrong_size;
      }
    });
  }
  QString Port() const { return QString::number(m_socket.localPort()); }

  int count = 0;
  int wrong_size = 0;

 private:
  QUdpSocket m_socket;
};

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
    QCOMPARE(w.panel->Engine().jobs.get(), nullptr);
    QVERIFY(w.dialogs.messages.empty());
  }

  void startErrorMarksTheRows() {
    Window w;
    w.Click("BUTTON_ADD");
    w.Click("BUTTON_ADD");
    auto& rows = w.panel->Model().state.rows;
    for (auto& row : rows) row.ts_file = "stream.trp";
    rows[2].alias = rows[0].alias;  // rows 1 and 3 share an alias
    w.Click("BUTTON_STREAM");
    QTRY_COMPARE_WITH_TIMEOUT(w.dialogs.messages.size(), std::size_t(1), kStartTimeoutMs);
    QCOMPARE(w.dialogs.messages[0],
             std::string("Start streaming not possible:\nRow aliases must be unique, but currently "
                         "they are the same in row 1 and 3."));
    QCOMPARE(w.panel->State(), GuiState::kIdle);
    for (int r : {1, 3}) {
      QCOMPARE(w.Cell(r, 5), QString("Row alias conflict"));
      QCOMPARE(w.Background(r, 5), QColor(130, 0, 0));
      QCOMPARE(w.Background(r, 2), QColor(160, 160, 0));
    }
    QCOMPARE(w.Cell(2, 5), QString());
    QCOMPARE(w.Table()->currentRow(), 0);
  }

  void closeWhileStreamingStopsAndSaves() {
    Window w;
    Receiver receiver;
    PrepareRow(w, receiver.Port());
    w.Click("BUTTON_STREAM");
    QTRY_COMPARE_WITH_TIMEOUT(w.panel->State(), GuiState::kStreaming, kStartTimeoutMs);
    // The streams stop before the question; a cancelled save keeps an idle window.
    w.dialogs.yes_no_answers = {true, false};
    w.dialogs.file_answers = {std::nullopt};
    QVERIFY(!w.panel->close());
    QCOMPARE(w.panel->Engine().running.load(), 0);
    QCOMPARE(w.panel->Engine().jobs.get(), nullptr);
    QVERIFY(w.panel->Engine().senders.empty());
    QCOMPARE(w.panel->State(), GuiState::kIdle);
    QVERIFY(!w.Table()->isHidden());
    QVERIFY(w.panel->close());
    QVERIFY(w.dialogs.unexpected.empty());
    w.panel->TerminateMainPanel();
    QVERIFY(QFile::exists(QString::fromStdString(Ini_GetFilename())));
  }
};

TAVREL_APP_TEST(StreamTest);
#include "stream_test.moc"
