#pragma once
// Processor count, free memory and the monotonic clock.

#include <cstddef>
#include <cstdint>
#include <string>

/// Logical processors; at least 1.
int GetProcessorCount();

/// Physical memory available to new allocations, in MB of 1,048,576 bytes;
/// -1 when the system does not tell.
int GetAvailableRamMb();

/// Seconds of a monotonic clock at full resolution.
double MonotonicSeconds();

/// Makes the calling thread's sleeps wake as close to their deadline as the
/// system allows (no timer slack on Linux, 1 ms timer resolution on
/// Windows), until Timer_EndPrecise.
void Timer_BeginPrecise();
void Timer_EndPrecise();
/// The calling thread's timer slack in nanoseconds (how late the system may
/// let its sleeps return to wake it with others); -1 where it has none to tell.
std::int64_t Timer_SlackNs();

/// A large block aligned to 2 MiB, where the system may back it with huge
/// pages. Contents are not initialised; null when the memory cannot be had.
std::uint8_t* Memory_AllocateLarge(std::size_t bytes);
void Memory_FreeLarge(std::uint8_t* block);

/// The process's resident memory now, and at its peak since the start or the
/// last Memory_ResetPeakResident, in bytes; -1 where the system does not tell.
std::int64_t Memory_ResidentBytes();
std::int64_t Memory_PeakResidentBytes();
/// Starts the peak anew from the memory resident now; false where it cannot.
bool Memory_ResetPeakResident();

/// Raises the calling thread to real-time (first-in, first-out) scheduling.
/// Returns an empty text, or why it is not allowed.
std::string Thread_SetRealtime();
/// Puts the calling thread behind the others where the system allows it (on
/// Linux the threads it starts inherit that), so that work beside playing
/// streams takes only the processor time they leave.
void Thread_SetBackground();
