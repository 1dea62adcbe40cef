#pragma once
// What the control service asks of a running player: its rows and counters,
// and the changes of one row. The engine's player answers from the streams it
// plays; tests answer from a table of their own.

#include "engine/stream_control.h"
#include "table/table_row.h"

class Player {
 public:
  virtual ~Player() = default;
  /// The rows and counters now; rows are numbered from 1 in table order.
  virtual t_player_snapshot Snapshot() = 0;
  // Each change returns once it has ended, with how it ended.
  virtual t_change_result Stop(int row) = 0;
  virtual t_change_result Start(int row) = 0;
  virtual t_change_result Replace(int row, const t_main_gui_table_row& with) = 0;
  /// Adds `row` as the last row and starts it.
  virtual t_change_result Add(const t_main_gui_table_row& row) = 0;
  /// The rows after `row` move up by one.
  virtual t_change_result Remove(int row) = 0;
  /// A set's changes, all or none; a failure names its row's alias.
  virtual t_change_result ApplySet(const t_set_change_list& changes) = 0;
};
