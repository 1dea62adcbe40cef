// Pacing on loopback, measured by a receiver that records the kernel's
// arrival time of every datagram.
//
//   bench_pacing [--streams N] [--mbps R] [--seconds S] [--threads T]
//                [--realtime] [--load N] [--swing MS] [--jitter MS]
//                [--pacing auto|pcr|constant] [--cells port|address|rtp|srt]
//                [--replace-mib N] [--exclude-first]
//   bench_pacing --capacity [--mbps 4] [--seconds 30] [--from N] [--step N]
//   bench_pacing [--streams N ...] --api RPS [--trickle N] [--pairs N]
//
// --cells says how the rows name their destination: a bare port (the
// default), 127.0.0.1:PORT, rtp://127.0.0.1:PORT (RTP headers), or
// srt://127.0.0.1:PORT (callers to a relay process, srt_relay.h).
// --replace-mib N replaces row 1's file by one of N MiB a third into the run
// and leaves row 1 out of the figures (--exclude-first does only the latter,
// for the run to compare with); it reports how long the change took against
// caching and analysing the file alone.
//
// --load N runs N busy loops beside the senders, --realtime asks for
// real-time priority for the sender threads, --swing MS makes the file
// variable-rate (its clock swings MS around the constant rate), --jitter MS
// puts that much random jitter on its PCRs, and --pacing chooses the mode of
// every stream (default: each row's, auto). Beside the
// deviation from the ideal constant rate, the PCR of every datagram that has
// one is held against its arrival: what a receiver's clock recovery sees.
// Beside it, how late the sender threads' sleeps returned (percentiles as the
// upper bounds of fixed buckets): the machine's floor under those figures.
// Without --load, the senders' CPU time is reported as a share of one core.
//
// For each stream, datagram n ideally arrives at t0 + n * 7 * packet_size /
// byte_rate (the PCR time of its data). Reported: percentiles of the
// deviation of arrival from that ideal (after removing the constant offset),
// and received rate / nominal rate. --capacity raises the number of streams
// until one falls behind its nominal rate.
//
// --api RPS runs the control API of `tavrel-cli serve` on 127.0.0.1 beside
// the streams and asks it RPS times a second, in turn, for every row, for
// /metrics and for one row; --pairs N makes N interleaved pairs of runs
// without and with those requests and reports the medians of their PCR
// against arrival p99. --trickle N opens N more connections to the API that
// send a request a byte every half second (opened again when the API closes
// them); with --pairs the runs are then with the requests, without and with
// those connections. The API's answer times are reported beside.

#include <fcntl.h>
#include <linux/net_tstamp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/quiet_host.h"
#include "bench/srt_relay.h"
#include "engine/file_cache.h"
#include "engine/stream.h"
#include "engine/stream_control.h"
#include "service/http_client.h"
#include "service/control_server.h"
#include "service/engine_player.h"
#include "platform/system.h"
#include "tsgen/tsgen.h"

