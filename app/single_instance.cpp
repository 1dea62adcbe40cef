#include "app/single_instance.h"

#include <QLocalSocket>
#include <QRegularExpression>

#include "platform/session_info.h"

namespace {

constexpr int kConnectMs = 1000;
constexpr int kReplyMs = 5000;
// A path and its line end; anything longer is not a request of ours.
constexpr qint64 kMaxRequestBytes = 64 * 1024;
constexpr char kAcknowledge[] = "ok\n";  // the request has been read

}  // namespace

QString Instance_ServerNameFor(const QString& user, const QString& x_display,
                               const QString& wayland_display, const QString& session) {
  QString desktop;
  if (!x_display.isEmpty()) {
    // host:display.screen: the screens of one display are one desktop.
    desktop = x_display;
    const qsizetype colon = desktop.lastIndexOf(u':');
    const qsizetype dot = desktop.indexOf(u'.', colon + 1);
    if (colon >= 0 && dot > colon) desktop.truncate(dot);
    desktop.prepend(QStringLiteral("x"));
  } else if (!wayland_display.isEmpty()) {
    desktop = QStringLiteral("wl") + wayland_display;
  } else {
    desktop = QStringLiteral("s") + session;
  }
  QString name = QStringLiteral("orvane-tavrel-") + user + u'-' + desktop;
  // The name becomes a file name in the temporary directory on Unix.
  name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._-]")), QStringLiteral("_"));
  return name;
}

QString Instance_ServerName() {
  const QString forced = qEnvironmentVariable(kInstanceNameVariable);
  if (!forced.isEmpty()) return forced;
  const std::optional<std::string> login = platform::CurrentLoginName();
  const std::optional<std::string> session = platform::LoginSessionId();
  return Instance_ServerNameFor(
      QString::fromStdString(login.value_or("default")), qEnvironmentVariable("DISPLAY"),
      qEnvironmentVariable("WAYLAND_DISPLAY"), QString::fromStdString(session.value_or("")));
}

bool Instance_HandOver(const QString& server_name, const QString& path) {
  QLocalSocket socket;
  socket.connectToServer(server_name);
  if (!socket.waitForConnected(kConnectMs)) return false;
  // An instance is there from here on, even one too busy to answer in time:
  // a second window must not take its name.
  // Percent-encoded, so that no character of a file name ends the line.
  socket.write(path.toUtf8().toPercentEncoding() + '\n');
  // Waits for the running instance to have read the request, so that it is
  // not lost when this process ends.
  if (socket.waitForBytesWritten(kReplyMs)) {
    while (!socket.canReadLine() && socket.waitForReadyRead(kReplyMs)) {
    }
  }
  return true;
}

InstanceServer::InstanceServer(QObject* parent) : QObject(parent) {
  m_server.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&m_server, &QLocalServer::newConnection, this, &InstanceServer::Accept);
}

bool InstanceServer::Listen(const QString& server_name) {
  if (m_server.listen(server_name)) return true;
  if (m_server.serverError() != QAbstractSocket::AddressInUseError) return false;
  // Nobody answered on it (the caller tried first), so it is left over.
  QLocalServer::removeServer(server_name);
  return m_server.listen(server_name);
}

void InstanceServer::Accept() {
  while (QLocalSocket* socket = m_server.nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > kMaxRequestBytes) socket->abort();
        return;
      }
      QByteArray line = socket->readLine();
      if (line.size() > kMaxRequestBytes) {
        socket->abort();
        return;
      }
      line.chop(1);
      socket->write(kAcknowledge);
      socket->flush();
      emit handedOver(QString::fromUtf8(QByteArray::fromPercentEncoding(line)));
    });
  }
}
