#pragma once
// When each byte of a looped file is due, in 27 MHz ticks from the start of
// streaming. The file's clock comes in segments (ts/segments.h); a segment
// is played either along its own PCRs, piecewise linear between them, or at
// its own average rate. Bytes before a segment's first PCR (the loop's first
// segment) and after its last run at its rate. A loop lasts the sum of its
// segments' played times. A datagram that carries a PCR of the PCR PID
// leaves when that packet is due, so an IP receiver, which stamps the whole
// datagram with its arrival, sees that PCR on time.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ts/restamp.h"

/// How a stream is paced.
enum class PaceMode : std::int32_t {
  kAuto = 0,      ///< per segment: its PCRs where they stray from its average rate, else that rate
  kPcr = 1,       ///< along the PCRs, wherever they can drive the pacing
  kConstant = 2,  ///< each segment at its average rate
};

/// The row extra that keeps a row's pacing mode in a stream set.
inline constexpr std::string_view kPacingExtra = "pacing";

/// "auto", "pcr", "constant".
const char* Pace_ModeName(PaceMode mode);
/// Reads a name of Pace_ModeName; false for any other text.
bool Pace_ModeFromText(std::string_view text, PaceMode& mode);

/// PCRs further than this from their segment's average-rate line make `auto`
/// follow the PCRs: a variable-rate file, not jitter put in on purpose.
inline constexpr double kAutoPcrDeviationMs = 10.0;

/// One PCR of the PCR PID that moves the clock (repeats are left out): its
/// packet's file offset and its time from its segment's first PCR.
struct t_pace_point {
  std::int64_t offset = 0;
  std::int64_t ticks = 0;
};

struct t_pace_segment {
  std::int64_t begin = 0;         ///< first byte it plays
  std::int64_t end = 0;           ///< one past its last
  std::int64_t start_ticks = 0;   ///< when `begin` plays, from the loop's start
  std::int64_t played_ticks = 0;
  std::int64_t head_ticks = 0;    ///< before its first PCR
  std::int64_t rate_bytes = 0;    ///< its average rate: rate_bytes per rate_ticks
  std::int64_t rate_ticks = 0;
  std::int64_t first_pcr = 0;     ///< its first PCR as the file has it
  std::size_t first_point = 0;    ///< its PCRs in t_pace_map::points
  std::size_t point_count = 0;
  bool drivable = false;  ///< two or more PCRs, none of their steps beyond 1 Gbit/s
  bool auto_pcr = false;  ///< auto follows its PCRs
  double max_deviation_ms = 0.0;  ///< of its PCRs from its average-rate line
};

/// A PCR PID other than the pacing one: its clock runs on by its own step at
/// each wrap, and the fill carries its PCRs too.
struct t_pace_clock {
  std::int32_t pcr_pid = 0;
  std::int64_t step_ticks = 0;  ///< its restamp offset's growth per loop, modulo the PCR wrap
  std::int64_t fill_clock = 0;  ///< its clock where the fill begins
};

struct t_pace_map {
  std::vector<t_pace_segment> segments;
  std::vector<t_pace_point> points;
  std::int64_t loop_start = 0;
  std::int64_t loop_bytes = 0;       ///< the file's bytes of one loop
  std::int64_t loop_ticks = 0;       ///< one loop's played time, its fill included
  /// After the file's bytes, while the last frames of a loop play out: null
  /// packets at the stream's rate with a PCR packet every `fill_pcr_every`
  /// packets, `fill_bytes` file bytes' worth (whole packets) over `fill_ticks`;
  /// each other clock's PCR packet follows it.
  std::int64_t fill_bytes = 0;
  std::int64_t fill_ticks = 0;
  std::int64_t fill_pcr_every = 1;
  std::int64_t fill_clock = 0;       ///< the file's clock where the fill begins
  /// bytes_sent per loop: the file's and the fill's.
  std::int64_t cycle_bytes() const { return loop_bytes + fill_bytes; }
  std::int64_t clock_step_ticks = 0; ///< the restamp offset's growth per loop, modulo the PCR wrap
  /// The other PCR PIDs' clocks: clock k of the analysis is other_clocks[k - 1].
  std::vector<t_pace_clock> other_clocks;
  /// How far the PCRs stray from their segments' average rates, in milliseconds.
  double max_deviation_ms = 0.0;
  double p99_deviation_ms = 0.0;
};

/// A fill PCR at least this often: half the longest interval a receiver allows.
inline constexpr std::int64_t kFillPcrIntervalTicks = 540'000;

/// The map of an analysed file (loop, PCR PID and its PCR entries, segments).
t_pace_map Pace_Build(const t_stream_timing& timing);

/// Whether segment `s` is played along its PCRs in `mode`.
inline bool Pace_SegmentFollowsPcrs(const t_pace_segment& s, PaceMode mode) {
  return s.drivable && (mode == PaceMode::kPcr || (mode == PaceMode::kAuto && s.auto_pcr));
}

/// True when some part of the file is played along its PCRs in `mode`.
bool Pace_FollowsPcrs(const t_pace_map& map, PaceMode mode);

/// A job's place in the map, so that each lookup starts where the last ended.
struct t_pace_cursor {
  std::int64_t loop = 0;
  std::size_t segment = 0;  ///< the segment of the last position
  std::size_t point = 0;    ///< points at or before the last position
  std::size_t pcr = 0;      ///< points before the last datagram's first packet
  bool due_at_pcr = false;  ///< the last datagram's due time is that of a PCR it carries
};

/// Ticks from the start of streaming at which the first `bytes` file bytes
/// (counted as the sender counts them, over every loop) have all been sent.
/// `bytes` must not decrease from one call with a cursor to the next.
std::int64_t Pace_TicksAt(const t_pace_map& map, PaceMode mode, t_pace_cursor& cursor,
                          std::int64_t bytes);

/// Pace_TicksAt without a cursor, for a lookup out of order: a search.
std::int64_t Pace_TicksAtAny(const t_pace_map& map, PaceMode mode, std::int64_t bytes);

/// When the datagram of the seven packets after the first `bytes` bytes is
/// due: when its first packet that carries a PCR of the PCR PID is, or else
/// when all its bytes are.
std::int64_t Pace_DatagramDue(const t_pace_map& map, PaceMode mode, t_pace_cursor& cursor,
                              std::int64_t bytes, std::int32_t packet_size);

/// The file's own clock at byte `position` of the loop (from the loop's first
/// byte to one past its last), in ticks modulo the PCR wrap: along its
/// segment's PCRs, at the segment's rate before the first and after the last.
/// A stream that goes on in another file starts that file's clock here.
std::int64_t Pace_ClockAt(const t_pace_map& map, std::int64_t position);

/// The file's clock at `pos` bytes into a loop (0 to cycle_bytes()), the fill
/// included, in ticks modulo the PCR wrap.
std::int64_t Pace_ClockAtLoopByte(const t_pace_map& map, std::int64_t pos);

/// "Paced by its PCRs." or "Paced at its average rate.", then " (auto)" or
/// " (chosen)".
std::string Pace_Note(const t_pace_map& map, PaceMode mode);
