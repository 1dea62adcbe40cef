#pragma once
// The life of the process: start-up checks, the single-instance rule, the
// event loop and the teardown.

#include <optional>
#include <string>

/// Free memory the program wants besides what the streams take, MB.
inline constexpr int kRequiredRamMb = 500;
inline constexpr int kMinimumCores = 2;

/// The message that refuses to start on a machine with `cores` processor
/// cores and `available_ram_mb` MB of free memory; nullopt when it may start.
std::optional<std::string> Init_CheckResources(int cores, int available_ram_mb);

/// The program: returns the exit status, which is always 0.
int AppMain(int argc, char** argv);
