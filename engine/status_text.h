#pragma once
// How one stream's status record reads and looks, the same in the window and
// in the headless player.

#include <string>

#include "engine/srt_output.h"
#include "engine/status.h"
#include "table/table_view.h"

/// Band shades of the streaming grid: lines 0, 2, ... and lines 1, 3, ....
inline constexpr int kShadeEvenLine = 130;
inline constexpr int kShadeOddLine = 100;

struct t_status_look {
  std::string text;
  t_rgb colour;  ///< of the alias and the status cell
};

/// What SRT sees of a row, for its block's tooltip: "SRT: 2 callers, RTT
/// 0.4 ms, 12 retransmitted, 0 dropped, send buffer 120 ms", or
/// "SRT: connecting" with the reason of the last refusal.
std::string Srt_StatsText(const t_srt_stats& stats);

/// "Overload => Halted (%d).", "Packet loss" or "Pos %.1lf%% at %.2lf MBit/s",
/// in red or green of the given band shade; "Connecting…" in amber.
t_status_look Stream_StatusLook(const t_stream_status& status, int shade = kShadeEvenLine);
