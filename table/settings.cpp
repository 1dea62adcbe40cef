/*
 * Reads and writes the per-user settings text and keeps the address history in step with the combo
 * box. Loading first resets the directories, the history and the extras, then feeds each stored
 * address through Combo_SetIp, so the file passes the same check as typed input. Since each
 * accepted address goes on top, Ini_Format writes the history oldest first and a reload restores
 * its order. The loading functions all end in ReadSettings.
 */
#include "table/settings.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <system_error>

#include "platform/file.h"
#include "platform/session_info.h"
#include "table/number_text.h"
#include "table/recent_sets.h"
#include "table/text_file.h"
#include "table/app_text.h"

namespace {

// The login name goes into a 99-byte buffer and "%s.ini" must fit it too.
constexpr std::size_t kLoginMaxChars = 97;

// The login becomes part of a file name, so a separator or ".." in it could lead out of the
// working directory.
bool IsUsableLogin(std::string_view login) {
  if (login.empty() || login.size() > kLoginMaxChars) return false;
  if (login.find("..") != std::string_view::npos) return false;
  return std::none_of(login.begin(), login.end(), [](char c) {
    // Where char is signed, the bytes of a UTF-8 name would be negative and count as control
    // characters without this cast.
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F ||
           std::string_view("/\\:*?\"<>|").find(c) != std::string_view::npos;
  });
}

}  // namespace

int Combo_SetIp(TableModel& model, std::string_view ip_text) {
  // Only what a start accepts, so no typing error is kept or saved.
  std::string ip;
  if (ParseDestinationIp(ip_text, ip) != 1) return 0;
  auto& history = model.state.ip_history;
  const int n = std::min(model.combo.ItemCount(), kIpHistoryEntries);
  // Starts at the last slot, the one to give up when the address is new. With A, B, C listed and B
  // set again, pos becomes 1: B leaves the combo box, A moves down to slot 1 and B goes to slot 0.
  // With a new address and a list not yet full, pos is not below n and nothing is deleted.
  int pos = kIpHistoryEntries - 1;
  for (int i = 0; i < n; ++i) {
    if (history[static_cast<std::size_t>(i)] == ip) {
      pos = i;
      break;
    }
  }
  if (pos < n) model.combo.DeleteItem(pos);
  // Moved from the end backwards, since source and target overlap by all but one slot.
  std::move_backward(history.begin(), history.begin() + pos, history.begin() + pos + 1);
  history[0] = ip;
  model.combo.InsertItem(0, ip);
  model.combo.SelectItem(0);
  return 1;
}

int ParseDestinationIp(std::string_view text, std::string& ip) {
  std::int32_t part[4] = {};
  std::size_t pos = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (pos >= text.size() || text[pos] != '.') return 0;
      ++pos;
    }
    if (!ScanInt32(text, pos, part[k])) return 0;
  }
  ip = std::to_string(part[0]) + '.' + std::to_string(part[1]) + '.' + std::to_string(part[2]) +
       '.' + std::to_string(part[3]);
  return std::all_of(std::begin(part), std::end(part),
                     [](std::int32_t v) { return v >= 0 && v <= 255; })
             ? 1
             : 0;
}

int Gui_ExtractIp(const TableModel& model, std::string& ip) {
  return ParseDestinationIp(model.combo.CurrentText(), ip);
}

std::string Dialog_StartDir(std::string_view stored, std::string_view program_dir,
                            std::string_view home) {
  if (stored.empty()) return std::string(home);
  // With an error_code these calls report a missing or unreadable folder as false instead of
  // throwing. Should the comparison with the program's folder fail, the stored folder is therefore
  // still used.
  std::error_code error;
  const std::filesystem::path folder = PathFromUtf8(stored);
  if (!std::filesystem::is_directory(folder, error)) return std::string(home);
  if (!program_dir.empty() && std::filesystem::equivalent(folder, PathFromUtf8(program_dir), error))
    return std::string(home);
  return std::string(stored);
}

std::string Dialog_StartDir(std::string_view stored) {
  return Dialog_StartDir(stored, platform::ProgramDirectory(), platform::HomeDirectory());
}

