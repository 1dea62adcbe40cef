#pragma once
// The streaming engine: stream jobs with their caches, the start sequence,
// the sender threads and the stop.

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/mem_handler.h"
#include "engine/pacing.h"
#include "engine/sender.h"
#include "engine/start_checks.h"
#include "engine/status.h"
#include "engine/stream_control.h"
#include "engine/stream_host.h"
#include "engine/udp.h"
#include "engine/wake_margin.h"
#include "platform/net.h"
#include "platform/system.h"
#include "table/table_row.h"
#include "table/table_view.h"
#include "ts/analysis.h"
#include "ts/restamp.h"

/// What the analysis found in one file: shared read-only by every job that
/// plays the file, so that rows of one file cost their cursors, not tables.
struct t_file_analysis {
  t_stream_timing timing;  ///< results, PID states and restamp tables
  t_pace_map pace;         ///< when each byte is due
  /// Index of a PID's run in each job; PIDs absent from the file share the last.
  std::array<std::uint16_t, kPidCount> slot{};
  int slot_count = 0;
};

/// Gives every PID of the file its run index; call once the tables are complete.
void Stream_IndexPids(t_file_analysis& analysis);

/// A job's own place in one PID's table, and the PID's output counter.
struct t_pid_run {
  std::int64_t cursor = 0;  ///< next entry the sender looks at
  std::uint8_t cc = 0;      ///< output continuity counter
};

/// A stream's counters, kept by its sender thread and read by anyone: a
/// replaced or restarted stream goes on counting in the same ones.
struct t_stream_counters {
  std::atomic<std::uint64_t> datagrams{0};
  std::atomic<std::uint64_t> bytes{0};  ///< UDP payload bytes sent
  std::atomic<std::uint64_t> loops{0};
  std::atomic<std::uint64_t> overload_events{0};
  std::atomic<std::uint64_t> packet_loss_events{0};
  std::atomic<double> rate_mbps{0.0};  ///< of the last report
  /// `bytes` a second over the last report: the same bytes as the counter.
  std::atomic<double> payload_bytes_per_second{0.0};
  /// Packets SRT had dropped at the last report (its sender thread's alone).
  std::uint64_t srt_dropped_seen = 0;

  /// The row's SRT output, for its figures: not kept alive by them.
  void ShowSrt(const std::shared_ptr<SrtOutput>& output) {
    std::lock_guard lock(srt_lock_);
    srt_ = output;
  }
  std::shared_ptr<SrtOutput> Srt() const {
    std::lock_guard lock(srt_lock_);
    return srt_.lock();
  }

 private:
  mutable std::mutex srt_lock_;
  std::weak_ptr<SrtOutput> srt_;
};

/// The run-time record of one row from start to stop.
struct t_stream_job {
  std::int32_t row = 0;  ///< 1-based table row
  std::string alias;     ///< for messages
  t_mem_handler* cache = nullptr;  ///< shared with the jobs of the same file
  std::uint64_t file_size = 0;
  std::int64_t send_offset = 0;  ///< next packet to send
  std::string destination_ip;  ///< for messages; the sender's destination is the one used
  std::int32_t port = 0;
  std::int32_t packet_size = 0;
  std::int32_t period_bytes = 0;  ///< file bytes since the last status report
  std::uint64_t period_payload_bytes = 0;  ///< UDP payload sent since the last status report
  double byte_rate = 0.0;
  std::int64_t loop_start = 0;
  std::int64_t loop_end = 0;
  std::int64_t bytes_sent = 0;  ///< file bytes taken from the cache since streaming began
  std::int32_t not_seamless_reason = kSeamless;
  std::shared_ptr<const t_file_analysis> analysis;  ///< tables and states of the file
  std::vector<t_pid_run> runs;                      ///< one per PID of the file
  std::int64_t restamp_offset = 0;  ///< 27 MHz ticks, modulo the PCR wrap
  t_pace_cursor pace;               ///< the job's place on the file's clock
  PaceMode pacing = PaceMode::kAuto;
  std::int64_t due_base = 0;  ///< ticks after its thread began when its first byte was due
  std::int64_t next_due = 0;  ///< ticks after its thread began when the next datagram is due
  /// The other clocks' restamp offsets: clock k's is other_offsets[k - 1].
  std::vector<std::int64_t> other_offsets;
  t_udp_sender sender;  ///< opened by the start, with where and how the stream goes
  t_stream_status status{};  ///< its record of the coming report, kept by its sender thread
  std::shared_ptr<t_stream_counters> counters = std::make_shared<t_stream_counters>();

  // Kept by the side that changes streams, under the engine's jobs lock.
  t_main_gui_table_row table_row;  ///< the row as it plays now
  StreamRunState state = StreamRunState::kStarting;
  std::string last_change_error;  ///< why the last change of this row failed; cleared by one that succeeds
  std::string destination_text;  ///< where it goes, for the user
  std::string tooltip;           ///< its result text
  int slot = -1;                 ///< the sender thread that plays it; -1 while stopped
  t_stream_clock stopped_at;     ///< where its clock stood when it was stopped
};

/// Takes the file's analysis: its results, and cursors and counters of our own.
/// Returns 0 when the runs cannot be had.
int Stream_ShareAnalysis(t_stream_job& job, std::shared_ptr<const t_file_analysis> analysis);

