/*
 * Opens and configures the sending end of a stream, describes its destination in words, builds RTP
 * headers and closes sockets on another thread. Udp_Open stores the time-out and leaves the work
 * to Udp_Connect, which gives an SRT destination an output object and no socket, and any other a
 * UDP socket that reaches the sender only once its options are accepted. For RTP, a slot's front
 * must be filled by Udp_WriteRtpHeader before Udp_SendSlots sends it. Udp_Release passes the
 * socket through the SocketQueue to SocketCloserThread. The queue has a mutex, a sender has none,
 * so two threads must not change one sender at once.
 */
#include "engine/udp.h"

#include <chrono>
#include <cmath>

#include "table/port_cell.h"

namespace {

std::uint32_t HostOrder(const sockaddr_in& address) { return ntohl(address.sin_addr.s_addr); }

bool IsMulticast(const sockaddr_in& address) { return (HostOrder(address) >> 28) == 0xE; }

std::string Dotted(const sockaddr_in& address) {
  const std::uint32_t a = HostOrder(address);
  return std::to_string(a >> 24) + '.' + std::to_string((a >> 16) & 0xFF) + '.' +
         std::to_string((a >> 8) & 0xFF) + '.' + std::to_string(a & 0xFF);
}

// Each returns false with `refused` saying what the system refused and why.
bool Refuse(std::string& refused, const std::string& what) {
  refused = what + " (" + Net_ErrorText(Net_LastError()) + ")";
  return false;
}

bool SetInterface(t_socket s, const std::string& name, std::string& refused) {
  const std::string what = "the multicast interface '" + name + "'";
  std::string plain;
  // The name is tried as an address first and looked up as an interface name only when it does not
  // read as one.
  if (PortCell_ReadAddress(name, plain)) {
    if (Net_SetMulticastInterfaceAddress(s, Net_Ipv4Address(plain.c_str(), 0).sin_addr.s_addr))
      return true;
    return Refuse(refused, what);
  }
  const unsigned index = Net_InterfaceIndex(name);
  if (index == 0) {
    refused = what + " (there is no such interface)";
    return false;
  }
  return Net_SetMulticastInterfaceIndex(s, index) ? true : Refuse(refused, what);
}

// What the destination asks beyond plain unicast. Multicast TTL 1, loop-back
// and DSCP 0 are the system's defaults and left to it.
bool ApplyOutput(t_socket s, const t_udp_destination& d, std::string& refused) {
  const t_output_settings& o = d.options;
  if (IsMulticast(d.address)) {
    const std::string ttl = "the multicast TTL " + std::to_string(o.ttl);
    // The range is checked before the test for TTL 1 below, so 0 or 256 is refused in our own
    // words and never reaches the system.
    if (o.ttl < kTtlMin || o.ttl > kTtlMax) {
      refused = ttl + " (it must be 1 to 255)";
      return false;
    }
    if (o.ttl != 1 && !Net_SetMulticastTtl(s, o.ttl)) return Refuse(refused, ttl);
    if (!o.multicast_interface.empty() && !SetInterface(s, o.multicast_interface, refused))
      return false;
    if (!o.loop && !Net_SetMulticastLoop(s, false))
      return Refuse(refused, "multicast without loop-back");
  } else if (Net_IsBroadcast(d.address.sin_addr.s_addr)) {
    // Without this option the system refuses datagrams to a broadcast address.
    if (!Net_SetBroadcast(s, true)) return Refuse(refused, "broadcast");
  }
  if (o.dscp != 0) {
    const std::string dscp = "DSCP " + std::to_string(o.dscp);
    if (o.dscp < kDscpMin || o.dscp > kDscpMax) {
      refused = dscp + " (it must be 0 to 63)";
      return false;
    }
    // DSCP is the upper six bits of the type-of-service byte, the lower two belonging to ECN: DSCP
    // 34 becomes 136.
    if (!Net_SetTypeOfService(s, o.dscp << 2)) return Refuse(refused, dscp);
  }
  return true;
}

void PutBigEndian(std::uint8_t* at, std::uint32_t value, int bytes) {
  // Fills from the last byte backwards, lowest bits first: 0x1234 in two bytes gives at[1] = 0x34,
  // then at[0] = 0x12. Bits beyond `bytes` are dropped.
  for (int i = bytes - 1; i >= 0; --i, value >>= 8) at[i] = static_cast<std::uint8_t>(value);
}

}  // namespace

