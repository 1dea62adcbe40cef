// The start sequence: checks, caching and analysis of every distinct file,
// the result texts, and the launch of the sender threads.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <system_error>
#include <thread>

#include "engine/row_prepare.h"
#include "engine/sender.h"
#include "engine/start_checks.h"
#include "engine/stream.h"
#include "platform/system.h"
#include "platform/text_limits.h"
#include "table/srt_cell.h"

namespace {

constexpr t_rgb kStatusOdd{0, 130, 0};
constexpr t_rgb kStatusEven{0, 100, 0};

// One start, from the checks to the running sender threads, made for a single Run. A step that
// returns false has already dealt with its failure or stop, so Run simply returns. The steps share
// engine_.running, guarded by stream_lock: 1 while rows are prepared, then the number of sender
// threads, and negative once a stop was asked for.
class StartSequence {
 public:
  StartSequence(StreamEngine& engine, const t_start_request& request)
      : engine_(engine), host_(engine.host), request_(request), rows_(request.rows) {}

  void Run();

 private:
  bool Validate();
  bool OpenSockets();
  bool PrepareRow(int r);
  bool CacheAndAnalyse(int r, t_stream_job& job);
  void Launch();
  void AbandonLaunch(int never_started);
  void RowFailure(const t_row_failure& failure);
  void CachingFailure(const char* title, const std::string& text, int r);
  /// True when a stop was asked for; the counter is then 0 again.
  bool HonourStop();
  bool HonourStopLocked();  ///< the same, with the stream lock held
  void SetCounterZero();
  void Status(int r, const std::string& text, bool active);

