#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/system.h"

int GetProcessorCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

int GetAvailableRamMb() {
  std::FILE* f = std::fopen("/proc/meminfo", "r");
  if (!f) return -1;
  char line[256];
  long long kib = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::sscanf(line, "MemAvailable: %lld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib < 0 ? -1 : static_cast<int>(kib / 1024);
}

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {
#ifdef __linux__
constexpr unsigned long kDefaultSlackNs = 50'000;
#endif
}  // namespace

void Timer_BeginPrecise() {
#ifdef __linux__
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
}

void Timer_EndPrecise() {
#ifdef __linux__
  prctl(PR_SET_TIMERSLACK, kDefaultSlackNs, 0, 0, 0);
#endif
}
