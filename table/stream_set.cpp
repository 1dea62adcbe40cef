/*
 * Converts between table rows and the text of a stream set, and runs the user's steps around it:
 * editing cells, assigning TS files, saving and loading. StreamSetReader takes apart what
 * StreamSet_Format writes and has to be called in file order: ReadHeader, NextRow until it gives
 * false, then NextExtra until it does. LoadLines feeds the live table this way, StreamSet_Parse a
 * plain structure. The format has no quoting, so the edits refuse text that holds its separators.
 */
#include "table/stream_set.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <system_error>
#include <utility>

#include "platform/file.h"
#include "table/number_text.h"
#include "table/port_cell.h"
#include "table/settings.h"
#include "table/srt_cell.h"
#include "table/app_text.h"
#include "table/title.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr double kBytesPerMb = 1'048'576.0;

std::string_view CutAtFirstCr(std::string_view text) {
  // Without a CR, find gives npos and the whole text stays.
  return text.substr(0, text.find('\r'));
}

// Every line of the file ends at a line break, and the alias and the file end
// at a comma: a text holding one would not come back as it was saved.
constexpr std::string_view kLineBreaks = "\r\n";
constexpr std::string_view kFieldEnds = ",\r\n";

bool IsTableHeader(std::string_view line) {
  constexpr std::string_view kTableHeader = "[TABLE]";
  // The sizes are compared first, so std::equal cannot run past the header. Just the file's side
  // is raised to upper case, which lets "[table]" pass.
  return line.size() == kTableHeader.size() &&
         std::equal(line.begin(), line.end(), kTableHeader.begin(), [](char a, char b) {
           return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
         });
}

bool Holds(std::string_view text, std::string_view chars) {
  return text.find_first_of(chars) != std::string_view::npos;
}

void TellRefused(TableModel& model, std::string_view what, std::string_view text,
                 std::string_view reason) {
  model.dialogs.ShowMessage(
      kAppName, CutText(std::string(what) + "'" + std::string(text) + "'.\n" + std::string(reason),
                        kMessageChars));
}

// `shown` is the text as a refusal quotes it.
int EditCell(TableModel& model, int row, std::string t_main_gui_table_row::*field,
             std::string_view text, bool refused, std::string_view what, std::string_view reason,
             std::string_view shown) {
  // Rows count from 1 here, so row 1 is rows[0]. `field` names the member to change, which lets
  // alias and port share these steps; a refusal changes neither the stored text nor the unsaved
  // mark.
  assert(row >= 1 && row <= model.state.row_count());
  t_main_gui_table_row& r = model.state.rows[static_cast<std::size_t>(row - 1)];
  if (refused) {
    TellRefused(model, what, shown, reason);
    Table_SetRow(model, r);  // the cell shows the text that stays
    return 0;
  }
  r.*field = CutText(text, kTextMaxChars);
  Table_SetRow(model, r);
  Gui_SetTableUnsaved(model);
  return 1;
}

}  // namespace

std::string MissingFilesMessage(std::span<const std::string> files) {
  std::string text = files.size() == 1
                         ? "Load configuration file:\nThis TS file is missing or empty:\n"
                         : "Load configuration file:\nThese TS files are missing or empty:\n";
  const std::string_view end =
      files.size() == 1
          ? "Its row keeps the path; it can stream once the file is there."
          : "Their rows keep the paths; they can stream once the files are there.";
  // As many as fit in a message, then how many more there are.
  constexpr std::size_t kRoomForMore = 40;
  std::size_t listed = 0;
  for (const std::string& file : files) {
    const std::string line = "'" + file + "'\n";
    // Room for the closing sentence and the "more" line is held back before a file is added. The
    // loop stops at the first file that does not fit, so the listed ones are the first in order
    // and the rest can be counted: 3 listed of 5 gives "... and 2 more".
    if (text.size() + line.size() + end.size() + kRoomForMore > kMessageChars) break;
    text += line;
    ++listed;
  }
  if (listed < files.size()) text += "... and " + std::to_string(files.size() - listed) + " more\n";
  text += end;
  return CutText(text, kMessageChars);
}