  StreamEngine& engine_;
  StreamHost& host_;
  // The request and its rows are held by reference, so the request must outlive the sequence;
  // Stream_Launch keeps it inside the thread's lambda.
  const t_start_request& request_;
  const std::vector<t_main_gui_table_row>& rows_;
  std::string ip_;
  double last_progress_ = 0.0;
};

void StartSequence::Status(int r, const std::string& text, bool active) {
  host_.SetStatusCell(r, text);
  if (active) host_.SetActiveCell({kColumnStatus, r});
}

// Gives back the 1 that Run counted for the start itself and wakes whoever waits on
// counter_changed.
void StartSequence::SetCounterZero() {
  std::lock_guard lock(engine_.stream_lock);
  engine_.running = 0;
  engine_.counter_changed.notify_all();
}

// A stop shows as a negative counter or as stop_pending. The answer must be acted on at once: with
// stop_pending clear, a second call finds the counter at 0 and returns false.
bool StartSequence::HonourStopLocked() {
  if (engine_.running >= 0 && !engine_.stop_pending) return false;
  engine_.running = 0;
  engine_.counter_changed.notify_all();
  return true;
}

bool StartSequence::HonourStop() {
  std::lock_guard lock(engine_.stream_lock);
  return HonourStopLocked();
}

// Leaves the counter alone, because Validate and OpenSockets fail before Run sets it to 1.
// Failures after that point need SetCounterZero as well.
void StartSequence::RowFailure(const t_row_failure& failure) {
  host_.ShowTableError(failure.title, failure.text, failure.first, failure.second);
  host_.SetState(GuiState::kIdle);
  Stream_FreeRessources(engine_);
}

// The counter falls to 0 last, after the jobs are released, so a thread waiting for 0 does not go
// on in the middle of the release.
void StartSequence::CachingFailure(const char* title, const std::string& text, int r) {
  RowFailure({title, text, {kColumnStatus, r}, {}});
  SetCounterZero();
}

bool StartSequence::Validate() {
  std::vector<t_row_values> values;
  const auto failure = Stream_CheckRows(rows_, ip_, request_.output, values);
  // Copied before the failure is looked at. Stream_CheckRows leaves an entry for each row it
  // reached, the failing one included, so there can be fewer values than jobs but not more.
  for (std::size_t i = 0; i < values.size(); ++i) {
    t_stream_job& job = *engine_.jobs[i];
    job.alias = values[i].alias;
    job.port = values[i].port;
    job.destination_ip = values[i].ip;
    job.sender.destination = values[i].destination;
  }
  if (failure) {
    RowFailure(*failure);
    return false;
  }
  engine_.box_ip = ip_;
  engine_.output = request_.output;
  return true;
}

// Every row's socket, set up as its destination asks, before anything is
// read: a setting the system refuses ends the start at once, and nothing is
// sent anywhere else instead. The release of the jobs hands them to the closer.
bool StartSequence::OpenSockets() {
  for (int i = 0; i < engine_.job_count(); ++i) {
    if (const auto failure = Stream_OpenRowSocket(engine_, *engine_.jobs[i], i + 1, false)) {
      RowFailure(*failure);
      return false;
    }
  }
  return true;
}

bool StartSequence::CacheAndAnalyse(int r, t_stream_job& job) {
  // When this answers true it has already set the counter to 0, which is why kStopped below does
  // not call SetCounterZero.
  const std::function<bool()> stop = [this] { return HonourStop(); };
  const t_prepare_result result =
      Stream_CacheAndAnalyse(engine_, job, r, rows_[r - 1].ts_file, last_progress_, stop);
  switch (result.outcome) {
    case PrepareOutcome::kReady:
      Status(r, "Ready", true);
      return true;
    case PrepareOutcome::kStopped:
      return false;  // the stop releases the jobs
    // No text is shown on this path, unlike kFailed, whose result carries a failure for
    // RowFailure.
    case PrepareOutcome::kReported:
      Stream_FreeRessources(engine_);
      host_.SetState(GuiState::kIdle);
      SetCounterZero();
      return false;
    case PrepareOutcome::kFailed:
      RowFailure(*result.failure);
      SetCounterZero();
      return false;
  }
  return false;
}

bool StartSequence::PrepareRow(int r) {
  t_stream_job& job = *engine_.jobs[r - 1];
  job.row = r;
  host_.SetStatusCellColor(r, r % 2 ? kStatusOdd : kStatusEven);
  const std::string& path = rows_[r - 1].ts_file;
  int shared = 0;
  // Finds the earliest row with the same path: for files A, B, A, row 3 gets shared = 1 and row 2
  // gets 0. Run prepares rows in order and ends at the first failure, so that earlier job is ready
  // to be shared.
  for (int e = 1; e < r && !shared; ++e) {
    if (rows_[e - 1].ts_file == path) shared = e;
  }
  if (shared) {
    // The same file: one cache, its analysis results, tables of our own.
    if (!Stream_ShareFile(job, *engine_.jobs[shared - 1])) {
      CachingFailure("Mem allocation error",
                     FormatCut(kMessageChars, "Allocation of %d MB RAM failed for '%s' (row %d).",
                               static_cast<int>(job.file_size / 1'048'576), job.alias.c_str(), r),
                     r);
      return false;
    }
    Status(r, "Ready", true);
  } else if (!CacheAndAnalyse(r, job)) {
    return false;
  }
  job.send_offset = job.loop_start;
  job.period_bytes = 0;
  job.bytes_sent = 0;
  // An override set on the engine beats the row's own pacing.
  job.pacing = engine_.pacing_override.value_or(Stream_RowPacing(rows_[r - 1]));
  // Comes after the offset, byte count and pacing are set, since Stream_NextDue has just the job
  // to work from.
  job.next_due = Stream_NextDue(job);
  job.table_row = rows_[r - 1];
  job.state = StreamRunState::kPlaying;
  return true;
}

void StartSequence::Launch() {
  const std::vector<int> sizes = Stream_GroupSizes(engine_.job_count(), engine_.thread_budget);
  const int threads = static_cast<int>(sizes.size());
  {
    // Every thread is counted before any starts, so the counter cannot reach
    // 0 while one of them runs.
    std::lock_guard lock(engine_.stream_lock);
    // The test and the new count share one hold of the lock. A stop arriving between two separate
    // holds would be overwritten by the thread count.
    if (HonourStopLocked()) return;
    engine_.running = threads;
  }
  // Runs on across the threads, so jobs are dealt out in consecutive blocks: sizes 3 and 2 give
  // thread 0 rows 1 to 3 and thread 1 rows 4 and 5.
  int next = 0;
  std::lock_guard threads_guard(engine_.threads_lock);
  for (int t = 0; t < threads; ++t) {
    auto slot = std::make_unique<t_sender_slot>();
    slot->thread_index = t;
    slot->view = std::make_unique<t_group_view>();
    for (int k = 0; k < sizes[static_cast<std::size_t>(t)]; ++k, ++next) {
      slot->view->jobs.push_back(engine_.jobs[next].get());
      slot->view->rows.push_back(next + 1);
      engine_.jobs[next]->slot = t;
    }
    slot->view->report.resize(slot->view->jobs.size());
    // The view is complete by now, and the release order makes its contents visible to a thread
    // that loads the pointer with acquire.
    slot->pending.store(slot->view.get(), std::memory_order_release);
    // `slot` is moved away below. The raw pointer stays good because the vector holds unique_ptrs:
    // when it grows, the pointers move and the slot does not.
    t_sender_slot* playing = slot.get();
    try {
      engine_.senders.push_back(std::move(slot));
      playing->thread = engine_.make_thread([&engine = engine_, playing] { Stream_Thread(engine, *playing); });
    } catch (const std::system_error&) {
      // This slot has no thread to join, and AbandonLaunch joins every slot left in the list, so
      // it has to go first.
      engine_.senders.pop_back();
      AbandonLaunch(threads - t);
      host_.ShowMessage(FormatCut(kMessageChars,
                                  "Start streaming not possible:\nSender thread %d of %d could "
                                  "not be created.",
                                  t + 1, threads),
                        false);
      host_.SetState(GuiState::kIdle);
      return;
    }
  }
}

// A group without its thread would never be sent: the threads that run are
// stopped and everything is released, as a stop would.
void StartSequence::AbandonLaunch(int never_started) {
  {
    // With four threads and a failure at t = 2, never_started is 2: the counter goes from 4 to 2
    // and is then turned to -2, which asks the two running threads to stop. If a stop had already
    // made it -4, adding 2 gives the same -2. If no thread had started, it reaches 0 and the wait
    // ends at once.
    std::unique_lock lock(engine_.stream_lock);
    // The threads that never ran count themselves out here.
    engine_.running += engine_.running > 0 ? -never_started : never_started;
    if (engine_.running > 0) engine_.running = -engine_.running;
    engine_.counter_changed.notify_all();
    engine_.counter_changed.wait(lock, [&] { return engine_.running == 0; });
  }
  // Slots and jobs are destroyed after the joins, as a thread may still touch them until it has
  // returned.
  for (auto& slot : engine_.senders) slot->thread.join();
  engine_.senders.clear();
  Stream_FreeRessources(engine_);
  host_.ReleaseStatusStore();
}

// Cheap checks come first, then allocation, row checks and sockets, so that a refused start ends
// before any TS file is cached.
void StartSequence::Run() {
  last_progress_ = MonotonicSeconds();
  if (const auto refusal = Stream_CheckRequest(request_, ip_)) {
    host_.ShowMessage(refusal->text, refusal->mark_destination);
    host_.SetState(GuiState::kIdle);
    return;
  }
  const int n = static_cast<int>(rows_.size());
  if (!ip_.empty()) host_.PutIpOnTop(ip_);
  if (!Stream_Allocate(engine_, n)) {
    host_.ShowMessage(FormatCut(kMessageChars,
                                "Start streaming not possible:\nMemory for %d stream jobs could "
                                "not be allocated.",
                                n),
                      false);
    host_.SetState(GuiState::kIdle);
    return;
  }
  if (!Validate() || !OpenSockets()) return;
  {
    std::lock_guard lock(engine_.stream_lock);
    if (HonourStopLocked()) return;
    // Counts the start itself as one runner, so that a stop can show by turning the counter
    // negative, which 0 could not do.
    engine_.running = 1;
  }
  for (int r = 1; r <= n; ++r) {
    if (!PrepareRow(r)) return;
  }
  // The last look before the host is told that it streams; Launch looks once more when it sets the
  // thread count.
  if (HonourStop()) return;
  engine_.tooltips.assign(static_cast<std::size_t>(n), {});
  std::vector<std::int32_t> seamless_reasons(static_cast<std::size_t>(n));
  std::vector<std::string> destinations(static_cast<std::size_t>(n));
  for (int r = 1; r <= n; ++r) {
    t_stream_job& job = *engine_.jobs[r - 1];
    job.destination_text = destinations[r - 1] = Udp_DestinationText(job.sender.destination);
    job.tooltip = engine_.tooltips[r - 1] = Stream_TooltipText(rows_[r - 1], job, destinations[r - 1]);
    seamless_reasons[r - 1] = job.not_seamless_reason;
  }
  host_.SetTooltips(engine_.tooltips);
  host_.SetDestinations(destinations);
  host_.SetSeamlessReasons(seamless_reasons);
  host_.SetState(GuiState::kStreaming);
  // Created before the first sender thread starts; AbandonLaunch releases it after the last one is
  // joined.
  host_.CreateStatusStore(n);
  Launch();
}

}  // namespace

