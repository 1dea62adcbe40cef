/*
 * Turns KEY<number>=value lines into a fixed array of entries, and the entries of one Ethernet
 * input into table rows. Table_Import drives the steps: it reads the whole file, picks the input,
 * then builds and adds the rows. An entry may refer to another one as its carrier, so validity can
 * be judged only after the last line is read. The value -1 means "not given" throughout, both in
 * the fields and as the chosen input.
 */
#include "table/import.h"

#include <algorithm>
#include <string>
#include <unordered_set>

#include "table/app_text.h"
#include "table/number_text.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/title.h"

namespace {

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool IsGiven(std::int32_t field) {
  return field != -1;
}

// Streams on one carrier share its frequency, but a start needs every alias
// once: the first keeps the text, later ones count on from " (2)".
std::string UniqueAlias(const std::string& text, std::unordered_set<std::string>& taken) {
  std::string alias = text;
  // The insert both tests and reserves the name, so a numbered candidate that is already taken is
  // passed over too. A third "474 MHz" fails as itself and as "474 MHz (2)", and becomes "474 MHz
  // (3)".
  for (int n = 2; !taken.insert(alias).second; ++n) alias = text + " (" + std::to_string(n) + ")";
  return alias;
}

}  // namespace

void Table_Import_ExtractLine(std::string_view line, t_import_entries& entries) {
  // The entry number is the first run of digits in the line: "PORT_NUM12=5004" sets the port of
  // entry 12, at index 11.
  const auto digit = std::find_if(line.begin(), line.end(), IsDecimalDigit);
  if (digit == line.end()) return;
  std::size_t p = static_cast<std::size_t>(digit - line.begin());
  const std::size_t number_start = p;
  std::int32_t number = 0;
  ScanInt32(line, p, number);  // starts at a digit, so it reads one
  // ScanInt32 saturates, so a number too long for 32 bits is rejected here too rather than
  // wrapping into the range.
  if (number < 1 || number > kImportEntryCount) return;
  // The search starts at the number, so the '=' must follow it. "PORT_NUM=12" yields number 12 but
  // no later '=', and is dropped.
  const std::size_t equals = line.find('=', number_start);
  if (equals == std::string_view::npos) return;
  const std::string_view value = line.substr(equals + 1);
  t_import_entry& e = entries[static_cast<std::size_t>(number - 1)];

  // Keys are matched by prefix and are case-sensitive. When a key and number repeat, the later
  // line overwrites the earlier one.
  if (line.starts_with("PORT_NUM")) {
    e.port = TextToInt32(value);
  } else if (line.starts_with("OUT_FREQ")) {
    e.frequency_mhz = HertzTextToMhz(value);
  } else if (line.starts_with("ALLOC_CHAN")) {
    e.allocated_channel = TextToInt32(value);
  } else if (line.starts_with("DATA_SOURCE")) {
    e.external_source = Contains(value, "EXT") ? 1 : 0;
  } else if (line.starts_with("STREAM_SOURCE")) {
    e.stream_input = Contains(value, "ETHERNET INPUT A")   ? 1
                     : Contains(value, "ETHERNET INPUT B") ? 2
                                                           : 0;
  } else if (line.starts_with("CARRIER_TYPE")) {
    // A missing line leaves -1, not 1, so an entry without CARRIER_TYPE cannot serve as a carrier
    // in Table_Import_EntryValid.
    e.carrier_on = Contains(value, "CW") ? 0 : 1;
  } else if (line.starts_with("RF_CARRIER")) {
    e.rf_carrier = TextToInt32(value);
  }
}

// An entry is usable in one of two ways: as an externally fed channel with its own port and
// frequency, or as a stream on an Ethernet input whose carrier supplies the frequency.
int Table_Import_EntryValid(const t_import_entries& entries, int index) {
  if (index < 0 || index >= kImportEntryCount) return 0;
  const t_import_entry& e = entries[static_cast<std::size_t>(index)];
  // The channel case decides alone: if its port or frequency is missing, the entry is invalid even
  // when its stream fields would pass below.
  if (e.allocated_channel > 0 && e.external_source == 1) {
    return IsGiven(e.port) && IsGiven(e.frequency_mhz) ? 1 : 0;
  }
  if (e.stream_input <= 0 || !IsGiven(e.port)) return 0;
  if (e.rf_carrier < 1 || e.rf_carrier > kImportCarrierEntries) return 0;
  // The number counts from 1. The range check above must come first, as it also keeps out the -1
  // of a missing RF_CARRIER.
  const t_import_entry& carrier = entries[static_cast<std::size_t>(e.rf_carrier - 1)];
  return carrier.carrier_on == 1 && IsGiven(carrier.frequency_mhz) ? 1 : 0;
}

