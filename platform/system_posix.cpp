#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cerrno>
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

void Timer_BeginPrecise() {
#ifdef __linux__
  prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
#endif
}

void Timer_EndPrecise() {
#ifdef __linux__
  prctl(PR_SET_TIMERSLACK, 0UL, 0, 0, 0);  // 0: the thread's default again
#endif
}

std::int64_t Timer_SlackNs() {
#ifdef __linux__
  return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
#else
  return -1;
#endif
}

namespace {
constexpr std::size_t kHugePageBytes = 2 * 1024 * 1024;
}  // namespace

std::uint8_t* Memory_AllocateLarge(std::size_t bytes) {
  void* block = nullptr;
  // Aligned so that a system with transparent huge pages always on can back
  // the block with them. No MADV_HUGEPAGE: it lets the first fault stall while
  // the system gathers huge pages, and a start after a pause then took 4x the
  // time of small pages.
  if (posix_memalign(&block, kHugePageBytes, bytes) != 0) return nullptr;
  return static_cast<std::uint8_t*>(block);
}

void Memory_FreeLarge(std::uint8_t* block) { std::free(block); }

namespace {

// A "Key:   1234 kB" line of /proc/self/status, in bytes.
std::int64_t StatusBytes(const char* key) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return -1;
  char line[256];
  const std::size_t length = std::strlen(key);
  long long kib = -1;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, length) == 0 && line[length] == ':') {
      kib = std::strtoll(line + length + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib < 0 ? -1 : kib * 1024;
}

}  // namespace

std::int64_t Memory_ResidentBytes() { return StatusBytes("VmRSS"); }

std::int64_t Memory_PeakResidentBytes() { return StatusBytes("VmHWM"); }

bool Memory_ResetPeakResident() {
  // Linux resets the peak resident set when "5" is written here.
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (!f) return false;
  const bool written = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && written;
}

std::string Thread_SetRealtime() {
  sched_param param{};
  // Above ordinary real-time work, below the kernel's own threads.
  param.sched_priority = std::min(50, sched_get_priority_max(SCHED_FIFO));
  const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
  if (error == 0) return {};
  if (error == EPERM)
    return "real-time priority needs CAP_SYS_NICE or a real-time limit (ulimit -r)";
  return std::strerror(error);
}

void Thread_SetBackground() {
#ifdef __linux__
  // Linux keeps a nice value per thread; elsewhere it would lower the whole process.
  setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
#endif
}