std::string Ini_FilenameFor(std::optional<std::string_view> login) {
  const std::string_view user = login && IsUsableLogin(*login) ? *login : "default";
  return std::string(user) + ".ini";
}

std::string Ini_GetFilename() {
  const std::optional<std::string> login = platform::CurrentLoginName();
  return Ini_FilenameFor(login ? std::optional<std::string_view>(*login) : std::nullopt);
}

std::string Ini_Format(const t_table_state& state) {
  std::string text = std::to_string(kSettingsVersion) + '\n';
  for (const std::string* dir : {&state.last_set_dir, &state.last_import_dir, &state.last_ts_dir}) {
    text += *dir;
    text += '\n';
  }
  // Unused slots become empty lines, so the count stays at 1 + 3 + 5 = 9 and the extras start on
  // line ten.
  for (int i = kIpHistoryEntries - 1; i >= 0; --i) {
    text += state.ip_history[static_cast<std::size_t>(i)];
    text += '\n';
  }
  // After the nine lines, where the 1.05 reader of the file has stopped.
  for (const auto& [key, value] : state.settings_extras.items) text += key + '=' + value + '\n';
  return text;
}

namespace {

// `lines` is null when there is no file to read.
void ReadSettings(TableModel& model, LineReader* lines, std::string_view program_dir) {
  t_table_state& s = model.state;
  const std::string dir = CutText(program_dir, kTextMaxChars);
  s.last_set_dir = s.last_import_dir = s.last_ts_dir = dir;
  s.ip_history.fill({});
  s.settings_extras = {};

  int addresses = 0;
  std::string line;
  if (lines && lines->Next(line)) {  // the version: nothing depends on it yet
    for (std::string* target : {&s.last_set_dir, &s.last_import_dir, &s.last_ts_dir}) {
      // A file that ends early, or an empty line, leaves the program's directory in place.
      if (!lines->Next(line)) break;
      if (!line.empty()) *target = line;
    }
    // An address line keeps what its field holds, so a cut leaves no CR at its end.
    lines->SetMaxChars(kIpMaxChars);
    // Counts the address lines read, taken or not, because the extras are found by their position
    // behind the last of them.
    int i = 0;
    for (; i < kIpHistoryEntries && lines->Next(line); ++i) {
      if (!line.empty()) addresses += Combo_SetIp(model, line);
    }
    lines->SetMaxChars(kTextMaxChars);
    std::string key;
    std::string value;
    while (i == kIpHistoryEntries && lines->Next(line)) {
      if (!Extras_ParseLine(line, key, value)) continue;
      // A list keeps every line; any other key repeated by hand keeps its last.
      if (key == kRecentSetKey) s.settings_extras.Add(key, value);
      else s.settings_extras.Set(key, value);
    }
  }
  // Counts accepted addresses, so a file whose address lines are all empty or refused gets the
  // defaults too.
  if (addresses == 0) {
    for (std::string_view ip : kDefaultDestinations) Combo_SetIp(model, ip);
  }
}

}  // namespace

void Ini_Load(TableModel& model, const std::filesystem::path& file, std::string_view program_dir) {
  std::optional<LineReader> reader;
  std::error_code error;
  // Without a file, or with one that gives no reader, ReadSettings gets null and only sets the
  // defaults.
  if (std::filesystem::exists(file, error)) reader = LineReader::OpenFile(file);
  ReadSettings(model, reader ? &*reader : nullptr, program_dir);
}

void Ini_LoadText(TableModel& model, std::string_view text, std::string_view program_dir) {
  LineReader reader(text);
  ReadSettings(model, &reader, program_dir);
}

void Ini_Load(TableModel& model) {
  Ini_Load(model, PathFromUtf8(Ini_GetFilename()), platform::ProgramDirectory());
}

void Ini_Save(const t_table_state& state, const std::filesystem::path& file) {
  std::string ignored;
  platform::SaveFile(file, Ini_Format(state), ignored);
}

void Ini_Save(const TableModel& model) {
  Ini_Save(model.state, PathFromUtf8(Ini_GetFilename()));
}
