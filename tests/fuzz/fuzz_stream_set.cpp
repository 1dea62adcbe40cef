// The stream-set reader on any text. What it reads, written again and read
// back, gives the same rows: a loaded table survives a save, its port cells
// in the form the writer writes them.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "table/port_cell.h"
#include "table/stream_set.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t length) {
  const std::string_view text(reinterpret_cast<const char*>(data), length);
  const std::optional<t_stream_set> set = StreamSet_Parse(text);
  if (!set) return 0;
  for (const t_stream_set_entry& e : set->rows) {
    if (e.alias.size() > kTextMaxChars || e.ts_file.size() > kTextMaxChars ||
        e.port.size() > kTextMaxChars) {
      std::abort();
    }
  }
  std::vector<t_main_gui_table_row> rows;
  for (const t_stream_set_entry& e : set->rows) {
    t_main_gui_table_row row;
    row.row = static_cast<std::int32_t>(rows.size()) + 1;
    row.alias = e.alias;
    row.ts_file = e.ts_file;
    row.port = e.port;
    row.extras = e.extras;
    rows.push_back(row);
  }
  const std::string again = StreamSet_Format(set->destination.value_or(""), rows);
  const std::optional<t_stream_set> back = StreamSet_Parse(again);
  std::vector<t_stream_set_entry> written = set->rows;
  for (t_stream_set_entry& e : written) e.port = PortCell_FileForm(e.port);
  if (!back || back->rows != written) std::abort();
  return 0;
}
