#pragma once
// What the commands that play a set share: the set and how it is sent, the
// start made of them, and the engine's settings for the run.

#include <string>

#include <CLI/CLI.hpp>

#include "engine/stream.h"

struct PlayerOptions {
  std::string set_file;
  std::string destination;
  // Given on the command line, these override the user's settings for the run.
  int ttl = 0;
  std::string multicast_interface;
  int dscp = 0;
  bool no_loop = false;
  bool rtp = false;
  bool realtime = false;
  int threads = 0;
  std::string pacing;  ///< every row's pacing mode for the run; empty: each row's own
  const CLI::Option* ttl_option = nullptr;
  const CLI::Option* interface_option = nullptr;
  const CLI::Option* dscp_option = nullptr;
};

/// Adds the set argument and the options of a playing command to `cmd`;
/// `options` outlives the parse.
void AddPlayerOptions(CLI::App& cmd, PlayerOptions& options);

/// The start of the set's rows, sent as the user's settings with the options
/// over them. False, with the reason printed, when there is no such set.
bool PlayerStart_Prepare(const PlayerOptions& options, t_start_request& request);

/// The engine's thread priority and pacing for the run.
void PlayerOptions_Apply(const PlayerOptions& options, StreamEngine& engine);
