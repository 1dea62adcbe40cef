#pragma once
// What the engine asks of whoever runs it (the window, the headless player, a
// test), and what it reads from the window when Stream is pressed. Kept light:
// the window includes this, not the engine's threads and sockets.

#include <cstdint>
#include <string>
#include <vector>

#include "table/output_settings.h"
#include "table/table_row.h"
#include "table/table_view.h"
#include "ts/table_cell.h"

/// Where a row's stream is, once streams play.
enum class StreamRunState : std::int32_t {
  kStarting = 0,  ///< its file is being cached and analysed, its socket opened
  kPlaying = 1,
  kStopped = 2,   ///< stopped by a change; it can be started again
  kError = 3,     ///< its group halted (a send failed), or it could not be started
};

/// The window's states.
enum class GuiState : int { kIdle = 0, kStarting = 1, kStreaming = 2 };

/// Called from worker threads: implementations post to their own thread and
/// never block on it, since Stream_Stop blocks that thread.
class StreamHost {
 public:
  virtual ~StreamHost() = default;
  virtual void SetState(GuiState state) = 0;
  virtual void SetStatusCell(int row, const std::string& text) = 0;
  virtual void SetStatusCellColor(int row, t_rgb color) = 0;
  virtual void SetActiveCell(TableCell cell) = 0;
  /// A message box titled "Orvane Tavrel"; `mark_destination` marks the
  /// destination box while it is shown.
  virtual void ShowMessage(const std::string& text, bool mark_destination) = 0;
  /// A start error: mark the cells and show the message on the host's thread.
  virtual void ShowTableError(const std::string& title, const std::string& message,
                              TableCell first, TableCell second) = 0;
  /// The destination address to put on top of the history.
  virtual void PutIpOnTop(const std::string& ip) = 0;
  /// The result texts of the rows, just before the streaming state.
  virtual void SetTooltips(const std::vector<std::string>& texts) { (void)texts; }
  /// Where each row goes ("rtp://239.1.1.2:5000, TTL 8"), with the tooltips.
  virtual void SetDestinations(const std::vector<std::string>& texts) { (void)texts; }
  /// Each row's `not_seamless_reason` (0: its loop plays seamlessly), with the tooltips.
  virtual void SetSeamlessReasons(const std::vector<std::int32_t>& reasons) { (void)reasons; }
  /// While streams play: row `row` changed its state by a change of one
  /// stream (stopped, started again, a new file being read or playing).
  virtual void SetStreamState(int row, StreamRunState state) { (void)row; (void)state; }
  /// While streams play: the rows as they play now, after a change of one
  /// stream (another file, port cell or pacing; a row added or removed).
  virtual void SetRows(const std::vector<t_main_gui_table_row>& rows) { (void)rows; }
  /// The status store for `rows` rows, before the sender threads start; and its end.
  virtual void CreateStatusStore(int rows) { (void)rows; }
  virtual void ReleaseStatusStore() {}
};

/// What the start sequence reads from the window, taken when Stream is pressed.
struct t_start_request {
  std::vector<t_main_gui_table_row> rows;
  std::string destination_text;  ///< the destination box's text
  int ram_max_mb = 0;            ///< the RAM slide's maximum
  int ram_value_mb = 0;          ///< the RAM slide's value
  t_output_settings output;      ///< how this host sends (settings, or the player's flags)
};
