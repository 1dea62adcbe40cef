#pragma once
// The sender threads: each paces a contiguous group of jobs, fills their
// datagrams (copy, continuity counters, clock restamping, loop wrap), sends
// them and reports every half second.

#include <algorithm>
#include <cstdint>
#include <span>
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

/// A sender thread's jobs: `job_count` consecutive jobs from `jobs`.
struct t_sender_group {
  std::int32_t thread_index = 0;
  std::int32_t job_count = 0;
  t_stream_job* jobs = nullptr;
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
/// running counter is no longer positive, hand the sockets to the closer,
/// count itself out.
int Stream_Thread(StreamEngine& engine, t_sender_group group);

/// Fills `buffer` (kDatagramBytes) with the job's next seven packets: copy,
/// CC renumbering, restamping, loop wrap. No system call.
void Stream_FillDatagram(t_stream_job& job, std::uint8_t* buffer);
