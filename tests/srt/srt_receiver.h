#pragma once
// A receiver built on libsrt, as a lab's SRT decoder would be: a listener
// that takes one caller, or a caller that connects to our listener; and a
// relay that loses datagrams on their way, each way.

#include <poll.h>
#include <srt/srt.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"

namespace srt_test {

inline void Startup() {
  static const int started = [] {
    srt_startup();
    srt_setloglevel(2);  // critical only
    return 0;
  }();
  (void)started;
}

/// A UDP port free on 127.0.0.1 now.
inline std::uint16_t FreePort() {
  Net_Startup();
  std::uint16_t port = 0;
  const t_socket s = Net_BindLoopback(&port, 0);
  Net_Close(s);
  return port;
}

inline sockaddr_in Loopback(std::uint16_t port) { return Net_Ipv4Address("127.0.0.1", port); }

class SrtReceiver {
 public:
  enum class Role { kListener, kCaller };

  /// Listens on 127.0.0.1:`port`, or calls it; receives until destroyed.
  SrtReceiver(Role role, std::uint16_t port, const std::string& passphrase = "",
              int latency_ms = 120)
      : role_(role), port_(port) {
    Startup();
    socket_ = srt_create_socket();
    const int live = SRTT_LIVE, timeout_ms = 300;
    srt_setsockflag(socket_, SRTO_TRANSTYPE, &live, sizeof live);
    srt_setsockflag(socket_, SRTO_LATENCY, &latency_ms, sizeof latency_ms);
    srt_setsockflag(socket_, SRTO_RCVTIMEO, &timeout_ms, sizeof timeout_ms);
    if (!passphrase.empty())
      srt_setsockflag(socket_, SRTO_PASSPHRASE, passphrase.data(), static_cast<int>(passphrase.size()));
    const sockaddr_in address = Loopback(port);
    if (role == Role::kListener) {
      ok_ = srt_bind(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != SRT_ERROR &&
            srt_listen(socket_, 1) != SRT_ERROR;
    } else {
      ok_ = srt_connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != SRT_ERROR;
      link_ = socket_;
    }
    if (ok_) thread_ = std::thread([this] { Run(); });
  }
  ~SrtReceiver() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (link_ != SRT_INVALID_SOCK && link_ != socket_) srt_close(link_);
    srt_close(socket_);
  }
  SrtReceiver(const SrtReceiver&) = delete;
  SrtReceiver& operator=(const SrtReceiver&) = delete;

  bool ok() const { return ok_; }
  bool connected() const { return connected_; }
  std::vector<std::vector<std::uint8_t>> Take() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::size_t Count() {
    std::lock_guard lock(mutex_);
    return messages_.size();
  }

 private:
  void Run() {
    if (role_ == Role::kListener) {
      // Bounded by the stop: accept waits at most its receive time-out each time.
      const int epoll = srt_epoll_create();
      int events = SRT_EPOLL_IN;
      srt_epoll_add_usock(epoll, socket_, &events);
      while (!stop_ && link_ == SRT_INVALID_SOCK) {
        SRT_EPOLL_EVENT ready[1];
        if (srt_epoll_uwait(epoll, ready, 1, 100) > 0) link_ = srt_accept(socket_, nullptr, nullptr);
      }
      srt_epoll_release(epoll);
    }
    connected_ = link_ != SRT_INVALID_SOCK;
    std::vector<char> buffer(1500);
    while (!stop_ && link_ != SRT_INVALID_SOCK) {
      const int n = srt_recvmsg(link_, buffer.data(), static_cast<int>(buffer.size()));
      if (n == SRT_ERROR) {
        const int error = srt_getlasterror(nullptr);
        if (error == SRT_ETIMEOUT || error == SRT_EASYNCRCV) continue;  // a quiet stream
        break;
      }
      std::lock_guard lock(mutex_);
      messages_.emplace_back(buffer.begin(), buffer.begin() + n);
    }
  }

  Role role_;
  std::uint16_t port_;
  SRTSOCKET socket_ = SRT_INVALID_SOCK;
  SRTSOCKET link_ = SRT_INVALID_SOCK;
  bool ok_ = false;
  std::atomic<bool> connected_{false};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> messages_;
  std::thread thread_;
};

/// Forwards datagrams between a caller (who sends to `port()`) and a
/// listener on 127.0.0.1:`to`, dropping each with probability `loss`.
class LossyRelay {
 public:
  LossyRelay(std::uint16_t to, double loss) : to_(Loopback(to)), loss_(loss) {
    Net_Startup();
    front_ = Net_BindLoopback(&port_, 4 << 20);
    std::uint16_t back_port = 0;
    back_ = Net_BindLoopback(&back_port, 4 << 20);
    thread_ = std::thread([this] { Run(); });
  }
  ~LossyRelay() {
    stop_ = true;
    thread_.join();
    Net_Close(front_);
    Net_Close(back_);
  }
  std::uint16_t port() const { return port_; }
  std::uint64_t dropped() const { return dropped_; }
  /// From now on nothing gets through, either way: a peer killed without a word.
  void Cut() { cut_ = true; }

 private:
  void Run() {
    std::mt19937 random(33);
    std::bernoulli_distribution lose(loss_);
    std::vector<std::uint8_t> buffer(2048);
    sockaddr_in caller{};
    bool caller_known = false;
    while (!stop_) {
      pollfd fds[2] = {{front_, POLLIN, 0}, {back_, POLLIN, 0}};
      if (poll(fds, 2, 20) <= 0) continue;  // bounded by the stop
      for (int k = 0; k < 2; ++k) {
        if (!(fds[k].revents & POLLIN)) continue;
        sockaddr_in from{};
        socklen_t from_bytes = sizeof from;
        const long n = recvfrom(fds[k].fd, buffer.data(), buffer.size(), 0,
                                reinterpret_cast<sockaddr*>(&from), &from_bytes);
        if (n <= 0) continue;
        if (k == 0) {
          caller = from;
          caller_known = true;
        }
        if (cut_ || lose(random)) {
          ++dropped_;
          continue;
        }
        if (k == 0) Net_SendTo(back_, buffer.data(), static_cast<std::size_t>(n), to_);
        else if (caller_known) Net_SendTo(front_, buffer.data(), static_cast<std::size_t>(n), caller);
      }
    }
  }

  sockaddr_in to_;
  double loss_;
  t_socket front_ = kInvalidSocket;
  t_socket back_ = kInvalidSocket;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> cut_{false};
  std::atomic<std::uint64_t> dropped_{0};
  std::thread thread_;
};

}  // namespace srt_test
