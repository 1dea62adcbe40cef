#pragma once
// A row as a control request gives it: any of alias, file, port and pacing.
// Everything is checked here, before the player sees it, so that a request
// that is refused changes nothing.

#include <optional>
#include <string>
#include <string_view>

#include "engine/pacing.h"
#include "table/table_row.h"

struct t_row_edit {
  std::optional<std::string> alias;
  std::optional<std::string> file;
  std::optional<std::string> port;  ///< the port cell's text
  std::optional<PaceMode> pacing;
};

/// Reads a request body: a JSON object with any of "alias", "file", "port"
/// (the port cell's text, or a number for a bare port) and "pacing" ("auto",
/// "pcr", "constant"). Nullopt, with the reason in `error`, for any other
/// body, another key, or a value the table could not hold or play: an empty
/// or too long text, a comma in the alias, a control character, a port cell
/// the start would refuse, a file that is not a non-empty regular file.
std::optional<t_row_edit> RowEdit_Parse(std::string_view body, std::string& error);

/// An edit that makes a new row: alias, file and port present; false with
/// the reason otherwise.
bool RowEdit_IsComplete(const t_row_edit& edit, std::string& error);

/// `row` with the fields of `edit` over it.
t_main_gui_table_row RowEdit_Apply(const t_row_edit& edit, t_main_gui_table_row row);
