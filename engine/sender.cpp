#include "engine/sender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "engine/status.h"
#include "engine/stream.h"
#include "platform/system.h"

namespace {

constexpr auto kHaltedPause = std::chrono::milliseconds(100);
// A sender thread whose next datagram is further away than this sleeps until
// shortly before it instead of spinning, so that more sender threads than
// cores do not steal each other's time slices.
constexpr double kSpinSeconds = 100e-6;
constexpr double kMaxSleepSeconds = 2e-3;  // a stop is still seen within a few ms

// The time base of a sender thread: start time plus elapsed time.
double SecondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void ApplyRestamps(t_stream_job& job, t_pid_info& info, std::int64_t packet_offset,
                   std::uint8_t* packet) {
  // At most one turn of the table: when all of a PID's entries lie in one
  // packet, the cursor comes back to them and must not go round again.
  for (std::int64_t turn = 0; turn < info.count; ++turn) {
    const t_restamp& e = info.restamps[info.cursor];
    const std::int64_t d = e.offset - packet_offset;
    if (d < 0 || d >= kTsPacketBytes) return;
    if (e.kind == 0) {
      Stream_SetPcrBits(packet + d, e.value + job.restamp_offset);
    } else if (info.state == PidState::kRestamped) {
      Stream_SetPtsDtsBits(packet + d, e.value + job.restamp_offset / 300, e.kind);
    }
    if (++info.cursor == info.count) info.cursor = 0;
  }
}

}  // namespace

std::vector<int> Stream_GroupSizes(int rows, int thread_budget) {
  const int threads = std::min(thread_budget, rows);
  std::vector<int> sizes;
  for (int t = 0; t < threads; ++t) sizes.push_back(rows / threads + (t < rows % threads ? 1 : 0));
  return sizes;
}

void Stream_SendStatus(t_socket socket, const sockaddr_in& channel,
                       std::span<const t_stream_status> records) {
  for (std::size_t at = 0; at < records.size(); at += kStatusRecordsPerDatagram) {
    const std::size_t n = std::min(kStatusRecordsPerDatagram, records.size() - at);
    Net_SendTo(socket, records.data() + at, n * sizeof(t_stream_status), channel);
  }
}

void Stream_FillDatagram(t_stream_job& job, std::uint8_t* buffer) {
  for (int k = 0; k < kPacketsPerDatagram; ++k) {
    std::uint8_t* packet = buffer + k * kTsPacketBytes;
    MemHandler_Transfer(job.cache, static_cast<std::uint64_t>(job.send_offset), packet,
                        kTsPacketBytes, 0);
    t_pid_info& info = job.pids[Stream_GetPid(packet + 1)];
    Stream_SetCc(packet, &info.cc);
    if (job.not_seamless_reason == kSeamless && info.count > 0) {
      ApplyRestamps(job, info, job.send_offset, packet);
    }
    job.send_offset += job.packet_size;
    job.bytes_sent += job.packet_size;
    if (job.send_offset > job.loop_end) {
      job.send_offset = job.loop_start;
      const auto ticks = static_cast<std::int64_t>(
          std::floor(static_cast<double>(job.bytes_sent) / job.byte_rate * kPcrHz + 0.5));
      job.restamp_offset = ticks % kPcrWrapTicks;
    }
  }
}

int Stream_Thread(StreamEngine& engine, t_sender_group group) {
  std::vector<t_stream_status> status(static_cast<std::size_t>(group.job_count), t_stream_status{});
  std::int32_t thread_error = 0;
  for (int k = 0; k < group.job_count; ++k) {
    t_udp_sender& sender = group.jobs[k].sender;
    if (!engine.open_sender(&sender, kSendTimeoutMs)) {
      thread_error = -1;
      if (sender.failure == UdpFailure::kSendBufferCapped &&
          !engine.send_buffer_advice_given.exchange(true)) {
        engine.host.ShowMessage(Udp_SendBufferAdvice(), false);
      }
      break;
    }
  }

  Timer_BeginPrecise();
  const auto t0 = std::chrono::steady_clock::now();
  double period_start = 0.0;
  double last_check = 0.0;
  double busy = 0.0;
  bool busy_flag = false;
  double now = 0.0;
  std::uint8_t datagram[kDatagramBytes];
  const sockaddr_in status_address = Net_Ipv4Address("127.0.0.1", engine.status_port);

  std::unique_lock lock(engine.stream_lock);
  while (engine.running > 0) {
    lock.unlock();
    if (thread_error) std::this_thread::sleep_for(kHaltedPause);
    for (int k = 0; k < group.job_count; ++k) {
      t_stream_job& job = group.jobs[k];
      now = SecondsSince(t0);
      if (thread_error) continue;
      if (busy_flag) {
        busy += now - last_check;
        busy_flag = false;
      }
      last_check = now;
      if (!Stream_DatagramDue(now, job.byte_rate, job.bytes_sent, job.packet_size)) continue;
      busy_flag = true;
      Stream_FillDatagram(job, datagram);
      if (Net_SendTo(job.sender.socket, datagram, sizeof datagram, job.destination) < 0) {
        const int error = Net_LastError();
        if (Net_IsNoBufferError(error)) {
          status[k].packet_loss = 1;
        } else {
          thread_error = error;
        }
      }
      job.period_bytes += kPacketsPerDatagram * job.packet_size;
    }
    if (now > period_start + kStatusPeriodSeconds) {
      const double period = now - period_start;
      for (int k = 0; k < group.job_count; ++k) {
        t_stream_job& job = group.jobs[k];
        t_stream_status& s = status[k];
        s.thread_index = group.thread_index;
        s.rate_mbps = 0.0;
        s.thread_load = 0.0;
        if (thread_error) {
          s.error = thread_error;
        } else if (s.packet_loss == 0) {
          s.position_percent = static_cast<double>(job.send_offset) * 100.0 /
                               static_cast<double>(job.file_size);
          s.rate_mbps = job.period_bytes / 125'000.0 / period;
          s.thread_load = busy * 100.0 / period;
        }
        s.row = job.row;
        job.period_bytes = 0;
      }
      Stream_SendStatus(engine.status_socket, status_address, status);
      for (t_stream_status& s : status) s.packet_loss = 0;
      period_start = now;
      busy = 0.0;
      busy_flag = true;
    }
    if (!thread_error) {
      // Earliest moment a job of the group is due, or the next report.
      double wake = std::min(period_start + kStatusPeriodSeconds, now + kMaxSleepSeconds);
      for (int k = 0; k < group.job_count; ++k) {
        const t_stream_job& job = group.jobs[k];
        wake = std::min(wake, static_cast<double>(job.bytes_sent + kPacketsPerDatagram *
                                                                       job.packet_size) /
                                  job.byte_rate);
      }
      wake -= kSpinSeconds;
      const double before = SecondsSince(t0);
      if (wake > before) {
        if (busy_flag) busy += before - last_check;  // the sleep itself is not busy
        busy_flag = false;
        std::this_thread::sleep_until(t0 + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                               std::chrono::duration<double>(wake)));
        last_check = SecondsSince(t0);
      }
    }
    lock.lock();
  }
  // Leaving, with the stream lock held: sockets go to the closer, and the
  // counter is raised last, so a stop that sees 0 finds no thread on a job.
  for (int k = 0; k < group.job_count; ++k) {
    t_udp_sender& sender = group.jobs[k].sender;
    if (sender.is_open) engine.socket_queue.Write(sender.socket);
  }
  Timer_EndPrecise();
  ++engine.running;
  engine.counter_changed.notify_all();
  return 0;
}
