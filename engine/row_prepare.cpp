/*
 * Takes one row from a path to a job that can play, in two independent parts: opening its output
 * socket, and loading its file into the cache with the analysis running alongside. Two small
 * adapter classes connect the cache loader and the analysis to the engine's window, and share one
 * flag saying that the whole file is cached. Failures come back as a title, text and cell for the
 * caller to show, except those the analysis has already shown itself. A running listener's port
 * can also pass to a new job, and a job can take over a file that another job holds.
 */
#include "engine/row_prepare.h"

#include <atomic>
#include <random>

#include "engine/file_cache.h"
#include "engine/stream.h"
#include "platform/system.h"
#include "platform/text_limits.h"

namespace {

constexpr double kProgressIntervalSeconds = 0.5;

// The view of a file being cached: the memory reserve, the progress text of
// the row, and the stop.
class RowCacheObserver final : public CacheObserver {
 public:
  RowCacheObserver(int row, double& last_progress, StreamEngine& engine,
                   const std::function<bool()>& stop)
      : row_(row), last_progress_(last_progress), engine_(engine), stop_(stop) {}

  // Both figures stay in the members because the failure texts quote them later. The size is
  // rounded down to whole MiB, so 5,000,000,000 bytes count as 4768. The sum is widened to long
  // long so that it cannot overflow an int.
  bool Admit(std::uint64_t size) override {
    free_mb = GetAvailableRamMb();
    need_mb = static_cast<int>(size / 1'048'576);
    return static_cast<long long>(need_mb) + kReserveMb <= free_mb;
  }
  void Progress(std::uint64_t done, std::uint64_t size) override {
    // The final call skips the interval below, so "Cached" is shown however recent the last text
    // was. It also catches an empty file before the division by `size`.
    if (done == size) {
      engine_.host.SetStatusCell(row_, "Cached");
      engine_.host.SetActiveCell({kColumnStatus, row_});
      // Stored after the status text: the release pairs with the acquire in
      // RowAnalysisHost::SetStatusText, so no analysis text can be overwritten by a late "Cached".
      cached.store(true, std::memory_order_release);
      return;
    }
    const double now = MonotonicSeconds();
    // The time of the last text belongs to the caller, so the interval carries on across calls
    // that pass the same variable. The percentage is cut, not rounded: 3 of 8 bytes shows 37%.
    if (now > last_progress_ + kProgressIntervalSeconds) {
      engine_.host.SetStatusCell(row_, FormatCut(kShortTextChars, "Caching %d%%...",
                                                 static_cast<int>(static_cast<double>(done) * 100.0 /
                                                                  static_cast<double>(size))));
      last_progress_ = now;
    }
  }
  bool StopRequested() override {
    // The hook is optional and runs before the stop is asked, so a stop raised inside it can
    // already count for this piece.
    if (engine_.caching_piece) engine_.caching_piece(row_);
    return stop_();
  }
  std::uint8_t* AllocateChunk(std::size_t bytes) override { return engine_.allocate_chunk(bytes); }

  int free_mb = 0;
  int need_mb = 0;
  std::atomic<bool> cached{false};  ///< the whole file is in the cache

 private:
  int row_;
  double& last_progress_;
  StreamEngine& engine_;
  const std::function<bool()>& stop_;
};

// The analysis of a file that may still be read: its progress shows once the
// caching is done, and its failure is left to the caller to act on.
class RowAnalysisHost final : public AnalysisHost {
 public:
  RowAnalysisHost(StreamEngine& engine, const std::atomic<bool>& cached,
                  const std::function<bool()>& stop)
      : engine_(engine), cached_(cached), stop_(stop) {}
  double NowSeconds() override { return MonotonicSeconds(); }
  void SetStatusText(int row, const std::string& text) override {
    if (cached_.load(std::memory_order_acquire)) engine_.host.SetStatusCell(row, text);
  }
  bool StopRequested() override { return stop_(); }
  void ShowTableError(const std::string& title, const std::string& message, TableCell first,
                      TableCell second) override {
    // Lets Stream_CacheAndAnalyse answer kReported, so the caller does not show the same failure
    // again.
    reported = true;
    engine_.host.ShowTableError(title, message, first, second);
  }
  void FreeRessources() override {}  // after the reading has ended

  bool reported = false;

 private:
  StreamEngine& engine_;
  const std::atomic<bool>& cached_;
  const std::function<bool()>& stop_;
};

t_row_failure CachingFailure(const char* title, const std::string& text, int row) {
  return {title, text, {kColumnStatus, row}, {}};
}

// A row's own RTP numbers, drawn at random so that a receiver does not take a
// new start of the player for the old stream going on.
void DrawRtpNumbers(StreamEngine& engine, t_udp_sender& sender) {
  std::random_device random;
  // The lock guards the set of SSRCs in use, which all rows of the engine share.
  std::lock_guard lock(engine.rtp_lock);
  do {
    sender.rtp_ssrc = random();
  } while (sender.rtp_ssrc == 0 || !engine.rtp_ssrcs.insert(sender.rtp_ssrc).second);
  sender.rtp_sequence = static_cast<std::uint16_t>(random());
  sender.rtp_timestamp_base = random();
}

}  // namespace

