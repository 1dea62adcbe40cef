#pragma once
// The PCR clock of a file in segments: a step back that is no wrap, a jump
// ahead of more than a second, or a PCR with the discontinuity_indicator
// ends one (two recordings joined, an ad splice). Each segment plays at the
// rate of its own PCRs, and the loop's time on the wire and on the file's
// clock are worked out from them, in exact 27 MHz ticks.

#include <cstdint>
#include <vector>

/// One run of the PCR PID's PCRs without a discontinuity.
struct t_pcr_segment {
  // what the scan found
  std::int64_t first_offset = 0;  ///< packet of the first PCR
  std::int64_t last_offset = 0;   ///< packet of the last PCR that moved the clock; the first's when alone
  std::int64_t first_pcr = 0;     ///< ticks as read
  std::int64_t last_pcr = 0;
  std::int64_t span_ticks = 0;    ///< from the first PCR to the last, unwrapped
  /// From the previous segment's last PCR to this one's first, as the file
  /// has it (negative when the clock stepped back); 0 for the first segment.
  std::int64_t step_ticks = 0;
  std::int32_t pcrs = 0;  ///< PCRs met, repeats included

  // the timeline (Stream_SegmentTimeline)
  std::int64_t rate_bytes = 0;  ///< its rate: rate_bytes per rate_ticks, its own or borrowed
  std::int64_t rate_ticks = 0;
  std::int64_t begin = 0;        ///< first byte it plays: the loop's first, else its first PCR's packet
  std::int64_t end = 0;          ///< one past its last byte: the next segment's begin, or the loop's end
  std::int64_t head_ticks = 0;   ///< bytes before its first PCR (the first segment's only)
  std::int64_t tail_ticks = 0;   ///< bytes after its last PCR
  std::int64_t start_ticks = 0;  ///< when `begin` plays, from the loop's start
  std::int64_t played_ticks = 0; ///< head + span + tail

  /// Its own PCRs give it a rate.
  bool HasOwnRate() const { return span_ticks > 0 && last_offset > first_offset; }
};

/// `bytes` at the rate of `rate_bytes` per `rate_ticks`, in ticks, rounded.
std::int64_t Segment_Ticks(std::int64_t bytes, std::int64_t rate_bytes, std::int64_t rate_ticks);

/// The segment timeline of a loop from `loop_start` to `loop_end` (its last
/// byte): rates (a segment without two PCRs of its own takes the preceding
/// segment's, the first the following one's), regions and played times.
/// Fills `loop_ticks` (the sum of the played times) and `clock_step_ticks`
/// (how far the file's clock runs over one loop, modulo the PCR wrap: each
/// span, each splice's step, the bytes before the first and after the last
/// PCR). Returns false when no segment has a rate, unless a fallback rate
/// (`fallback_bytes` per `fallback_ticks`) is given for them all.
bool Stream_SegmentTimeline(std::vector<t_pcr_segment>& segments, std::int64_t loop_start,
                            std::int64_t loop_end, std::int64_t& loop_ticks,
                            std::int64_t& clock_step_ticks, std::int64_t fallback_bytes = 0,
                            std::int64_t fallback_ticks = 0);
