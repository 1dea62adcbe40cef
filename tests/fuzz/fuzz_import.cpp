// The import of an instrument configuration from any text: the entries, the
// choice of the Ethernet input and the rows built for each input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "table/import.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
  const std::string_view text(reinterpret_cast<const char*>(data), length);
  LineReader lines(text);
  const t_import_entries entries = Import_ReadEntries(lines);
  for (int i = -1; i <= kImportEntryCount; ++i) Table_Import_EntryValid(entries, i);
  const auto [a, b] = Import_CountEthernetInputs(entries);
  if (a < 0 || b < 0 || a + b > kImportCarrierEntries) std::abort();
  for (const int input : {1, 2, -1}) {
    for (const t_main_gui_table_row& row : Import_BuildRows(entries, input)) {
      if (row.alias.size() > kTextMaxChars || row.ts_file.size() > kTextMaxChars ||
          row.port.size() > kTextMaxChars) {
        std::abort();
      }
    }
  }
  return 0;
}