namespace {

// The PCR PID of the generated programme.
constexpr int kPcrPid = 0x100;

struct StreamStats {
  std::vector<double> arrivals;  // kernel receive times, seconds
  // Each PCR of the PCR PID: its arrival and its value, unwrapped, in seconds.
  std::vector<std::pair<double, double>> pcrs;
  std::int64_t pcr_ticks = -1;
  double pcr_seconds = 0.0;
  std::array<int, kPidCount> last_cc;  // as a receiver checks continuity
  std::int64_t cc_errors = 0;
  StreamStats() { last_cc.fill(-1); }
};

// What a receiver checks of each datagram: continuity per PID, and the PCRs
// of the PCR PID against the arrival time.
void CheckDatagram(const std::uint8_t* datagram, long length, double arrival, StreamStats& s) {
  for (long at = 0; at + 188 <= length; at += 188) {
    const std::uint8_t* p = datagram + at;
    const int pid = Stream_GetPid(p + 1);
    if (pid == kPcrPid && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
      const std::int64_t ticks = Stream_GetPcrBits(p + 6);
      if (s.pcr_ticks >= 0) {
        s.pcr_seconds += static_cast<double>(((ticks - s.pcr_ticks) % kPcrWrapTicks + kPcrWrapTicks) %
                                             kPcrWrapTicks) / 27e6;
      }
      s.pcr_ticks = ticks;
      s.pcrs.push_back({arrival, s.pcr_seconds});
    }
    const int cc = p[3] & 0x0F;
    int& last = s.last_cc[pid];
    if (last >= 0 && cc != ((p[3] & 0x10) ? (last + 1) % 16 : last)) ++s.cc_errors;
    last = cc;
  }
}

double ThreadCpuSeconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(std::min(p * static_cast<double>(v.size()), static_cast<double>(v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

struct Result {
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  double pcr_p50_ms = 0, pcr_p99_ms = 0, pcr_max_ms = 0;  // PCR against arrival
  double worst_ratio = 1.0, mean_ratio = 1.0;
  double aggregate_mbps = 0;
  std::int64_t cc_errors = 0;
  double sender_us_per_datagram = 0;
  double sender_core_share = 0;  ///< the sender threads' CPU time over the run's
  t_lateness_histogram wake_lateness;  ///< of the sender threads' sleeps
  double api_p50_ms = 0, api_max_ms = 0;  ///< the API's answer times
};

// Receives on every socket until `seconds` have passed, with kernel time stamps.
// `header_bytes` come before the packets of each datagram.
void Receive(const std::vector<t_socket>& sockets, double seconds, int header_bytes,
             std::vector<StreamStats>& stats) {
  constexpr int kBatch = 64;
  std::vector<pollfd> fds;
  for (t_socket s : sockets) fds.push_back({s, POLLIN, 0});
  std::vector<std::uint8_t> buffers(kBatch * 2048);
  std::vector<iovec> iov(kBatch);
  std::vector<mmsghdr> msgs(kBatch);
  std::vector<std::array<char, 64>> controls(kBatch);
  const double end = MonotonicSeconds() + seconds;
  while (MonotonicSeconds() < end) {
    if (::poll(fds.data(), fds.size(), 50) <= 0) continue;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      for (int k = 0; k < kBatch; ++k) {
        iov[k] = {buffers.data() + k * 2048, 2048};
        msgs[k] = {};
        msgs[k].msg_hdr.msg_iov = &iov[k];
        msgs[k].msg_hdr.msg_iovlen = 1;
        msgs[k].msg_hdr.msg_control = controls[k].data();
        msgs[k].msg_hdr.msg_controllen = controls[k].size();
      }
      const int n = ::recvmmsg(fds[i].fd, msgs.data(), kBatch, MSG_DONTWAIT, nullptr);
      for (int k = 0; k < n; ++k) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[k].msg_hdr); c; c = CMSG_NXTHDR(&msgs[k].msg_hdr, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec ts;
            std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
            stats[i].arrivals.push_back(static_cast<double>(ts.tv_sec) + ts.tv_nsec * 1e-9);
          }
        }
        if (!stats[i].arrivals.empty())
          CheckDatagram(buffers.data() + k * 2048 + header_bytes,
                        static_cast<long>(msgs[k].msg_len) - header_bytes,
                        stats[i].arrivals.back(), stats[i]);
      }
    }
  }
}

struct Options {
  double mbps = 38.0;
  double seconds = 10.0;
  int threads = 0;
  bool realtime = false;
  int load = 0;
  double swing_ms = 0.0;   ///< a variable-rate file: its clock swings this far
  double jitter_ms = 0.0;  ///< PCRs jittered this far at random around the constant rate
  std::optional<PaceMode> pacing;
  std::string cells = "port";  ///< how rows name their destination: port, address, rtp
  double api_rps = 0.0;        ///< control API requests a second beside the streams
  int trickle = 0;             ///< connections to the API sending a byte every half second
  double replace_mib = 0.0;  ///< a third into the run, row 1 plays a new file of this size
  bool exclude_first = false;  ///< row 1 is left out of the figures (set by a replacement)
};