/// The engine-wide state, from panel set-up to shutdown.
struct StreamEngine {
  /// `status_port`: where sender threads send their reports on 127.0.0.1.
  /// `thread_budget` 0 means twice the processor count.
  StreamEngine(StreamHost& host, std::uint16_t status_port, int thread_budget = 0);
  ~StreamEngine();
  StreamEngine(const StreamEngine&) = delete;
  StreamEngine& operator=(const StreamEngine&) = delete;

  StreamHost& host;
  const int thread_budget;
  const std::uint16_t status_port;
  t_socket status_socket = kInvalidSocket;

  // The stream lock guards the changes of the running counter and the start's
  // flags; sender threads read the counter without it once per pass.
  std::mutex stream_lock;
  std::condition_variable counter_changed;
  std::atomic<std::int32_t> running{0};
  bool start_active = false;  ///< a start thread has not ended yet
  bool stop_pending = false;  ///< a stop came before the start counted itself
  bool stopping = false;      ///< a stop has begun and not yet released everything
  /// How late the ended sender threads' sleeps returned, all of them together.
  t_lateness_histogram wake_lateness;

  /// One per row, in row order; empty when idle. The vector and the jobs'
  /// changing-side fields are guarded by `jobs_lock` once streams play.
  std::vector<std::unique_ptr<t_stream_job>> jobs;
  std::mutex jobs_lock;
  std::vector<std::string> tooltips;  ///< result text per row
  /// What the start was given for every row: the destination box's address
  /// and the output settings, which a changed row is checked against too.
  std::string box_ip;
  t_output_settings output;

  SocketQueue socket_queue;
  /// Every SSRC a row of this engine was given: a new row never takes one
  /// that a receiver may still know for another stream.
  std::set<std::uint32_t> rtp_ssrcs;
  std::mutex rtp_lock;
  std::atomic<bool> send_buffer_advice_given{false};
  /// Sender threads ask for real-time priority (the user's choice).
  bool realtime = false;
  /// Every stream's pacing mode for this run, over the rows' own (the
  /// headless player's --pacing).
  std::optional<PaceMode> pacing_override;
  std::atomic<bool> realtime_advice_given{false};
  /// How the start opens a job's socket (tests put failures here).
  int (*open_sender)(t_udp_sender* sender, std::int32_t send_timeout_ms) = Udp_Open;

  /// How SRT rows look host names up (tests make a lookup hang here).
  t_host_resolver resolve_host = Net_ResolveIpv4;

  /// Called after every piece of a file is read into its cache, with the row
  /// (tests hold the caching here to stop it midway).
  std::function<void(int row)> caching_piece;
  /// Where the caches get their chunks (tests put failures here).
  t_chunk_allocator allocate_chunk = Memory_AllocateLarge;
  /// How the engine starts its threads (tests put failures here).
  std::function<std::thread(std::function<void()>)> make_thread =
      [](std::function<void()> body) { return std::thread(std::move(body)); };

  std::thread start_thread;
  std::mutex threads_lock;  ///< guards `senders` between the start and change threads and a stop
  std::vector<std::unique_ptr<t_sender_slot>> senders;  ///< one per sender thread

  // Changes of one stream, run one after the other on the change thread.
  std::mutex change_lock;
  std::condition_variable change_wake;
  std::deque<std::packaged_task<t_change_result()>> changes;
  bool change_active = false;  ///< a change runs; a stop waits for it (under the stream lock)
  bool changes_ending = false;  ///< the change thread ends once the queue is empty
  std::thread change_thread;

  std::jthread socket_closer;

  int job_count() const { return static_cast<int>(jobs.size()); }
};

/// Starts `Stream_Start` on a thread of its own (the host has set the starting state).
void Stream_Launch(StreamEngine& engine, t_start_request request);

/// The start sequence: validate, cache, analyse, launch the sender threads.
void Stream_Start(StreamEngine& engine, const t_start_request& request);

/// Ends a start in progress or the running streams and releases everything;
/// blocks until every worker has let go.
void Stream_Stop(StreamEngine& engine);

/// Creates the jobs of `rows` rows; returns 0 when they cannot be had.
int Stream_Allocate(StreamEngine& engine, int rows);
/// Releases the jobs; a socket still open (a start that did not get to its
/// sender threads) goes to the closer.
void Stream_FreeRessources(StreamEngine& engine);
/// Releases what one job holds (no sender thread may play it any more).
void Stream_FreeJob(StreamEngine& engine, t_stream_job& job);

/// Runs the changes still waiting (a stop refuses them), refuses any posted
/// from now on, and ends the change thread; called by a stop once every
/// worker has let go.
void Stream_EndChanges(StreamEngine& engine);

/// Analyses the job's file in `view` and gives the job the results; failures
/// are reported to `host`.
int Stream_AnalyseFile(t_stream_job& job, const t_chunk_view& view, AnalysisHost& host);

/// The pacing mode a row asks for in its extras ("pacing"); auto when it
/// names none this version knows.
PaceMode Stream_RowPacing(const t_main_gui_table_row& row);
/// Sets the row's pacing mode; auto, the default, is not stored, so a table
/// that never chose keeps its file as it was. True when the row changed.
bool Stream_SetRowPacing(t_main_gui_table_row& row, PaceMode mode);

/// What SRT sees of row `row` now, when it is an SRT row; safe from any
/// thread while the engine lives.
std::optional<t_srt_stats> Stream_SrtStats(StreamEngine& engine, int row);

/// The result text of a row (its tooltip); `destination` is where it goes
/// (Udp_DestinationText).
std::string Stream_TooltipText(const t_main_gui_table_row& row, const t_stream_job& job,
                               const std::string& destination);
