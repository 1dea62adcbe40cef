#pragma once
// The streaming engine: stream jobs with their caches, the start sequence,
// the sender threads and the stop.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/mem_handler.h"
#include "engine/sender.h"
#include "engine/start_checks.h"
#include "engine/status.h"
#include "engine/stream_host.h"
#include "engine/udp.h"
#include "platform/net.h"
#include "table/table_row.h"
#include "table/table_view.h"
#include "ts/analysis.h"
#include "ts/restamp.h"

/// The run-time record of one row from start to stop.
struct t_stream_job : t_stream_timing {
  t_mem_handler* cache = nullptr;  ///< shared with the jobs of the same file
  std::int64_t send_offset = 0;    ///< next packet to send
  std::string destination_ip;
  std::int32_t port = 0;
  sockaddr_in destination{};
  std::int32_t period_bytes = 0;  ///< file bytes since the last status report
  std::int64_t bytes_sent = 0;    ///< file bytes taken from the cache since streaming began
  t_udp_sender sender;
};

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

  // The stream lock guards the running counter and the start's flags.
  std::mutex stream_lock;
  std::condition_variable counter_changed;
  std::int32_t running = 0;
  bool start_active = false;  ///< a start thread has not ended yet
  bool stop_pending = false;  ///< a stop came before the start counted itself

  std::unique_ptr<t_stream_job[]> jobs;  ///< one per row; null when idle
  int job_count = 0;
  std::vector<std::string> tooltips;  ///< result text per row

  SocketQueue socket_queue;
  std::atomic<bool> send_buffer_advice_given{false};
  /// How sender threads open a job's socket (tests put failures here).
  int (*open_sender)(t_udp_sender* sender, std::int32_t send_timeout_ms) = Udp_Open;

  /// How the engine starts its threads (tests put failures here).
  std::function<std::thread(std::function<void()>)> make_thread =
      [](std::function<void()> body) { return std::thread(std::move(body)); };

  std::thread start_thread;
  std::mutex threads_lock;  ///< guards `senders` between the start thread and a stop
  std::vector<std::thread> senders;
  std::jthread socket_closer;
};

/// Starts `Stream_Start` on a thread of its own (the host has set the starting state).
void Stream_Launch(StreamEngine& engine, t_start_request request);

/// The start sequence: validate, cache, analyse, launch the sender threads.
void Stream_Start(StreamEngine& engine, const t_start_request& request);

/// Ends a start in progress or the running streams and releases everything;
/// blocks until every worker has let go.
void Stream_Stop(StreamEngine& engine);

/// Creates the job array for `rows` rows; returns 0 when it cannot be had.
int Stream_Allocate(StreamEngine& engine, int rows);
void Stream_FreeRessources(StreamEngine& engine);

/// Analyses a cached job, reporting through the engine's host.
int Stream_AnalyseTimings(StreamEngine& engine, t_stream_job& job);

/// The result text of a row (its tooltip).
std::string Stream_TooltipText(const t_main_gui_table_row& row, const t_stream_job& job);
