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
constexpr std::int64_t kTicksPerMs = 27'000;
// A sender thread whose next datagram is further away than this sleeps until
// shortly before it instead of spinning, so that more sender threads than
// cores do not steal each other's time slices.
constexpr std::int64_t kSpinTicks = kTicksPerMs / 10;
constexpr std::int64_t kMaxSleepTicks = 2 * kTicksPerMs;  // a stop is still seen within a few ms
constexpr std::int64_t kStatusPeriodTicks = static_cast<std::int64_t>(kStatusPeriodSeconds * 27e6);
// A datagram's place in the batch: room for an RTP header, then the packets.
constexpr std::size_t kSlotBytes = kRtpHeaderBytes + kDatagramBytes;

// The time base of a sender thread: start time plus elapsed time, in 27 MHz
// ticks, exact for any time a stream plays.
std::int64_t TicksSince(std::chrono::steady_clock::time_point t0) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::steady_clock::now() - t0).count();
  return ns * 27 / 1000;
}

std::chrono::nanoseconds TicksToNs(std::int64_t ticks) {
  return std::chrono::nanoseconds(ticks * 1000 / 27);
}

void ApplyRestamps(t_stream_job& job, const t_pid_info& info, t_pid_run& run,
                   std::int64_t packet_offset, std::uint8_t* packet) {
  // At most one turn of the table: when all of a PID's entries lie in one
  // packet, the cursor comes back to them and must not go round again.
  for (std::int64_t turn = 0; turn < info.count; ++turn) {
    const t_restamp& e = info.restamps[run.cursor];
    const std::int64_t d = e.offset - packet_offset;
    if (d < 0 || d >= kTsPacketBytes) return;
    if (e.kind == 0) {
      Stream_SetPcrBits(packet + d, e.value + job.restamp_offset);
    } else if (info.state == PidState::kRestamped) {
      Stream_SetPtsDtsBits(packet + d, e.value + job.restamp_offset / 300, e.kind);
    }
    if (++run.cursor == info.count) run.cursor = 0;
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

std::int64_t Stream_NextDue(t_stream_job& job) {
  return Pace_DatagramDue(job.analysis->pace, job.pacing, job.pace, job.bytes_sent,
                          job.packet_size);
}

void Stream_FillDatagram(t_stream_job& job, std::uint8_t* buffer) {
  for (int k = 0; k < kPacketsPerDatagram; ++k) {
    std::uint8_t* packet = buffer + k * kTsPacketBytes;
    MemHandler_Transfer(job.cache, static_cast<std::uint64_t>(job.send_offset), packet,
                        kTsPacketBytes, 0);
    const int pid = Stream_GetPid(packet + 1);
    const t_pid_info& info = job.analysis->timing.pids[pid];
    t_pid_run& run = job.runs[job.analysis->slot[pid]];
    Stream_SetCc(packet, &run.cc);
    if (job.not_seamless_reason == kSeamless && info.count > 0) {
      ApplyRestamps(job, info, run, job.send_offset, packet);
    }
    job.send_offset += job.packet_size;
    job.bytes_sent += job.packet_size;
    if (job.send_offset > job.loop_end) {
      // The next loop's clocks follow this loop's as the file's clock runs.
      job.send_offset = job.loop_start;
      job.restamp_offset = (job.restamp_offset + job.analysis->pace.clock_step_ticks) % kPcrWrapTicks;
    }
  }
}

namespace {

// The thread's state between passes, and its report to the window.
class SenderLoop {
 public:
  SenderLoop(StreamEngine& engine, const t_sender_group& group)
      : engine_(engine),
        group_(group),
        status_(static_cast<std::size_t>(group.job_count), t_stream_status{}),
        batch_(kMaxBatch * kSlotBytes),
        status_address_(Net_Ipv4Address("127.0.0.1", engine.status_port)) {}

  void TakeSockets();
  void Run();
  void HandOver();

 private:
  void SendDue(int k);
  void Report();
  void SleepUntilDue();
  std::int64_t Now() const { return TicksSince(t0_); }

  StreamEngine& engine_;
  const t_sender_group group_;
  std::vector<t_stream_status> status_;
  std::vector<std::uint8_t> batch_;
  const sockaddr_in status_address_;
  std::int32_t thread_error_ = 0;
  std::chrono::steady_clock::time_point t0_;
  std::int64_t now_ = 0;           ///< ticks since t0_
  std::int64_t period_start_ = 0;
  std::int64_t busy_ = 0;  ///< ticks spent sending in this period
};

// The start has opened every job's socket; one that it could not open
// halts the group.
void SenderLoop::TakeSockets() {
  for (int k = 0; k < group_.job_count; ++k) {
    if (!group_.jobs[k].sender.is_open) thread_error_ = -1;
  }
  if (engine_.realtime) {
    const std::string refused = Thread_SetRealtime();
    if (!refused.empty() && !engine_.realtime_advice_given.exchange(true)) {
      engine_.host.ShowMessage(
          "Sender threads run at normal priority: " + refused + ".", false);
    }
  }
}

// Every datagram that is due, at once when the job has fallen behind.
void SenderLoop::SendDue(int k) {
  t_stream_job& job = group_.jobs[k];
  int due = 0;
  while (due < kMaxBatch && now_ >= job.next_due) {
    std::uint8_t* slot = batch_.data() + due * kSlotBytes;
    if (job.sender.destination.rtp) Udp_WriteRtpHeader(job.sender, job.next_due, slot);
    Stream_FillDatagram(job, slot + kRtpHeaderBytes);
    ++due;
    job.next_due = Stream_NextDue(job);
  }
  if (due == 0) return;
  const int sent = Udp_SendSlots(job.sender, batch_.data(), kDatagramBytes, due);
  if (sent < due) {
    // What was not sent is lost, and counted as sent: the stream keeps its time.
    const int error = Net_LastError();
    if (Net_IsNoBufferError(error)) {
      status_[k].packet_loss = 1;
    } else {
      thread_error_ = error;
    }
  }
  job.period_bytes += due * kPacketsPerDatagram * job.packet_size;
  const std::int64_t before = now_;
  now_ = Now();  // the sending took time
  busy_ += now_ - before;
}

void SenderLoop::Report() {
  const double period = static_cast<double>(now_ - period_start_) / 27e6;
  for (int k = 0; k < group_.job_count; ++k) {
    t_stream_job& job = group_.jobs[k];
    t_stream_status& s = status_[k];
    s.thread_index = group_.thread_index;
    s.rate_mbps = 0.0;
    s.thread_load = 0.0;
    if (thread_error_) {
      s.error = thread_error_;
    } else if (s.packet_loss == 0) {
      s.position_percent =
          static_cast<double>(job.send_offset) * 100.0 / static_cast<double>(job.file_size);
      s.rate_mbps = job.period_bytes / 125'000.0 / period;
      s.thread_load = static_cast<double>(busy_) / 27e6 * 100.0 / period;
    }
    s.row = job.row;
    job.period_bytes = 0;
  }
  Stream_SendStatus(engine_.status_socket, status_address_, status_);
  for (t_stream_status& s : status_) s.packet_loss = 0;
  period_start_ = now_;
  busy_ = 0;
}

// Sleeps until shortly before the group's next datagram (or report), then
// lets the pass spin to it.
void SenderLoop::SleepUntilDue() {
  std::int64_t wake = std::min(period_start_ + kStatusPeriodTicks, now_ + kMaxSleepTicks);
  for (int k = 0; k < group_.job_count; ++k) wake = std::min(wake, group_.jobs[k].next_due);
  wake -= kSpinTicks;
  if (wake > Now()) std::this_thread::sleep_until(t0_ + TicksToNs(wake));
}

void SenderLoop::Run() {
  Timer_BeginPrecise();
  t0_ = std::chrono::steady_clock::now();
  // The counter changes under the lock; reading it needs none.
  while (engine_.running.load(std::memory_order_acquire) > 0) {
    if (thread_error_) std::this_thread::sleep_for(kHaltedPause);
    now_ = Now();
    for (int k = 0; k < group_.job_count && !thread_error_; ++k) SendDue(k);
    if (now_ > period_start_ + kStatusPeriodTicks) Report();
    if (!thread_error_) SleepUntilDue();
  }
  Timer_EndPrecise();
}

// With the stream lock held: sockets go to the closer, and the counter is
// raised last, so a stop that sees 0 finds no thread on a job.
void SenderLoop::HandOver() {
  std::lock_guard lock(engine_.stream_lock);
  for (int k = 0; k < group_.job_count; ++k) {
    t_udp_sender& sender = group_.jobs[k].sender;
    if (sender.is_open) engine_.socket_queue.Write(sender.socket);
    sender.is_open = 0;  // the release of the jobs must not hand it over again
  }
  ++engine_.running;
  engine_.counter_changed.notify_all();
}

}  // namespace

int Stream_Thread(StreamEngine& engine, t_sender_group group) {
  SenderLoop loop(engine, group);
  loop.TakeSockets();
  loop.Run();
  loop.HandOver();
  return 0;
}
