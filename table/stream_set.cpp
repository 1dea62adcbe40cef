#include "table/stream_set.h"

#include <limits>
#include <system_error>

#include "table/settings.h"
#include "table/text_limits.h"
#include "table/title.h"

namespace {

constexpr std::string_view kLineEnd = "\r\n";
constexpr double kBytesPerMb = 1'048'576.0;

std::string_view CutAtFirstCr(std::string_view text) {
  return text.substr(0, text.find('\r'));
}

}  // namespace

std::string StreamSet_Format(std::string_view destination,
                             std::span<const t_main_gui_table_row> rows) {
  std::string text;
  text.reserve(64 + destination.size() + rows.size() * 48);
  text.append("[Version]").append(kLineEnd).append(kAppVersionText).append(kLineEnd);
  text.append("[DESTINATION IP]").append(kLineEnd).append(destination).append(kLineEnd);
  text.append("[TABLE]").append(kLineEnd);
  for (const t_main_gui_table_row& row : rows) {
    text.append(row.alias).append(",").append(row.ts_file).append(",").append(row.port);
    text.append(kLineEnd);
  }
  return text;
}

bool StreamSet_WriteFile(const std::filesystem::path& path, std::string_view destination,
                         std::span<const t_main_gui_table_row> rows, std::string& error) {
  return WriteFileReplacing(path, StreamSet_Format(destination, rows), error);
}

bool StreamSet_ParseRow(std::string_view line, t_stream_set_entry& entry) {
  const std::size_t first = line.find(',');
  if (first == std::string_view::npos) return false;
  const std::size_t second = line.find(',', first + 1);
  if (second == std::string_view::npos || second + 1 >= line.size()) return false;
  entry.alias = line.substr(0, first);
  entry.ts_file = line.substr(first + 1, second - first - 1);
  entry.port = CutAtFirstCr(line.substr(second + 1));
  return true;
}

bool StreamSetReader::ReadHeader(std::optional<std::string>& destination) {
  destination.reset();
  for (int i = 0; i < 3; ++i) {
    if (!m_lines.Next(m_line) || m_line.empty()) {
      m_ended = true;
      return false;
    }
  }
  if (!m_lines.Next(m_line)) {
    m_ended = true;
    return true;
  }
  // A destination that a CR empties is no destination either.
  if (const std::string_view ip = CutAtFirstCr(m_line); !ip.empty()) destination = std::string(ip);
  return true;
}

bool StreamSetReader::NextRow(t_stream_set_entry& entry) {
  while (!m_ended) {
    if (!m_lines.Next(m_line) || m_line.empty()) {
      m_ended = true;
      break;
    }
    if (StreamSet_ParseRow(m_line, entry)) return true;
  }
  return false;
}

std::optional<t_stream_set> StreamSet_Parse(std::string_view text) {
  LineReader lines(text);
  StreamSetReader reader(lines);
  t_stream_set set;
  if (!reader.ReadHeader(set.destination)) return std::nullopt;
  t_stream_set_entry entry;
  while (reader.NextRow(entry)) set.rows.push_back(entry);
  return set;
}

std::int64_t GetFileSizeBytes(std::string_view path) {
  if (path.empty()) return -1;
  std::error_code error;
  const std::filesystem::path p = PathFromUtf8(path);
  if (!std::filesystem::is_regular_file(p, error)) return -1;
  const std::uintmax_t size = std::filesystem::file_size(p, error);
  if (error) return -1;
  return static_cast<std::int64_t>(
      std::min<std::uintmax_t>(size, std::numeric_limits<std::int64_t>::max()));
}

std::int32_t GetFileSizeMb(std::string_view path) {
  const std::int64_t bytes = GetFileSizeBytes(path);
  if (bytes < 0) return -1;
  const double mb = static_cast<double>(bytes) / kBytesPerMb + 0.5;
  if (mb >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  return static_cast<std::int32_t>(mb);
}

int Table_CheckTs(TableModel& model, t_main_gui_table_row& row,
                  std::optional<std::string_view> path) {
  std::string name(path.value_or(std::string_view{}));
  if (name.empty()) {
    std::optional<std::string> chosen = model.dialogs.SelectFile(
        {model.state.last_ts_dir, std::string(kTsFileFilter), std::string(kTsFileFilter),
         "Transport stream file selection", FileDialogKind::kOpen});
    if (!chosen || chosen->empty()) return 0;
    name = std::move(*chosen);
  }
  row.ts_file = CutText(name, kTextMaxChars);
  row.size_mb = GetFileSizeMb(row.ts_file);
  if (row.size_mb <= 0) {
    row.size_mb = 0;
    return 0;
  }
  if (const std::string_view dir = DirectoryAfterFirstChar(row.ts_file); !dir.empty()) {
    model.state.last_ts_dir = dir;
  }
  return 1;
}

int Table_Save(TableModel& model) {
  t_table_state& s = model.state;
  const std::optional<std::string> path = model.dialogs.SelectFile(
      {s.last_set_dir,
       s.current_file_name.empty() ? std::string(kStreamSetFilter) : s.current_file_name,
       std::string(kStreamSetFilter), "Please specify the configuration file",
       FileDialogKind::kSave});
  if (!path || path->empty()) return 0;
  std::string error;
  if (!StreamSet_WriteFile(PathFromUtf8(*path), s.ip_history[0], s.rows, error)) {
    model.dialogs.ShowMessage(
        kAppName, CutText("Save configuration file:\nCould not save '" + *path + "'.\n" + error,
                          kMessageChars));
    return 0;
  }
  Gui_SetTableSaved(model, *path);
  return 1;
}

void Table_CheckForSave(TableModel& model) {
  if (model.state.table_unsaved != 0 &&
      model.dialogs.AskYesNo(kAppName, "Do you want to save your changes first?")) {
    Table_Save(model);
  }
}

void Table_Load(TableModel& model, std::optional<std::string_view> path) {
  std::string name;
  if (path) {
    name = *path;
  } else {
    Table_CheckForSave(model);
  }
  if (name.empty()) {
    std::optional<std::string> chosen = model.dialogs.SelectFile(
        {model.state.last_set_dir, std::string(kStreamSetFilter), std::string(kStreamSetFilter),
         "Configuration file selection", FileDialogKind::kOpen});
    if (!chosen || chosen->empty()) return;
    name = std::move(*chosen);
  }

  HiddenTable hidden(model);
  std::optional<LineReader> lines = LineReader::OpenFile(PathFromUtf8(name));
  if (!lines) return;
  StreamSetReader reader(*lines);
  std::optional<std::string> destination;
  if (!reader.ReadHeader(destination)) return;
  if (destination) Combo_SetIp(model, *destination);

  Table_RemoveAllRows(model);
  bool missing_reported = false;
  t_stream_set_entry entry;
  while (reader.NextRow(entry)) {
    t_main_gui_table_row row;
    row.alias = std::move(entry.alias);
    row.port = std::move(entry.port);
    if (!entry.ts_file.empty() && Table_CheckTs(model, row, entry.ts_file) == 0) {
      row.ts_file.clear();
      if (!missing_reported) {
        missing_reported = true;
        model.dialogs.ShowMessage(
            kAppName, CutText("Load configuration file:\nCould not find TS file '" + entry.ts_file +
                                  "'.\nThis and following missing files will be not added to the "
                                  "list.",
                              kMessageChars));
      }
    }
    Table_AddRow(model, std::move(row));
  }
  Gui_SetTableSaved(model, name);
}