std::string StreamSet_Format(std::string_view destination,
                             std::span<const t_main_gui_table_row> rows) {
  std::string text;
  // An estimate that saves reallocations; longer rows still fit, as the text grows.
  text.reserve(64 + destination.size() + rows.size() * 48);
  text.append("[Version]").append(kLineEnd).append(kAppVersionText).append(kLineEnd);
  text.append("[DESTINATION IP]").append(kLineEnd).append(destination).append(kLineEnd);
  text.append("[TABLE]").append(kLineEnd);
  for (const t_main_gui_table_row& row : rows) {
    // Even a row with all fields empty is written as ",,", so a row never looks like the empty
    // line that ends the table.
    text.append(row.alias).append(",").append(row.ts_file).append(",");
    text.append(PortCell_FileForm(row.port));
    text.append(kLineEnd);
  }
  // Behind an empty line, where the 1.05 reader of a stream set stops.
  bool section = false;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (const auto& [key, value] : rows[i].extras.items) {
      // Written ahead of the first extra, so a set without extras has neither the empty line nor
      // the section.
      if (!section) text.append(kLineEnd).append(kExtrasHeader).append(kLineEnd);
      section = true;
      // The row number counts from 1, as NextExtra expects: an extra of rows[2] starts with "3,".
      text.append(std::to_string(i + 1)).append(",").append(key).append("=").append(value);
      text.append(kLineEnd);
    }
  }
  return text;
}

bool StreamSet_WriteFile(const std::filesystem::path& path, std::string_view destination,
                         std::span<const t_main_gui_table_row> rows, std::string& error) {
  return platform::SaveFile(path, StreamSet_Format(destination, rows), error);
}

bool StreamSet_ParseRow(std::string_view line, t_stream_set_entry& entry) {
  // The first two commas split the line and the rest is the port, further commas included. That is
  // why a port may hold a comma while an alias or a file path may not. Without two commas `entry`
  // stays as it was.
  const std::size_t first = line.find(',');
  if (first == std::string_view::npos) return false;
  const std::size_t second = line.find(',', first + 1);
  if (second == std::string_view::npos) return false;
  // An empty port or file is a row too: the writer writes rows that way.
  entry.alias = CutText(line.substr(0, first), kTextMaxChars);
  entry.ts_file = CutText(line.substr(first + 1, second - first - 1), kTextMaxChars);
  entry.port = CutText(CutAtFirstCr(line.substr(second + 1)), kTextMaxChars);
  return true;
}

bool StreamSetReader::ReadHeader(std::optional<std::string>& destination) {
  destination.reset();
  for (int i = 0; i < 3; ++i) {
    // The first three lines must be there and hold text, else this is no stream set; m_ended then
    // keeps NextRow from reading on.
    if (!m_lines.Next(m_line) || m_line.empty()) {
      m_ended = true;
      return false;
    }
  }
  // Without its destination section, the file has its table header here.
  if (IsTableHeader(m_line)) return true;
  // A file that ends after three lines is a valid set without rows.
  if (!m_lines.Next(m_line)) {
    m_ended = true;
    return true;
  }
  // Only an address the start can use is one: anything else on line 4 is no
  // destination, and may be the first row of a file without one.
  const std::string_view ip = CutAtFirstCr(m_line);
  std::string plain;
  if (ip.find(',') == std::string_view::npos && ParseDestinationIp(ip, plain) == 1) {
    destination = CutText(ip, kTextMaxChars);
  } else {
    m_lineUnread = !m_line.empty();
  }
  return true;
}

bool StreamSetReader::NextRow(t_stream_set_entry& entry) {
  // The exchange clears the mark, so the kept line is tried once; when it is no row, reading goes
  // on with the next line.
  if (std::exchange(m_lineUnread, false) && StreamSet_ParseRow(m_line, entry)) return true;
  while (!m_ended) {
    if (!m_lines.Next(m_line)) {
      m_ended = true;
      break;
    }
    if (m_line.empty()) {
      m_ended = true;
      // Tells an empty line from the end of the file, as extras can follow only the former.
      m_blank = true;
      break;
    }
    // Lines with fewer than two commas are passed over, the "[TABLE]" header among them.
    if (StreamSet_ParseRow(m_line, entry)) return true;
  }
  return false;
}

bool StreamSetReader::NextExtra(t_row_extra& extra) {
  if (!m_ended || !m_blank) return false;  // the rows are not done, or no section follows
  if (!m_inExtras) {
    // The header must stand right behind the empty line. If it does not, clearing m_blank makes
    // this and later calls give false.
    if (!m_lines.Next(m_line) || m_line != kExtrasHeader) {
      m_blank = false;
      return false;
    }
    m_inExtras = true;
  }
  while (m_lines.Next(m_line)) {
    const std::size_t comma = m_line.find(',');
    if (comma == std::string::npos) continue;
    std::size_t pos = 0;
    std::int32_t row = 0;
    const std::string number = m_line.substr(0, comma);
    // The first character must be a digit because ScanInt32 also takes blanks and a sign, and it
    // must stop at the end of the text: "3" passes, "+3", " 3" and "3x" do not. Whether the row
    // exists is for the caller to check, as the reader keeps no count.
    if (number.empty() || !IsDecimalDigit(number[0]) || !ScanInt32(number, pos, row) ||
        pos != number.size() || row < 1) {
      continue;
    }
    if (!Extras_ParseLine(std::string_view(m_line).substr(comma + 1), extra.key, extra.value))
      continue;
    extra.row = row;
    return true;
  }
  m_blank = false;
  return false;
}

