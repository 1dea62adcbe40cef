/*
 * Forwards Player calls to a StreamEngine; a change call waits on the engine's future, so it
 * blocks its caller until the result is there.
 */
#pragma once
// The player of a running engine: its snapshot and its per-stream changes.

#include "service/player.h"

struct StreamEngine;

class EnginePlayer final : public Player {
 public:
  explicit EnginePlayer(StreamEngine& engine) : engine_(engine) {}

  t_player_snapshot Snapshot() override;
  t_change_result Stop(int row) override;
  t_change_result Start(int row) override;
  t_change_result Replace(int row, const t_main_gui_table_row& with) override;
  t_change_result Add(const t_main_gui_table_row& row) override;
  t_change_result Remove(int row) override;
  t_change_result ApplySet(const t_set_change_list& changes) override;

 private:
  // Not owned: the engine must outlive this object.
  StreamEngine& engine_;
};
