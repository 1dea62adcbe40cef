/*
 * Turns loopback datagrams into batches of status records. The constructor binds the socket and
 * starts the thread only if that worked; the thread passes whole-record datagrams to the callback,
 * and the destructor joins it before closing the socket it reads.
 */
#include "engine/status_receiver.h"

#include <cstring>

namespace {
constexpr int kReceiveBufferBytes = 1 << 20;
constexpr int kPollMs = 50;
}  // namespace

StatusReceiver::StatusReceiver(
    std::function<void(const std::vector<t_stream_status>&)> on_report)
    : on_report_(std::move(on_report)) {
  Net_Startup();
  socket_ = Net_BindLoopback(&port_, kReceiveBufferBytes);
  if (socket_ != kInvalidSocket) thread_ = std::thread([this] { Run(); });
}

StatusReceiver::~StatusReceiver() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (socket_ != kInvalidSocket) Net_Close(socket_);
}

void StatusReceiver::Run() {
  std::vector<std::uint8_t> buffer(65536);
  std::vector<t_stream_status> records;
  while (!stop_) {
    const long n = Net_Receive(socket_, buffer.data(), buffer.size(), kPollMs);
    // A report is whole records only; anything else is not ours.
    if (n <= 0 || n % static_cast<long>(sizeof(t_stream_status)) != 0) continue;
    // An 80-byte datagram gives two records; copying avoids reading the byte buffer through a cast
    // pointer.
    records.resize(static_cast<std::size_t>(n) / sizeof(t_stream_status));
    std::memcpy(records.data(), buffer.data(), static_cast<std::size_t>(n));
    on_report_(records);
  }
}