// The control API over the running engine, asked `rps` times a second until
// `stop`, the way a monitoring system and a test script would ask it.
class ApiLoad {
 public:
  ApiLoad(StreamEngine& engine, int streams, double rps, int trickle)
      : player_(engine), routes_(player_, [](const std::string&) {}), server_(routes_, Local()) {
    std::string error;
    if (!server_.Bind(error)) {
      std::fprintf(stderr, "control API: %s\n", error.c_str());
      return;
    }
    server_.Start();
    client_ = std::thread([this, streams, rps] { Ask(streams, rps); });
    if (trickle > 0) trickler_ = std::thread([this, trickle] { Trickle(trickle); });
  }
  ~ApiLoad() {
    Finish();
    server_.Stop();
  }
  /// Ends the asking; the answer times are complete from then on.
  void Finish() {
    stop_ = true;
    if (client_.joinable()) client_.join();
    if (trickler_.joinable()) trickler_.join();
  }
  std::string Said(Result& r) const {
    r.api_p50_ms = Percentile(answer_ms_, 0.5);
    r.api_max_ms = Percentile(answer_ms_, 1.0);
    char times[160];
    std::snprintf(times, sizeof times, ", answered in p50 %.2f ms, p99 %.2f ms, max %.2f ms",
                  r.api_p50_ms, Percentile(answer_ms_, 0.99), r.api_max_ms);
    return "API " + std::to_string(answered_.load()) + " requests answered, " +
           std::to_string(failed_.load()) + " failed" + times +
           (trickled_ > 0 ? "; " + std::to_string(trickled_) + " trickling connections" : "");
  }

 private:
  static t_control_options Local() {
    t_control_options options;
    options.address = {"127.0.0.1", 0};
    return options;
  }
  void Ask(int streams, double rps) {
    HttpClient client(server_.port());
    const auto period = std::chrono::duration<double>(1.0 / rps);
    auto next = std::chrono::steady_clock::now();
    for (long i = 0; !stop_; ++i) {
      const std::string path = i % 3 == 0   ? "/api/streams"
                               : i % 3 == 1 ? "/metrics"
                                            : "/api/streams/" + std::to_string(1 + i % streams);
      const double begin = MonotonicSeconds();
      ++(client.Send("GET", path).status == 200 ? answered_ : failed_);
      answer_ms_.push_back((MonotonicSeconds() - begin) * 1e3);
      next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
      std::this_thread::sleep_until(next);
    }
  }

  // `count` connections, each sending the next byte of a request that never
  // ends every half second; one the API closed is opened again.
  void Trickle(int count) {
    const std::string request = "GET /api/streams HTTP/1.1\r\nX-Slow: " + std::string(4096, 's');
    std::vector<std::pair<int, std::size_t>> slow(static_cast<std::size_t>(count), {-1, 0});
    while (!stop_) {
      for (auto& [fd, at] : slow) {
        if (fd >= 0 && ::send(fd, request.data() + at % request.size(), 1, MSG_NOSIGNAL) != 1) {
          ::close(fd);
          fd = -1;
        }
        if (fd < 0) {
          fd = Connect();
          at = 0;
          ++trickled_;
        }
        ++at;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (auto& [fd, at] : slow)
      if (fd >= 0) ::close(fd);
  }
  int Connect() const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(server_.port()));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
    return fd;
  }

  EnginePlayer player_;
  ControlRoutes routes_;
  ControlServer server_;
  std::atomic<bool> stop_{false};
  std::atomic<long> answered_{0}, failed_{0};
  std::vector<double> answer_ms_;  // the asking thread's until Finish
  int trickled_ = 0;               // connections opened; the trickling thread's until Finish
  std::thread client_, trickler_;
};

// A replacement of row 1 by a file of `mib` MiB while the others play: how
// long the file takes to cache and analyse alone, and the change in all.
struct Replacement {
  std::string file;
  double prepare_seconds = 0.0;
  double change_seconds = 0.0;
  double file_seconds = 0.0;  ///< of them, caching and analysing the file within the change
  bool done = false;
};

