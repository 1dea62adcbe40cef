// The engine-wide state, the stop and the release of the jobs.

#include "engine/stream.h"

#include <new>

#include "platform/system.h"
#include "platform/text_limits.h"


StreamEngine::StreamEngine(StreamHost& host_, std::uint16_t status_port_, int thread_budget_)
    : host(host_),
      thread_budget(thread_budget_ > 0 ? thread_budget_ : 2 * GetProcessorCount()),
      status_port(status_port_) {
  Net_Startup();
  status_socket = Net_OpenUdp();
  socket_closer = std::jthread([this](std::stop_token stop) {
    SocketCloserThread(stop, socket_queue);
  });
}

StreamEngine::~StreamEngine() {
  Stream_Stop(*this);
  if (start_thread.joinable()) start_thread.join();
  Stream_FreeRessources(*this);
  // Only now, because freeing the jobs above may still queue sockets for the closer.
  socket_closer.request_stop();
  socket_closer.join();
  if (status_socket != kInvalidSocket) Net_Close(status_socket);
}

// Works in two steps: under the stream lock it signals the end and waits until no sender, start or
// change is active, then it joins the threads and frees what they used. With nothing active it
// only ends the change thread.
void Stream_Stop(StreamEngine& engine) {
  {
    std::unique_lock lock(engine.stream_lock);
    if (engine.running == 0 && !engine.start_active && !engine.change_active) {
      lock.unlock();
      Stream_EndChanges(engine);  // changes asked for after the last stop
      return;
    }
    engine.stopping = true;
    if (engine.running > 0) {
      // The sign tells the threads to end while the number still counts them: 3 becomes -3, and
      // the wait below needs 0. A counter already negative is left alone, since negating it again
      // would cancel the stop.
      engine.running = -engine.running;
    } else if (engine.running == 0) {
      engine.stop_pending = true;  // seen by the start before it counts itself
    }
    engine.counter_changed.wait(lock, [&] {
      return engine.running == 0 && !engine.start_active && !engine.change_active;
    });
    engine.stop_pending = false;
  }
  // The flag start_active can clear before the thread has returned, so the join is still needed.
  if (engine.start_thread.joinable()) engine.start_thread.join();
  // Before the senders are joined and cleared, since a change works on that list. Changes still
  // queued are refused because `stopping` is set.
  Stream_EndChanges(engine);
  {
    std::lock_guard threads_guard(engine.threads_lock);
    for (auto& slot : engine.senders) {
      if (slot->thread.joinable()) slot->thread.join();
    }
    engine.senders.clear();
  }
  Stream_FreeRessources(engine);
  engine.host.ReleaseStatusStore();
  // Cleared last, so that a change begun during the release is refused.
  std::lock_guard lock(engine.stream_lock);
  engine.stopping = false;
}

// All or nothing: if memory runs out midway, the jobs already made are dropped and the list is
// left empty.
int Stream_Allocate(StreamEngine& engine, int rows) {
  std::lock_guard lock(engine.jobs_lock);
  try {
    engine.jobs.clear();
    for (int r = 0; r < rows; ++r) engine.jobs.push_back(std::make_unique<t_stream_job>());
  } catch (const std::bad_alloc&) {
    engine.jobs.clear();
    return 0;
  }
  return 1;
}

void Stream_FreeJob(StreamEngine& engine, t_stream_job& job) {
  MemHandler_Free(&job.cache);
  Udp_Release(job.sender, engine.socket_queue, false);
  job.analysis.reset();  // the tables go with the last job of the file
  // Swapping with an empty vector gives the memory back, which clear() need not do.
  std::vector<t_pid_run>().swap(job.runs);
}

void Stream_FreeRessources(StreamEngine& engine) {
  std::vector<std::unique_ptr<t_stream_job>> jobs;
  {
    std::lock_guard lock(engine.jobs_lock);
    jobs.swap(engine.jobs);
  }
  // Outside the lock, so that the window's snapshots do not wait for it. Every
  // SRT output is told to end first: their threads end together, not one
  // after the other.
  for (const auto& job : jobs) {
    if (job->sender.srt) SrtOutput_Stop(*job->sender.srt);
  }
  // Last job first; testing before the decrement keeps the unsigned index from wrapping and covers
  // an empty list.
  for (std::size_t i = jobs.size(); i-- > 0;) Stream_FreeJob(engine, *jobs[i]);
}

