#pragma once
// The control API over HTTP: the routes of ControlRoutes on one listening
// socket, with the access checks in front of them. Plain HTTP: where it must
// cross a network that is not trusted, a TLS proxy goes in front.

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
  int threads = 4;  ///< requests answered at once
};

class ControlServer {
 public:
  ControlServer(ControlRoutes& routes, t_control_options options);
  ~ControlServer();
  ControlServer(const ControlServer&) = delete;
  ControlServer& operator=(const ControlServer&) = delete;

  /// Binds the listening socket; false with the reason.
  bool Bind(std::string& error);
  /// The port bound (the system's choice for port 0).
  int port() const;
  /// Answers requests on a thread of its own until Stop.
  void Start();
  /// Ends the answering; requests under way are finished first.
  void Stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