Replacement PrepareReplacement(const std::filesystem::path& dir, double mib, double byte_rate) {
  Replacement r;
  r.file = (dir / "replacement.trp").string();
  tsgen::WriteFile(r.file, tsgen::BroadcastLike(byte_rate, mib * 1048576.0 / byte_rate));
  // On disk before the streams start: its writeback is no part of the change.
  if (const int fd = open(r.file.c_str(), O_RDONLY); fd >= 0) {
    fsync(fd);
    close(fd);
  }
  t_mem_handler* cache = nullptr;
  std::uint64_t size = 0;
  CacheObserver observer;
  auto timing = std::make_unique<t_stream_timing>();
  SilentAnalysisHost analysis_host;
  int analysed = 0;
  const double begin = MonotonicSeconds();
  FileCache_Load(r.file, &cache, &size, observer,
                 [&](const t_chunk_view& view) {
                   timing->file_size = size;
                   return Stream_AnalyseTimings(*timing, view, analysis_host);
                 },
                 &analysed);
  r.prepare_seconds = MonotonicSeconds() - begin;
  MemHandler_Free(&cache);
  return r;
}

// The file's jitter and the pacing mode, for the report line.
std::string FileAndPacing(const Options& opt) {
  std::string text;
  if (opt.jitter_ms > 0) text += ", PCRs jittered " + std::to_string(opt.jitter_ms) + " ms";
  if (opt.pacing) text += std::string(", pacing ") + Pace_ModeName(*opt.pacing);
  return text;
}

