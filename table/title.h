#pragma once
// The saved flag, the current file name and the window title text. Every
// title begins with the application name, which a second start of the program
// looks for to find the running one.

#include <optional>
#include <string>
#include <string_view>

#include "table/table_model.h"

/// Name of a modified table that belongs to no file.
inline constexpr std::string_view kUntitledFileName = "untitled.brn";

/// Title for a saved flag and current file name: "Orvane Tavrel 1.05" for a
/// saved table without file, else "Orvane Tavrel 1.05  [name]" with "*" before
/// the bracket when unsaved.
std::string FormatTitle(bool unsaved, std::string_view file_name);

/// Renews the title. A given path sets the current file name to its name part
/// and `last_set_dir` to its directory part (when it has one); a modified table
/// without file becomes "untitled.brn".
void Gui_UpdateTitlebar(TableModel& model, std::optional<std::string_view> path);

/// Marks the table saved (after loading or saving `path`, or at set-up without one).
void Gui_SetTableSaved(TableModel& model, std::optional<std::string_view> path);

/// Marks the table modified; called after every change of its content.
void Gui_SetTableUnsaved(TableModel& model);
