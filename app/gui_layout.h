#pragma once
// Where every control of the panel goes for a client size and a state, as
// plain numbers: the window applies them, tests check them without a window.

#include <QRect>

#include <string_view>
#include <vector>

#include "engine/stream_host.h"

/// The size the panel is designed at; everything is placed relative to it.
inline constexpr int kDesignWidth = 1000;
inline constexpr int kDesignHeight = 700;
/// Narrowest and lowest client area the user can drag the window to.
inline constexpr int kMinWidthIdle = 700;
inline constexpr int kMinWidthStreaming = 500;
inline constexpr int kMinHeight = 400;

/// Widths of the stream table's columns at design size (column 3 follows the width).
inline constexpr int kColumnWidths[5] = {25, 80, 500, 80, 288};
inline constexpr int kHeadingHeight = 30;

struct t_control_rect {
  std::string_view name;  ///< the control's object name
  QRect rect;
};

/// Width below which the summary line leaves the top bar for a line of its
/// own above the streaming grid.
inline constexpr int kSummaryMinBarWidth = 200;
inline constexpr int kSummaryLineHeight = 20;

struct t_panel_layout {
  std::vector<t_control_rect> controls;
  /// Width of the TS File column of TABLE and TABLE_HEAD; 0 leaves it as it is.
  int file_column_width = 0;
  /// The summary sits in the top bar beside Stop (else on its own line).
  bool summary_in_bar = true;

  /// The rectangle of control `name`; an empty one for a name not laid out.
  QRect Rect(std::string_view name) const;
};

/// The layout for a client area of `width` x `height` in `state`.
t_panel_layout Gui_Layout(int width, int height, GuiState state);

/// Smallest client area for `state`.
inline int Gui_MinimumWidth(GuiState state) {
  return state == GuiState::kStreaming ? kMinWidthStreaming : kMinWidthIdle;
}
