#include "engine/stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/system.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "ts/text.h"

namespace {

constexpr t_rgb kStatusOdd{0, 130, 0};
constexpr t_rgb kStatusEven{0, 100, 0};
constexpr double kProgressIntervalSeconds = 0.5;
constexpr auto kHaltedPause = std::chrono::milliseconds(100);
// A sender thread whose next datagram is further away than this sleeps until
// shortly before it instead of spinning, so that more sender threads than
// cores do not steal each other's time slices.
constexpr double kSpinSeconds = 100e-6;
constexpr double kMaxSleepSeconds = 2e-3;  // a stop is still seen within a few ms

std::string StartNotPossible(const char* reason) {
  return std::string("Start streaming not possible:\n") + reason;
}

// Reads the port text the way atoi does, without its overflow: leading
// blanks, an optional sign, then digits up to the first non-digit.
bool ParsePort(const std::string& text, std::int32_t* port) {
  const char* s = text.c_str();
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long long value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + (*s - '0');
    if (value > 65535) return false;
  }
  if (negative) value = -value;
  if (value < 0 || value > 65535) return false;
  // 0 is a port only when typed as such.
  if (value == 0 && text[0] != '0') return false;
  *port = static_cast<std::int32_t>(value);
  return true;
}

// Analysis callbacks routed to the engine's host and running counter.
class EngineAnalysisHost final : public AnalysisHost {
 public:
  explicit EngineAnalysisHost(StreamEngine& engine) : engine_(engine) {}
  double NowSeconds() override { return MonotonicSeconds(); }
  void SetStatusText(int row, const std::string& text) override {
    engine_.host.SetStatusCell(row, text);
  }
  bool StopRequested() override {
    std::lock_guard lock(engine_.stream_lock);
    return engine_.running < 0;
  }
  void ShowTableError(const std::string& title, const std::string& message, TableCell first,
                      TableCell second) override {
    engine_.host.ShowTableError(title, message, first, second);
  }
  void FreeRessources() override { Stream_FreeRessources(engine_); }

