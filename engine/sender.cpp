#include "engine/sender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/status.h"
#include "engine/stream.h"
#include "engine/wake_margin.h"
#include "platform/system.h"

namespace {

constexpr auto kHaltedPause = std::chrono::milliseconds(100);
constexpr std::int64_t kTicksPerMs = 27'000;
// A sender thread whose next datagram is further away than this sleeps until
// shortly before it instead of spinning, so that more sender threads than
// cores do not steal each other's time slices. Before a datagram that carries
// a PCR it spins for as long as its sleeps have lately returned late.
constexpr std::int64_t kSpinTicks = WakeMargin::kMinTicks;
constexpr std::int64_t kMaxSleepTicks = 2 * kTicksPerMs;  // a stop is still seen within a few ms
constexpr std::int64_t kStatusPeriodTicks = static_cast<std::int64_t>(kStatusPeriodSeconds * 27e6);
// A datagram's place in the batch: room for an RTP header, then the packets.
constexpr std::size_t kSlotBytes = kRtpHeaderBytes + kDatagramBytes;

std::chrono::nanoseconds TicksToNs(std::int64_t ticks) {
  return std::chrono::nanoseconds(ticks * 1000 / 27);
}

std::int64_t NsToTicks(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(d).count() * 27 / 1000;
}

// The time base of a sender thread: start time plus elapsed time, in 27 MHz
// ticks, exact for any time a stream plays.
std::int64_t TicksSince(std::chrono::steady_clock::time_point t0) {
  return NsToTicks(std::chrono::steady_clock::now() - t0);
}

// Adds to a counter that only its sender thread writes, without a locked instruction.
void Count(std::atomic<std::uint64_t>& counter, std::uint64_t n) {
  counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// `offset`: the restamp offset of the clock the PID follows.
void ApplyRestamps(std::int64_t offset, const t_pid_info& info, t_pid_run& run,
                   std::int64_t packet_offset, std::uint8_t* packet) {
  // At most one turn of the table: when all of a PID's entries lie in one
  // packet, the cursor comes back to them and must not go round again.
  for (std::int64_t turn = 0; turn < info.count; ++turn) {
    const t_restamp& e = info.restamps[run.cursor];
    const std::int64_t d = e.offset - packet_offset;
    if (d < 0 || d >= kTsPacketBytes) return;
    if (e.kind == 0) {
      Stream_SetPcrBits(packet + d, e.value + offset);
    } else if (info.state == PidState::kRestamped) {
      Stream_SetPtsDtsBits(packet + d, e.value + offset / 300, e.kind);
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
  return job.due_base + Pace_DatagramDue(job.analysis->pace, job.pacing, job.pace,
                                         job.bytes_sent, job.packet_size);
}

namespace {

// The next loop's clocks follow this loop's as each of the file's clocks runs.
void Wrap(t_stream_job& job) {
  const t_pace_map& map = job.analysis->pace;
  job.send_offset = job.loop_start;
  job.restamp_offset = (job.restamp_offset + map.clock_step_ticks) % kPcrWrapTicks;
  for (std::size_t k = 0; k < job.other_offsets.size(); ++k)
    job.other_offsets[k] = (job.other_offsets[k] + map.other_clocks[k].step_ticks) % kPcrWrapTicks;
  Count(job.counters->loops, 1);
}

// A packet of the fill after the file's bytes: a null packet (numbered on
// with the file's own, for receivers that check them too), or an adaptation
// field with a PCR where its clock stands, on its PCR PID without advancing
// its counter: the pacing clock's, then each other clock's in a row.
void WriteFillPacket(t_stream_job& job, std::uint8_t* packet) {
  const t_pace_map& map = job.analysis->pace;
  const std::int64_t pos = job.bytes_sent % map.cycle_bytes();
  const std::int64_t index = (pos - map.loop_bytes) / job.packet_size;
  const auto clock = static_cast<std::size_t>(index % map.fill_pcr_every);
  std::memset(packet + 4, 0xFF, kTsPacketBytes - 4);
  packet[0] = kTsSyncByte;
  if (clock > map.other_clocks.size()) {
    packet[1] = kNullPid >> 8;
    packet[2] = kNullPid & 0xFF;
    packet[3] = 0x10;
    Stream_SetCc(packet, &job.runs[job.analysis->slot[kNullPid]].cc);
    return;
  }
  int pcr_pid = job.analysis->timing.pcr_pid;
  std::int64_t pcr = Pace_ClockAtLoopByte(map, pos) + job.restamp_offset;
  if (clock > 0) {
    const t_pace_clock& other = map.other_clocks[clock - 1];
    pcr_pid = other.pcr_pid;
    pcr = other.fill_clock + Segment_Ticks(pos - map.loop_bytes, map.fill_bytes, map.fill_ticks) +
          job.other_offsets[clock - 1];
  }
  packet[1] = static_cast<std::uint8_t>(pcr_pid >> 8);
  packet[2] = static_cast<std::uint8_t>(pcr_pid & 0xFF);
  packet[3] = 0x20;
  packet[4] = kTsPacketBytes - 5;
  packet[5] = 0x10;
  Stream_SetPcrBits(packet + 6, pcr);
  Stream_SetCc(packet, &job.runs[job.analysis->slot[pcr_pid]].cc);
}

}  // namespace

void Stream_FillDatagram(t_stream_job& job, std::uint8_t* buffer) {
  for (int k = 0; k < kPacketsPerDatagram; ++k) {
    std::uint8_t* packet = buffer + k * kTsPacketBytes;
    if (job.send_offset > job.loop_end) {  // the fill, while the last frames play out
      WriteFillPacket(job, packet);
      job.bytes_sent += job.packet_size;
      if (job.bytes_sent % job.analysis->pace.cycle_bytes() == 0) Wrap(job);
      continue;
    }
    MemHandler_Transfer(job.cache, static_cast<std::uint64_t>(job.send_offset), packet,
                        kTsPacketBytes, 0);
    const int pid = Stream_GetPid(packet + 1);
    const t_pid_info& info = job.analysis->timing.pids[pid];
    t_pid_run& run = job.runs[job.analysis->slot[pid]];
    Stream_SetCc(packet, &run.cc);
    if (job.not_seamless_reason == kSeamless && info.count > 0) {
      ApplyRestamps(info.clock == 0 ? job.restamp_offset : job.other_offsets[info.clock - 1u], info,
                    run, job.send_offset, packet);
    }
    job.send_offset += job.packet_size;
    job.bytes_sent += job.packet_size;
    if (job.send_offset > job.loop_end && job.analysis->pace.fill_bytes == 0) Wrap(job);
  }
}

namespace {

// The thread's state between passes, and its report to the window.
class SenderLoop {
 public:
  SenderLoop(StreamEngine& engine, t_sender_slot& slot)
      : engine_(engine),
        slot_(slot),
        batch_(kMaxBatch * kSlotBytes),
        status_address_(Net_Ipv4Address("127.0.0.1", engine.status_port)) {}

  void Begin();
  void Run();
  void HandOver();

 private:
  void TakeView();
  void BeginJob(const t_job_start& start);
  void SendDue(t_stream_job& job);
  int SendSrt(t_stream_job& job, int due);
  void Report();
  void NoteSrt(t_stream_job& job);
  void SleepUntilDue();
  void Halt(std::int32_t error);
  std::int64_t Now() const { return TicksSince(t0_); }

  StreamEngine& engine_;
  t_sender_slot& slot_;
  t_group_view* view_ = nullptr;
  std::vector<std::uint8_t> batch_;
  const sockaddr_in status_address_;
  std::int32_t thread_error_ = 0;
  std::chrono::steady_clock::time_point t0_;
  std::int64_t t0_ticks_ = 0;  ///< t0_ on the steady clock, for the RTP timestamps
  std::int64_t now_ = 0;           ///< ticks since t0_
  std::int64_t period_start_ = 0;
  std::int64_t busy_ = 0;  ///< ticks spent sending in this period
  WakeMargin margin_;
  t_lateness_histogram lateness_;  ///< the engine's at the hand-over
};

// The time base first, then the group the start gave it; a socket the start
// could not open halts the group.
void SenderLoop::Begin() {
  t0_ = std::chrono::steady_clock::now();
  t0_ticks_ = NsToTicks(t0_.time_since_epoch());
  slot_.t0 = t0_;
  TakeView();
  margin_ = WakeMargin(WakeMargin_Cap(slot_.thread_index, GetProcessorCount(), view_->jobs.size()));
  for (const t_stream_job* job : view_->jobs) {
    if (!job->sender.is_open) Halt(-1);
  }
  if (engine_.realtime) {
    const std::string refused = Thread_SetRealtime();
    if (!refused.empty() && !engine_.realtime_advice_given.exchange(true)) {
      engine_.host.ShowMessage(
          "Sender threads run at normal priority: " + refused + ".", false);
    }
  }
}

void SenderLoop::Halt(std::int32_t error) {
  thread_error_ = error;
  slot_.error.store(error, std::memory_order_relaxed);
}

// A new view of the group, at a pass boundary: its new jobs begin, and the
// changing side learns that the old view is no longer read.
void SenderLoop::TakeView() {
  t_group_view* view = slot_.pending.load(std::memory_order_acquire);
  if (view == view_) return;
  now_ = Now();
  for (const t_job_start& start : view->starts) BeginJob(start);
  view_ = view;
  slot_.applied.store(view, std::memory_order_release);
}

void SenderLoop::BeginJob(const t_job_start& start) {
  t_stream_job& job = *start.job;
  switch (start.kind) {
    case t_job_start::Kind::kFresh:
      Stream_Begin(job, nullptr, now_, t0_);
      break;
    case t_job_start::Kind::kResume:
      Stream_Begin(job, &start.from, now_, t0_);
      break;
    case t_job_start::Kind::kReplace: {
      // Where the old stream would have sent its next byte, the new one sends
      // its first, its clocks going on as at a loop wrap.
      t_stream_job& old = *start.replaces;
      const t_stream_clock from = Stream_ClockNow(old, t0_);
      Stream_Begin(job, &from, NsToTicks(from.due - t0_), t0_);
      for (const auto& [to, was] : start.counters) job.runs[to].cc = old.runs[was].cc;
      job.status = old.status;
      job.sender.rtp_sequence = old.sender.rtp_sequence;
      job.sender.rtp_ssrc = old.sender.rtp_ssrc;
      job.sender.rtp_timestamp_base = old.sender.rtp_timestamp_base;
      if (start.take_socket) {
        job.sender.socket = old.sender.socket;
        job.sender.is_open = 1;
        old.sender.is_open = 0;
      }
      break;
    }
  }
  if (job.sender.srt) {
    SrtOutput_SetRate(*job.sender.srt, job.byte_rate * kTsPacketBytes / job.packet_size);
  }
}

// Every datagram that is due, at once when the job has fallen behind.
void SenderLoop::SendDue(t_stream_job& job) {
  int due = 0;
  while (due < kMaxBatch && now_ >= job.next_due) {
    std::uint8_t* slot = batch_.data() + due * kSlotBytes;
    if (job.sender.destination.rtp) Udp_WriteRtpHeader(job.sender, t0_ticks_ + job.next_due, slot);
    Stream_FillDatagram(job, slot + kRtpHeaderBytes);
    ++due;
    job.next_due = Stream_NextDue(job);
  }
  if (due == 0) return;
  t_stream_counters& counters = *job.counters;
  const int sent = job.sender.srt ? SendSrt(job, due)
                                  : Udp_SendSlots(job.sender, batch_.data(), kDatagramBytes, due);
  if (sent < due && !job.sender.srt) {
    // What was not sent is lost, and counted as sent: the stream keeps its time.
    const int error = Net_LastError();
    if (Net_IsNoBufferError(error)) {
      job.status.packet_loss = 1;
      Count(counters.packet_loss_events, static_cast<std::uint64_t>(due - std::max(sent, 0)));
    } else {
      Halt(error);
      Count(counters.overload_events, 1);
    }
  }
  const int delivered = std::max(sent, 0);
  Count(counters.datagrams, static_cast<std::uint64_t>(delivered));
  const std::uint64_t payload =
      static_cast<std::uint64_t>(delivered) *
      (kDatagramBytes + (job.sender.destination.rtp ? kRtpHeaderBytes : 0));
  Count(counters.bytes, payload);
  job.period_payload_bytes += payload;
  job.period_bytes += due * kPacketsPerDatagram * job.packet_size;
  const std::int64_t before = now_;
  now_ = Now();  // the sending took time
  busy_ += now_ - before;
}

// A caller still without its link shows so; packets SRT dropped as too late
// since the last report show as loss.
void SenderLoop::NoteSrt(t_stream_job& job) {
  const t_srt_stats stats = SrtOutput_Stats(*job.sender.srt);
  t_stream_counters& counters = *job.counters;
  if (stats.connecting) job.status.packet_loss = kStatusConnecting;
  else if (stats.dropped > counters.srt_dropped_seen) job.status.packet_loss = 1;
  counters.srt_dropped_seen = stats.dropped;
}

// Hands each message to the links there are; returns how many reached one.
// A message a peer has no room for is lost to it; the stream keeps its time.
int SenderLoop::SendSrt(t_stream_job& job, int due) {
  int taken = 0;
  int full = 0;
  for (int k = 0; k < due; ++k) {
    const t_srt_sent sent = SrtOutput_Send(
        *job.sender.srt, batch_.data() + k * kSlotBytes + kRtpHeaderBytes, kDatagramBytes);
    taken += sent.taken > 0;
    full += sent.full > 0;
  }
  if (full > 0) {
    job.status.packet_loss = 1;
    Count(job.counters->packet_loss_events, static_cast<std::uint64_t>(full));
  }
  return taken;
}

void SenderLoop::Report() {
  const double period = static_cast<double>(now_ - period_start_) / 27e6;
  const double load = static_cast<double>(busy_) / 27e6 / period;
  for (std::size_t k = 0; k < view_->jobs.size(); ++k) {
    t_stream_job& job = *view_->jobs[k];
    t_stream_status& s = job.status;
    s.thread_index = slot_.thread_index;
    s.rate_mbps = 0.0;
    s.thread_load = 0.0;
    if (job.sender.srt) NoteSrt(job);
    if (thread_error_) {
      s.error = thread_error_;
    } else if (s.packet_loss == 0) {
      s.position_percent =
          static_cast<double>(job.send_offset) * 100.0 / static_cast<double>(job.file_size);
      s.rate_mbps = job.period_bytes / 125'000.0 / period;
      s.thread_load = load * 100.0;
    }
    s.row = view_->rows[k];
    job.period_bytes = 0;
    job.counters->rate_mbps.store(s.rate_mbps, std::memory_order_relaxed);
    job.counters->payload_bytes_per_second.store(
        static_cast<double>(job.period_payload_bytes) / period, std::memory_order_relaxed);
    job.period_payload_bytes = 0;
    view_->report[k] = s;
    s.packet_loss = 0;
  }
  Stream_SendStatus(engine_.status_socket, status_address_, view_->report);
  slot_.load.store(thread_error_ ? 0.0 : load, std::memory_order_relaxed);
  period_start_ = now_;
  busy_ = 0;
}

// Sleeps until shortly before the group's next datagram (or report), then
// lets the pass spin to it.
void SenderLoop::SleepUntilDue() {
  std::int64_t wake =
      std::min(period_start_ + kStatusPeriodTicks, now_ + kMaxSleepTicks) - kSpinTicks;
  for (const t_stream_job* job : view_->jobs)
    wake = std::min(wake, job->next_due - (job->pace.due_at_pcr ? margin_.Ticks() : kSpinTicks));
  if (wake <= Now()) return;
  std::this_thread::sleep_until(t0_ + TicksToNs(wake));
  const std::int64_t late = Now() - wake;
  margin_.Add(late);
  lateness_.Add(late);
}

void SenderLoop::Run() {
  Timer_BeginPrecise();
  // The counter changes under the lock; reading it needs none.
  while (engine_.running.load(std::memory_order_acquire) > 0) {
    TakeView();
    if (thread_error_) std::this_thread::sleep_for(kHaltedPause);
    now_ = Now();
    for (std::size_t k = 0; k < view_->jobs.size() && !thread_error_; ++k) SendDue(*view_->jobs[k]);
    if (now_ > period_start_ + kStatusPeriodTicks) Report();
    if (!thread_error_) SleepUntilDue();
  }
  Timer_EndPrecise();
}

// With the stream lock held: sockets go to the closer, and the counter is
// raised last, so a stop that sees 0 finds no thread on a job.
void SenderLoop::HandOver() {
  std::lock_guard lock(engine_.stream_lock);
  engine_.wake_lateness.Merge(lateness_);
  for (t_stream_job* job : view_->jobs) {
    t_udp_sender& sender = job->sender;
    // The release of the jobs must not hand it over again; it closes SRT links.
    Udp_Release(sender, engine_.socket_queue, true);
  }
  slot_.ended.store(true, std::memory_order_release);
  ++engine_.running;
  engine_.counter_changed.notify_all();
}

}  // namespace

t_stream_clock Stream_ClockNow(const t_stream_job& job, std::chrono::steady_clock::time_point t0) {
  const t_pace_map& map = job.analysis->pace;
  const std::int64_t pos = job.bytes_sent % map.cycle_bytes();
  const std::int64_t due = job.due_base + Pace_TicksAtAny(map, job.pacing, job.bytes_sent);
  return {(Pace_ClockAtLoopByte(map, pos) + job.restamp_offset) % kPcrWrapTicks, t0 + TicksToNs(due)};
}

void Stream_Begin(t_stream_job& job, const t_stream_clock* from, std::int64_t start_ticks,
                  std::chrono::steady_clock::time_point t0) {
  job.due_base = start_ticks;
  job.restamp_offset = 0;
  if (from) {
    const t_pace_map& map = job.analysis->pace;
    const std::int64_t between = NsToTicks(t0 + TicksToNs(start_ticks) - from->due);
    const std::int64_t offset = (from->clock + between - Pace_ClockAt(map, map.loop_start)) % kPcrWrapTicks;
    job.restamp_offset = (offset + kPcrWrapTicks) % kPcrWrapTicks;
  }
  // The other programs keep their places against the pacing clock, as in the file.
  std::fill(job.other_offsets.begin(), job.other_offsets.end(), job.restamp_offset);
  job.next_due = Stream_NextDue(job);
}

int Stream_Thread(StreamEngine& engine, t_sender_slot& slot) {
  SenderLoop loop(engine, slot);
  loop.Begin();
  loop.Run();
  loop.HandOver();
  return 0;
}
