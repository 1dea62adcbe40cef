// Soak run: many rows on files of mixed packet spacing and content, played to
// receivers on 127.0.0.1 and started and stopped every few seconds, for as
// long as asked. It checks what a long session would show:
// - resident memory and open descriptors stay flat after the warm-up;
// - every stop returns within a second;
// - the receivers see no continuity or clock error within one run of a start
//   (across a stop and a start a stream begins anew);
// - no status report carries an error or a packet loss.
//
//   soak [--minutes N] [--rows 300] [--files 20] [--on-seconds 4]
//
// Prints one line a minute and a summary; exits 1 when a check failed.

#include <sys/epoll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "bench/quiet_host.h"
#include "engine/file_cache.h"
#include "engine/status_receiver.h"
#include "engine/stream.h"
#include "platform/system.h"
#include "ts/analysis.h"
#include "tsgen/tsgen.h"

namespace {

constexpr std::int64_t kPtsWrap = std::int64_t{1} << 33;
// Clock steps a receiver flags: the files carry a PCR at least every 40 ms
// and a PES at least every 40 ms (25 frames/s, 24 ms audio).
constexpr std::int64_t kMaxPcrStepTicks = 27'000'000 / 10;
constexpr std::int64_t kMaxPtsStepTicks = 90'000 / 2;

struct Options {
  double minutes = 10.0;
  int rows = 300;
  int files = 20;
  double on_seconds = 4.0;
};

// One file of the set, with what a receiver may check on it.
struct SoakFile {
  std::string path;
  bool clocks_checked = true;  ///< false where the file cannot be restamped
  std::vector<int> pts_pids;   ///< PIDs whose PTS/DTS are restamped
};

tsgen::Options FileOptions(int i) {
  static constexpr int kSizes[] = {188, 204, 208, 192};
  static constexpr double kMbps[] = {0.3, 0.4, 0.5, 0.6, 0.8};
  tsgen::Options o;
  o.packet_size = kSizes[i % 4];
  o.byte_rate = kMbps[i % 5] * 125'000.0 * (o.packet_size / 188.0);
  o.duration_s = 1.0 + 0.25 * (i % 7);  // many wraps per run
  o.pcr_interval_s = 0.02 + 0.005 * (i % 4);
  o.seed = static_cast<std::uint32_t>(i + 1);
  switch (i % 10) {
    case 0: o.pes = {tsgen::AudioPes(0x101, 0xC0, 400)}; break;
    case 1: o.pes = {tsgen::VideoPes(0x102, 0.7)}; break;
    case 2: o.pes = {tsgen::AudioPes(0x101, 0xC0, 300), tsgen::AudioPes(0x103, 0xC1, 300)}; break;
    case 3: o.pcr_start_ticks = kPcrWrapTicks - 27'000'000 / 2; o.pes = {tsgen::AudioPes(0x101, 0xC0, 300)}; break;
    case 4: o.pcr_pids = {0x100, 0x104}; o.pes = {tsgen::AudioPes(0x101, 0xC0, 300)}; break;
    case 5: o.garbage_prefix = 150; o.trailing_partial = 100; o.pes = {tsgen::VideoPes(0x102, 0.6)}; break;
    case 6: o.pes = {tsgen::AudioPes(0x101, 0xC0, 300)}; o.straddle_header = true; break;
    case 7: o.psi = false; o.pes = {tsgen::AudioPes(0x101, 0xC0, 300)}; break;
    case 8: o.pes = {tsgen::AudioPes(0x101, 0xC0, 300)}; o.pes[0].pes_crc = true; break;
    case 9: o.pes = {tsgen::AudioPes(0x101, 0xC0, 300)}; o.scrambled_packet = 20; break;
  }
  return o;
}

bool MakeFile(const std::filesystem::path& dir, int i, SoakFile& file) {
  file.path = (dir / ("soak" + std::to_string(i))).string();
  file.path += ".trp";
  try {
    if (!tsgen::WriteFile(file.path, FileOptions(i))) return false;
  } catch (const std::invalid_argument& e) {
    std::fprintf(stderr, "soak: file %d: %s\n", i, e.what());
    return false;
  }
  // What the engine will find: which clocks it restamps.
  t_mem_handler* cache = nullptr;
  std::uint64_t size = 0;
  CacheObserver observer;
  if (FileCache_Load(file.path, &cache, &size, observer) != CacheResult::kCached) return false;
  auto timing = std::make_unique<t_stream_timing>();
  timing->file_size = size;
  SilentAnalysisHost host;
  const int analysed = Stream_AnalyseTimings(*timing, cache->View(), host);
  MemHandler_Free(&cache);
  if (!analysed) {
    std::fprintf(stderr, "soak: %s: %s\n", file.path.c_str(), host.error_message.c_str());
    return false;
  }
  file.clocks_checked = timing->not_seamless_reason == kSeamless;
  for (int pid = 0; pid < kPidCount; ++pid) {
    if (timing->pids[pid].state == PidState::kRestamped) file.pts_pids.push_back(pid);
  }
  return true;
}

struct Errors {
  std::int64_t datagrams = 0;
  std::int64_t bad_size = 0;
  std::int64_t sync = 0;
  std::int64_t cc = 0;
  std::int64_t pcr = 0;
  std::int64_t pts = 0;
  std::int64_t Total() const { return bad_size + sync + cc + pcr + pts; }
};

// What one receiver follows of its stream, per PID.
struct PidTrack {
  int cc = -1;
  std::int64_t pcr = -1;
  std::int64_t pts = -1;  ///< DTS where given, else PTS
};

std::int64_t Forward(std::int64_t now, std::int64_t before, std::int64_t wrap) {
  return ((now - before) % wrap + wrap) % wrap;
}

class Receivers {
 public:
  Receivers(const std::vector<const SoakFile*>& files) : files_(files), tracks_(files.size()) {
    epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
    for (std::size_t i = 0; i < files.size(); ++i) {
      std::uint16_t port = 0;
      const t_socket s = Net_BindLoopback(&port, 2 << 20);
      if (s == kInvalidSocket) std::abort();
      sockets_.push_back(s);
      ports_.push_back(port);
      epoll_event e{};
      e.events = EPOLLIN;
      e.data.u64 = i;
      ::epoll_ctl(epoll_, EPOLL_CTL_ADD, s, &e);
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~Receivers() {
    stop_ = true;
    thread_.join();
    for (t_socket s : sockets_) Net_Close(s);
    Net_Close(epoll_);
  }
  const std::vector<std::uint16_t>& ports() const { return ports_; }

  /// Drops what is still queued and forgets every stream: the next start begins anew.
  void Reset() {
    const int want = ++reset_asked_;
    for (int i = 0; i < 500 && reset_done_ < want; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  Errors Take() {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  void Run() {
    std::vector<epoll_event> ready(64);
    std::vector<std::uint8_t> buffer(65536);
    while (!stop_) {
      if (reset_done_ != reset_asked_) {
        const int asked = reset_asked_;
        for (t_socket s : sockets_) {
          while (::recv(s, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
          }
        }
        for (auto& t : tracks_) t.clear();
        reset_done_ = asked;
      }
      const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 20);
      for (int k = 0; k < n; ++k) {
        const std::size_t i = ready[k].data.u64;
        for (int burst = 0; burst < 64; ++burst) {
          const long got = ::recv(sockets_[i], buffer.data(), buffer.size(), MSG_DONTWAIT);
          if (got <= 0) break;
          Check(i, buffer.data(), got);
        }
      }
    }
  }

  void Check(std::size_t i, const std::uint8_t* d, long length) {
    std::lock_guard lock(mutex_);
    ++errors_.datagrams;
    if (length != kDatagramBytes) ++errors_.bad_size;
    const SoakFile& file = *files_[i];
    auto& tracks = tracks_[i];
    for (long at = 0; at + kTsPacketBytes <= length; at += kTsPacketBytes) {
      const std::uint8_t* p = d + at;
      if (p[0] != kTsSyncByte) {
        ++errors_.sync;
        continue;
      }
      const int pid = Stream_GetPid(p + 1);
      PidTrack& t = tracks[pid];
      const int cc = p[3] & 0x0F;
      const bool payload = p[3] & 0x10;
      if (t.cc >= 0 && cc != (payload ? (t.cc + 1) % 16 : t.cc)) ++errors_.cc;
      t.cc = cc;
      if (!file.clocks_checked) continue;
      int payload_start = 4;
      if (p[3] & 0x20) {
        const int adaptation = p[4];
        payload_start += adaptation + 1;
        if (adaptation >= 7 && (p[5] & 0x10)) {
          const std::int64_t pcr = Stream_GetPcrBits(p + 6);
          if (t.pcr >= 0) {
            const std::int64_t step = Forward(pcr, t.pcr, kPcrWrapTicks);
            if (step == 0 || step > kMaxPcrStepTicks) ++errors_.pcr;
          }
          t.pcr = pcr;
        }
      }
      // A PES header whole in this packet: its PTS, or DTS where given.
      if (!(p[1] & 0x40) || payload_start + 14 > kTsPacketBytes) continue;
      if (std::find(file.pts_pids.begin(), file.pts_pids.end(), pid) == file.pts_pids.end())
        continue;
      const std::uint8_t* h = p + payload_start;
      if (h[0] != 0 || h[1] != 0 || h[2] != 1) continue;
      const int flags = h[7] >> 6;
      if (flags < 2) continue;
      const std::uint8_t* field = h + (flags == 3 ? 14 : 9);
      if (field + 5 > p + kTsPacketBytes) continue;
      const std::int64_t value = (std::int64_t{field[0] & 0x0E} << 29) | (field[1] << 22) |
                                 ((field[2] & 0xFE) << 14) | (field[3] << 7) | (field[4] >> 1);
      if (t.pts >= 0) {
        const std::int64_t step = Forward(value, t.pts, kPtsWrap);
        if (step == 0 || step > kMaxPtsStepTicks) ++errors_.pts;
      }
      t.pts = value;
    }
  }

  std::vector<const SoakFile*> files_;
  std::vector<std::unordered_map<int, PidTrack>> tracks_;
  std::vector<t_socket> sockets_;
  std::vector<std::uint16_t> ports_;
  int epoll_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> reset_asked_{0};
  std::atomic<int> reset_done_{0};
  std::mutex mutex_;
  Errors errors_;
  std::thread thread_;
};

long ResidentKb() {
  const std::int64_t bytes = Memory_ResidentBytes();
  return bytes < 0 ? -1 : static_cast<long>(bytes / 1024);
}

int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;  // the listing's own
}

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return false;
    const double v = std::atof(argv[++i]);
    if (a == "--minutes") o.minutes = v;
    else if (a == "--rows") o.rows = static_cast<int>(v);
    else if (a == "--files") o.files = static_cast<int>(v);
    else if (a == "--on-seconds") o.on_seconds = v;
    else return false;
  }
  return o.minutes > 0 && o.rows > 0 && o.files > 0 && o.on_seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, opt)) {
    std::fprintf(stderr, "usage: soak [--minutes N] [--rows 300] [--files 20] [--on-seconds 4]\n");
    return 2;
  }
  Net_Startup();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tavrel-soak-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  std::vector<SoakFile> files(static_cast<std::size_t>(opt.files));
  for (int i = 0; i < opt.files; ++i) {
    if (!MakeFile(dir, i, files[static_cast<std::size_t>(i)])) {
      std::fprintf(stderr, "soak: cannot make file %d\n", i);
      return 2;
    }
  }
  std::vector<const SoakFile*> row_files;
  for (int r = 0; r < opt.rows; ++r) row_files.push_back(&files[static_cast<std::size_t>(r % opt.files)]);
  Receivers receivers(row_files);