 private:
  StreamEngine& engine_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class StartSequence {
 public:
  StartSequence(StreamEngine& engine, const t_start_request& request)
      : engine_(engine), host_(engine.host), request_(request), rows_(request.rows) {}

  void Run();

 private:
  bool Validate();
  bool PrepareRow(int r);
  bool CacheAndAnalyse(int r, t_stream_job& job);
  void Launch();
  void RowFailure(const char* title, const std::string& text, TableCell first,
                  TableCell second = {});
  void CachingFailure(const char* title, const std::string& text, int r);
  /// True when a stop was asked for; the counter is then 0 again.
  bool HonourStop();
  void SetCounterZero();
  void Status(int r, const std::string& text, bool active);

  StreamEngine& engine_;
  StreamHost& host_;
  const t_start_request& request_;
  const std::vector<t_main_gui_table_row>& rows_;
  std::string ip_;
  double last_progress_ = 0.0;
};

void StartSequence::Status(int r, const std::string& text, bool active) {
  host_.SetStatusCell(r, text);
  if (active) host_.SetActiveCell({kColumnStatus, r});
}

void StartSequence::SetCounterZero() {
  std::lock_guard lock(engine_.stream_lock);
  engine_.running = 0;
  engine_.counter_changed.notify_all();
}

bool StartSequence::HonourStop() {
  std::lock_guard lock(engine_.stream_lock);
  if (engine_.running >= 0 && !engine_.stop_pending) return false;
  engine_.running = 0;
  engine_.counter_changed.notify_all();
  return true;
}

void StartSequence::RowFailure(const char* title, const std::string& text, TableCell first,
                               TableCell second) {
  host_.ShowTableError(title, text, first, second);
  host_.SetState(GuiState::kIdle);
  Stream_FreeRessources(engine_);
}

void StartSequence::CachingFailure(const char* title, const std::string& text, int r) {
  RowFailure(title, text, {kColumnStatus, r});
  SetCounterZero();
}

bool StartSequence::Validate() {
  const int n = static_cast<int>(rows_.size());
  for (int r = 1; r <= n; ++r) {
    const t_main_gui_table_row& row = rows_[r - 1];
    t_stream_job& job = engine_.jobs[r - 1];
    job.alias = row.alias.substr(0, 499);
    const char* alias = job.alias.c_str();
    if (job.alias.empty()) {
      RowFailure("Alias missing", FormatCut(kMessageChars, "Alias for row %d missing.", r),
                 {kColumnAlias, r});
      return false;
    }
    for (int e = 1; e < r; ++e) {
      if (engine_.jobs[e - 1].alias == job.alias) {
        RowFailure("Row alias conflict",
                   FormatCut(kMessageChars,
                             "Row aliases must be unique, but currently they are the same in "
                             "row %d and %d.",
                             e, r),
                   {kColumnAlias, r}, {kColumnAlias, e});
        return false;
      }
    }
    if (row.ts_file.empty()) {
      RowFailure("No TS file selected",
                 FormatCut(kMessageChars, "TS file not assigned for '%s' (row %d).", alias, r),
                 {kColumnTsFile, r});
      return false;
    }
    if (!ParsePort(row.port, &job.port)) {
      RowFailure("UDP port error",
                 FormatCut(kMessageChars,
                           "Valid destination UDP port (0-65535) not assigned for '%s' (row %d).",
                           alias, r),
                 {kColumnPort, r});
      return false;
    }
    for (int e = 1; e < r; ++e) {
      const t_stream_job& earlier = engine_.jobs[e - 1];
      if (earlier.port == job.port) {
        RowFailure("UDP port conflict",
                   FormatCut(kMessageChars,
                             "UDP destination ports must be unique, but currently they are the "
                             "same for '%s' (row %d) and '%s' (row %d).",
                             earlier.alias.c_str(), e, alias, r),
                   {kColumnPort, r}, {kColumnPort, e});
        return false;
      }
    }
  }
  return true;
}

bool StartSequence::CacheAndAnalyse(int r, t_stream_job& job) {
  const std::string& path = rows_[r - 1].ts_file;
  const char* alias = job.alias.c_str();
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    CachingFailure("TS file not found error",
                   FormatCut(kMessageChars, "Transport stream file not found for '%s' (row %d).",
                             alias, r),
                   r);
    return false;
  }
  const std::int64_t size = GetFileSizeBytes(path);
  if (size < 0) {
    file.reset();
    CachingFailure("GetFilesize error", "GetFileSizeBytes returned error (-1).", r);
    return false;
  }
  job.file_size = static_cast<std::uint64_t>(size);
  const int free_mb = GetAvailableRamMb();
  const auto need_mb = static_cast<int>(size / 1'048'576);
  if (static_cast<long long>(need_mb) + kReserveMb > free_mb) {
    file.reset();
    CachingFailure("Mem allocation error",
                   FormatCut(kMessageChars,
                             "%d MB RAM are available. '%s' (row %d) would require additional %d "
                             "MB, which would leave less than %d MB reserve.",
                             free_mb, alias, r, need_mb, kReserveMb),
                   r);
    return false;
  }
  if (!MemHandler_Allocate(&job.cache, job.file_size)) {
    file.reset();
    CachingFailure("Mem allocation error",
                   FormatCut(kMessageChars, "Allocation of %d MB RAM failed for '%s' (row %d).",
                             need_mb, alias, r),
                   r);
    return false;
  }
  std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kReadPieceBytes]);
  if (!buffer) {
    file.reset();
    CachingFailure("Mem allocation error",
                   FormatCut(kMessageChars, "Read buffer allocation failed for '%s' (row %d).",
                             alias, r),
                   r);
    return false;
  }
  for (std::uint64_t done = 0; done < job.file_size;) {
    const std::uint64_t n = std::min(kReadPieceBytes, job.file_size - done);
    if (std::fread(buffer.get(), 1, n, file.get()) != n) {
      file.reset();
      buffer.reset();
      CachingFailure("TS file read error",
                     FormatCut(kMessageChars,
                               "Transport stream file access failed for '%s' (row %d).", alias, r),
                     r);
      return false;
    }
    MemHandler_Transfer(job.cache, done, buffer.get(), n, 1);
    done += n;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double now = MonotonicSeconds();
    if (now > last_progress_ + kProgressIntervalSeconds) {
      Status(r,
             FormatCut(kShortTextChars, "Caching %d%%...",
                       static_cast<int>(static_cast<double>(done) * 100.0 /
                                        static_cast<double>(job.file_size))),
             false);
      last_progress_ = now;
    }
    if (HonourStop()) return false;  // the stop releases the jobs
  }
  buffer.reset();
  file.reset();
  Status(r, "Cached", true);
  if (!Stream_AnalyseTimings(engine_, job)) {
    host_.SetState(GuiState::kIdle);
    SetCounterZero();
    return false;
  }
  Status(r, "Ready", true);
  return true;
}