std::optional<t_stream_set> StreamSet_Parse(std::string_view text) {
  LineReader lines(text);
  StreamSetReader reader(lines);
  t_stream_set set;
  if (!reader.ReadHeader(set.destination)) return std::nullopt;
  // One entry serves all rows: StreamSet_ParseRow sets its three texts anew for each, and its
  // extras stay empty until the loop below fills those of the stored rows.
  t_stream_set_entry entry;
  while (reader.NextRow(entry)) set.rows.push_back(entry);
  t_row_extra extra;
  while (reader.NextExtra(extra)) {
    // An extra for a row beyond the last is dropped.
    if (extra.row <= static_cast<std::int32_t>(set.rows.size()))
      set.rows[static_cast<std::size_t>(extra.row - 1)].extras.Set(extra.key, extra.value);
  }
  return set;
}

std::int64_t GetFileSizeBytes(std::string_view path) {
  if (path.empty()) return -1;
  std::error_code error;
  const std::filesystem::path p = PathFromUtf8(path);
  // A directory or device counts as missing, like a path that is not there; 0 is left to mean a
  // file that is really empty.
  if (!std::filesystem::is_regular_file(p, error)) return -1;
  const std::uintmax_t size = std::filesystem::file_size(p, error);
  if (error) return -1;
  // Limited first, so the cast cannot turn a huge size negative.
  return static_cast<std::int64_t>(
      std::min<std::uintmax_t>(size, std::numeric_limits<std::int64_t>::max()));
}

