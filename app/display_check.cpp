/*
 * Works out from the command line and the environment which of X11 and Wayland may be used, then
 * probes them in that order. X11 is tested by really connecting, Wayland only by looking for its
 * socket file. One display that passes is enough for the answer nullopt. On Windows and macOS
 * nothing is probed and the answer is nullopt at once.
 */
#include "app/display_check.h"

#include <QByteArray>
#include <QFileInfo>
#include <QLibrary>
#include <QtGlobal>

#include <cstring>

#include "table/app_text.h"

namespace {

// The platform asked for: "-platform NAME" (Qt takes "--platform" too), else
// the environment's; empty for Qt's own choice.
QByteArray RequestedPlatform(int argc, char** argv) {
  // The bound i + 1 < argc passes over an option that comes last without a name, so the
  // environment decides then.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0)
      return argv[i + 1];
  }
  return qgetenv("QT_QPA_PLATFORM");
}

// Connects to the X server as Qt's platform would, through the library that
// platform loads anyway, and lets go again.
bool XDisplayAnswers(const QByteArray& display) {
  QLibrary xcb(QStringLiteral("xcb"), 1);
  if (!xcb.load()) return false;
  using Connect = void* (*)(const char*, int*);
  using HasError = int (*)(void*);
  using Disconnect = void (*)(void*);
  const auto connect = reinterpret_cast<Connect>(xcb.resolve("xcb_connect"));
  const auto has_error = reinterpret_cast<HasError>(xcb.resolve("xcb_connection_has_error"));
  const auto disconnect = reinterpret_cast<Disconnect>(xcb.resolve("xcb_disconnect"));
  if (!connect || !has_error || !disconnect) return false;
  void* connection = connect(display.constData(), nullptr);
  if (!connection) return false;
  // xcb_connect hands back an object even when the connection failed. The failure shows only here,
  // and the object has to be released in both cases.
  const bool answers = has_error(connection) == 0;
  disconnect(connection);
  return answers;
}

bool WaylandSocketExists(const QByteArray& display) {
  const QString name = QString::fromLocal8Bit(display);
  // An absolute WAYLAND_DISPLAY is the socket's own path; any other value is a name inside
  // XDG_RUNTIME_DIR, without which it cannot be found.
  if (QFileInfo(name).isAbsolute()) return QFileInfo::exists(name);
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  return !runtime.isEmpty() && QFileInfo::exists(runtime + u'/' + name);
}

}  // namespace

std::optional<std::string> App_DisplayProblem(int argc, char** argv) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN)
  const QByteArray platform = RequestedPlatform(argc, argv);
  // With no platform named in a Wayland session both flags are true; "offscreen" sets neither, and
  // the check ends without a probe.
  const bool may_x = platform.isEmpty() || platform.contains("xcb");
  const bool may_wayland = platform.contains("wayland") ||
                           (platform.isEmpty() && qgetenv("XDG_SESSION_TYPE") == "wayland");
  if (!may_x && !may_wayland) return std::nullopt;
  const QByteArray x = qgetenv("DISPLAY");
  const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
  if (may_x && !x.isEmpty() && XDisplayAnswers(x)) return std::nullopt;
  if (may_wayland && !wayland.isEmpty() && WaylandSocketExists(wayland)) return std::nullopt;
  const std::string program(kAppName);
  if (x.isEmpty() && wayland.isEmpty()) {
    return program +
           ": no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not set).";
  }
  const QByteArray named = may_x && !x.isEmpty() ? x : wayland;
  return program + ": the display '" + named.toStdString() + "' cannot be opened.";
#else
  (void)argc;
  (void)argv;
  return std::nullopt;
#endif
}