int Stream_AnalyseFile(t_stream_job& job, const t_chunk_view& view, AnalysisHost& host) {
  std::shared_ptr<t_file_analysis> analysis(new (std::nothrow) t_file_analysis);
  if (analysis) {
    analysis->timing.row = job.row;
    analysis->timing.alias = job.alias;
    analysis->timing.file_size = job.file_size;
    // On a failure the host may have released every job, this one included.
    if (!Stream_AnalyseTimings(analysis->timing, view, host)) return 0;
    Stream_IndexPids(*analysis);
    try {
      analysis->pace = Pace_Build(analysis->timing);
      // Failing here or in the pace map leads to the same memory error below as failing to get the
      // analysis itself.
      if (Stream_ShareAnalysis(job, std::move(analysis))) return 1;
    } catch (const std::bad_alloc&) {
    }
  }
  host.ShowTableError(kAnalysisMemoryErrorTitle,
                      FormatCut(kMessageChars,
                                "Not enough memory to analyse the TS file of '%s' (row %d).",
                                job.alias.c_str(), job.row),
                      {kColumnTsFile, job.row}, {});
  // Comes after the message is built, since the host may release the job whose alias and row it
  // uses.
  host.FreeRessources();
  return 0;
}

PaceMode Stream_RowPacing(const t_main_gui_table_row& row) {
  PaceMode mode = PaceMode::kAuto;
  if (const std::string* text = row.extras.Find(kPacingExtra)) Pace_ModeFromText(*text, mode);
  return mode;
}

bool Stream_SetRowPacing(t_main_gui_table_row& row, PaceMode mode) {
  // Kept to compare with afterwards, so setting the mode a row already has returns false.
  const t_extras before = row.extras;
  if (mode == PaceMode::kAuto) {
    row.extras.Erase(kPacingExtra);
  } else {
    row.extras.Set(kPacingExtra, Pace_ModeName(mode));
  }
  return row.extras != before;
}

// Numbers the present PIDs from 0 in PID order, then gives all absent ones the next number. With
// only PIDs 0, 17 and 256 present, they get slots 0, 1 and 2, the others share 3, and slot_count
// is 4.
void Stream_IndexPids(t_file_analysis& analysis) {
  int next = 0;
  for (int pid = 0; pid < kPidCount; ++pid) {
    if (analysis.timing.pids[pid].state != PidState::kAbsent)
      analysis.slot[pid] = static_cast<std::uint16_t>(next++);
  }
  for (int pid = 0; pid < kPidCount; ++pid) {
    if (analysis.timing.pids[pid].state == PidState::kAbsent)
      analysis.slot[pid] = static_cast<std::uint16_t>(next);
  }
  analysis.slot_count = next + 1;
}

int Stream_ShareAnalysis(t_stream_job& job, std::shared_ptr<const t_file_analysis> analysis) {
  const t_stream_timing& t = analysis->timing;
  job.packet_size = t.packet_size;
  job.byte_rate = t.byte_rate;
  job.loop_start = t.loop_start;
  job.loop_end = t.loop_end;
  job.not_seamless_reason = t.not_seamless_reason;
  job.restamp_offset = 0;
  job.pace = {};
  try {
    // One zeroed run per slot, the shared one for absent PIDs included, so any PID's slot is a
    // valid index.
    job.runs.assign(static_cast<std::size_t>(analysis->slot_count), t_pid_run{});
    job.other_offsets.assign(analysis->pace.other_clocks.size(), 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // Set last: after a failed allocation the job keeps its former analysis pointer, though the
  // results above are already overwritten.
  job.analysis = std::move(analysis);
  return 1;
}

std::optional<t_srt_stats> Stream_SrtStats(StreamEngine& engine, int row) {
  std::shared_ptr<SrtOutput> srt;
  {
    std::lock_guard lock(engine.jobs_lock);
    if (row < 1 || row > engine.job_count()) return std::nullopt;
    // The shared pointer keeps the output alive once the lock is released, even if the row is
    // removed meanwhile. The figures are then fetched without holding up other users of the jobs.
    srt = engine.jobs[static_cast<std::size_t>(row - 1)]->counters->Srt();
  }
  if (!srt) return std::nullopt;
  return SrtOutput_Stats(*srt);
}
