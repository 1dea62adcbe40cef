#pragma once
// Processor count, free memory and the monotonic clock.

#include <cstdint>

/// Logical processors; at least 1.
int GetProcessorCount();

/// Physical memory available to new allocations, in MB of 1,048,576 bytes;
/// -1 when the system does not tell.
int GetAvailableRamMb();

/// Seconds of a monotonic clock at full resolution.
double MonotonicSeconds();

/// Makes the calling thread's sleeps wake as close to their deadline as the
/// system allows (1 ms timer resolution at least), until Timer_EndPrecise.
void Timer_BeginPrecise();
void Timer_EndPrecise();
