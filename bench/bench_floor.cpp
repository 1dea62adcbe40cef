// How late a thread at normal priority can be on this machine, whatever a
// sender does: an event every 10 ms, waited for three ways, each for S
// seconds in turn, rounds repeated:
//   sleep: sleeps until 0.1 ms before the event, then spins (a datagram
//          without a PCR);
//   spin 2 ms: sleeps until 2 ms before, then spins (the longest spin a
//          sender thread makes before a PCR);
//   never sleeps: spins all the time.
// What the spinning ways still miss is the machine's floor (a virtual
// processor the host does not run, a busy loop taking the core), not the
// pacing's. Reported per way: events later than 0.15 ms, p99, p99.9, maximum
// and the thread's processor time.
//
//   bench_floor [--seconds S] [--rounds N] [--load N]

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/system.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::microseconds;

constexpr microseconds kPeriod{10'000};
constexpr double kLateUs = 150.0;

struct Way {
  const char* name;
  microseconds sleep_before;  ///< negative: never sleeps
};

double ThreadCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

double Quantile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void Measure(const Way& way, double seconds) {
  std::vector<double> late_us;
  const double cpu0 = ThreadCpuSeconds();
  const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                   std::chrono::duration<double>(seconds));
  Clock::time_point due = Clock::now();
  while (due < end) {
    due += kPeriod;
    if (way.sleep_before.count() >= 0) std::this_thread::sleep_until(due - way.sleep_before);
    Clock::time_point now = Clock::now();
    while (now < due) now = Clock::now();
    late_us.push_back(std::chrono::duration<double, std::micro>(now - due).count());
  }
  const double cpu = ThreadCpuSeconds() - cpu0;
  const auto late = std::count_if(late_us.begin(), late_us.end(), [](double us) { return us > kLateUs; });
  std::printf("%-13s %6zu events, %4td later than 0.15 ms (%.2f %%), p99 %6.0f us, p99.9 %6.0f us, "
              "max %6.0f us, %5.1f %% of a core\n",
              way.name, late_us.size(), late, 100.0 * static_cast<double>(late) /
              static_cast<double>(late_us.size()), Quantile(late_us, 0.99),
              Quantile(late_us, 0.999), Quantile(late_us, 1.0), 100.0 * cpu / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 30;
  int rounds = 2;
  int load = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--load")) load = std::atoi(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: %s [--seconds S] [--rounds N] [--load N]\n", argv[0]);
      return 2;
    }
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> busy;
  for (int k = 0; k < load; ++k)
    busy.emplace_back([&stop] {
      while (!stop.load(std::memory_order_relaxed)) {
      }
    });
  std::printf("an event every 10 ms, %g s per way, %d busy loop(s) beside\n", seconds, load);
  const Way ways[] = {{"sleep", microseconds(100)}, {"spin 2 ms", microseconds(2000)},
                      {"never sleeps", microseconds(-1)}};
  std::thread([&] {
    Timer_BeginPrecise();  // as a sender thread: no timer slack
    for (int r = 0; r < rounds; ++r)
      for (const Way& way : ways) Measure(way, seconds);
    Timer_EndPrecise();
  }).join();
  stop = true;
  for (std::thread& t : busy) t.join();
  return 0;
}
