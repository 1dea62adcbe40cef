#pragma once
// The sender threads: each paces a contiguous group of jobs, fills their
// datagrams (copy, continuity counters, clock restamping, loop wrap), sends
// them and reports every half second.

#include <cstdint>

#include "ts/packet.h"

struct StreamEngine;
struct t_stream_job;

inline constexpr int kPacketsPerDatagram = 7;
inline constexpr int kDatagramBytes = kPacketsPerDatagram * kTsPacketBytes;
inline constexpr double kStatusPeriodSeconds = 0.5;

/// A sender thread's jobs: `job_count` consecutive jobs from `jobs`.
struct t_sender_group {
  std::int32_t thread_index = 0;
  std::int32_t job_count = 0;
  t_stream_job* jobs = nullptr;
};

/// The thread's whole life: open the sockets, send until the running counter
/// is no longer positive, hand the sockets to the closer, count itself out.
int Stream_Thread(StreamEngine& engine, t_sender_group group);

/// Fills `buffer` (kDatagramBytes) with the job's next seven packets: copy,
/// CC renumbering, restamping, loop wrap. No system call.
void Stream_FillDatagram(t_stream_job& job, std::uint8_t* buffer);