std::pair<int, int> Import_CountEthernetInputs(const t_import_entries& entries) {
  int a = 0, b = 0;
  for (int i = 0; i < kImportCarrierEntries; ++i) {
    if (!Table_Import_EntryValid(entries, i)) continue;
    const std::int32_t input = entries[static_cast<std::size_t>(i)].stream_input;
    // Input 0 or -1, possible for a valid channel entry, adds to neither count.
    if (input == 1) ++a;
    if (input == 2) ++b;
  }
  return {a, b};
}

int Table_Import_GetPendraInput(const t_import_entries& entries, TableDialogs& dialogs) {
  const auto [a, b] = Import_CountEthernetInputs(entries);
  if (a > 0 && b > 0) {
    auto label = [](char input, int count) {
      return "Ethernet Input " + std::string(1, input) + " (" + std::to_string(count) +
             " assignment" + (count == 1 ? ")" : "s)");
    };
    const int answer = dialogs.AskTwoButtons(
        kAppName,
        "This Orvane Pendra configuration contains assignment for both ethernet inputs.\n"
        "Please select which settings to import:",
        label('A', a), label('B', b));
    // Answer 1 is the button for input A; any other answer selects B.
    return answer == 1 ? 1 : 2;
  }
  if (a > 0) return 1;
  if (b > 0) return 2;
  // This equals the field's "not given" value, so Import_BuildRows then matches the channel
  // entries that have no STREAM_SOURCE line.
  return -1;
}

t_import_entries Import_ReadEntries(LineReader& lines) {
  t_import_entries entries{};
  std::string line;
  while (lines.Next(line) && !line.empty()) Table_Import_ExtractLine(line, entries);
  return entries;
}

std::vector<t_main_gui_table_row> Import_BuildRows(const t_import_entries& entries, int input) {
  std::vector<t_main_gui_table_row> rows;
  std::unordered_set<std::string> taken;
  for (int i = 0; i < kImportEntryCount; ++i) {
    const t_import_entry& e = entries[static_cast<std::size_t>(i)];
    // Comparing with `input` first leaves out entries of the other Ethernet input, even valid
    // ones.
    if (e.stream_input != input || !Table_Import_EntryValid(entries, i)) continue;
    // A stream assignment is named after its carrier's frequency. A channel
    // entry that also names an Ethernet input keeps its own when it names no
    // carrier, or one without a frequency.
    std::int32_t mhz = e.frequency_mhz;
    if ((e.stream_input == 1 || e.stream_input == 2) && e.rf_carrier >= 1 &&
        e.rf_carrier <= kImportCarrierEntries) {
      const std::int32_t carrier_mhz =
          entries[static_cast<std::size_t>(e.rf_carrier - 1)].frequency_mhz;
      if (IsGiven(carrier_mhz)) mhz = carrier_mhz;
    }
    // Widened to 64 bits before negation, since the lowest 32-bit value has no positive
    // counterpart. The sign is put back in the alias: 50 gives "050 MHz", -5 gives "-05 MHz".
    std::string digits = std::to_string(mhz < 0 ? -std::int64_t{mhz} : std::int64_t{mhz});
    if (digits.size() < (mhz < 0 ? 2u : 3u)) {
      digits.insert(0, (mhz < 0 ? 2u : 3u) - digits.size(), '0');  // "%03d": the sign counts
    }
    t_main_gui_table_row row;
    row.alias = UniqueAlias((mhz < 0 ? "-" : "") + digits + " MHz", taken);
    row.port = std::to_string(e.port);
    rows.push_back(std::move(row));
  }
  return rows;
}

void Table_Import(TableModel& model) {
  if (!Table_CheckForSave(model)) return;
  const std::optional<std::string> path = model.dialogs.SelectFile(
      {Dialog_StartDir(model.state.last_import_dir), std::string(kImportFilter),
       std::string(kImportFilter), "Orvane Halvik / Orvane Pendra configuration file selection",
       FileDialogKind::kOpen});
  if (!path || path->empty()) return;

  HiddenTable hidden(model);
  std::optional<LineReader> lines = LineReader::OpenFile(PathFromUtf8(*path));
  // The table is cleared only after the file has opened, so a cancelled dialog or an unreadable
  // file leaves the rows as they were.
  if (!lines) return;
  Table_RemoveAllRows(model);
  const t_import_entries entries = Import_ReadEntries(*lines);
  const int input = Table_Import_GetPendraInput(entries, model.dialogs);
  for (t_main_gui_table_row& row : Import_BuildRows(entries, input)) {
    Table_AddRow(model, std::move(row));
  }
  if (model.state.rows.empty()) {
    model.dialogs.ShowMessage(kAppName,
                              "This configuration file does not contain any valid streaming "
                              "setting.");
  }
  if (const std::string_view dir = DirectoryAfterFirstChar(*path); !dir.empty()) {
    model.state.last_import_dir = CutText(dir, kTextMaxChars);
  }
  // A new set: a save asks where rather than offering the set open before.
  model.state.current_file_name.clear();
  Gui_SetTableUnsaved(model);
}
