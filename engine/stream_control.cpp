// Changes of one stream while the others play, and the player's snapshot.
// A change readies what it needs beside the playing streams (checks, socket,
// cache and analysis), then hands each sender thread concerned a new view of
// its group and waits until the thread has taken it: the playing streams
// never wait for a change.

#include "engine/stream_control.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "engine/row_prepare.h"
#include "engine/stream.h"
#include "platform/system.h"
#include "platform/text_limits.h"

namespace {

// A sender thread takes a view at its next pass, within a few milliseconds.
constexpr auto kAckPoll = std::chrono::microseconds(200);

// Runs `work` on a thread of its own behind the sender threads, so that
// reading and analysing a file takes only the time the playing streams leave.
// The change thread itself keeps its priority: the sender threads it starts
// would inherit a lower one, and may not raise it again.
template <class Work>
auto InBackground(Work work) -> decltype(work()) {
  std::optional<decltype(work())> result;
  std::exception_ptr failure;
  try {
    std::thread([&] {
      Thread_SetBackground();
      try {
        result.emplace(work());
      } catch (...) {
        failure = std::current_exception();
      }
    }).join();
  } catch (const std::system_error&) {
    if (!result && !failure) return work();  // no thread to be had: here, at its priority
  }
  if (failure) std::rethrow_exception(failure);
  return std::move(*result);
}

t_change_result Refusal(const std::string& message) {
  return {ChangeOutcome::kRefused, "Change not possible", message};
}

t_change_result Stopped() { return {ChangeOutcome::kStopped, {}, {}}; }

// One change on the change thread, from its checks to the host's news.
class ChangeSequence {
 public:
  explicit ChangeSequence(StreamEngine& engine) : engine_(engine) {}

  t_change_result Stop(int row);
  t_change_result Start(int row);
  t_change_result Replace(int row, const t_main_gui_table_row& with);
  t_change_result Add(const t_main_gui_table_row& row);
  t_change_result Remove(int row);
  t_change_result ApplySet(const t_set_change_list& set);

 private:
  /// A new job readied beside the playing streams for row `row`, to take
  /// `old`'s place, or (no `old`) to be added.
  struct Ready {
    int row = 0;
    t_stream_job* old = nullptr;
    std::unique_ptr<t_stream_job> job;
    bool same_place = false;  ///< it keeps the old job's socket
    /// The job whose SRT listener holds the port this one listens on: the
    /// old job, or a row a set removes. Its port is handed over.
    t_stream_job* port_holder = nullptr;
  };
  std::optional<t_change_result> ReadyJob(Ready& ready,
                                          const std::vector<t_main_gui_table_row>& rows,
                                          const std::vector<t_row_values>& values);
  t_change_result KeepOld(t_stream_job& old, const t_change_result& failed);
  bool Swap(Ready& ready);
  bool Launch(std::unique_ptr<t_stream_job> job);
  bool StopRequested() const { return engine_.running.load(std::memory_order_acquire) < 0; }
  std::optional<t_change_result> CheckRow(int row, StreamRunState want) const;
  t_change_result Fail(const t_row_failure& failure);
  t_change_result Report(PrepareOutcome outcome, const std::optional<t_row_failure>& failure);
  std::optional<t_change_result> Check(const std::vector<t_main_gui_table_row>& rows,
                                       std::vector<t_row_values>& values);
  std::optional<t_change_result> Prepare(t_stream_job& job, int row,
                                         const std::vector<t_main_gui_table_row>& rows,
                                         const std::vector<t_row_values>& values, bool open_socket);
  bool Hand(t_sender_slot& slot, std::unique_ptr<t_group_view> view);
  t_sender_slot* SlotFor();
  std::vector<t_main_gui_table_row> Rows() const;
  void Tell(int row, StreamRunState state);

