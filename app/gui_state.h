#pragma once
// Which controls each window state shows and lets the user operate, and the
// RAM slide's numbers: plain rules, applied by the window.

#include <span>
#include <string_view>
#include <vector>

#include "engine/stream_host.h"
#include "table/table_row.h"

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

struct t_ram_slide {
  int maximum = 1;  ///< MB that may be taken: free memory less the reserve, at least 1
  int value = 0;    ///< MB the table's distinct files take
};

/// The RAM slide for the rows and `available_mb` of free memory. A file named
/// by several rows counts once (the last of them; exact comparison).
t_ram_slide Gui_RamSlide(std::span<const t_main_gui_table_row> rows, int available_mb);
