#pragma once
// A loop's played duration: the PCR-derived loop, or longer where a
// restamped PID's last frame ends after it, so that the next loop's first
// frame of every PID follows its last one.

#include <span>

#include "ts/chunk_view.h"
#include "ts/pes_parser.h"
#include "ts/restamp.h"

/// A PID whose last frame would end more than this past the PCR-derived loop
/// is taken for one whose time stamps say nothing of its frames (sparse
/// subtitles, a clock that jumps): it is left out of the played duration.
inline constexpr std::int64_t kMaxOverhangTicks = 27'000'000;

/// Fills the job's spans and overhang from the PES clocks the scan kept
/// (`parsers`, one per PID) and the last PES packets in the cached file.
/// Needs the loop and the clock step.
void Stream_FindPlayedDuration(t_stream_timing& job, const t_chunk_view& cache,
                               std::span<const t_pes_parser> parsers);

/// The PCR-derived loop plus the overhang, 27 MHz ticks.
inline std::int64_t Stream_PlayedTicks(const t_stream_timing& job) {
  return job.loop_ticks + job.overhang_ticks;
}
