#pragma once
// Changing one stream while the others play, and what a running player tells
// about its streams. Changes run on the engine's change thread, one after the
// other, beside the playing streams; each returns a future that says how it
// ended. They are for the streaming state: before a start has launched its
// sender threads, or once a stop has begun, they are refused.

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "engine/pacing.h"
#include "engine/srt_output.h"
#include "engine/stream_host.h"
#include "table/table_row.h"

struct StreamEngine;

/// "starting", "playing", "stopped", "error".
const char* Stream_RunStateName(StreamRunState state);

/// One row as a running player sees it.
struct t_stream_snapshot {
  int row = 0;                     ///< 1-based, at the time of the snapshot
  t_main_gui_table_row table_row;  ///< alias, file, port cell and extras as it plays now
  StreamRunState state = StreamRunState::kStarting;
  PaceMode pacing = PaceMode::kAuto;  ///< the mode it plays in
  std::string destination;            ///< e.g. "rtp://239.1.1.2:5000, TTL 8"
  std::string error;                  ///< why it does not play; empty while it plays
  std::string last_change_error;      ///< why its last change failed, cleared by one that succeeds
  double rate_mbps = 0.0;  ///< over the last status period; after a change, its file's until measured
  double bytes_per_second = 0.0;      ///< as `bytes` counts them, over the last status period
  /// Counters since the player started; a replaced or restarted stream goes on counting.
  std::uint64_t datagrams = 0;
  std::uint64_t bytes = 0;            ///< UDP payload bytes sent
  std::uint64_t loops = 0;            ///< wraps of the loop
  std::uint64_t overload_events = 0;      ///< sends that failed and halted its group
  std::uint64_t packet_loss_events = 0;   ///< datagrams dropped for lack of buffer space
  std::optional<t_srt_stats> srt;         ///< what SRT sees, for an SRT row
};

struct t_player_snapshot {
  std::vector<t_stream_snapshot> streams;  ///< in row order
  std::vector<double> thread_loads;        ///< per sender thread, 0 to 1, over the last period
  std::uint64_t cached_bytes = 0;          ///< bytes of the distinct files held in memory
};

/// The rows and counters now; safe from any thread while the engine lives.
t_player_snapshot Stream_Snapshot(StreamEngine& engine);

enum class ChangeOutcome {
  kDone,
  kStopped,  ///< a stop of the whole player came first; nothing changed
  kFailed,   ///< it could not be done (the error is reported to the host too); nothing changed
  kRefused,  ///< not a row, not streaming, or not a change that can be made now
};

struct t_change_result {
  ChangeOutcome outcome = ChangeOutcome::kDone;
  std::string title;    ///< of the error, as the start's errors have them
  std::string message;
  /// How long a new file took to cache and analyse (0 when none was read):
  /// the rest of the change's time is its own.
  double file_seconds = 0.0;
  /// The alias of the row a set's change failed at.
  std::string alias = {};
};

/// Stops one row's stream; its receiver's port goes quiet, the row stays.
std::future<t_change_result> Stream_StopStream(StreamEngine& engine, int row);
/// Starts a stopped row again; its counters and clocks go on.
std::future<t_change_result> Stream_StartStream(StreamEngine& engine, int row);
/// Plays `with` (another file, port cell or pacing mode; alias too) in row
/// `row`: the new file is cached and analysed beside the playing streams, the
/// old stream plays on until it is ready, and the stream then goes on in the
/// new file with its counters and clocks continuing. The row's checks are the
/// start's; a failure leaves the old stream playing.
std::future<t_change_result> Stream_ReplaceStream(StreamEngine& engine, int row,
                                                  t_main_gui_table_row with);
/// Adds `row` as the last row and starts it.
std::future<t_change_result> Stream_AddStream(StreamEngine& engine, t_main_gui_table_row row);
/// Stops and removes a row; the rows after it move up by one.
std::future<t_change_result> Stream_RemoveStream(StreamEngine& engine, int row);

/// A stream set's changes, made as one change.
struct t_set_change_list {
  std::vector<std::string> remove;             ///< aliases of rows that go
  std::vector<t_main_gui_table_row> replace;   ///< each takes the place of the row of its alias
  std::vector<t_main_gui_table_row> add;       ///< after the last row, in this order
};
/// Applies them all or none: the rows are checked again as they will be,
/// and every new file is read and analysed and every new socket opened
/// before a playing row is touched. A failure names its row (`alias`) and
/// leaves every row as it was, its stream, file and RTP numbers going on.
std::future<t_change_result> Stream_ApplySet(StreamEngine& engine, t_set_change_list changes);