bool StartSequence::PrepareRow(int r) {
  t_stream_job& job = engine_.jobs[r - 1];
  job.row = r;
  host_.SetStatusCellColor(r, r % 2 ? kStatusOdd : kStatusEven);
  const std::string& path = rows_[r - 1].ts_file;
  int shared = 0;
  for (int e = 1; e < r && !shared; ++e) {
    if (rows_[e - 1].ts_file == path) shared = e;
  }
  if (shared) {
    // The same file: one cache, its analysis results, tables of our own.
    const t_stream_job& source = engine_.jobs[shared - 1];
    job.file_size = source.file_size;
    job.cache = source.cache;
    job.packet_size = source.packet_size;
    job.byte_rate = source.byte_rate;
    job.loop_start = source.loop_start;
    job.loop_end = source.loop_end;
    job.not_seamless_reason = source.not_seamless_reason;
    job.pcr_pid = source.pcr_pid;
    ++job.cache->ref_count;
    if (!Stream_CopyPidInfos(source, job)) {
      CachingFailure("Mem allocation error",
                     FormatCut(kMessageChars, "Allocation of %d MB RAM failed for '%s' (row %d).",
                               static_cast<int>(job.file_size / 1'048'576), job.alias.c_str(), r),
                     r);
      return false;
    }
    Status(r, "Ready", true);
  } else if (!CacheAndAnalyse(r, job)) {
    return false;
  }
  job.destination_ip = ip_;
  job.send_offset = job.loop_start;
  job.period_bytes = 0;
  job.bytes_sent = 0;
  job.destination = Net_Ipv4Address(ip_.c_str(), static_cast<std::uint16_t>(job.port));
  return true;
}

void StartSequence::Launch() {
  const int n = engine_.job_count;
  const int threads = std::min(engine_.thread_budget, n);
  {
    // Every thread is counted before any starts, so the counter cannot reach
    // 0 while one of them runs.
    std::lock_guard lock(engine_.stream_lock);
    if (engine_.running < 0 || engine_.stop_pending) {
      engine_.running = 0;
      engine_.counter_changed.notify_all();
      return;
    }
    engine_.running = threads;
  }
  const int per = n / threads;
  t_stream_job* next = engine_.jobs.get();
  std::lock_guard threads_guard(engine_.threads_lock);
  for (int t = 0; t < threads; ++t) {
    t_sender_group group;
    group.thread_index = t;
    group.job_count = per + (t < n % threads ? 1 : 0);
    group.jobs = next;
    next += group.job_count;
    try {
      engine_.senders.emplace_back(
          [&engine = engine_, group] { Stream_Thread(engine, group); });
    } catch (const std::system_error&) {
      // A thread that never ran counts itself out here.
      std::lock_guard lock(engine_.stream_lock);
      engine_.running += engine_.running > 0 ? -1 : 1;
      engine_.counter_changed.notify_all();
    }
  }
}

void StartSequence::Run() {
  last_progress_ = MonotonicSeconds();
  const int n = static_cast<int>(rows_.size());
  if (n == 0) {
    host_.ShowMessage(StartNotPossible("The table must at least contain one row entry."), false);
    host_.SetState(GuiState::kIdle);
    return;
  }
  if (!ParseDestinationIp(request_.destination_text, ip_)) {
    host_.ShowMessage(StartNotPossible("Valid destination IP address required."), true);
    host_.SetState(GuiState::kIdle);
    return;
  }
  host_.PutIpOnTop(ip_);
  if (request_.ram_max_mb - request_.ram_value_mb < kReserveMb) {
    host_.ShowMessage(
        FormatCut(kMessageChars,
                  "Start streaming not possible:\n%d MB RAM are available but #%d MB are "
                  "required in total, which would leave less than %d MB reserve.",
                  request_.ram_max_mb, request_.ram_value_mb, kReserveMb),
        false);
    host_.SetState(GuiState::kIdle);
    return;
  }
  if (!Stream_Allocate(engine_, n)) {
    host_.ShowMessage(FormatCut(kMessageChars,
                                "Start streaming not possible:\nMemory for %d stream jobs could "
                                "not be allocated.",
                                n),
                      false);
    host_.SetState(GuiState::kIdle);
    return;
  }
  if (!Validate()) return;
  {
    std::lock_guard lock(engine_.stream_lock);
    if (engine_.running < 0 || engine_.stop_pending) {
      engine_.running = 0;
      engine_.counter_changed.notify_all();
      return;
    }
    engine_.running = 1;
  }
  for (int r = 1; r <= n; ++r) {
    if (!PrepareRow(r)) return;
  }
  if (HonourStop()) return;
  engine_.tooltips.assign(static_cast<std::size_t>(n), {});
  for (int r = 1; r <= n; ++r)
    engine_.tooltips[r - 1] = Stream_TooltipText(rows_[r - 1], engine_.jobs[r - 1]);
  host_.SetTooltips(engine_.tooltips);
  host_.SetState(GuiState::kStreaming);
  host_.CreateStatusStore(n);
  Launch();
}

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
  socket_closer.request_stop();
  socket_closer.join();
  if (status_socket != kInvalidSocket) Net_Close(status_socket);
}