  std::mutex status_mutex;
  std::int64_t halted_reports = 0, loss_reports = 0;
  StatusReceiver status([&](const std::vector<t_stream_status>& records) {
    std::lock_guard lock(status_mutex);
    for (const t_stream_status& s : records) {
      halted_reports += s.error != 0;
      loss_reports += s.packet_loss != 0;
    }
  });

  t_start_request request;
  request.destination_text = "127.0.0.1";
  request.ram_max_mb = 1'000'000;
  for (int r = 0; r < opt.rows; ++r) {
    t_main_gui_table_row row;
    row.row = r + 1;
    char alias[16];
    std::snprintf(alias, sizeof alias, "S%d", r + 1);
    row.alias = alias;
    row.ts_file = row_files[static_cast<std::size_t>(r)]->path;
    row.port = std::to_string(receivers.ports()[static_cast<std::size_t>(r)]);
    request.rows.push_back(row);
  }

  QuietHost host;
  StreamEngine engine(host, status.port());
  std::mt19937 random(42);
  const double start = MonotonicSeconds();
  const double end = start + opt.minutes * 60.0;
  // Each new thread's allocations may land in another of the allocator's
  // arenas, which keep what they once held: memory settles only once every
  // arena has seen a whole start. The first third of the run is warm-up.
  const double warm_up = std::max(60.0, opt.minutes * 60.0 / 3.0);
  long rss_base = -1, rss_max_after = 0, rss_streaming_max = 0;
  int fd_base = -1, fd_max_after = 0;
  long rss_idle = 0;  // the last measurement with every socket closed
  int fds_idle = 0;
  double stop_max = 0.0, stop_sum = 0.0;
  int stops = 0, slow_stops = 0, early_stops = 0, failed_starts = 0;
  double next_line = start + 60.0;
  std::printf("minute  cycles  rss_idle_kB  rss_streaming_kB  fds  stop_max_ms  datagrams  "
              "errors(size/sync/cc/pcr/pts)  halted  loss\n");
  for (int cycle = 0; MonotonicSeconds() < end; ++cycle) {
    receivers.Reset();
    host.state_ = GuiState::kStarting;
    Stream_Launch(engine, request);
    // Every fifth start is stopped while it caches and analyses.
    const bool early = cycle % 5 == 4;
    if (early) {
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 200));
      ++early_stops;
    } else {
      for (int i = 0; i < 1000 && host.state_ == GuiState::kStarting; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      if (host.state_ != GuiState::kStreaming) ++failed_starts;
      std::this_thread::sleep_for(std::chrono::duration<double>(opt.on_seconds));
      rss_streaming_max = std::max(rss_streaming_max, ResidentKb());
    }
    const double before = MonotonicSeconds();
    Stream_Stop(engine);
    const double took = MonotonicSeconds() - before;
    stop_max = std::max(stop_max, took);
    stop_sum += took;
    ++stops;
    if (took > 1.0) ++slow_stops;
    host.state_ = GuiState::kIdle;

    // Every other stop is followed at once by the next start, while the
    // closer still closes the old sockets; the others wait for it and measure.
    if (cycle % 2 == 1) {
      for (int i = 0; i < 1000 && engine.socket_queue.Count() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      rss_idle = ResidentKb();
      fds_idle = OpenDescriptors();
      if (MonotonicSeconds() - start < warm_up) {
        rss_base = std::max(rss_base, rss_idle);
        fd_base = std::max(fd_base, fds_idle);
      } else {
        rss_max_after = std::max(rss_max_after, rss_idle);
        fd_max_after = std::max(fd_max_after, fds_idle);
      }
    }
    const double now = MonotonicSeconds();
    if (now >= next_line || now >= end) {
      const Errors e = receivers.Take();
      std::lock_guard lock(status_mutex);
      std::printf("%6.1f  %6d  %11ld  %16ld  %3d  %11.1f  %9lld  %lld/%lld/%lld/%lld/%lld  %6lld  %4lld\n",
                  (now - start) / 60.0, cycle + 1, rss_idle, rss_streaming_max,
                  fds_idle, stop_max * 1000.0, static_cast<long long>(e.datagrams),
                  static_cast<long long>(e.bad_size), static_cast<long long>(e.sync),
                  static_cast<long long>(e.cc), static_cast<long long>(e.pcr),
                  static_cast<long long>(e.pts), static_cast<long long>(halted_reports),
                  static_cast<long long>(loss_reports));
      std::fflush(stdout);
      next_line += 60.0;
    }
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);

  const Errors e = receivers.Take();
  // Memory may settle by a few pages; descriptors must come back exactly.
  constexpr long kRssSlackKb = 8 * 1024;
  const bool rss_flat = rss_base < 0 || rss_max_after <= rss_base + kRssSlackKb;
  const bool fd_flat = fd_base < 0 || fd_max_after <= fd_base;
  std::printf("\nstops: %d (%d during a start), mean %.1f ms, max %.1f ms, over 1 s: %d\n", stops,
              early_stops, stop_sum / std::max(stops, 1) * 1000.0, stop_max * 1000.0, slow_stops);
  std::printf("resident memory at most %ld kB in the warm-up, highest later %ld kB (%s)\n", rss_base,
              rss_max_after, rss_flat ? "flat" : "GROWS");
  std::printf("open descriptors at most %d in the warm-up, highest later %d (%s)\n", fd_base, fd_max_after,
              fd_flat ? "flat" : "GROWS");
  std::printf("datagrams received: %lld; errors: size %lld, sync %lld, continuity %lld, PCR %lld, "
              "PTS/DTS %lld\n",
              static_cast<long long>(e.datagrams), static_cast<long long>(e.bad_size),
              static_cast<long long>(e.sync), static_cast<long long>(e.cc),
              static_cast<long long>(e.pcr), static_cast<long long>(e.pts));
  std::printf("status reports with an error: %lld, with packet loss: %lld; starts that did not "
              "stream: %d\n",
              static_cast<long long>(halted_reports), static_cast<long long>(loss_reports),
              failed_starts);
  const bool ok = rss_flat && fd_flat && slow_stops == 0 && e.Total() == 0 &&
                  halted_reports == 0 && loss_reports == 0 && failed_starts == 0 &&
                  e.datagrams > 0;
  std::printf("%s\n", ok ? "soak: passed" : "soak: FAILED");
  return ok ? 0 : 1;
}
