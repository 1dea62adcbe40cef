#pragma once
// The destination address history (the combo box's list) and the per-user
// settings file "<login>.ini" in the working directory, which keeps the history
// and the three dialog directories from one run to the next.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "table/table_model.h"

/// Offered when no address is stored, in this order: the last one ends up on
/// top and selected, so a first start streams to this machine.
inline constexpr std::array<std::string_view, 3> kDefaultDestinations = {
    "192.0.2.1", "198.51.100.1", "127.0.0.1"};

/// Number in line 1 of the settings file.
inline constexpr int kSettingsVersion = 105;

/// Makes the address in `ip` the newest history entry and the selected item,
/// in its plain form ("192.0.2.007" -> "192.0.2.7"): an address already listed
/// moves to the top, a sixth one drops the oldest. A text the start would
/// refuse (ParseDestinationIp) changes nothing and gives 0; else 1.
int Combo_SetIp(TableModel& model, std::string_view ip);

/// Reads "%d.%d.%d.%d" from `text` as sscanf would (white space before each
/// number skipped, a sign accepted, the rest ignored). With fewer than four
/// numbers returns 0 and leaves `ip` alone; otherwise writes the plain form
/// ("192.0.2.007" -> "192.0.2.7") and returns 1 when every number is 0-255.
int ParseDestinationIp(std::string_view text, std::string& ip);

/// The same on the combo box's current text.
int Gui_ExtractIp(const TableModel& model, std::string& ip);

/// Where a file dialog opens: `stored` (the last folder of its kind) when it
/// names an existing folder that is not `program_dir`, else `home`. The
/// program's folder was the first default, so older settings files hold it.
std::string Dialog_StartDir(std::string_view stored, std::string_view program_dir,
                            std::string_view home);

/// The same for the program's folder and the user's home folder.
std::string Dialog_StartDir(std::string_view stored);

/// Settings file name for a login name: "<login>.ini", or "default.ini" when
/// there is none or it is longer than 97 characters, holds a directory
/// separator, "..", or a character that no file name may hold.
std::string Ini_FilenameFor(std::optional<std::string_view> login);

/// Settings file name of the current user.
std::string Ini_GetFilename();

/// The nine LF-ended lines of the settings file: version, the three
/// directories, then the history oldest first; then one "key=value" line per
/// settings extra, which a reader of the nine lines never gets to.
std::string Ini_Format(const t_table_state& state);

/// Sets the directories to `program_dir`, then reads `file` when it exists:
/// non-empty directory lines replace them, and non-empty address lines are put
/// in the history in file order (Combo_SetIp, which passes over what the start
/// would refuse). Without any address taken the defaults are put in.
/// "key=value" lines after the ninth become the settings extras.
void Ini_Load(TableModel& model, const std::filesystem::path& file, std::string_view program_dir);

/// Ini_Load on the bytes of a settings file held in memory.
void Ini_LoadText(TableModel& model, std::string_view text, std::string_view program_dir);

/// Ini_Load on the current user's settings file and the program's directory.
void Ini_Load(TableModel& model);

/// Writes the settings file with platform::SaveFile, by the same rules as a
/// stream set; failures stay silent.
void Ini_Save(const t_table_state& state, const std::filesystem::path& file);

/// Ini_Save on the current user's settings file.
void Ini_Save(const TableModel& model);