std::optional<t_row_failure> Stream_OpenRowSocket(StreamEngine& engine, t_stream_job& job, int row,
                                                  bool refuse_capped) {
  // A job that already has its number keeps it, so opening again does not change the stream's
  // identity.
  if (job.sender.rtp_ssrc == 0) DrawRtpNumbers(engine, job.sender);
  job.sender.destination.srt_settings.resolve = engine.resolve_host;
  if (!job.sender.srt) {
    if (auto failure = Stream_ReadPassphraseFile(job.alias, row, job.sender.destination))
      return failure;
  }
  if (engine.open_sender(&job.sender, kSendTimeoutMs)) {
    job.counters->ShowSrt(job.sender.srt);
    return std::nullopt;
  }
  switch (job.sender.failure) {
    case UdpFailure::kOutput:
      return Stream_OutputFailure(job.alias, row, job.sender.refused);
    case UdpFailure::kSendBufferCapped:
      // The exchange lets just the first caller show the advice, even if several rows meet the
      // limit.
      if (!engine.send_buffer_advice_given.exchange(true))
        engine.host.ShowMessage(Udp_SendBufferAdvice(), false);
      break;
    default:
      break;
  }
  // An empty result therefore does not prove that the socket is open; `is_open` tells.
  if (!refuse_capped) return std::nullopt;  // its sender thread halts its group
  return Stream_OutputFailure(job.alias, row, "a socket with a 4 MiB send buffer");
}

bool Stream_ListensInPlaceOf(const t_stream_job& old, const t_udp_destination& destination) {
  // Just the mode and port are compared, not the local address. The old output must also exist,
  // which Stream_HandOverListener relies on when it dereferences it.
  const t_srt_cell& was = old.sender.destination.srt_settings.cell;
  const t_srt_cell& will = destination.srt_settings.cell;
  return old.sender.srt && destination.srt && was.mode == SrtMode::kListener &&
         will.mode == SrtMode::kListener && was.port == will.port;
}

std::optional<t_row_failure> Stream_HandOverListener(StreamEngine& engine, t_stream_job& old,
                                                     t_stream_job& job, int row) {
  // The port has to be free before the new listener can bind it, hence the stop before the open.
  SrtOutput_Stop(*old.sender.srt);
  // Capped buffers are refused here so that the old listener is restored instead of the new job's
  // group halting.
  const auto failure = Stream_OpenRowSocket(engine, job, row, true);
  if (failure) {
    const std::string why = SrtOutput_Reopen(*old.sender.srt);
    // The caller still gets the new job's failure; the old job keeps its own reason for no longer
    // listening.
    if (!why.empty()) old.last_change_error = "SRT error: " + why;
  }
  return failure;
}

t_prepare_result Stream_CacheAndAnalyse(StreamEngine& engine, t_stream_job& job, int row,
                                        const std::string& path, double& last_progress,
                                        const std::function<bool()>& stop) {
  const char* alias = job.alias.c_str();
  RowCacheObserver observer(row, last_progress, engine, stop);
  RowAnalysisHost analysis_host(engine, observer.cached, stop);
  int analysed = 0;
  const auto analyse = [&](const t_chunk_view& view) {
    return Stream_AnalyseFile(job, view, analysis_host);
  };
  const CacheResult cached =
      FileCache_Load(path, &job.cache, &job.file_size, observer, analyse, &analysed);
  // Checked before the cache result, since a failed analysis has already told the user, whatever
  // the loader returned.
  if (analysis_host.reported) return {PrepareOutcome::kReported, {}};
  switch (cached) {
    case CacheResult::kCached:
      // An analysis that neither succeeded nor failed honoured a stop.
      if (!analysed) return {PrepareOutcome::kStopped, {}};
      // The default result is kReady without a failure.
      return {};
    case CacheResult::kStopped:
      return {PrepareOutcome::kStopped, {}};
    case CacheResult::kNotFound:
      return {PrepareOutcome::kFailed,
              CachingFailure("TS file not found error",
                             FormatCut(kMessageChars,
                                       "Transport stream file not found for '%s' (row %d).", alias,
                                       row),
                             row)};
    case CacheResult::kNoSize:
      return {PrepareOutcome::kFailed,
              CachingFailure("GetFilesize error", "GetFileSizeBytes returned error (-1).", row)};
    case CacheResult::kRefused:
      return {PrepareOutcome::kFailed,
              CachingFailure("Mem allocation error",
                             FormatCut(kMessageChars,
                                       "%d MB RAM are available. '%s' (row %d) would require "
                                       "additional %d MB, which would leave less than %d MB "
                                       "reserve.",
                                       observer.free_mb, alias, row, observer.need_mb, kReserveMb),
                             row)};
    case CacheResult::kNoCache:
      return {PrepareOutcome::kFailed,
              CachingFailure("Mem allocation error",
                             FormatCut(kMessageChars,
                                       "Allocation of %d MB RAM failed for '%s' (row %d).",
                                       observer.need_mb, alias, row),
                             row)};
    case CacheResult::kShortRead:
      return {PrepareOutcome::kFailed,
              CachingFailure("TS file read error",
                             FormatCut(kMessageChars,
                                       "Transport stream file access failed for '%s' (row %d).",
                                       alias, row),
                             row)};
  }
  return {};
}

bool Stream_ShareFile(t_stream_job& job, const t_stream_job& source) {
  job.file_size = source.file_size;
  job.cache = source.cache;
  // The count goes up before the analysis is shared, so even when this returns false the job holds
  // a reference to the cache.
  ++job.cache->ref_count;
  return Stream_ShareAnalysis(job, source.analysis) != 0;
}
