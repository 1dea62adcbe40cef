#include "ts/played_duration.h"

#include <algorithm>
#include <vector>

#include "ts/frames.h"
#include "ts/packet.h"

namespace {

constexpr std::int64_t kTicksPer90kHz = 300;
// PES bytes up to and including PES_packet_length.
constexpr std::int64_t kPesLengthBase = 6;
// An audio PES packet is far shorter; a longer one is not read for frames.
constexpr std::size_t kMaxAudioPesBytes = 1 << 18;

bool IsAudioStreamId(std::uint8_t id) { return id == 0xBD || (id >= 0xC0 && id < 0xE0); }

// The PID's payload bytes from the start code at `header` on, up to the end
// of its PES packet, the next PES packet, or the end of the loop.
std::vector<std::uint8_t> LastPes(const t_stream_timing& job, const t_chunk_view& cache, int pid,
                                  std::int64_t header) {
  std::vector<std::uint8_t> pes;
  const std::int64_t size = job.packet_size;
  std::int64_t p = job.loop_start + (header - job.loop_start) / size * size;
  std::size_t wanted = kMaxAudioPesBytes;
  std::uint8_t packet[kTsPacketBytes];
  for (; p + kTsPacketBytes <= job.loop_end + 1 && pes.size() < wanted; p += size) {
    cache.CopyOut(static_cast<std::uint64_t>(p), packet, kTsPacketBytes);
    if (Stream_GetPid(packet + 1) != pid || !(packet[3] & 0x10)) continue;
    std::int64_t from = 4 + ((packet[3] & 0x20) ? packet[4] + 1 : 0);
    if (pes.empty()) {
      from = std::max(from, header - p);
    } else if (packet[1] & 0x40) {
      break;  // the next PES packet begins
    }
    if (from >= kTsPacketBytes) continue;
    pes.insert(pes.end(), packet + from, packet + kTsPacketBytes);
    if (pes.size() >= kPesLengthBase && wanted == kMaxAudioPesBytes) {
      const std::size_t length = (std::size_t{pes[4]} << 8) | pes[5];
      if (length > 0) wanted = kPesLengthBase + length;
    }
  }
  if (pes.size() > wanted) pes.resize(wanted);
  return pes;
}

// Ticks the whole audio frames of the PES packet at `header` play; 0 when
// it is no audio or holds no whole frame.
std::int64_t LastPesFrameTicks(const t_stream_timing& job, const t_chunk_view& cache, int pid,
                               std::int64_t header) {
  std::uint8_t id[4];
  cache.CopyOut(static_cast<std::uint64_t>(header), id, sizeof id);
  if (!IsAudioStreamId(id[3])) return 0;
  const std::vector<std::uint8_t> pes = LastPes(job, cache, pid, header);
  if (pes.size() < 9 || 9u + pes[8] >= pes.size()) return 0;
  const std::size_t es = 9u + pes[8];
  return Audio_WholeFramesTicks(pes.data() + es, pes.size() - es);
}

t_pid_span PidSpan(const t_stream_timing& job, const t_chunk_view& cache, int pid,
                   const t_pes_clock& clock) {
  t_pid_span s;
  s.pid = pid;
  std::int64_t last_frame = LastPesFrameTicks(job, cache, pid, clock.last_header);
  if (last_frame > 0) {
    s.frame_end = FrameEnd::kAudioFrames;
  } else {
    std::uint8_t id[4];
    cache.CopyOut(static_cast<std::uint64_t>(clock.last_header), id, sizeof id);
    s.frame_end = id[3] >= 0xE0 && id[3] <= 0xEF ? FrameEnd::kFramePeriod : FrameEnd::kTypicalStep;
    last_frame = clock.TypicalStep() * kTicksPer90kHz;
  }
  s.span_ticks = clock.span * kTicksPer90kHz + last_frame;
  return s;
}

}  // namespace

void Stream_FindPlayedDuration(t_stream_timing& job, const t_chunk_view& cache,
                               std::span<const t_pes_parser> parsers) {
  job.spans.clear();
  job.overhang_ticks = 0;
  job.overhang_pid = -1;
  if (job.not_seamless_reason != kSeamless) return;  // nothing is restamped
  for (int pid = 0; pid < kPidCount; ++pid) {
    const t_pes_clock& clock = parsers[static_cast<std::size_t>(pid)].clock;
    if (job.pids[pid].state != PidState::kRestamped || clock.first < 0) continue;
    t_pid_span s = PidSpan(job, cache, pid, clock);
    // Its program's clock over one loop, as its PCRs have it.
    const std::size_t k = job.pids[pid].clock;
    std::int64_t loop_clock = k == 0 ? job.clock_step_ticks : job.clocks[k].clock_step_ticks;
    // Back when a splice stepped it back further than the loop runs, as its stamps have it.
    if (loop_clock > kPcrWrapTicks / 2) loop_clock -= kPcrWrapTicks;
    const std::int64_t over = s.span_ticks - loop_clock;
    if (over > 0 && over <= kMaxOverhangTicks) {
      s.overhang_ticks = over;
      if (over > job.overhang_ticks) {
        job.overhang_ticks = over;
        job.overhang_pid = pid;
      }
    }
    job.spans.push_back(s);
  }
}
