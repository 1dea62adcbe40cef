// Changes of one stream while the others play, and the player's snapshot.

#include "engine/stream_control.h"

#include "engine/stream.h"

namespace {

std::future<t_change_result> Refused(const char* message) {
  std::promise<t_change_result> done;
  done.set_value({ChangeOutcome::kRefused, "Change not possible", message});
  return done.get_future();
}

}  // namespace

const char* Stream_RunStateName(StreamRunState state) {
  switch (state) {
    case StreamRunState::kStarting:
      return "starting";
    case StreamRunState::kPlaying:
      return "playing";
    case StreamRunState::kStopped:
      return "stopped";
    case StreamRunState::kError:
      break;
  }
  return "error";
}

t_player_snapshot Stream_Snapshot(StreamEngine& engine) {
  (void)engine;
  return {};
}

std::future<t_change_result> Stream_StopStream(StreamEngine&, int) { return Refused("not yet"); }
std::future<t_change_result> Stream_StartStream(StreamEngine&, int) { return Refused("not yet"); }
std::future<t_change_result> Stream_ReplaceStream(StreamEngine&, int, t_main_gui_table_row) {
  return Refused("not yet");
}
std::future<t_change_result> Stream_AddStream(StreamEngine&, t_main_gui_table_row) {
  return Refused("not yet");
}
std::future<t_change_result> Stream_RemoveStream(StreamEngine&, int) { return Refused("not yet"); }
