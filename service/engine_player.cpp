#include "service/engine_player.h"

#include "engine/stream_control.h"

// A change ends on the engine's change thread, or at once when a stop of the
// whole player comes first; waiting for it never waits on this thread.
t_player_snapshot EnginePlayer::Snapshot() {
  return Stream_Snapshot(engine_);
}

t_change_result EnginePlayer::Stop(int row) {
  return Stream_StopStream(engine_, row).get();
}

t_change_result EnginePlayer::Start(int row) {
  return Stream_StartStream(engine_, row).get();
}

t_change_result EnginePlayer::Replace(int row, const t_main_gui_table_row& with) {
  return Stream_ReplaceStream(engine_, row, with).get();
}

t_change_result EnginePlayer::Add(const t_main_gui_table_row& row) {
  return Stream_AddStream(engine_, row).get();
}

t_change_result EnginePlayer::Remove(int row) {
  return Stream_RemoveStream(engine_, row).get();
}

t_change_result EnginePlayer::ApplySet(const t_set_change_list& changes) {
  return Stream_ApplySet(engine_, changes).get();
}
