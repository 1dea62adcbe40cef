// Pacing on loopback, measured by a receiver that records the kernel's
// arrival time of every datagram.
//
//   bench_pacing [--streams N] [--mbps R] [--seconds S] [--threads T]
//   bench_pacing --capacity [--mbps 4] [--seconds 30]
//
// For each stream, datagram n ideally arrives at t0 + n * 7 * packet_size /
// byte_rate (the PCR time of its data). Reported: percentiles of the
// deviation of arrival from that ideal (after removing the constant offset),
// and received rate / nominal rate. --capacity raises the number of streams
// until one falls behind its nominal rate.

#include <linux/net_tstamp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/quiet_host.h"
#include "engine/stream.h"
#include "platform/system.h"
#include "tsgen/tsgen.h"

namespace {

struct StreamStats {
  std::vector<double> arrivals;  // kernel receive times, seconds
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  const auto k = static_cast<std::size_t>(std::min(p * static_cast<double>(v.size()), static_cast<double>(v.size() - 1)));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

struct Result {
  double p50_ms = 0, p99_ms = 0, max_ms = 0;
  double worst_ratio = 1.0, mean_ratio = 1.0;
  double aggregate_mbps = 0;
};

// Receives on every socket until `seconds` have passed, with kernel time stamps.
void Receive(const std::vector<t_socket>& sockets, double seconds, std::vector<StreamStats>& stats) {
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
      }
    }
  }
}

Result Run(int streams, double mbps, double seconds, int threads, bool quiet) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavrel-pacing-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "stream.trp").string();
  const double byte_rate = mbps * 125'000.0;
  tsgen::WriteFile(file, tsgen::BroadcastLike(byte_rate, 5.0));

  std::vector<t_socket> sockets;
  std::vector<t_main_gui_table_row> rows;
  for (int i = 0; i < streams; ++i) {
    std::uint16_t port = 0;
    const t_socket s = Net_BindLoopback(&port, 4 << 20);
    const int on = 1;
    ::setsockopt(s, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on);
    sockets.push_back(s);
    t_main_gui_table_row row;
    row.alias = "S" + std::to_string(i + 1);
    row.ts_file = file;
    row.port = std::to_string(port);
    rows.push_back(row);
  }
  QuietHost host;
  std::uint16_t status_port = 0;
  const t_socket status = Net_BindLoopback(&status_port, 1 << 20);
  std::vector<StreamStats> stats(static_cast<std::size_t>(streams));
  double packet_size = 188;
  {
    StreamEngine engine(host, status_port, threads);
    t_start_request request;
    request.rows = rows;
    request.destination_text = "127.0.0.1";
    request.ram_max_mb = 100'000;
    Stream_Launch(engine, request);
    while (host.state_ == GuiState::kStarting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (host.state_ == GuiState::kStreaming) {
      Receive(sockets, seconds, stats);
      packet_size = engine.jobs[0].packet_size;
    }
    Stream_Stop(engine);
  }
  Net_Close(status);
  for (t_socket s : sockets) Net_Close(s);
  std::filesystem::remove_all(dir);

  Result r;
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
  r.mean_ratio = ratio_sum / streams;
  r.p50_ms = Percentile(deviations, 0.5) * 1e3;
  r.p99_ms = Percentile(deviations, 0.99) * 1e3;
  r.max_ms = deviations.empty() ? 0 : *std::max_element(deviations.begin(), deviations.end()) * 1e3;
  if (!quiet) {
    std::printf("%d stream(s) at %.1f Mbit/s for %.0f s: deviation p50 %.3f ms, p99 %.3f ms, max %.3f ms; "
                "rate ratio mean %.6f worst %.6f; received %.1f Mbit/s in all\n",
                streams, mbps, seconds, r.p50_ms, r.p99_ms, r.max_ms, r.mean_ratio, r.worst_ratio,
                r.aggregate_mbps);
  }
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  int streams = 1;
  double mbps = 38.0;
  double seconds = 10.0;
  int threads = 0;
  bool capacity = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&] { return i + 1 < argc ? argv[++i] : "0"; };
    if (a == "--streams") streams = std::atoi(next());
    else if (a == "--mbps") mbps = std::atof(next());
    else if (a == "--seconds") seconds = std::atof(next());
    else if (a == "--threads") threads = std::atoi(next());
    else if (a == "--capacity") capacity = true;
    else {
      std::fprintf(stderr, "usage: %s [--streams N] [--mbps R] [--seconds S] [--threads T] [--capacity]\n", argv[0]);
      return 2;
    }
  }
  if (!capacity) {
    Run(streams, mbps, seconds, threads, false);
    return 0;
  }
  // Capacity: more streams until the slowest one misses its rate by more than 0.1 %.
  int best = 0;
  for (int n : {50, 100, 150, 200, 250, 300, 350, 400, 500, 600}) {
    const Result r = Run(n, mbps, seconds, threads, false);
    if (r.worst_ratio < 0.999) break;
    best = n;
  }
  std::printf("capacity: %d streams of %.1f Mbit/s (%.0f Mbit/s in all) held their rate\n", best, mbps,
              best * mbps);
  return 0;
}
