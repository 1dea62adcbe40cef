// Start and stop of many streams: time from pressing Stream to streaming
// (caching + analysis), resident memory while streaming, and stop latency.
//
//   bench_start --files 20 --mib 200      20 distinct files of 200 MiB
//   bench_start --rows 300 --mib 20       300 rows on one 20 MiB file, at 4 Mbit/s
//
// Distinct files are hard links to one generated file, so they are read from
// the page cache: the figure is the cost of caching and analysis, not of the disk.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/quiet_host.h"
#include "engine/stream.h"
#include "platform/system.h"
#include "tsgen/tsgen.h"

namespace {

long ResidentKiB() {
  const std::int64_t bytes = Memory_ResidentBytes();
  return bytes < 0 ? -1 : static_cast<long>(bytes / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  int files = 1;
  int rows = 0;
  double mib = 20;
  double mbps = 4.0;
  double stream_seconds = 3.0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--files") files = std::atoi(argv[i + 1]);
    else if (a == "--rows") rows = std::atoi(argv[i + 1]);
    else if (a == "--mib") mib = std::atof(argv[i + 1]);
    else if (a == "--mbps") mbps = std::atof(argv[i + 1]);
    else if (a == "--seconds") stream_seconds = std::atof(argv[i + 1]);
  }
  if (rows < files) rows = files;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavrel-start-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const double byte_rate = mbps * 125'000.0;
  const std::string first = (dir / "f0.trp").string();
  tsgen::WriteFile(first, tsgen::BroadcastLike(byte_rate, mib * 1048576.0 / byte_rate));
  for (int f = 1; f < files; ++f)
    std::filesystem::create_hard_link(first, dir / ("f" + std::to_string(f) + ".trp"));

  t_start_request request;
  request.destination_text = "127.0.0.1";
  request.ram_max_mb = std::max(1, GetAvailableRamMb() - kReserveMb);
  for (int r = 0; r < rows; ++r) {
    t_main_gui_table_row row;
    row.alias = "S" + std::to_string(r + 1);
    row.ts_file = (dir / ("f" + std::to_string(r % files) + ".trp")).string();
    row.port = std::to_string(20000 + r);  // nobody listens: loopback drops them
    request.rows.push_back(row);
  }
  QuietHost host;
  std::uint16_t status_port = 0;
  const t_socket status = Net_BindLoopback(&status_port, 1 << 20);
  const long rss_before = ResidentKiB();
  {
    StreamEngine engine(host, status_port);
    const double t0 = MonotonicSeconds();
    Stream_Launch(engine, request);
    while (host.state_ == GuiState::kStarting) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double started = MonotonicSeconds() - t0;
    if (host.state_ != GuiState::kStreaming) return 1;
    std::this_thread::sleep_for(std::chrono::duration<double>(stream_seconds));
    const long rss = ResidentKiB();
    const double t1 = MonotonicSeconds();
    Stream_Stop(engine);
    const double stop = MonotonicSeconds() - t1;
    std::printf("%d rows on %d file(s) of %.0f MiB: start %.2f s, stop %.3f s, resident while "
                "streaming %.1f MiB (%.1f MiB above the process before the start)\n",
                rows, files, mib, started, stop, rss / 1024.0, (rss - rss_before) / 1024.0);
  }
  Net_Close(status);
  std::filesystem::remove_all(dir);
  return 0;
}
