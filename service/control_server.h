#pragma once
// The control API over HTTP: the routes of ControlRoutes on one listening
// socket, with the access checks and the limits of connection_guard.h in
// front of them. Plain HTTP: where it must cross a network that is not
// trusted, a TLS proxy goes in front.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "service/control_access.h"
#include "service/control_routes.h"

struct t_control_options {
  t_control_address address;
  /// Every request must bear it when set. An address other than loopback
  /// is refused without one.
  std::optional<std::string> token;
  /// Refused clients, one line per address a minute; from the server's threads.
  std::function<void(const std::string&)> log;
};

class ControlServer {
 public:
  ControlServer(ControlRoutes& routes, t_control_options options);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  /// Binds the listening socket; false with the reason, a line for the log.
  bool Bind(std::string& error);
  /// The port bound (the system's choice for port 0).
  int port() const;
  /// Answers requests until Stop: one thread reads them, a second answers
  /// those that read the player, a third those that change it.
  void Start();
  /// Ends the answering; a request being answered is finished first, the
  /// others are answered 503, and every connection closes.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
