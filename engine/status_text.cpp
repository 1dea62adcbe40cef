/*
 * Turns SRT figures and status records into short texts for the user, the latter with a colour.
 * Both functions test the exceptional states first, so the figures appear only when none of them
 * applies.
 */
#include "engine/status_text.h"

#include "platform/text_limits.h"

std::string Srt_StatsText(const t_srt_stats& stats) {
  if (stats.connecting) {
    return stats.refused.empty() ? std::string("SRT: connecting")
                                 : CutText("SRT: connecting; " + stats.refused, kMessageChars);
  }
  return FormatCut(kMessageChars,
                   "SRT: %d caller%s, RTT %.1f ms, %llu retransmitted, %llu dropped, send buffer "
                   "%.0f ms",
                   stats.callers, stats.callers == 1 ? "" : "s", stats.rtt_ms,
                   static_cast<unsigned long long>(stats.retransmitted),
                   static_cast<unsigned long long>(stats.dropped), stats.send_buffer_ms);
}

t_status_look Stream_StatusLook(const t_stream_status& status, int shade) {
  const auto s = static_cast<std::uint8_t>(shade);
  // An error outranks packet loss: a halted stream reads as halted even when it also dropped
  // datagrams.
  if (status.error != 0)
    return {FormatCut(kShortTextChars, "Overload => Halted (%d).", status.error), {s, 0, 0}};
  // Must come before the nonzero test below, as kStatusConnecting is 2 and would read as packet
  // loss.
  if (status.packet_loss == kStatusConnecting) return {"Connecting\u2026", {s, s, 0}};
  if (status.packet_loss != 0) return {"Packet loss", {s, 0, 0}};
  return {FormatCut(kShortTextChars, "Pos %.1lf%% at %.2lf MBit/s", status.position_percent,
                    status.rate_mbps),
          {0, s, 0}};
}