// The earlier start thread is joined first, because assigning over a joinable std::thread ends the
// program. Both flags are set before the new thread exists, so a start under way is visible from
// the beginning and a stop asked for later is not wiped out.
void Stream_Launch(StreamEngine& engine, t_start_request request) {
  if (engine.start_thread.joinable()) engine.start_thread.join();
  {
    std::lock_guard lock(engine.stream_lock);
    engine.start_active = true;
    engine.stop_pending = false;
  }
  try {
    engine.start_thread = engine.make_thread([&engine, request = std::move(request)] {
      Stream_Start(engine, request);
    });
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(engine.stream_lock);
      engine.start_active = false;
      engine.counter_changed.notify_all();
    }
    engine.host.ShowMessage("Start streaming not possible:\nThe start thread could not be created.",
                            false);
    engine.host.SetState(GuiState::kIdle);
  }
}

// start_active falls however Run ended, even when it leaves sender threads playing. It tells that
// the sequence is at work, not that streams are.
void Stream_Start(StreamEngine& engine, const t_start_request& request) {
  StartSequence(engine, request).Run();
  std::lock_guard lock(engine.stream_lock);
  engine.start_active = false;
  engine.counter_changed.notify_all();
}

// 125,000 bytes per second are 1 MBit/s, so a byte_rate of 1,250,000 shows as 10.000. The job's
// analysis must exist, so the row has to be prepared first.
std::string Stream_TooltipText(const t_main_gui_table_row& row, const t_stream_job& job,
                               const std::string& destination) {
  std::string text = FormatCut(kMessageChars,
                               "%s => Port %s @ %.3lf MBit/s (%.1lf s)\n%s\nSent to %s\n\n",
                               row.alias.c_str(), PortCell_DisplayForm(row.port).c_str(), job.byte_rate / 125'000.0,
                               static_cast<double>(job.analysis->pace.loop_ticks) / kPcrHz,
                               row.ts_file.c_str(), destination.c_str());
  text += Stream_SeamlessNote(job.analysis->timing);
  if (text.back() != '\n') text += '\n';
  text += Pace_Note(job.analysis->pace, job.pacing);
  // The notes were appended after FormatCut had limited the first part, so the whole text is cut
  // again.
  text.resize(CutLength(text, kMessageChars));
  return text;
}
