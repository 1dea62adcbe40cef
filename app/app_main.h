#pragma once
// The life of the process: start-up checks, the single-instance rule, the
// event loop and the teardown.

#include <optional>
#include <string>

#include <QStringList>

/// Free memory the program wants besides what the streams take, MB.
inline constexpr int kRequiredRamMb = 500;
inline constexpr int kMinimumCores = 2;

/// The message that refuses to start on a machine with `cores` processor
/// cores and `available_ram_mb` MB of free memory; nullopt when it may start.
std::optional<std::string> Init_CheckResources(int cores, int available_ram_mb);

/// What the command line asks for, once Qt has taken its own options.
struct t_app_arguments {
  QString startup_file;   ///< stream-set file to load; empty for none
  bool realtime = false;  ///< --realtime: sender threads at real-time priority
  bool no_exit = false;   ///< "/d": end before anything starts
};

/// The arguments after the program's name: "--realtime" anywhere; of the
/// others, a single one is the start-up file (or "/d"), and two or more are
/// ignored.
t_app_arguments App_ParseArguments(const QStringList& arguments);

/// The program: returns the exit status, which is always 0.
int AppMain(int argc, char** argv);
