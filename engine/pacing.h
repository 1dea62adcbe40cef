#pragma once
// When each byte of a looped file is due: on the file's own PCR clock,
// piecewise linear between the PCRs of its PCR PID, at the average rate
// before the first and after the last of them, one loop's duration per loop.
// A constant-rate file gives the average-rate rule; files whose PCRs cannot
// drive the pacing keep that rule.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ts/restamp.h"

/// One PCR of the PCR PID: its packet's file offset and the time from the
/// loop's first byte to it.
struct t_pace_point {
  std::int64_t offset = 0;
  double seconds = 0.0;
};

struct t_pace_map {
  bool follows_pcrs = false;  ///< false: the average rate alone
  std::vector<t_pace_point> points;
  std::int64_t loop_start = 0;
  std::int64_t loop_bytes = 0;
  double byte_rate = 0.0;
  double loop_seconds = 0.0;
  /// How far the PCRs stray from the average rate, in milliseconds.
  double max_deviation_ms = 0.0;
  double p99_deviation_ms = 0.0;
};

/// The map of an analysed file (packet size, loop, byte rate, PCR PID and its
/// PCR entries). Falls back to the average rate where two PCRs share a time
/// or the PCRs between them would go faster than any stream may.
t_pace_map Pace_Build(const t_stream_timing& timing);

/// A job's place in the map, so that each lookup starts where the last ended.
struct t_pace_cursor {
  std::int64_t loop = 0;
  std::size_t segment = 0;  ///< points before the position
};

/// Seconds from the start of streaming at which the first `bytes` file bytes
/// (counted as the sender counts them, over every loop) have all been sent.
/// `bytes` must not decrease from one call with a cursor to the next.
double Pace_SecondsAt(const t_pace_map& map, t_pace_cursor& cursor, std::int64_t bytes);

/// "Paced by its PCRs." or "Paced at its average rate."
const char* Pace_Note(const t_pace_map& map);