std::int32_t GetFileSizeMb(std::string_view path) {
  const std::int64_t bytes = GetFileSizeBytes(path);
  if (bytes < 0) return -1;
  // Adding a half before the cast rounds to the nearest: 1,572,864 bytes are 1.5 MB and give 2,
  // while 400,000 bytes give 0.
  const double mb = static_cast<double>(bytes) / kBytesPerMb + 0.5;
  // Converting a double beyond the int32 range is undefined, so the largest value stands in for
  // it.
  if (mb >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(mb);
}

std::int32_t TsFile_SizeMb(std::string_view path) {
  if (GetFileSizeBytes(path) <= 0) return 0;
  // A small file would round to 0, which means missing or empty to Table_CheckTs, so it counts as
  // 1.
  return std::max(GetFileSizeMb(path), std::int32_t{1});
}

bool IsTsFileName(std::string_view name) {
  const auto lower = [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  };
  return std::any_of(std::begin(kTsFileExtensions), std::end(kTsFileExtensions),
                     [&](std::string_view ending) {
                       // The name must be longer than the ending, so ".ts" alone is no TS file.
                       // Only the name is lowered, which means that the endings in the list have
                       // to be in lower case.
                       return name.size() > ending.size() &&
                              std::equal(ending.begin(), ending.end(),
                                         name.end() - static_cast<std::ptrdiff_t>(ending.size()),
                                         [&](char e, char n) { return e == lower(n); });
                     });
}

int Table_CheckTs(TableModel& model, t_main_gui_table_row& row,
                  std::optional<std::string_view> path) {
  std::string name(path.value_or(std::string_view{}));
  if (name.empty()) {
    std::optional<std::string> chosen = model.dialogs.SelectFile(
        {Dialog_StartDir(model.state.last_ts_dir), "", std::string(kTsFileFilters),
         "Transport stream file selection", FileDialogKind::kOpen});
    if (!chosen || chosen->empty()) return 0;
    name = std::move(*chosen);
  }
  // Checked before the row is touched, so a refusal, like a cancelled dialog, leaves it as it was.
  if (Holds(name, kFieldEnds)) {
    TellRefused(model, "Assign TS file:\nCould not assign TS file ", name,
                "A file path must not contain a comma or a line break.");
    return 0;
  }
  // From here the row takes the path even when the result is 0 for a missing or empty file. The
  // folder is remembered only for a file that can be used.
  row.ts_file = CutText(name, kTextMaxChars);
  row.size_mb = TsFile_SizeMb(row.ts_file);
  if (row.size_mb == 0) return 0;
  if (const std::string_view dir = DirectoryAfterFirstChar(row.ts_file); !dir.empty()) {
    model.state.last_ts_dir = dir;
  }
  return 1;
}

int Table_EditAlias(TableModel& model, int row, std::string_view text) {
  return EditCell(model, row, &t_main_gui_table_row::alias, text, Holds(text, kFieldEnds),
                  "Edit alias:\nCould not accept alias ",
                  "An alias must not contain a comma or a line break.", text);
}

int Table_EditPort(TableModel& model, int row, std::string_view text) {
  // Commas are allowed, as the port is the last field of its line. The refusal quotes the display
  // form, which hides a passphrase.
  return EditCell(model, row, &t_main_gui_table_row::port, text, Holds(text, kLineBreaks),
                  "Edit destination port:\nCould not accept port ",
                  "A port must not contain a line break.", PortCell_DisplayForm(text));
}

int Table_Save(TableModel& model) {
  return Table_SaveAs(model, "Please specify the configuration file");
}

int Table_SaveAs(TableModel& model, std::string_view title) {
  t_table_state& s = model.state;
  const std::optional<std::string> path = model.dialogs.SelectFile(
      {Dialog_StartDir(s.last_set_dir),
       s.current_file_name.empty() ? std::string(kStreamSetFilter) : s.current_file_name,
       std::string(kStreamSetFilter), std::string(title), FileDialogKind::kSave});
  if (!path || path->empty()) return 0;
  std::string error;
  // The newest address of the history is saved as the destination.
  if (!StreamSet_WriteFile(PathFromUtf8(*path), s.ip_history[0], s.rows, error)) {
    model.dialogs.ShowMessage(
        kAppName, CutText("Save configuration file:\nCould not save '" + *path + "'.\n" + error,
                          kMessageChars));
    return 0;
  }
  // Reached only after a successful write, so a failed save leaves the table marked unsaved.
  Gui_SetTableSaved(model, *path);
  return 1;
}

bool Table_CheckForSave(TableModel& model) {
  // True tells the caller to go on. A save that fails or is cancelled counts as a cancel, so the
  // changes are not lost.
  if (model.state.table_unsaved == 0) return true;
  switch (model.dialogs.AskSaveChanges(kAppName, "Do you want to save your changes first?")) {
    case SaveChoice::kSave:
      return Table_Save(model) != 0;
    case SaveChoice::kDiscard:
      return true;
    case SaveChoice::kCancel:
      break;
  }
  return false;
}

namespace {

void LoadLines(TableModel& model, LineReader& lines, std::string_view name) {
  HiddenTable hidden(model);
  StreamSetReader reader(lines);
  std::optional<std::string> destination;
  // Comes before the rows are removed: a file that is no stream set leaves the present table
  // standing.
  if (!reader.ReadHeader(destination)) return;
  if (destination) Combo_SetIp(model, *destination);

  Table_RemoveAllRows(model);
  std::vector<std::string> missing;
  t_stream_set_entry entry;
  while (reader.NextRow(entry)) {
    t_main_gui_table_row row;
    row.alias = std::move(entry.alias);
    row.port = std::move(entry.port);
    // A file not there keeps its path, so that a save writes the set back
    // as it was; the row shows it missing and the start refuses it.
    row.ts_file = entry.ts_file;
    // An empty path must not get to Table_CheckTs, which would open a file dialog for it.
    if (!entry.ts_file.empty() && Table_CheckTs(model, row, entry.ts_file) == 0) {
      missing.push_back(std::move(entry.ts_file));
    }
    Table_AddRow(model, std::move(row));
  }
  // One message after the loop names the missing files together, instead of a dialog for each row.
  if (!missing.empty()) model.dialogs.ShowMessage(kAppName, MissingFilesMessage(missing));
  t_row_extra extra;
  while (reader.NextExtra(extra)) {
    if (extra.row <= model.state.row_count())
      model.state.rows[static_cast<std::size_t>(extra.row - 1)].extras.Set(extra.key, extra.value);
  }
  // The extras come after every row; a view may show some of them (a pacing).
  for (const t_main_gui_table_row& row : model.state.rows) {
    if (!row.extras.empty()) Table_SetRow(model, row);
  }
  Gui_SetTableSaved(model, name);
}

}  // namespace

void Table_Load(TableModel& model, std::optional<std::string_view> path) {
  std::string name;
  if (path) {
    // A given path skips the question about unsaved changes, so a caller that wants it asked calls
    // Table_CheckForSave first. An empty path still leads to the file dialog.
    name = *path;
  } else if (!Table_CheckForSave(model)) {
    return;
  }
  if (name.empty()) {
    std::optional<std::string> chosen = model.dialogs.SelectFile(
        {Dialog_StartDir(model.state.last_set_dir), std::string(kStreamSetFilter),
         std::string(kStreamSetFilter), "Configuration file selection", FileDialogKind::kOpen});
    if (!chosen || chosen->empty()) return;
    name = std::move(*chosen);
  }

  std::optional<LineReader> lines = LineReader::OpenFile(PathFromUtf8(name));
  if (lines) LoadLines(model, *lines, name);
}

void Table_LoadText(TableModel& model, std::string_view text, std::string_view name) {
  LineReader lines(text);
  LoadLines(model, lines, name);
}