Result Run(int streams, const Options& opt, bool quiet) {
  const double mbps = opt.mbps;
  const double seconds = opt.seconds;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavrel-pacing-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "stream.trp").string();
  const double byte_rate = mbps * 125'000.0;
  tsgen::Options generated = tsgen::BroadcastLike(byte_rate, 5.0);
  generated.pcr_swing_s = opt.swing_ms / 1000;
  generated.pcr_swing_period_s = 2.5;  // two swings a loop
  generated.pcr_jitter_s = opt.jitter_ms / 1000;
  tsgen::WriteFile(file, generated);
  Replacement replacement;
  if (opt.replace_mib > 0) replacement = PrepareReplacement(dir, opt.replace_mib, byte_rate);

  std::vector<t_socket> sockets;
  std::vector<t_main_gui_table_row> rows;
  std::vector<std::uint16_t> ports;
  for (int i = 0; i < streams; ++i) {
    std::uint16_t port = 0;
    const t_socket s = Net_BindLoopback(&port, 4 << 20);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockets.push_back(s);
    ports.push_back(port);
  }
  std::optional<srt_relay::Child> relay;
  if (opt.cells == "srt") relay.emplace(ports, 120);
  for (int i = 0; i < streams; ++i) {
    const std::uint16_t port = ports[static_cast<std::size_t>(i)];
    t_main_gui_table_row row;
    row.alias = "S" + std::to_string(i + 1);
    row.ts_file = file;
    row.port = opt.cells == "port"      ? std::to_string(port)
               : opt.cells == "address" ? "127.0.0.1:" + std::to_string(port)
               : relay ? "srt://127.0.0.1:" + std::to_string(relay->srt_ports()[static_cast<std::size_t>(i)])
                                        : "rtp://127.0.0.1:" + std::to_string(port);
    rows.push_back(row);
  }
  QuietHost host;
  std::uint16_t status_port = 0;
  const t_socket status = Net_BindLoopback(&status_port, 1 << 20);
  std::vector<StreamStats> stats(static_cast<std::size_t>(streams));
  double packet_size = 188;
  std::atomic<bool> loaded{true};
  std::vector<std::thread> load;
  for (int i = 0; i < opt.load; ++i) {
    load.emplace_back([&loaded] {
      volatile std::uint64_t spin = 0;
      while (loaded.load(std::memory_order_relaxed)) spin = spin + 1;
    });
  }
  double process_cpu = 0, receiver_cpu = 0;
  t_lateness_histogram wake_lateness;
  std::string api_said;
  Result api_result;
  {
    StreamEngine engine(host, status_port, opt.threads);
    engine.realtime = opt.realtime;
    engine.pacing_override = opt.pacing;
    if (Bench_Play(engine, host, rows)) {
      std::optional<ApiLoad> api;
      if (opt.api_rps > 0) api.emplace(engine, streams, opt.api_rps, opt.trickle);
      const double process0 = ThreadCpuSeconds(RUSAGE_SELF);
      const double receiver0 = ThreadCpuSeconds(RUSAGE_THREAD);
      std::thread changing;
      if (opt.replace_mib > 0) {
        changing = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::duration<double>(seconds / 3));
          t_main_gui_table_row with = rows[0];
          with.ts_file = replacement.file;
          const double begin = MonotonicSeconds();
          const t_change_result result = Stream_ReplaceStream(engine, 1, with).get();
          replacement.change_seconds = MonotonicSeconds() - begin;
          replacement.done = result.outcome == ChangeOutcome::kDone;
          replacement.file_seconds = result.file_seconds;
        });
      }
      Receive(sockets, seconds, opt.cells == "rtp" ? kRtpHeaderBytes : 0, stats);
      if (changing.joinable()) changing.join();
      if (api) {
        api->Finish();
        api_said = api->Said(api_result);
      }
      process_cpu = ThreadCpuSeconds(RUSAGE_SELF) - process0;
      receiver_cpu = ThreadCpuSeconds(RUSAGE_THREAD) - receiver0;
      packet_size = engine.jobs[0]->packet_size;
    }
    Stream_Stop(engine);
    std::lock_guard lock(engine.stream_lock);
    wake_lateness = engine.wake_lateness;
  }
  loaded = false;
  for (std::thread& t : load) t.join();
  Net_Close(status);
  for (t_socket s : sockets) Net_Close(s);
  std::filesystem::remove_all(dir);
  // The replaced row changes by design; the others are what the change must not touch.
  if (opt.exclude_first || opt.replace_mib > 0) stats.erase(stats.begin());

  Result r = api_result;
  r.wake_lateness = wake_lateness;
  std::int64_t datagrams = 0;
  for (const StreamStats& s : stats) {
    datagrams += static_cast<std::int64_t>(s.arrivals.size());
    r.cc_errors += s.cc_errors;
  }
  // The load threads' time is not the senders'; without load, what is left
  // beside the receiver is the sender threads.
  if (datagrams > 0 && opt.load == 0) {
    r.sender_us_per_datagram = (process_cpu - receiver_cpu) / static_cast<double>(datagrams) * 1e6;
    r.sender_core_share = (process_cpu - receiver_cpu) / seconds;
  }
  std::vector<double> pcr_deviations;
  for (const StreamStats& s : stats) {
    std::vector<double> dev;
    for (const auto& [arrival, pcr] : s.pcrs) dev.push_back(arrival - pcr);
    const double offset = Percentile(dev, 0.5);
    for (std::size_t k = dev.size() / 10; k < dev.size(); ++k)
      pcr_deviations.push_back(std::abs(dev[k] - offset));
  }
  r.pcr_p50_ms = Percentile(pcr_deviations, 0.5) * 1e3;
  r.pcr_p99_ms = Percentile(pcr_deviations, 0.99) * 1e3;
  r.pcr_max_ms = pcr_deviations.empty()
                     ? 0
                     : *std::max_element(pcr_deviations.begin(), pcr_deviations.end()) * 1e3;
  std::vector<double> deviations;
  double ratio_sum = 0;
  r.worst_ratio = 1e9;
  const double period = 7 * packet_size / byte_rate;
  for (const StreamStats& s : stats) {
    const std::size_t n = s.arrivals.size();
    if (n < 10) {
      r.worst_ratio = 0;
      continue;
    }
    // Drop the first second: the start-up is not pacing.
    std::vector<double> dev;
    for (std::size_t k = 0; k < n; ++k) dev.push_back(s.arrivals[k] - static_cast<double>(k) * period);
    const double offset = Percentile(dev, 0.5);
    for (std::size_t k = n / 10; k < n; ++k) deviations.push_back(std::abs(dev[k] - offset));
    // Rate from the least-squares slope of arrival time over datagram number,
    // so that one late datagram at either end does not skew it.
    double mean_k = 0, mean_t = 0;
    for (std::size_t k = 0; k < n; ++k) {
      mean_k += static_cast<double>(k);
      mean_t += s.arrivals[k] - s.arrivals[0];
    }
    mean_k /= static_cast<double>(n);
    mean_t /= static_cast<double>(n);
    double sxy = 0, sxx = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const double dk = static_cast<double>(k) - mean_k;
      sxy += dk * (s.arrivals[k] - s.arrivals[0] - mean_t);
      sxx += dk * dk;
    }
    const double ratio = period / (sxy / sxx);
    r.worst_ratio = std::min(r.worst_ratio, ratio);
    ratio_sum += ratio;
    r.aggregate_mbps += static_cast<double>(n - 1) * 1316 * 8 / 1e6 / (s.arrivals.back() - s.arrivals.front());
  }
  r.mean_ratio = ratio_sum / static_cast<double>(std::max<std::size_t>(stats.size(), 1));
  r.p50_ms = Percentile(deviations, 0.5) * 1e3;
  r.p99_ms = Percentile(deviations, 0.99) * 1e3;
  r.max_ms = deviations.empty() ? 0 : *std::max_element(deviations.begin(), deviations.end()) * 1e3;
  if (!quiet) {
    std::printf("%d stream(s) at %.1f Mbit/s for %.0f s, cells %s%s%s%s%s: deviation p50 %.3f ms, p99 %.3f "
                "ms, max %.3f ms; PCR against arrival p50 %.3f ms, p99 %.3f ms, max %.3f ms; rate "
                "ratio mean %.6f worst %.6f; received %.1f Mbit/s in all; %lld continuity errors",
                streams, mbps, seconds, opt.cells.c_str(), opt.realtime ? ", real-time" : "",
                opt.load > 0 ? (", " + std::to_string(opt.load) + " busy loops").c_str() : "",
                opt.swing_ms > 0 ? (", clock swinging " + std::to_string(opt.swing_ms) + " ms").c_str()
                                 : "",
                FileAndPacing(opt).c_str(), r.p50_ms, r.p99_ms,
                r.max_ms, r.pcr_p50_ms, r.pcr_p99_ms, r.pcr_max_ms, r.mean_ratio, r.worst_ratio,
                r.aggregate_mbps, static_cast<long long>(r.cc_errors));
    if (r.sender_us_per_datagram > 0 && opt.api_rps <= 0)
      std::printf("; senders %.2f us CPU per datagram, %.1f %% of a core",
                  r.sender_us_per_datagram, r.sender_core_share * 100);
    // The floor under the PCR figures: how late the machine let the senders wake.
    const t_lateness_histogram& w = r.wake_lateness;
    std::printf("; sender sleeps (%llu) woke late p50 %.0f us, p99 %.0f us, max %.0f us",
                static_cast<unsigned long long>(w.Total()), w.PercentileUs(0.5),
                w.PercentileUs(0.99), static_cast<double>(w.max_ticks) / 27.0);
    if (opt.replace_mib > 0) {
      std::printf("; row 1 replaced by %.0f MiB: %s in %.3f s, of which caching and analysing "
                  "the file %.3f s (%.3f s alone, before the streams): the change's own %.1f ms",
                  opt.replace_mib, replacement.done ? "done" : "NOT done",
                  replacement.change_seconds, replacement.file_seconds,
                  replacement.prepare_seconds,
                  (replacement.change_seconds - replacement.file_seconds) * 1e3);
    }
    std::printf("%s\n", api_said.empty() ? "" : ("; " + api_said).c_str());
  }
  return r;
}

