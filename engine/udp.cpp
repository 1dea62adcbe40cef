#include "engine/udp.h"

#include <chrono>

int Udp_Open(t_udp_sender* sender, std::int32_t send_timeout_ms) {
  sender->send_timeout_ms = send_timeout_ms;
  sender->is_open = 0;
  Udp_Connect(sender);
  return sender->is_open == 1 ? 1 : 0;
}

int Udp_Connect(t_udp_sender* sender) {
  if (sender->is_open == 1) return 1;
  const t_socket s = Net_OpenUdp();
  if (s == kInvalidSocket) {
    sender->failure = UdpFailure::kSocket;
    return 0;
  }
  Net_SetNonBlocking(s);  // a blocking socket would still send, only worse
  UdpFailure failure = UdpFailure::kNone;
  if (!Net_SetSendTimeoutMs(s, sender->send_timeout_ms) ||
      !Net_SetSendBuffer(s, kSendBufferBytes, false)) {
    failure = UdpFailure::kOptions;
  } else if (!Net_SendBufferGranted(s, kSendBufferBytes)) {
    // The system caps plain requests; a privileged process may go past the cap.
    if (!Net_SetSendBuffer(s, kSendBufferBytes, true) ||
        !Net_SendBufferGranted(s, kSendBufferBytes)) {
      failure = UdpFailure::kSendBufferCapped;
    }
  }
  if (failure != UdpFailure::kNone) {
    Net_Close(s);
    sender->failure = failure;
    return 0;
  }
  sender->socket = s;
  sender->is_open = 1;
  sender->failure = UdpFailure::kNone;
  return 1;
}

const char* Udp_SendBufferAdvice() {
  return "The system refused the UDP send buffer of 4 MiB that every stream needs, so no "
         "stream could be sent.\nAllow it with: sysctl -w net.core.wmem_max=4194304 (or run "
         "with the CAP_NET_ADMIN capability).";
}

void SocketQueue::Write(t_socket socket) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [this] { return items_.size() < kSocketQueueItems; });
  items_.push_back(socket);
}

bool SocketQueue::TryRead(t_socket* socket) {
  std::lock_guard lock(mutex_);
  if (items_.empty()) return false;
  *socket = items_.front();
  items_.pop_front();
  room_.notify_one();
  return true;
}

std::size_t SocketQueue::Count() const {
  std::lock_guard lock(mutex_);
  return items_.size();
}

void SocketCloserThread(std::stop_token stop, SocketQueue& queue) {
  std::mutex idle;
  std::condition_variable_any wake;
  t_socket socket = kInvalidSocket;
  while (!stop.stop_requested()) {
    if (queue.TryRead(&socket)) Net_Close(socket);
    std::unique_lock lock(idle);
    wake.wait_for(lock, stop, std::chrono::milliseconds(10), [] { return false; });
  }
  while (queue.TryRead(&socket)) Net_Close(socket);
}
