/*
 * Answers the program's questions about processors, memory, time and thread priority through Win32
 * and the standard library; where it has no figure to give it returns -1 or false, which is no
 * measurement.
 */
#include <windows.h>

#include <malloc.h>

#include <chrono>
#include <thread>

#include "platform/system.h"

int GetProcessorCount() {
  // The standard lets this be 0 when the count is unknown; callers then get 1.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

int GetAvailableRamMb() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return -1;
  // Bytes to whole MiB, rounded down: 1610612736 bytes give 1536.
  return static_cast<int>(status.ullAvailPhys / 1048576);
}

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#include <timeapi.h>

// Nothing here needs them on Windows.
std::int64_t Memory_ResidentBytes() { return -1; }
std::int64_t Memory_PeakResidentBytes() { return -1; }
bool Memory_ResetPeakResident() { return false; }

// Windows wants each begin matched by an end with the same period.
void Timer_BeginPrecise() { timeBeginPeriod(1); }
void Timer_EndPrecise() { timeEndPeriod(1); }
std::int64_t Timer_SlackNs() { return -1; }

std::uint8_t* Memory_AllocateLarge(std::size_t bytes) {
  // Large pages need a privilege users rarely have; aligned blocks are the rest.
  return static_cast<std::uint8_t*>(_aligned_malloc(bytes == 0 ? 1 : bytes, 2 * 1024 * 1024));
}

// Blocks from _aligned_malloc must come back here, not to free.
void Memory_FreeLarge(std::uint8_t* block) { _aligned_free(block); }

std::string Thread_SetRealtime() {
  if (SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) return {};
  return "the system refused the time-critical priority";
}

void Thread_SetBackground() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL); }
