// How long the whole stop takes with SRT rows: N listeners on 127.0.0.1, N
// plain UDP rows for comparison, and N UDP rows beside one SRT caller whose
// name server never answers.
//
//   bench_srt_stop [--rows N] [--repeat K]
//
// Each figure is the median of K runs of Stream_Stop, from its call to its
// return, after every row has played for a second.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/quiet_host.h"
#include "engine/stream.h"
#include "platform/system.h"
#include "tsgen/tsgen.h"

namespace {

// A name server that answers nothing until the benchmark ends.
struct StuckNames {
  std::mutex lock;
  std::condition_variable opened;
  bool open = false;
};

// A port free on 127.0.0.1, held until `held` is closed: no two rows get one.
std::uint16_t FreePort(std::vector<t_socket>& held) {
  std::uint16_t port = 0;
  held.push_back(Net_BindLoopback(&port, 0));
  return port;
}

// Seconds the stop of `rows` took, or a negative number when they did not play.
double TimeStop(const std::vector<t_main_gui_table_row>& rows, const t_host_resolver& resolve) {
  QuietHost host;
  std::uint16_t status_port = 0;
  const t_socket status = Net_BindLoopback(&status_port, 1 << 20);
  double seconds = -1;
  {
    StreamEngine engine(host, status_port, 0);
    engine.resolve_host = resolve;
    if (Bench_Play(engine, host, rows)) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const double begin = MonotonicSeconds();
      Stream_Stop(engine);
      seconds = MonotonicSeconds() - begin;
    }
  }
  Net_Close(status);
  return seconds;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 60;
  int repeat = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--rows") rows = std::atoi(argv[i + 1]);
    else if (name == "--repeat") repeat = std::atoi(argv[i + 1]);
  }
  Net_Startup();
  const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                    ("tavrel-srt-stop-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "stream.trp").string();
  tsgen::WriteFile(file, tsgen::BroadcastLike(125'000.0, 2.0));  // 1 Mbit/s

  auto names = std::make_shared<StuckNames>();
  const t_host_resolver stuck = [names](const std::string&, std::uint32_t*) {
    std::unique_lock lock(names->lock);
    names->opened.wait_for(lock, std::chrono::minutes(2), [&] { return names->open; });
    return false;
  };
  const auto make = [&](const std::string& kind) {
    std::vector<t_main_gui_table_row> set;
    std::vector<t_socket> held;
    for (int i = 0; i < rows; ++i) {
      t_main_gui_table_row row;
      row.alias = "S";
      row.alias += std::to_string(i + 1);
      row.ts_file = file;
      row.port = kind == "listener" ? "srt://:" : "127.0.0.1:";
      row.port += std::to_string(FreePort(held));
      set.push_back(row);
    }
    if (kind == "stuck") {
      t_main_gui_table_row row = set.back();
      row.alias = "caller";
      row.port = "srt://stuck.example:";
      row.port += std::to_string(FreePort(held));
      set.push_back(row);
    }
    for (t_socket s : held) Net_Close(s);
    return set;
  };
  std::printf("stop of %d rows, median of %d runs:\n", rows, repeat);
  for (const std::string kind : {"udp", "listener", "stuck"}) {
    std::vector<double> times;
    for (int k = 0; k < repeat; ++k) {
      const double t = TimeStop(make(kind), kind == "stuck" ? stuck : t_host_resolver(Net_ResolveIpv4));
      if (t >= 0) times.push_back(t);
    }
    const char* what = kind == "udp"        ? "UDP rows"
                       : kind == "listener" ? "SRT listener rows"
                                            : "UDP rows and a caller whose name never resolves";
    std::printf("  %-48s %8.3f s (%zu runs played)\n", what, Median(times), times.size());
  }
  {
    std::lock_guard lock(names->lock);
    names->open = true;
  }
  names->opened.notify_all();
  std::filesystem::remove_all(dir);
  return 0;
}
