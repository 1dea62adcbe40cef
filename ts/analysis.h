#pragma once
// One-pass timing analysis of a cached transport-stream file.

#include <cstdint>
#include <string>

#include "ts/chunk_view.h"
#include "ts/restamp.h"
#include "ts/table_cell.h"


/// What the analysis needs from whoever runs it (the engine, a tool, a test).
/// Called on the analysing thread; implementations must not block on a window.
class AnalysisHost {
 public:
  virtual ~AnalysisHost() = default;
  /// Monotonic seconds, for the progress interval.
  virtual double NowSeconds();
  /// Text of the job's status cell ("Analyzing %d%%...").
  virtual void SetStatusText(int row, const std::string& text) = 0;
  /// True once a stop has been requested; asked at progress reports only.
  virtual bool StopRequested() = 0;
  /// A failed analysis: hand the error to the window, then release every job.
  virtual void ShowTableError(const std::string& title, const std::string& message,
                              TableCell first, TableCell second) = 0;
  virtual void FreeRessources() = 0;
};

/// A host that shows nothing and never stops: for tools that only want the
/// results. The last error is kept.
class SilentAnalysisHost final : public AnalysisHost {
 public:
  void SetStatusText(int, const std::string&) override {}
  bool StopRequested() override { return false; }
  void ShowTableError(const std::string& title, const std::string& message, TableCell,
                      TableCell) override {
    error_title = title;
    error_message = message;
  }
  void FreeRessources() override {}

  std::string error_title;
  std::string error_message;
};

inline constexpr const char* kSyncErrorTitle = "MPEG packet sync error";
inline constexpr const char* kNoPcrErrorTitle = "No PCR information found";
inline constexpr const char* kAnalysisMemoryErrorTitle = "Mem allocation error";
inline constexpr const char* kRateErrorTitle = "Bitrate error";

/// Byte rates that cannot be sent: below 1 kbit/s (a packet every 1.5 s),
/// above 1 Gbit/s.
inline constexpr double kMinByteRate = 125.0;
inline constexpr double kMaxByteRate = 125'000'000.0;
/// The largest step between two PCRs of the PCR PID that is not a
/// discontinuity: ten times the longest spacing the standard allows. A larger
/// one, a step back that is no wrap, or a discontinuity_indicator starts a
/// new segment of the clock.
inline constexpr std::int64_t kMaxPcrStepTicks = 27'000'000;

/// What an analysis holds at most on top of the cached file, per file byte:
/// the PES header lists (their storage capped at one header per 128 file
/// bytes), and the restamp tables (a PCR entry per packet at most, and PTS/DTS
/// entries capped at one per 8 payload bytes); plus a floor for the lists'
/// floor and the per-PID states. Tables grow where they lie, so old and new
/// storage are not held at once.
inline constexpr double kAnalysisListBytesPerFileByte = 1.2;
inline constexpr double kAnalysisMemoryPerFileByte = 4.5;
inline constexpr double kAnalysisMemoryFloor = 32.0 * 1024 * 1024;

/// Packet sizes tried, in this order.
inline constexpr int kPacketSizes[] = {188, 204, 208, 192};
/// Consecutive sync bytes that establish a packet size.
inline constexpr int kSyncPackets = 7;

/// Analyses `cache` (job.file_size bytes) and fills the job's results.
/// Returns 1 on success; 0 after a reported failure (resources freed through
/// the host) or when a stop was requested (nothing reported).
int Stream_AnalyseTimings(t_stream_timing& job, const t_chunk_view& cache, AnalysisHost& host);

/// The seamlessness note of a job's result text: scrambled / CRC / the PIDs
/// whose PTS/DTS are restamped / "PCR seamless.".
std::string Stream_SeamlessNote(const t_stream_timing& job);
