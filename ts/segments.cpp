#include "ts/segments.h"

#include <cstdint>

#include "ts/packet.h"

std::int64_t Segment_Ticks(std::int64_t bytes, std::int64_t rate_bytes, std::int64_t rate_ticks) {
  // Within 64 bits for the bytes between two PCRs, the sender's every
  // datagram; a file's bytes times a span of its clock can pass them.
  std::int64_t product = 0;
  if (!__builtin_mul_overflow(bytes, rate_ticks, &product) && product < (INT64_MAX >> 1) &&
      rate_bytes < (INT64_MAX >> 2)) {
    return (2 * product + rate_bytes) / (2 * rate_bytes);
  }
  const __int128 wide = static_cast<__int128>(bytes) * rate_ticks;
  return static_cast<std::int64_t>((2 * wide + rate_bytes) / (2 * static_cast<__int128>(rate_bytes)));
}

bool Stream_SegmentTimeline(std::vector<t_pcr_segment>& segments, std::int64_t loop_start,
                            std::int64_t loop_end, std::int64_t& loop_ticks,
                            std::int64_t& clock_step_ticks, std::int64_t fallback_bytes,
                            std::int64_t fallback_ticks) {
  const t_pcr_segment* rated = nullptr;
  for (t_pcr_segment& s : segments) {
    if (s.HasOwnRate()) {
      s.rate_bytes = s.last_offset - s.first_offset;
      s.rate_ticks = s.span_ticks;
      rated = &s;
    } else if (rated) {
      s.rate_bytes = rated->rate_bytes;
      s.rate_ticks = rated->rate_ticks;
    }
  }
  if (!rated) {
    if (fallback_bytes <= 0 || fallback_ticks <= 0) return false;
    for (t_pcr_segment& s : segments) {
      s.rate_bytes = fallback_bytes;
      s.rate_ticks = fallback_ticks;
    }
  }
  for (t_pcr_segment& s : segments) {  // before the first with a rate: the following one's
    if (s.rate_ticks > 0) break;
    for (const t_pcr_segment& next : segments) {
      if (next.rate_ticks > 0) {
        s.rate_bytes = next.rate_bytes;
        s.rate_ticks = next.rate_ticks;
        break;
      }
    }
  }

  loop_ticks = 0;
  // The file's clock over one loop: what is played before the first PCR and
  // after the last, every span, and every splice's step as the file has it.
  // Between segments the bytes after a last PCR are played, but the clock
  // steps straight to the next segment's first PCR.
  std::int64_t step = 0;  // modulo the wrap
  for (std::size_t j = 0; j < segments.size(); ++j) {
    t_pcr_segment& s = segments[j];
    const bool last = j + 1 == segments.size();
    s.begin = j == 0 ? loop_start : s.first_offset;
    s.end = last ? loop_end + 1 : segments[j + 1].first_offset;
    s.head_ticks = j == 0 ? Segment_Ticks(s.first_offset - loop_start, s.rate_bytes, s.rate_ticks) : 0;
    s.tail_ticks = Segment_Ticks(s.end - s.last_offset, s.rate_bytes, s.rate_ticks);
    s.start_ticks = loop_ticks;
    s.played_ticks = s.head_ticks + s.span_ticks + s.tail_ticks;
    loop_ticks += s.played_ticks;
    step = (step + s.head_ticks + s.span_ticks + s.step_ticks % kPcrWrapTicks +
            (last ? s.tail_ticks : 0)) % kPcrWrapTicks;
  }
  clock_step_ticks = (step + kPcrWrapTicks) % kPcrWrapTicks;
  return true;
}
