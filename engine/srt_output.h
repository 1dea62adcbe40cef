#pragma once
// A row's SRT output: a caller that connects in the background and retries,
// or a listener that serves every caller that joins. The sender thread hands
// over each message without waiting; everything that may wait (connects,
// accepts, closes of lost links) happens on the output's own thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/host_lookup.h"
#include "platform/net.h"
#include "table/srt_cell.h"

/// Whether this build sends SRT (Linux builds do; the Windows one does not).
bool Srt_Available();

/// What a row asks of its SRT output.
struct t_srt_settings {
  t_srt_cell cell;      ///< with the passphrase read from its file, if it named one
  std::int32_t ttl = 1;   ///< the output settings' TTL; 1 leaves the system's
  std::int32_t dscp = 0;  ///< the output settings' DSCP; 0 leaves the system's
  t_host_resolver resolve = Net_ResolveIpv4;  ///< how a host name is looked up
};

/// What SRT sees of one output now.
struct t_srt_stats {
  bool connecting = false;   ///< a caller (or rendezvous) without its link yet
  std::int32_t callers = 0;  ///< connected peers
  double rtt_ms = 0.0;       ///< the largest round trip of the connected peers
  std::uint64_t retransmitted = 0;  ///< packets sent again, since the output opened
  std::uint64_t dropped = 0;        ///< packets dropped as too late or for a full buffer
  double send_buffer_ms = 0.0;      ///< the fullest send buffer, in ms of the stream
  std::string refused;  ///< why the last connection try was refused, while connecting
};

class SrtOutput;

/// Opens an output: a listener binds and listens now, a caller begins to
/// connect in the background. Null with `refused` saying why.
std::shared_ptr<SrtOutput> SrtOutput_Open(const t_srt_settings& settings, std::string& refused);

/// Sets the bandwidth limit of every link from the stream's payload rate
/// (bytes per second) plus the cell's overhead, unless the cell set maxbw.
void SrtOutput_SetRate(SrtOutput& output, double payload_bytes_per_second);

/// How many peers took a message, and how many had no room for it (it is
/// lost for them).
struct t_srt_sent {
  int taken = 0;
  int full = 0;
};

/// Hands one message to every connected peer without waiting.
t_srt_sent SrtOutput_Send(SrtOutput& output, const std::uint8_t* message, std::size_t bytes);

t_srt_stats SrtOutput_Stats(SrtOutput& output);

/// Ends the output's links and waits without waiting for them: its end then
/// takes no time of its own, and many outputs end together.
void SrtOutput_Stop(SrtOutput& output);

/// Opens a stopped output again, as SrtOutput_Open opened it, with the links
/// it still has; empty, or why it cannot.
std::string SrtOutput_Reopen(SrtOutput& output);