  StreamEngine& engine_;
  double last_progress_ = 0.0;
  double file_seconds_ = 0.0;  ///< of the last file read
  std::vector<const t_stream_job*> readied_;  ///< jobs of a set not playing yet; their files are shared
};

std::optional<t_change_result> ChangeSequence::CheckRow(int row, StreamRunState want) const {
  std::lock_guard lock(engine_.jobs_lock);
  if (row < 1 || row > engine_.job_count())
    return Refusal(FormatCut(kMessageChars, "There is no row %d.", row));
  const t_stream_job& job = *engine_.jobs[static_cast<std::size_t>(row - 1)];
  if (job.state != want) {
    return Refusal(FormatCut(kMessageChars, "'%s' (row %d) is %s.", job.alias.c_str(), row,
                             Stream_RunStateName(job.state)));
  }
  return std::nullopt;
}

t_change_result ChangeSequence::Fail(const t_row_failure& failure) {
  engine_.host.ShowTableError(failure.title, failure.text, failure.first, failure.second);
  return {ChangeOutcome::kFailed, failure.title, failure.text};
}

t_change_result ChangeSequence::Report(PrepareOutcome outcome,
                                       const std::optional<t_row_failure>& failure) {
  if (outcome == PrepareOutcome::kStopped) return Stopped();
  if (failure) return Fail(*failure);
  // The analysis has shown its error already.
  return {ChangeOutcome::kFailed, "TS file error", "The TS file could not be analysed."};
}

std::vector<t_main_gui_table_row> ChangeSequence::Rows() const {
  std::lock_guard lock(engine_.jobs_lock);
  std::vector<t_main_gui_table_row> rows;
  for (const auto& job : engine_.jobs) rows.push_back(job->table_row);
  return rows;
}

// The rows with the changed one checked as a start checks them.
std::optional<t_change_result> ChangeSequence::Check(const std::vector<t_main_gui_table_row>& rows,
                                                     std::vector<t_row_values>& values) {
  if (const auto failure = Stream_CheckRows(rows, engine_.box_ip, engine_.output, values, false))
    return Fail(*failure);
  return std::nullopt;
}

// Readies the checked row's socket and file; nothing returned means the job
// is ready to play.
std::optional<t_change_result> ChangeSequence::Prepare(
    t_stream_job& job, int row, const std::vector<t_main_gui_table_row>& rows,
    const std::vector<t_row_values>& values, bool open_socket) {
  const t_row_values& v = values[static_cast<std::size_t>(row - 1)];
  job.row = row;
  job.alias = v.alias;
  job.port = v.port;
  job.destination_ip = v.ip;
  job.sender.destination = v.destination;
  job.table_row = rows[static_cast<std::size_t>(row - 1)];
  job.table_row.row = row;
  job.pacing = engine_.pacing_override.value_or(Stream_RowPacing(job.table_row));
  if (open_socket) {
    if (const auto failure = Stream_OpenRowSocket(engine_, job, row, true)) return Fail(*failure);
  }
  // A file some row already holds is shared, as at a start.
  const t_stream_job* holder = nullptr;
  {
    std::lock_guard lock(engine_.jobs_lock);
    for (const auto& other : engine_.jobs) {
      if (other->cache && other->table_row.ts_file == job.table_row.ts_file) holder = other.get();
    }
    for (const t_stream_job* other : readied_) {
      if (other->cache && other->table_row.ts_file == job.table_row.ts_file) holder = other;
    }
    if (holder && !Stream_ShareFile(job, *holder)) {
      return Fail({"Mem allocation error",
                   FormatCut(kMessageChars, "Allocation of %d MB RAM failed for '%s' (row %d).",
                             static_cast<int>(job.file_size / 1'048'576), job.alias.c_str(), row),
                   {kColumnStatus, row}, {}});
    }
  }
  if (!holder) {
    const std::function<bool()> stop = [this] { return StopRequested(); };
    const double begin = MonotonicSeconds();
    const t_prepare_result result = InBackground([&] {
      return Stream_CacheAndAnalyse(engine_, job, row, job.table_row.ts_file, last_progress_, stop);
    });
    file_seconds_ = MonotonicSeconds() - begin;
    if (result.outcome != PrepareOutcome::kReady) return Report(result.outcome, result.failure);
  }
  job.send_offset = job.loop_start;
  job.destination_text = Udp_DestinationText(job.sender.destination);
  job.tooltip = Stream_TooltipText(job.table_row, job, job.destination_text);
  return std::nullopt;
}

// A group view of `jobs`, each reported by its row (kept as rows move).
std::unique_ptr<t_group_view> ViewOf(const std::vector<t_stream_job*>& jobs) {
  auto view = std::make_unique<t_group_view>();
  view->jobs = jobs;
  for (const t_stream_job* job : jobs) view->rows.push_back(job->row);
  view->report.resize(jobs.size());
  return view;
}

// Hands the view to its thread and waits until the thread has taken it;
// false when the thread ended first (a stop).
bool ChangeSequence::Hand(t_sender_slot& slot, std::unique_ptr<t_group_view> view) {
  t_group_view* handed = view.get();
  slot.pending.store(handed, std::memory_order_release);
  while (slot.applied.load(std::memory_order_acquire) != handed) {
    if (slot.ended.load(std::memory_order_acquire)) {
      // It will never read it; its last view stays the one the stop releases.
      slot.pending.store(slot.view.get(), std::memory_order_release);
      return false;
    }
    std::this_thread::sleep_for(kAckPoll);
  }
  slot.view = std::move(view);  // the old view is read no more
  return true;
}

// The thread with the fewest streams, or a new one while the budget allows
// and every thread has streams.
t_sender_slot* ChangeSequence::SlotFor() {
  std::lock_guard threads_guard(engine_.threads_lock);
  t_sender_slot* least = nullptr;
  for (const auto& slot : engine_.senders) {
    if (slot->ended.load(std::memory_order_acquire)) continue;
    if (!least || slot->view->jobs.size() < least->view->jobs.size()) least = slot.get();
  }
  if (least && (least->view->jobs.empty() ||
                static_cast<int>(engine_.senders.size()) >= engine_.thread_budget)) {
    return least;
  }
  {
    std::lock_guard lock(engine_.stream_lock);
    if (engine_.running <= 0) return nullptr;
    ++engine_.running;  // counted before it runs, as at a start
  }
  auto slot = std::make_unique<t_sender_slot>();
  slot->thread_index = static_cast<std::int32_t>(engine_.senders.size());
  slot->view = std::make_unique<t_group_view>();
  slot->pending.store(slot->view.get(), std::memory_order_release);
  t_sender_slot* made = slot.get();
  try {
    made->thread = engine_.make_thread([&engine = engine_, made] { Stream_Thread(engine, *made); });
  } catch (const std::system_error&) {
    std::lock_guard lock(engine_.stream_lock);
    engine_.running += engine_.running > 0 ? -1 : 1;
    engine_.counter_changed.notify_all();
    return least;
  }
  engine_.senders.push_back(std::move(slot));
  return made;
}

void ChangeSequence::Tell(int row, StreamRunState state) {
  std::vector<std::string> tooltips;
  std::vector<std::string> destinations;
  std::vector<std::int32_t> seamless;
  {
    std::lock_guard lock(engine_.jobs_lock);
    for (const auto& job : engine_.jobs) {
      tooltips.push_back(job->tooltip);
      destinations.push_back(job->destination_text);
      seamless.push_back(job->not_seamless_reason);
    }
    engine_.tooltips = tooltips;
  }
  engine_.host.SetRows(Rows());
  engine_.host.SetTooltips(tooltips);
  engine_.host.SetDestinations(destinations);
  engine_.host.SetSeamlessReasons(seamless);
  if (row > 0) engine_.host.SetStreamState(row, state);
}

t_change_result ChangeSequence::Stop(int row) {
  if (auto refusal = CheckRow(row, StreamRunState::kPlaying)) return *refusal;
  t_stream_job& job = *engine_.jobs[static_cast<std::size_t>(row - 1)];
  t_sender_slot& slot = *engine_.senders[static_cast<std::size_t>(job.slot)];
  std::vector<t_stream_job*> jobs = slot.view->jobs;
  std::erase(jobs, &job);
  if (!Hand(slot, ViewOf(jobs))) return Stopped();
  // Its thread has let go of it: where its clock stood is kept for a start.
  job.stopped_at = Stream_ClockNow(job, slot.t0);
  Udp_Release(job.sender, engine_.socket_queue, true);  // its SRT callers stay connected
  {
    std::lock_guard lock(engine_.jobs_lock);
    job.slot = -1;
    job.state = StreamRunState::kStopped;
    job.last_change_error.clear();
  }
  Tell(row, StreamRunState::kStopped);
  return {};
}

t_change_result ChangeSequence::Start(int row) {
  if (auto refusal = CheckRow(row, StreamRunState::kStopped)) return *refusal;
  t_stream_job& job = *engine_.jobs[static_cast<std::size_t>(row - 1)];
  // A new socket, the stream's own RTP numbers going on.
  if (const auto failure = Stream_OpenRowSocket(engine_, job, row, true)) return Fail(*failure);
  // From the file's start again; the counters of its PIDs go on.
  job.send_offset = job.loop_start;
  job.bytes_sent = 0;
  job.period_bytes = 0;
  job.pace = {};
  for (t_pid_run& run : job.runs) run.cursor = 0;
  job.status.packet_loss = 0;
  t_sender_slot* slot = SlotFor();
  if (!slot) return Stopped();
  std::vector<t_stream_job*> jobs = slot->view->jobs;
  jobs.push_back(&job);
  auto view = ViewOf(jobs);
  view->starts.push_back({t_job_start::Kind::kResume, &job, nullptr, job.stopped_at, false, {}});
  {
    std::lock_guard lock(engine_.jobs_lock);
    job.slot = slot->thread_index;
    job.state = StreamRunState::kPlaying;
    job.last_change_error.clear();
  }
  if (!Hand(*slot, std::move(view))) return Stopped();
  Tell(row, StreamRunState::kPlaying);
  return {};
}

t_change_result ChangeSequence::Replace(int row, const t_main_gui_table_row& with) {
  if (CheckRow(row, StreamRunState::kPlaying)) {
    if (auto refusal = CheckRow(row, StreamRunState::kStopped)) return *refusal;
  }
  t_stream_job& old = *engine_.jobs[static_cast<std::size_t>(row - 1)];
  std::vector<t_main_gui_table_row> rows = Rows();
  rows[static_cast<std::size_t>(row - 1)] = with;
  std::vector<t_row_values> values;
  Ready ready{row, &old, {}, false};
  std::optional<t_change_result> failed = Check(rows, values);
  if (!failed) {
    engine_.host.SetStreamState(row, StreamRunState::kStarting);
    failed = ReadyJob(ready, rows, values);
    if (failed) engine_.host.SetStreamState(row, old.state);
  }
  if (failed) return KeepOld(old, *failed);
  const StreamRunState was = old.state;
  if (!Swap(ready)) return Stopped();
  Tell(row, was);
  t_change_result done;
  done.file_seconds = file_seconds_;
  return done;
}

// A replacement that fails leaves the old stream playing, its row showing why.
t_change_result ChangeSequence::KeepOld(t_stream_job& old, const t_change_result& failed) {
  if (failed.outcome == ChangeOutcome::kFailed) {
    std::lock_guard lock(engine_.jobs_lock);
    old.last_change_error = failed.title + ": " + failed.message;
  }
  return failed;
}

// The new job of `ready.row` (in `rows`, the rows as they will be), read
// and analysed; nothing returned means it is ready to take over.
std::optional<t_change_result> ChangeSequence::ReadyJob(Ready& ready,
                                                     const std::vector<t_main_gui_table_row>& rows,
                                                     const std::vector<t_row_values>& values) {
  ready.job = std::make_unique<t_stream_job>();
  t_stream_job& job = *ready.job;
  bool open_socket = true;
  if (const t_stream_job* old = ready.old) {
    // One stream to a receiver of RTP, wherever it goes now. Its sequence is
    // its sender thread's while it plays: taken over as the new job begins.
    job.sender.rtp_ssrc = old->sender.rtp_ssrc;
    job.sender.rtp_timestamp_base = old->sender.rtp_timestamp_base;
    // The same destination keeps its socket, and a receiver its stream's source.
    ready.same_place = Udp_SameDestination(
        values[static_cast<std::size_t>(ready.row - 1)].destination, old->sender.destination);
    open_socket = old->state == StreamRunState::kPlaying && !ready.same_place;
    if (ready.same_place) job.sender.srt = old->sender.srt;  // its links go on
    ready.port_holder = ready.old;
  }
  // A listener on another one's port opens once the file is ready, in its place.
  const t_udp_destination& to = values[static_cast<std::size_t>(ready.row - 1)].destination;
  if (!open_socket || (ready.port_holder && !Stream_ListensInPlaceOf(*ready.port_holder, to)))
    ready.port_holder = nullptr;
  open_socket = open_socket && !ready.port_holder;
  std::optional<t_change_result> failed = Prepare(job, ready.row, rows, values, open_socket);
  if (!failed && ready.port_holder) {
    if (auto failure = Stream_HandOverListener(engine_, *ready.port_holder, job, ready.row))
      failed = Fail(*failure);
  }
  if (failed) {
    Stream_FreeJob(engine_, job);
    ready.job.reset();
  }
  return failed;
}

// Until its thread has measured it, a new file plays at its analysed rate.
void ShowAnalysedRate(t_stream_job& job) {
  job.counters->rate_mbps.store(job.byte_rate / 125'000.0, std::memory_order_relaxed);
}

// The ready job takes the old one's place and goes on where it stands;
// false when a stop came first.
bool ChangeSequence::Swap(Ready& ready) {
  t_stream_job& old = *ready.old;
  std::unique_ptr<t_stream_job>& job = ready.job;
  job->row = old.row;
  job->table_row.row = old.row;
  job->counters = old.counters;  // one stream, counted on
  job->counters->ShowSrt(job->sender.srt);
  // Continuity counters of the PIDs both files have go on.
  std::vector<std::pair<std::uint16_t, std::uint16_t>> counters;
  for (int pid = 0; pid < kPidCount; ++pid) {
    if (job->analysis->timing.pids[pid].state == PidState::kAbsent ||
        old.analysis->timing.pids[pid].state == PidState::kAbsent) {
      continue;
    }
    counters.emplace_back(job->analysis->slot[pid], old.analysis->slot[pid]);
  }
  if (old.state == StreamRunState::kStopped) {
    // No thread plays the old job: it is taken over here.
    job->status = old.status;
    for (const auto& [to, from] : counters) job->runs[to].cc = old.runs[from].cc;
    job->sender.rtp_sequence = old.sender.rtp_sequence;
    job->stopped_at = old.stopped_at;
    job->state = StreamRunState::kStopped;
  } else {
    t_sender_slot& slot = *engine_.senders[static_cast<std::size_t>(old.slot)];
    std::vector<t_stream_job*> jobs = slot.view->jobs;
    std::replace(jobs.begin(), jobs.end(), &old, job.get());
    auto view = ViewOf(jobs);
    view->starts.push_back(
        {t_job_start::Kind::kReplace, job.get(), &old, {}, ready.same_place, counters});
    job->slot = old.slot;
    job->state = StreamRunState::kPlaying;
    if (!Hand(slot, std::move(view))) {
      Stream_FreeJob(engine_, *job);
      return false;
    }
    ShowAnalysedRate(*job);
  }
  std::unique_ptr<t_stream_job> replaced;
  {
    std::lock_guard lock(engine_.jobs_lock);
    for (auto& place : engine_.jobs) {
      if (place.get() == &old) {
        replaced = std::move(place);
        place = std::move(job);
      }
    }
  }
  Stream_FreeJob(engine_, *replaced);  // its socket, unless the new job took it
  return true;
}

t_change_result ChangeSequence::Add(const t_main_gui_table_row& row) {
  std::vector<t_main_gui_table_row> rows = Rows();
  rows.push_back(row);
  const int r = static_cast<int>(rows.size());
  std::vector<t_row_values> values;
  if (auto failed = Check(rows, values)) return *failed;
  Ready ready{r, nullptr, {}, false};
  if (auto failed = ReadyJob(ready, rows, values)) return *failed;
  if (!Launch(std::move(ready.job))) return Stopped();
  Tell(r, StreamRunState::kPlaying);
  t_change_result done;
  done.file_seconds = file_seconds_;
  return done;
}

// A ready new job starts as the last row; false when a stop came first.
bool ChangeSequence::Launch(std::unique_ptr<t_stream_job> job) {
  t_sender_slot* slot = SlotFor();
  if (!slot) {
    Stream_FreeJob(engine_, *job);
    return false;
  }
  t_stream_job* added = job.get();
  {
    std::lock_guard lock(engine_.jobs_lock);
    job->slot = slot->thread_index;
    job->state = StreamRunState::kPlaying;
    engine_.jobs.push_back(std::move(job));  // a stop releases it from here on
  }
  std::vector<t_stream_job*> jobs = slot->view->jobs;
  jobs.push_back(added);
  auto view = ViewOf(jobs);
  view->starts.push_back({t_job_start::Kind::kFresh, added, nullptr, {}, false, {}});
  if (!Hand(*slot, std::move(view))) return false;
  ShowAnalysedRate(*added);
  return true;
}

t_change_result ChangeSequence::Remove(int row) {
  if (row < 1 || row > engine_.job_count())
    return Refusal(FormatCut(kMessageChars, "There is no row %d.", row));
  t_stream_job& job = *engine_.jobs[static_cast<std::size_t>(row - 1)];
  if (job.slot >= 0) {
    t_sender_slot& slot = *engine_.senders[static_cast<std::size_t>(job.slot)];
    std::vector<t_stream_job*> jobs = slot.view->jobs;
    std::erase(jobs, &job);
    if (!Hand(slot, ViewOf(jobs))) return Stopped();
  }
  std::unique_ptr<t_stream_job> removed;
  {
    std::lock_guard lock(engine_.jobs_lock);
    removed = std::move(engine_.jobs[static_cast<std::size_t>(row - 1)]);
    engine_.jobs.erase(engine_.jobs.begin() + row - 1);
    for (std::size_t i = 0; i < engine_.jobs.size(); ++i) {
      engine_.jobs[i]->row = static_cast<std::int32_t>(i) + 1;
      engine_.jobs[i]->table_row.row = static_cast<std::int32_t>(i) + 1;
    }
  }
  Stream_FreeJob(engine_, *removed);
  // The rows after it move up: every thread reports them by their new numbers.
  for (const auto& slot : engine_.senders) {
    if (slot->ended.load(std::memory_order_acquire)) continue;
    if (!Hand(*slot, ViewOf(slot->view->jobs))) return Stopped();
  }
  Tell(0, StreamRunState::kPlaying);
  return {};
}

// The rows as the set wants them, each with the job it replaces, if any.
struct t_set_layout {
  std::vector<t_main_gui_table_row> rows;
  std::vector<t_stream_job*> olds;  ///< null for a row kept as it is or added
  std::string missing;              ///< an alias the set names that is no row now
  std::vector<t_stream_job*> removed;

  /// The removed row whose SRT listener holds the port `to` listens on, if any.
  t_stream_job* removed_listener(const t_udp_destination& to) const {
    for (t_stream_job* job : removed)
      if (Stream_ListensInPlaceOf(*job, to)) return job;
    return nullptr;
  }
};

t_set_layout LayOut(StreamEngine& engine, const t_set_change_list& set) {
  t_set_layout layout;
  std::lock_guard lock(engine.jobs_lock);
  for (const std::string& alias : set.remove) {
    if (std::none_of(engine.jobs.begin(), engine.jobs.end(),
                     [&](const auto& job) { return job->table_row.alias == alias; }))
      layout.missing = alias;
  }
  std::vector<t_stream_job*> kept;
  for (const auto& job : engine.jobs) {
    if (std::find(set.remove.begin(), set.remove.end(), job->table_row.alias) != set.remove.end()) {
      layout.removed.push_back(job.get());
      continue;
    }
    layout.rows.push_back(job->table_row);
    kept.push_back(job.get());
  }
  layout.olds.assign(kept.size(), nullptr);
  for (const t_main_gui_table_row& with : set.replace) {
    const auto at = std::find_if(layout.rows.begin(), layout.rows.end(),
                                 [&](const auto& row) { return row.alias == with.alias; });
    if (at == layout.rows.end()) {
      layout.missing = with.alias;
      continue;
    }
    const auto i = static_cast<std::size_t>(at - layout.rows.begin());
    layout.olds[i] = kept[i];
    *at = with;
  }
  for (const t_main_gui_table_row& row : set.add) {
    layout.rows.push_back(row);
    layout.olds.push_back(nullptr);
  }
  return layout;
}

t_change_result ChangeSequence::ApplySet(const t_set_change_list& set) {
  t_set_layout layout = LayOut(engine_, set);
  if (!layout.missing.empty()) {
    t_change_result refused =
        Refusal(CutText("'" + layout.missing + "' is no row now.", kMessageChars));
    refused.alias = layout.missing;
    return refused;
  }
  std::vector<t_row_values> values;
  std::optional<t_change_result> failed = Check(layout.rows, values);
  std::string failed_alias;
  std::vector<Ready> ready;
  for (std::size_t i = 0; i < layout.rows.size() && !failed; ++i) {
    const bool added = i >= layout.olds.size() - set.add.size();
    if (!layout.olds[i] && !added) continue;
    ready.push_back({static_cast<int>(i) + 1, layout.olds[i], {}, false,
                     added ? layout.removed_listener(values[i].destination) : nullptr});
    failed = ReadyJob(ready.back(), layout.rows, values);
    if (failed) {
      failed_alias = layout.rows[i].alias;
      if (layout.olds[i]) KeepOld(*layout.olds[i], *failed);
      ready.pop_back();
    } else {
      readied_.push_back(ready.back().job.get());
    }
  }
  readied_.clear();
  if (failed) {
    for (Ready& r : ready) {
      Stream_FreeJob(engine_, *r.job);
      if (r.port_holder) SrtOutput_Reopen(*r.port_holder->sender.srt);  // as it was
    }
    failed->alias = failed_alias;
    return *failed;
  }
  // Nothing can fail now but a stop of the whole player.
  for (Ready& r : ready) {
    if (r.old && !Swap(r)) return Stopped();
  }
  for (const std::string& alias : set.remove) {
    int row = 0;
    {
      std::lock_guard lock(engine_.jobs_lock);
      while (row < engine_.job_count() &&
             engine_.jobs[static_cast<std::size_t>(row)]->table_row.alias != alias)
        ++row;
    }
    if (Remove(row + 1).outcome != ChangeOutcome::kDone) return Stopped();
  }
  for (Ready& r : ready) {
    if (!r.old && !Launch(std::move(r.job))) return Stopped();
  }
  Tell(0, StreamRunState::kPlaying);
  t_change_result done;
  done.file_seconds = file_seconds_;
  return done;
}

t_change_result Stopping() { return Refusal("The player is stopping."); }

// Why a change may not run now, or nothing: it then counts as active, so a
// stop waits for it. A start still launching its threads is waited for.
std::optional<t_change_result> BeginChange(StreamEngine& engine) {
  std::unique_lock lock(engine.stream_lock);
  engine.counter_changed.wait(lock, [&] {
    return !engine.start_active || engine.running < 0 || engine.stop_pending || engine.stopping;
  });
  if (engine.running < 0 || engine.stop_pending || engine.stopping) return Stopping();
  if (engine.running == 0 || engine.start_active) return Refusal("Streams are not playing.");
  engine.change_active = true;
  return std::nullopt;
}

void EndChange(StreamEngine& engine) {
  std::lock_guard lock(engine.stream_lock);
  engine.change_active = false;
  engine.counter_changed.notify_all();
}

void ChangeLoop(StreamEngine& engine) {
  for (;;) {
    std::packaged_task<t_change_result()> task;
    {
      std::unique_lock lock(engine.change_lock);
      engine.change_wake.wait(lock, [&] { return !engine.changes.empty() || engine.changes_ending; });
      if (engine.changes.empty()) return;
      task = std::move(engine.changes.front());
      engine.changes.pop_front();
    }
    task();
  }
}

std::future<t_change_result> Post(StreamEngine& engine,
                                  std::function<t_change_result(ChangeSequence&)> body) {
  std::packaged_task<t_change_result()> task([&engine, body = std::move(body)] {
    if (auto refusal = BeginChange(engine)) return *refusal;
    ChangeSequence change(engine);
    t_change_result result = body(change);
    EndChange(engine);
    return result;
  });
  std::future<t_change_result> done = task.get_future();
  {
    std::lock_guard lock(engine.change_lock);
    // The change thread is ending: once its loop has found the queue empty,
    // nothing would take a change posted now.
    if (engine.changes_ending) {
      std::promise<t_change_result> refused;
      refused.set_value(Stopping());
      return refused.get_future();
    }
    engine.changes.push_back(std::move(task));
    if (!engine.change_thread.joinable()) {
      try {
        engine.change_thread = std::thread([&engine] { ChangeLoop(engine); });
      } catch (const std::system_error&) {
        engine.changes.back()();  // at worst on the asking thread
        engine.changes.pop_back();
        return done;
      }
    }
  }
  engine.change_wake.notify_one();
  return done;
}

}  // namespace

const char* Stream_RunStateName(StreamRunState state) {
  switch (state) {
    case StreamRunState::kStarting:
      return "starting";
    case StreamRunState::kPlaying:
      return "playing";
    case StreamRunState::kStopped:
      return "stopped";
    case StreamRunState::kError:
      break;
  }
  return "error";
}

void Stream_EndChanges(StreamEngine& engine) {
  {
    std::lock_guard lock(engine.change_lock);
    if (!engine.change_thread.joinable()) return;
    engine.changes_ending = true;
  }
  engine.change_wake.notify_all();
  engine.change_thread.join();
  std::lock_guard lock(engine.change_lock);
  engine.changes_ending = false;
}

t_player_snapshot Stream_Snapshot(StreamEngine& engine) {
  t_player_snapshot snapshot;
  std::lock_guard threads_guard(engine.threads_lock);
  std::lock_guard lock(engine.jobs_lock);
  std::set<const t_mem_handler*> caches;
  for (std::size_t i = 0; i < engine.jobs.size(); ++i) {
    const t_stream_job& job = *engine.jobs[i];
    t_stream_snapshot& s = snapshot.streams.emplace_back();
    s.row = static_cast<int>(i) + 1;
    s.table_row = job.table_row;
    s.state = job.state;
    s.pacing = job.pacing;
    s.destination = job.destination_text;
    s.last_change_error = job.last_change_error;
    if (job.slot >= 0 && static_cast<std::size_t>(job.slot) < engine.senders.size()) {
      const std::int32_t error = engine.senders[static_cast<std::size_t>(job.slot)]->error.load(std::memory_order_relaxed);
      if (error != 0) {
        s.state = StreamRunState::kError;
        s.error = FormatCut(kShortTextChars, "Overload => Halted (%d).", error);
      }
    }
    const t_stream_counters& c = *job.counters;
    s.rate_mbps = s.state == StreamRunState::kPlaying ? c.rate_mbps.load(std::memory_order_relaxed) : 0.0;
    s.bytes_per_second =
        s.state == StreamRunState::kPlaying ? c.payload_bytes_per_second.load(std::memory_order_relaxed) : 0.0;
    s.datagrams = c.datagrams.load(std::memory_order_relaxed);
    s.bytes = c.bytes.load(std::memory_order_relaxed);
    s.loops = c.loops.load(std::memory_order_relaxed);
    s.overload_events = c.overload_events.load(std::memory_order_relaxed);
    s.packet_loss_events = c.packet_loss_events.load(std::memory_order_relaxed);
    if (const auto srt = job.counters->Srt()) s.srt = SrtOutput_Stats(*srt);
    if (job.cache && caches.insert(job.cache).second) snapshot.cached_bytes += job.cache->size;
  }
  for (const auto& slot : engine.senders) snapshot.thread_loads.push_back(slot->load.load(std::memory_order_relaxed));
  return snapshot;
}

std::future<t_change_result> Stream_StopStream(StreamEngine& engine, int row) {
  return Post(engine, [row](ChangeSequence& c) { return c.Stop(row); });
}

std::future<t_change_result> Stream_StartStream(StreamEngine& engine, int row) {
  return Post(engine, [row](ChangeSequence& c) { return c.Start(row); });
}

std::future<t_change_result> Stream_ReplaceStream(StreamEngine& engine, int row,
                                                  t_main_gui_table_row with) {
  return Post(engine, [row, with = std::move(with)](ChangeSequence& c) { return c.Replace(row, with); });
}

std::future<t_change_result> Stream_AddStream(StreamEngine& engine, t_main_gui_table_row row) {
  return Post(engine, [row = std::move(row)](ChangeSequence& c) { return c.Add(row); });
}

std::future<t_change_result> Stream_RemoveStream(StreamEngine& engine, int row) {
  return Post(engine, [row](ChangeSequence& c) { return c.Remove(row); });
}

std::future<t_change_result> Stream_ApplySet(StreamEngine& engine, t_set_change_list changes) {
  return Post(engine,
              [changes = std::move(changes)](ChangeSequence& c) { return c.ApplySet(changes); });
}
