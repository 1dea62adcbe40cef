#pragma once
// One running instance per user and desktop. The first start listens on a
// local server named after the user and the display; a later start on the same
// display hands its stream-set file (or nothing) to it and ends, and the first
// one restores and raises its window. Windows on other displays stay apart.

#include <QLocalServer>
#include <QObject>
#include <QString>

/// Environment variable that names the server instead of the user's default,
/// so that tests do not meet a real instance.
inline constexpr char kInstanceNameVariable[] = "TAVREL_INSTANCE";

/// The server name for `user` on a desktop: the X display (":0" and ":0.0"
/// are one), else the Wayland display, else the login session.
QString Instance_ServerNameFor(const QString& user, const QString& x_display,
                               const QString& wayland_display, const QString& session);

/// The server name for the current user and desktop (or the one the
/// environment names).
QString Instance_ServerName();

/// Asks a running instance to come forward and load `path` (empty: only come
/// forward). True when an instance is running.
bool Instance_HandOver(const QString& server_name, const QString& path);

class InstanceServer final : public QObject {
  Q_OBJECT
 public:
  explicit InstanceServer(QObject* parent = nullptr);
  /// Starts listening; a server left behind by a crashed instance is replaced.
  bool Listen(const QString& server_name);

 signals:
  /// A later start asked to come forward, with its file or an empty path.
  void handedOver(const QString& path);

 private:
  void Accept();

  QLocalServer m_server;
};
