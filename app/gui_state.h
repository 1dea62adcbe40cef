#pragma once
// Which controls each window state shows and lets the user operate: a plain
// rule, applied by the window.

#include <string_view>
#include <vector>

#include "engine/stream_host.h"

struct t_control_state {
  std::string_view name;  ///< the control's object name
  bool shown = true;
  bool enabled = true;  ///< false: dimmed
};

struct t_gui_controls {
  std::vector<t_control_state> controls;
  bool table_editable = false;    ///< TABLE takes clicks and edits (read-only otherwise)
  bool timer_mem_enabled = false;
  bool stream_button_stops = false;  ///< BUTTON_STREAM shows PICTURE_STOP's image and "Stop"
};

/// The controls in `state`; Save and Delete are dimmed in idle when the table is empty.
t_gui_controls Gui_ControlStates(GuiState state, bool table_has_rows);