void Stream_Launch(StreamEngine& engine, t_start_request request) {
  if (engine.start_thread.joinable()) engine.start_thread.join();
  {
    std::lock_guard lock(engine.stream_lock);
    engine.start_active = true;
    engine.stop_pending = false;
  }
  engine.start_thread = std::thread([&engine, request = std::move(request)] {
    Stream_Start(engine, request);
  });
}

void Stream_Start(StreamEngine& engine, const t_start_request& request) {
  StartSequence(engine, request).Run();
  std::lock_guard lock(engine.stream_lock);
  engine.start_active = false;
  engine.counter_changed.notify_all();
}

void Stream_Stop(StreamEngine& engine) {
  {
    std::unique_lock lock(engine.stream_lock);
    if (engine.running == 0 && !engine.start_active) return;
    if (engine.running > 0) {
      engine.running = -engine.running;
    } else if (engine.running == 0) {
      engine.stop_pending = true;  // seen by the start before it counts itself
    }
    engine.counter_changed.wait(lock,
                                [&] { return engine.running == 0 && !engine.start_active; });
    engine.stop_pending = false;
  }
  if (engine.start_thread.joinable()) engine.start_thread.join();
  {
    std::lock_guard threads_guard(engine.threads_lock);
    for (std::thread& t : engine.senders) t.join();
    engine.senders.clear();
  }
  Stream_FreeRessources(engine);
  engine.host.ReleaseStatusStore();
}

int Stream_Allocate(StreamEngine& engine, int rows) {
  engine.jobs.reset(new (std::nothrow) t_stream_job[static_cast<std::size_t>(rows)]);
  engine.job_count = engine.jobs ? rows : 0;
  return engine.jobs ? 1 : 0;
}

void Stream_FreeRessources(StreamEngine& engine) {
  if (!engine.jobs) return;
  for (int i = engine.job_count - 1; i >= 0; --i) {
    t_stream_job& job = engine.jobs[i];
    MemHandler_Free(&job.cache);
    Stream_FreePidInfos(job);
  }
  engine.jobs.reset();
  engine.job_count = 0;
}

int Stream_AnalyseTimings(StreamEngine& engine, t_stream_job& job) {
  EngineAnalysisHost host(engine);
  return Stream_AnalyseTimings(job, job.cache->View(), host);
}

std::string Stream_TooltipText(const t_main_gui_table_row& row, const t_stream_job& job) {
  std::string text = FormatCut(kMessageChars, "%s => Port %s @ %.3lf MBit/s (%.1lf s)\n%s\n\n",
                               row.alias.c_str(), row.port.c_str(), job.byte_rate / 125'000.0,
                               static_cast<double>(job.loop_end - job.loop_start + 1) /
                                   job.byte_rate,
                               row.ts_file.c_str());
  text += Stream_SeamlessNote(job);
  if (text.size() > kMessageChars) text.resize(kMessageChars);
  return text;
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
      const auto due = static_cast<std::int64_t>(std::floor(now * job.byte_rate)) - job.bytes_sent;
      if (due < kPacketsPerDatagram * job.packet_size) continue;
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
      Net_SendTo(engine.status_socket, status.data(), status.size() * sizeof(t_stream_status),
                 status_address);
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
