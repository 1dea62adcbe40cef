#pragma once
// The sender threads: each paces a group of jobs, fills their datagrams
// (copy, continuity counters, clock restamping, loop wrap), sends them and
// reports every half second. A group changes while it plays: its thread takes
// each new view of it at a pass boundary.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "engine/status.h"
#include "platform/net.h"
#include "ts/packet.h"

struct StreamEngine;
struct t_stream_job;

inline constexpr int kPacketsPerDatagram = 7;
inline constexpr int kDatagramBytes = kPacketsPerDatagram * kTsPacketBytes;
inline constexpr double kStatusPeriodSeconds = 0.5;
/// Status records per datagram: a report of a larger group takes several,
/// each below the UDP limit and holding whole records.
inline constexpr std::size_t kStatusRecordsPerDatagram = 1600;

/// Where a stream's clock stood: the clock its packets carried (27 MHz ticks
/// modulo the PCR wrap) at the byte that was due at `due`.
struct t_stream_clock {
  std::int64_t clock = 0;
  std::chrono::steady_clock::time_point due;
};

/// How a job that joins a sender thread's group begins.
struct t_job_start {
  enum class Kind {
    kFresh,    ///< a new row: its file's own clock, its first bytes due now
    kResume,   ///< a stopped row again: its clock goes on from `from`, by the time it was stopped
    kReplace,  ///< another file in a playing row: it goes on where `replaces` is now, without a gap
  };
  Kind kind = Kind::kFresh;
  t_stream_job* job = nullptr;
  t_stream_job* replaces = nullptr;  ///< kReplace: a job of the same group, leaving it
  t_stream_clock from;               ///< kResume
  bool take_socket = false;          ///< kReplace: the same destination, the same socket
  /// Continuity counters that go on: (run of `job`, run of `replaces`).
  std::vector<std::pair<std::uint16_t, std::uint16_t>> counters;
};

/// What one sender thread plays, handed over whole and taken at a pass
/// boundary: the thread never waits for it, and allocates nothing for it.
struct t_group_view {
  std::vector<t_stream_job*> jobs;
  std::vector<std::int32_t> rows;       ///< each job's table row, for its status records
  std::vector<t_stream_status> report;  ///< room for one report of the group
  std::vector<t_job_start> starts;      ///< jobs that begin with this view
};

/// One sender thread and the point where its views are handed over.
struct t_sender_slot {
  std::int32_t thread_index = 0;
  std::atomic<t_group_view*> pending{nullptr};  ///< the view the thread is to play
  std::atomic<t_group_view*> applied{nullptr};  ///< the view it plays; its t0 is set by then
  std::atomic<bool> ended{false};               ///< it has handed over its sockets
  std::chrono::steady_clock::time_point t0;     ///< its time base
  std::atomic<std::int32_t> error{0};           ///< its thread error
  std::atomic<double> load{0.0};                ///< busy share of the last period, 0 to 1
  std::unique_ptr<t_group_view> view;           ///< the changing side's copy of the view last handed over
  std::thread thread;
};

/// Datagrams sent at once by a job that has fallen behind, at most.
inline constexpr int kMaxBatch = 16;

/// Ticks (27 MHz) after its thread began at which the job's next datagram is
/// due: when its PCR packet is, or else when all of its bytes are, in the
/// job's pacing mode.
std::int64_t Stream_NextDue(t_stream_job& job);

/// The number of jobs of each sender thread: `rows` split into at most
/// `thread_budget` contiguous groups, the first ones one larger.
std::vector<int> Stream_GroupSizes(int rows, int thread_budget);

/// Sends a status report to the window's channel in as many datagrams as it needs.
void Stream_SendStatus(t_socket socket, const sockaddr_in& channel,
                       std::span<const t_stream_status> records);

/// The thread's whole life: take the sockets the start opened, send until the
/// running counter is no longer positive, taking each new view of its group
/// at a pass boundary, hand the sockets to the closer, count itself out.
int Stream_Thread(StreamEngine& engine, t_sender_slot& slot);

/// Where the job's clock stands at its next byte, and when that byte is due
/// (`t0`: its thread's time base).
t_stream_clock Stream_ClockNow(const t_stream_job& job, std::chrono::steady_clock::time_point t0);

/// Makes `job`, at the start of its file, go on from `from`: its first bytes
/// due at `start_ticks` of its thread, its clocks raised so that they follow
/// `from` by the time between. With no `from`, its file's own clocks.
void Stream_Begin(t_stream_job& job, const t_stream_clock* from, std::int64_t start_ticks,
                  std::chrono::steady_clock::time_point t0);

/// Fills `buffer` (kDatagramBytes) with the job's next seven packets: copy,
/// CC renumbering, restamping, loop wrap. No system call.
void Stream_FillDatagram(t_stream_job& job, std::uint8_t* buffer);
