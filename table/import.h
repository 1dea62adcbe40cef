#pragma once
// Import of Orvane Halvik / Orvane Pendra configuration files (.cfg): lines
// KEY<number>=value describe up to 199 numbered entries; the entries fed from
// outside (a channel with an external data source, or a stream assigned to
// Ethernet input A or B) become rows, named after their output frequency.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "table/table_model.h"
#include "table/text_file.h"

inline constexpr int kImportEntryCount = 199;
/// Only entries 1-32 are counted for the choice of the Ethernet input, and
/// only they can be RF carriers.
inline constexpr int kImportCarrierEntries = 32;
inline constexpr std::string_view kImportFilter = "*.cfg";

/// One numbered entry; -1 in a field means the file did not give it.
struct t_import_entry {
  std::int32_t port = -1;               ///< PORT_NUM
  std::int32_t frequency_mhz = -1;      ///< OUT_FREQ in Hz, / 1e6, truncated
  std::int32_t allocated_channel = -1;  ///< ALLOC_CHAN
  std::int32_t external_source = -1;    ///< DATA_SOURCE: 1 when it holds "EXT", else 0
  std::int32_t stream_input = -1;       ///< STREAM_SOURCE: 1 input A, 2 input B, else 0
  std::int32_t carrier_on = -1;         ///< CARRIER_TYPE: 0 when it holds "CW", else 1
  std::int32_t rf_carrier = -1;         ///< RF_CARRIER: number of the carrier's entry
  friend bool operator==(const t_import_entry&, const t_import_entry&) = default;
};

/// Entries 1-199 at indices 0-198.
using t_import_entries = std::array<t_import_entry, kImportEntryCount>;

/// Parses one line into the entries; lines not of the form
/// KEY<1-199>=value with a known key are ignored.
void Table_Import_ExtractLine(std::string_view line, t_import_entries& entries);

/// 1 when entry `index` (0-based) describes a usable stream, else 0.
int Table_Import_EntryValid(const t_import_entries& entries, int index);

/// Usable assignments to Ethernet input A and B among entries 1-32.
std::pair<int, int> Import_CountEthernetInputs(const t_import_entries& entries);

/// Which Ethernet input to import: 1 (A), 2 (B), -1 when none is named; asks
/// the user with two buttons when both are.
int Table_Import_GetPendraInput(const t_import_entries& entries, TableDialogs& dialogs);

/// All entries from the file's lines, up to the end or the first empty line.
t_import_entries Import_ReadEntries(LineReader& lines);

/// The rows the import adds for `input` (1, 2, or -1 for the channel entries
/// of a file without Ethernet assignments), in entry order. Aliases are
/// unique: a repeated one gets " (2)", " (3)" … in that order.
std::vector<t_main_gui_table_row> Import_BuildRows(const t_import_entries& entries, int input);

/// The Import command: offers to save changes (a cancel ends it), asks for a
/// file and replaces the table with its rows, a new set without file name.
void Table_Import(TableModel& model);