std::string Udp_DestinationText(const t_udp_destination& destination) {
  const t_output_settings& o = destination.options;
  if (destination.srt) {
    std::string text = PortCell_DisplayForm(destination.srt_cell) + ", " +
                       SrtCell_ModeName(destination.srt_settings.cell.mode);
    if (o.dscp != 0) text += ", DSCP " + std::to_string(o.dscp);
    return text;
  }
  std::string text = (destination.rtp ? "rtp://" : "udp://") + Dotted(destination.address) + ':' +
                     std::to_string(ntohs(destination.address.sin_port));
  if (IsMulticast(destination.address)) {
    text += ", TTL " + std::to_string(o.ttl);
    if (!o.multicast_interface.empty()) text += ", via " + o.multicast_interface;
    if (!o.loop) text += ", no loop-back";
  } else if (Net_IsBroadcast(destination.address.sin_addr.s_addr)) {
    text += ", broadcast";
  }
  if (o.dscp != 0) text += ", DSCP " + std::to_string(o.dscp);
  return text;
}

int Udp_Open(t_udp_sender* sender, std::int32_t send_timeout_ms) {
  sender->send_timeout_ms = send_timeout_ms;
  // Udp_Connect returns at once for an open sender, so the flag is cleared to force a new socket.
  // One still held must have gone through Udp_Release before, since its handle is overwritten here
  // without a close.
  sender->is_open = 0;
  Udp_Connect(sender);
  return sender->is_open == 1 ? 1 : 0;
}

namespace {

int Opened(t_udp_sender* sender, t_socket s) {
  sender->socket = s;
  sender->is_open = 1;
  sender->failure = UdpFailure::kNone;
  sender->refused.clear();
  return 1;
}

}  // namespace

int Udp_Connect(t_udp_sender* sender) {
  if (sender->is_open == 1) return 1;
  if (sender->destination.srt) {
    // A kept output goes on with its links; a new one listens or calls now.
    if (!sender->srt) sender->srt = SrtOutput_Open(sender->destination.srt_settings, sender->refused);
    if (!sender->srt) {
      sender->failure = UdpFailure::kOutput;
      return 0;
    }
    return Opened(sender, kInvalidSocket);
  }
  const t_socket s = Net_OpenUdp();
  if (s == kInvalidSocket) {
    sender->failure = UdpFailure::kSocket;
    return 0;
  }
  Net_SetNonBlocking(s);  // a blocking socket would still send, only worse
  UdpFailure failure = UdpFailure::kNone;
  // An accepted request does not prove the size, as the system may quietly grant less. The granted
  // size is therefore read back after the plain request and again after the privileged one.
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
  if (failure == UdpFailure::kNone && !ApplyOutput(s, sender->destination, sender->refused)) {
    failure = UdpFailure::kOutput;
  }
  // Every failure after the socket exists ends here, so it is closed in one place. The sender
  // never saw the handle and stays closed, and a later Udp_Connect starts afresh.
  if (failure != UdpFailure::kNone) {
    Net_Close(s);
    sender->failure = failure;
    return 0;
  }
  return Opened(sender, s);
}