// Runs without and with the API's requests, one after the other, so that
// what the machine does meanwhile falls on both alike.
int ComparePairs(int streams, Options opt, int pairs) {
  const double rps = opt.api_rps > 0 ? opt.api_rps : 100.0;
  const int trickle = opt.trickle;
  std::vector<double> without, with, p50_without, p50_with, max_without, max_with;
  for (int i = 0; i < pairs; ++i) {
    opt.api_rps = trickle > 0 ? rps : 0;
    opt.trickle = 0;
    const Result a = Run(streams, opt, false);
    opt.api_rps = rps;
    opt.trickle = trickle;
    const Result b = Run(streams, opt, false);
    without.push_back(a.pcr_p99_ms);
    with.push_back(b.pcr_p99_ms);
    p50_without.push_back(a.api_p50_ms);
    p50_with.push_back(b.api_p50_ms);
    max_without.push_back(a.api_max_ms);
    max_with.push_back(b.api_max_ms);
  }
  if (trickle == 0) {
    std::printf("PCR against arrival p99, median of %d runs: %.3f ms without the API, %.3f ms "
                "with %.0f requests a second\n",
                pairs, Percentile(without, 0.5), Percentile(with, 0.5), rps);
    return 0;
  }
  std::printf("With %.0f API requests a second, medians of %d runs without and with %d trickling "
              "connections: PCR against arrival p99 %.3f ms / %.3f ms; answer p50 %.2f ms / "
              "%.2f ms, max %.2f ms / %.2f ms\n",
              rps, pairs, trickle, Percentile(without, 0.5), Percentile(with, 0.5),
              Percentile(p50_without, 0.5), Percentile(p50_with, 0.5),
              Percentile(max_without, 0.5), Percentile(max_with, 0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--srt-relay") return srt_relay::Main(argc - 2, argv + 2);
  int streams = 1;
  Options opt;
  bool capacity = false;
  int pairs = 0;
  int from = 50;
  int step = 50;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--streams") streams = std::atoi(next());
    else if (a == "--mbps") opt.mbps = std::atof(next());
    else if (a == "--seconds") opt.seconds = std::atof(next());
    else if (a == "--threads") opt.threads = std::atoi(next());
    else if (a == "--realtime") opt.realtime = true;
    else if (a == "--load") opt.load = std::atoi(next());
    else if (a == "--swing") opt.swing_ms = std::atof(next());
    else if (a == "--jitter") opt.jitter_ms = std::atof(next());
    else if (a == "--pacing") {
      PaceMode mode = PaceMode::kAuto;
      if (!Pace_ModeFromText(next(), mode)) {
        std::fprintf(stderr, "--pacing takes auto, pcr or constant\n");
        return 2;
      }
      opt.pacing = mode;
    }
    else if (a == "--cells") opt.cells = next();
    else if (a == "--replace-mib") opt.replace_mib = std::atof(next());
    else if (a == "--exclude-first") opt.exclude_first = true;
    else if (a == "--capacity") capacity = true;
    else if (a == "--api") opt.api_rps = std::atof(next());
    else if (a == "--pairs") pairs = std::atoi(next());
    else if (a == "--trickle") opt.trickle = std::atoi(next());
    else if (a == "--from") from = std::atoi(next());
    else if (a == "--step") step = std::atoi(next());
    else {
      std::fprintf(stderr,
                   "usage: %s [--streams N] [--mbps R] [--seconds S] [--threads T] [--realtime] "
                   "[--load N] [--swing MS] [--jitter MS] [--pacing auto|pcr|constant] "
                   "[--cells port|address|rtp|srt] [--replace-mib N] [--exclude-first] "
                   "[--api RPS [--trickle N] [--pairs N]] "
                   "[--capacity [--from N] [--step N]]\n",
                   argv[0]);
      return 2;
    }
  }
  if (pairs > 0) return ComparePairs(streams, opt, pairs);
  if (!capacity) {
    Run(streams, opt, false);
    return 0;
  }
  // Capacity: more streams until the slowest one misses its rate by more than
  // 0.5 % or a continuity error shows.
  int best = 0;
  for (int n = from; n <= 5000 && step > 0; n += step) {
    const Result r = Run(n, opt, false);
    if (r.worst_ratio < 0.995 || r.cc_errors > 0) break;
    best = n;
  }
  std::printf("capacity: %d streams of %.1f Mbit/s (%.0f Mbit/s in all) held their rate\n", best,
              opt.mbps, best * opt.mbps);
  return 0;
}
