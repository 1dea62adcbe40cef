#pragma once
// Per-PID tables of the places in a file that hold a clock value, with the
// PID's restamping state and output continuity counter.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ts/clocks.h"
#include "ts/packet.h"
#include "ts/segments.h"

/// One place in the file that holds a clock value.
struct t_restamp {
  std::int64_t offset = 0;  ///< file offset: PCR field start (kind 0) or the PTS/DTS byte
  std::int32_t kind = 0;    ///< 0 = PCR field; 1..5 = byte k of a PTS or DTS field
  std::int64_t value = 0;   ///< PCR in 27 MHz ticks, or the whole PTS/DTS in 90 kHz ticks
};

enum class PidState : std::int32_t {
  kAbsent = 0,              ///< not in the file
  kPresent = 1,             ///< present; PTS/DTS not restamped
  kUnusable = 2,            ///< no stream qualified, or tracking met an inconsistency
  kAmbiguousBounded = 3,    ///< several bounded PES streams qualified
  kAmbiguousUnbounded = 4,  ///< several unbounded video streams qualified
  kRestamped = 5,           ///< one PES stream selected; its PTS/DTS are applied
};

/// What the analysis found for one PID. The sender's cursor into the table and
/// the PID's output counter belong to each job (engine), so that the jobs of
/// one file can share this read-only.
/// Gives a table back to the C allocator, which grew it in place.
struct t_restamp_free {
  void operator()(t_restamp* table) const;
};

struct t_pid_info {
  std::unique_ptr<t_restamp[], t_restamp_free> restamps;  ///< owned; null while empty
  std::int64_t count = 0;                 ///< entries in use
  std::int64_t capacity = 0;              ///< entries allocated (a multiple of 100)
  PidState state = PidState::kAbsent;
  std::uint16_t clock = 0;  ///< the clock it follows: an index of t_stream_timing::clocks

  void Clear() { *this = t_pid_info{}; }
};

/// Why a job's clocks cannot be restamped across the loop.
inline constexpr std::int32_t kSeamless = 0;
inline constexpr std::int32_t kNotSeamlessScrambled = 1;
inline constexpr std::int32_t kNotSeamlessPesCrc = 2;

/// How the end of a PID's last frame was found.
enum class FrameEnd : std::int32_t {
  kAudioFrames = 0,  ///< its last PES packet's audio frame headers
  kFramePeriod = 1,  ///< a video PID: its frame period in the PES timing
  kTypicalStep = 2,  ///< its most common step between PES packets
};

/// One restamped PID's time on its own clock: from its first decode time to
/// the end of its last frame, and how far that runs past the PCR clock's loop.
struct t_pid_span {
  std::int32_t pid = 0;
  std::int64_t span_ticks = 0;      ///< 27 MHz ticks
  std::int64_t overhang_ticks = 0;  ///< beyond the PCR-derived loop; 0 when within
  FrameEnd frame_end = FrameEnd::kTypicalStep;
};

/// The part of a stream job that the timing analysis reads and fills.
struct t_stream_timing {
  // read by the analysis
  std::int32_t row = 0;      ///< 1-based table row
  std::string alias;         ///< for messages
  std::uint64_t file_size = 0;
  // results
  std::int32_t packet_size = 0;  ///< 188, 204, 208 or 192
  /// Bytes per second: between the first and the last PCR; with splices, the
  /// loop's bytes over its played time.
  double byte_rate = 0.0;
  std::int64_t loop_start = 0;   ///< first synchronised packet
  std::int64_t loop_end = 0;     ///< last byte of the last whole packet
  std::int32_t not_seamless_reason = kSeamless;
  std::array<t_pid_info, kPidCount> pids;
  std::int64_t restamp_offset = 0;  ///< 27 MHz ticks, modulo the PCR wrap
  std::int32_t pcr_pid = -1;        ///< PID whose PCRs time the stream; -1 none
  std::vector<t_pcr_segment> segments;  ///< of the PCR PID's clock, with their timeline
  /// Every PCR PID's clock, in the order of their first PCRs: the first is
  /// the PCR PID's, whose segments are `segments` (its own list stays empty).
  std::vector<t_pcr_clock> clocks;
  std::vector<t_program> programs;  ///< as the PAT and PMTs give them; empty without PSI
  std::int64_t loop_ticks = 0;          ///< one loop's played time, 27 MHz ticks
  /// How far the file's clock runs over one loop, modulo the PCR wrap: what
  /// the restamp offset grows by at each wrap.
  std::int64_t clock_step_ticks = 0;
  /// Restamped PIDs, in PID order.
  std::vector<t_pid_span> spans;
  /// How far the longest of them runs past the PCR-derived loop (0 when none
  /// does): a loop plays this much longer, and every clock moves this much
  /// further at each wrap.
  std::int64_t overhang_ticks = 0;
  std::int32_t overhang_pid = -1;  ///< the PID that sets it; -1 when none
};

/// The segments of clock `k` of the job.
inline const std::vector<t_pcr_segment>& Stream_ClockSegments(const t_stream_timing& job,
                                                              std::size_t k) {
  return k == 0 ? job.segments : job.clocks[k].segments;
}

/// Adds an entry to the PID's table before the first entry with a greater
/// offset; without `sorted` the search is skipped when the entry belongs last.
/// Returns 0 when the table cannot grow.
int Stream_AddRestamp(t_stream_timing& job, int pid, const t_restamp& entry, int sorted);

/// Adds `entries`, in the given order, as if each went through a sorted
/// Stream_AddRestamp; done as one merge. Returns 0 when the table cannot grow.
int Stream_AddRestampsSorted(t_stream_timing& job, int pid, std::vector<t_restamp>& entries);

/// Releases every table of the job.
void Stream_FreePidInfos(t_stream_timing& job);

/// Removes the PID's PTS/DTS entries (kinds 1..5) from its table, keeping its
/// PCR entries in order, and gives back the storage they held.
void Stream_DropPesRestamps(t_stream_timing& job, int pid);
