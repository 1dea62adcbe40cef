#pragma once
// Per-stream UDP senders, and the deferred closing of their sockets: sender
// threads hand sockets over and never wait for a close.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>

#include "platform/net.h"

inline constexpr int kSendBufferBytes = 4'194'304;
inline constexpr int kSendTimeoutMs = 10;
inline constexpr std::size_t kSocketQueueItems = 10'000;

/// Why a sender could not be opened.
enum class UdpFailure : std::int32_t {
  kNone = 0,
  kSocket = 1,             ///< no socket
  kOptions = 2,            ///< the send time-out or buffer request was refused
  kSendBufferCapped = 3,   ///< the 4 MiB send buffer was not granted
};

struct t_udp_sender {
  std::int32_t is_open = 0;
  t_socket socket = kInvalidSocket;  ///< meaningful only while is_open is 1
  std::int32_t send_timeout_ms = 0;
  UdpFailure failure = UdpFailure::kNone;  ///< of the last Udp_Connect that failed
};

/// Stores the time-out and opens the sender; returns 1 when it is open.
int Udp_Open(t_udp_sender* sender, std::int32_t send_timeout_ms);

/// Opens and sets up the socket (non-blocking, send time-out, 4 MiB send
/// buffer); returns 1 when the sender is open. An open sender is left alone.
int Udp_Connect(t_udp_sender* sender);

/// The message the user gets, once, when the system caps send buffers below 4 MiB.
const char* Udp_SendBufferAdvice();

/// Bounded queue of sockets waiting to be closed; a full queue makes writers wait.
class SocketQueue {
 public:
  void Write(t_socket socket);
  bool TryRead(t_socket* socket);
  std::size_t Count() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable room_;
  std::deque<t_socket> items_;
};

/// Closes one queued socket per 10 ms until `stop` is requested, then closes
/// whatever is left.
void SocketCloserThread(std::stop_token stop, SocketQueue& queue);
