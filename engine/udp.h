#pragma once
// Per-stream UDP senders, and the deferred closing of their sockets: sender
// threads hand sockets over and never wait for a close.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>

#include "engine/srt_output.h"
#include "platform/net.h"
#include "table/output_settings.h"

inline constexpr int kSendBufferBytes = 4'194'304;
inline constexpr int kSendTimeoutMs = 10;
inline constexpr std::size_t kSocketQueueItems = 10'000;

inline constexpr int kRtpHeaderBytes = 12;
inline constexpr std::uint8_t kRtpPayloadMp2t = 33;  ///< MPEG-2 transport stream
inline constexpr std::int64_t kRtpClockHz = 90'000;

/// Where one stream goes and how. The start's checks make it from the row
/// and the host's output settings; only the sender looks inside.
struct t_udp_destination {
  sockaddr_in address{};       ///< family, address and port, in network byte order
  bool rtp = false;            ///< an RTP header in front of the packets of each datagram
  t_output_settings options;   ///< TTL, interface and loop-back of multicast; DSCP of all
  bool srt = false;            ///< an SRT link instead of datagrams to `address`
  t_srt_settings srt_settings;
  std::string srt_cell;        ///< the port cell as typed, which says where and how
};

/// Where the stream goes, for the user: "rtp://239.1.1.2:5000, TTL 8, via
/// eth1, DSCP 34" (multicast), "udp://192.0.2.255:5000, broadcast".
std::string Udp_DestinationText(const t_udp_destination& destination);

/// True when two destinations send alike: the same address, port, protocol
/// and options.
bool Udp_SameDestination(const t_udp_destination& a, const t_udp_destination& b);

/// Why a sender could not be opened.
enum class UdpFailure : std::int32_t {
  kNone = 0,
  kSocket = 1,             ///< no socket
  kOptions = 2,            ///< the send time-out or buffer request was refused
  kSendBufferCapped = 3,   ///< the 4 MiB send buffer was not granted
  kOutput = 4,             ///< the system refused how the destination wants its datagrams sent
};

struct t_udp_sender {
  std::int32_t is_open = 0;
  t_socket socket = kInvalidSocket;  ///< meaningful only while is_open is 1
  std::int32_t send_timeout_ms = 0;
  UdpFailure failure = UdpFailure::kNone;  ///< of the last Udp_Connect that failed
  std::string refused;  ///< with kOutput: what the system refused, and its reason
  t_udp_destination destination;  ///< set before the sender is opened
  // RTP: the next datagram's sequence number, and the stream's own offsets,
  // drawn once for the row (an SSRC of 0: not yet drawn) and kept through its
  // stops, restarts and replacements, so that a receiver sees one stream.
  std::uint16_t rtp_sequence = 0;
  std::uint32_t rtp_timestamp_base = 0;
  std::uint32_t rtp_ssrc = 0;
  /// An SRT destination's output, with its links. A row that stops keeps it
  /// (its callers stay connected), as does a replacement that keeps the cell.
  std::shared_ptr<SrtOutput> srt;
};

class SocketQueue;

/// Lets go of the sender's socket: to the closer for UDP; an SRT output
/// (`keep_srt` false) closes its links here.
void Udp_Release(t_udp_sender& sender, SocketQueue& queue, bool keep_srt);

/// Stores the time-out and opens the sender for its destination; returns 1
/// when it is open.
int Udp_Open(t_udp_sender* sender, std::int32_t send_timeout_ms);

/// Opens and sets up the socket (non-blocking, send time-out, 4 MiB send
/// buffer, then the destination's multicast, broadcast and DSCP options);
/// returns 1 when the sender is open. An open sender is left alone.
int Udp_Connect(t_udp_sender* sender);

/// Writes the RTP header of the sender's next datagram (kRtpHeaderBytes at
/// `header`) and counts the datagram; `due_ticks` (27 MHz) is when it is due
/// on the steady clock, which the 90 kHz timestamp follows whichever thread
/// sends it.
void Udp_WriteRtpHeader(t_udp_sender& sender, std::int64_t due_ticks, std::uint8_t* header);

/// Sends `count` datagrams from slots of kRtpHeaderBytes + `payload_bytes`
/// bytes each, the payload at kRtpHeaderBytes in its slot: with its header for
/// RTP, without it for plain UDP. Returns how many were sent, as Net_SendMany.
int Udp_SendSlots(const t_udp_sender& sender, const std::uint8_t* slots,
                  std::size_t payload_bytes, int count);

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
