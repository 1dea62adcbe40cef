/*
 * Turns the JSON body of a row request into a checked set of optional fields and lays that set
 * over a table row. RowEdit_Parse sends each key to its own reader, which stores the value only
 * after its checks pass and otherwise leaves the reason in `error`. RowEdit_IsComplete tests
 * whether the fields suffice for a new row, and RowEdit_Apply merges them into the row it is
 * given. `error` must come in empty, since several results are read off it.
 */
#include "service/row_edit.h"

#include <algorithm>

#include "platform/text_limits.h"
#include "table/json_text.h"
#include "table/port_cell.h"
#include "table/stream_set.h"

namespace {

// What a table cell can hold: a line of at most 499 bytes. A control
// character could end a line of the set file or a file name early.
bool ReadCell(const Json& value, std::string_view key, std::string& text, std::string& error) {
  if (!value.is_string()) {
    error = std::string(key) + " must be a string";
    return false;
  }
  text = value.get<std::string>();
  if (text.empty()) {
    error = std::string(key) + " must not be empty";
  } else if (text.size() > kTextMaxChars) {
    error = FormatCut(kMessageChars, "%.*s is longer than %zu bytes", static_cast<int>(key.size()),
                      key.data(), kTextMaxChars);
  } else if (std::any_of(text.begin(), text.end(), [](char c) {
               // Without the cast, bytes from 0x80 up would be negative where char is signed and
               // count as control characters, which would refuse UTF-8 text.
               return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
             })) {
    error = std::string(key) + " holds a control character";
  }
  return error.empty();
}

bool ReadAlias(const Json& value, t_row_edit& edit, std::string& error) {
  std::string alias;
  if (!ReadCell(value, "alias", alias, error)) return false;
  if (alias.find(',') != std::string::npos) {
    error = "alias holds a comma, which the stream-set file cannot";
    return false;
  }
  edit.alias = std::move(alias);
  return true;
}

bool ReadFile(const Json& value, t_row_edit& edit, std::string& error) {
  std::string file;
  if (!ReadCell(value, "file", file, error)) return false;
  const std::int64_t bytes = GetFileSizeBytes(file);
  if (bytes <= 0) {
    error =
        CutText((bytes < 0 ? "no regular file at '" : "empty file '") + file + "'", kMessageChars);
    return false;
  }
  edit.file = std::move(file);
  return true;
}

// A number is a bare port; the cell's text is read as the start reads it.
bool ReadPort(const Json& value, t_row_edit& edit, std::string& error) {
  std::string cell;
  // Only an integer takes this way: 5000 becomes "5000", while 5000.0 is a float, goes to ReadCell
  // and is refused as not a string.
  if (value.is_number_integer()) {
    cell = value.dump();
  } else if (!ReadCell(value, "port", cell, error)) {
    return false;
  }
  const t_port_cell parsed = PortCell_Parse(cell);
  // Messages quote this form and not the cell itself, because an SRT cell can carry a passphrase.
  const std::string shown = PortCell_DisplayForm(cell);
  switch (parsed.error) {
    case PortCellError::kNone:
      edit.port = std::move(cell);
      return true;
    case PortCellError::kPort:
      error = CutText("port must be 1-65535, not '" + shown + "'", kMessageChars);
      break;
    case PortCellError::kAddress:
      error = CutText("port names no valid IPv4 address: '" + shown + "'", kMessageChars);
      break;
    case PortCellError::kForm:
      error = CutText(
          "port must hold PORT, ADDRESS:PORT, udp://ADDRESS:PORT, "
          "rtp://ADDRESS:PORT or srt://HOST:PORT, not '" +
              shown + "'",
          kMessageChars);
      break;
    case PortCellError::kSrt:
      error = CutText("port cannot be used: " + parsed.why + " ('" + shown + "')",
                      kMessageChars);
      break;
  }
  return false;
}

bool ReadPacing(const Json& value, t_row_edit& edit, std::string& error) {
  PaceMode mode = PaceMode::kAuto;
  // The type is tested first because get<std::string> throws on any other type.
  if (!value.is_string() || !Pace_ModeFromText(value.get<std::string>(), mode)) {
    error = "pacing must be \"auto\", \"pcr\" or \"constant\"";
    return false;
  }
  edit.pacing = mode;
  return true;
}

}  // namespace

std::optional<t_row_edit> RowEdit_Parse(std::string_view body, std::string& error) {
  // The `false` turns exceptions off: bad JSON gives a discarded value, tested next.
  const Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded()) {
    error = "the body is no JSON";
    return std::nullopt;
  }
  if (!json.is_object()) {
    error = "the body must be a JSON object";
    return std::nullopt;
  }
  // An empty object passes and gives an edit that changes nothing.
  t_row_edit edit;
  for (const auto& [key, value] : json.items()) {
    const bool read = key == "alias"    ? ReadAlias(value, edit, error)
                      : key == "file"   ? ReadFile(value, edit, error)
                      : key == "port"   ? ReadPort(value, edit, error)
                      : key == "pacing" ? ReadPacing(value, edit, error)
                                        : false;
    if (read) continue;
    // A reader that fails has set `error`, so an empty one here means that no key matched.
    if (error.empty())
      error = CutText("unknown field '" + key + "': a row has alias, file, port and pacing",
                      kMessageChars);
    return std::nullopt;
  }
  return edit;
}

// Reports only the first field missing, in the order alias, file, port; pacing may be absent.
bool RowEdit_IsComplete(const t_row_edit& edit, std::string& error) {
  if (!edit.alias)
    error = "a new row needs an alias";
  else if (!edit.file)
    error = "a new row needs a file";
  else if (!edit.port)
    error = "a new row needs a port";
  return error.empty();
}

t_main_gui_table_row RowEdit_Apply(const t_row_edit& edit, t_main_gui_table_row row) {
  if (edit.alias) row.alias = *edit.alias;
  if (edit.file) {
    // The size belongs to the file, so it is taken anew with it; CheckRows in set_changes.cpp
    // reads a size of 0 as a file that cannot be read.
    row.ts_file = *edit.file;
    row.size_mb = TsFile_SizeMb(row.ts_file);
  }
  if (edit.port) row.port = *edit.port;
  if (edit.pacing) row.extras.Set(kPacingExtra, Pace_ModeName(*edit.pacing));
  return row;
}
