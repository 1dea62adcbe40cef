#pragma once
// The receiving end of the status channel for hosts without a window: a
// loopback socket whose datagrams are read on a thread of its own.

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "engine/status.h"
#include "platform/net.h"

class StatusReceiver {
 public:
  /// `on_report` gets each report (the records of one datagram) on the
  /// receiver's thread.
  explicit StatusReceiver(std::function<void(const std::vector<t_stream_status>&)> on_report);
  ~StatusReceiver();
  StatusReceiver(const StatusReceiver&) = delete;
  StatusReceiver& operator=(const StatusReceiver&) = delete;

  bool ok() const { return socket_ != kInvalidSocket; }
  std::uint16_t port() const { return port_; }

 private:
  void Run();

  std::function<void(const std::vector<t_stream_status>&)> on_report_;
  t_socket socket_ = kInvalidSocket;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