void Udp_WriteRtpHeader(t_udp_sender& sender, std::int64_t due_ticks, std::uint8_t* header) {
  header[0] = 0x80;  // version 2, no padding, no extension, no CSRC
  header[1] = kRtpPayloadMp2t;  // no marker
  // Call this once per datagram, in sending order: the 16-bit number goes up with each call and
  // wraps from 65535 to 0, as RTP expects.
  PutBigEndian(header + 2, sender.rtp_sequence++, 2);
  // Modulo 2^32, as RTP timestamps run; continuous since due times are.
  const auto ticks = static_cast<std::uint64_t>(due_ticks / (27'000'000 / kRtpClockHz));
  // 27 MHz over 90 kHz is 300, so a datagram due at 54,000,000 ticks (2 s) gets the base plus
  // 180,000.
  PutBigEndian(header + 4, sender.rtp_timestamp_base + static_cast<std::uint32_t>(ticks), 4);
  PutBigEndian(header + 8, sender.rtp_ssrc, 4);
}

int Udp_SendSlots(const t_udp_sender& sender, const std::uint8_t* slots,
                  std::size_t payload_bytes, int count) {
  const std::size_t stride = kRtpHeaderBytes + payload_bytes;
  if (sender.destination.rtp)
    return Net_SendMany(sender.socket, slots, stride, count, sender.destination.address, stride);
  // Skips the header room but still steps by the whole slot: with a payload of 1316 bytes,
  // datagrams start at 12, 1340 and so on. An SRT sender holds no valid socket and must not come
  // here.
  return Net_SendMany(sender.socket, slots + kRtpHeaderBytes, payload_bytes, count,
                      sender.destination.address, stride);
}

bool Udp_SameDestination(const t_udp_destination& a, const t_udp_destination& b) {
  if (a.srt || b.srt) {
    // SRT destinations are compared by the cell's text, so two spellings of one target count as
    // different. If just one side is SRT, the first test fails.
    return a.srt == b.srt && a.srt_cell == b.srt_cell && a.options.ttl == b.options.ttl &&
           a.options.dscp == b.options.dscp;
  }
  return a.address.sin_family == b.address.sin_family &&
         a.address.sin_addr.s_addr == b.address.sin_addr.s_addr &&
         a.address.sin_port == b.address.sin_port && a.rtp == b.rtp &&
         a.options.ttl == b.options.ttl &&
         a.options.multicast_interface == b.options.multicast_interface &&
         a.options.dscp == b.options.dscp && a.options.loop == b.options.loop;
}

const char* Udp_SendBufferAdvice() {
  // The message spells out the value of kSendBufferBytes twice, so it must change along with that
  // constant.
  return "The system refused the UDP send buffer of 4 MiB that every stream needs, so no "
         "stream could be sent.\nAllow it with: sysctl -w net.core.wmem_max=4194304 (or run "
         "with the CAP_NET_ADMIN capability).";
}

void Udp_Release(t_udp_sender& sender, SocketQueue& queue, bool keep_srt) {
  // Clearing is_open below keeps a second release from queueing the same handle again. Write can
  // block here while the queue is full.
  if (sender.is_open && !sender.srt) queue.Write(sender.socket);
  sender.is_open = 0;
  if (!keep_srt) sender.srt.reset();
}

void SocketQueue::Write(t_socket socket) {
  std::unique_lock lock(mutex_);
  // The wait gives up the mutex, so TryRead can make room meanwhile; the size is tested again
  // after each wake-up.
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

// Writers should be done before `stop` is requested, because a socket queued after the last drain
// stays open.
void SocketCloserThread(std::stop_token stop, SocketQueue& queue) {
  std::mutex idle;
  std::condition_variable_any wake;
  t_socket socket = kInvalidSocket;
  while (!stop.stop_requested()) {
    if (queue.TryRead(&socket)) Net_Close(socket);
    std::unique_lock lock(idle);
    // The predicate is never true, so the wait ends after 10 ms or as soon as stop is requested.
    // At that pace a full queue of 10,000 takes at least 100 seconds to empty.
    wake.wait_for(lock, stop, std::chrono::milliseconds(10), [] { return false; });
  }
  while (queue.TryRead(&socket)) Net_Close(socket);
}
