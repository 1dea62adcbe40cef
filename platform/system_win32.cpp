#include <windows.h>

#include <chrono>
#include <thread>

#include "platform/system.h"

int GetProcessorCount() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

int GetAvailableRamMb() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return -1;
  return static_cast<int>(status.ullAvailPhys / 1048576);
}

double MonotonicSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

#include <timeapi.h>

void Timer_BeginPrecise() { timeBeginPeriod(1); }
void Timer_EndPrecise() { timeEndPeriod(1); }
