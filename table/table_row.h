#pragma once
// One row of the stream table, as the window, the files and the engine see it.

#include <cstdint>
#include <string>

#include "table/extras.h"

/// One row: texts are at most kTextMaxChars (499) bytes each.
struct t_main_gui_table_row {
  std::int32_t row = 0;       ///< 1-based position in the table; always array index + 1
  std::int32_t selected = 0;  ///< 1 when the selection mark is set; never saved
  std::string alias;          ///< the stream's name as typed
  std::string ts_file;        ///< full path of the transport-stream file; empty when none
  std::int32_t size_mb = 0;   ///< size of ts_file in whole MiB (halves up); 0 when none/unknown
  std::string port;           ///< destination UDP port as typed; checked only at start
  t_extras extras;            ///< stored after the table (pacing mode, ...); never shown as a column

  friend bool operator==(const t_main_gui_table_row&, const t_main_gui_table_row&) = default;
};

/// Clears a record: numbers 0, texts empty.
void Init_t_main_gui_table_row(t_main_gui_table_row& row);

/// Increments in place the decimal number at the end of `text` ("CH 009" ->
/// "CH 010", "CH" -> "CH1"), keeping at least as many digits; an empty text stays
/// empty. Runs of any length count up as text (9...9 -> 10...0); the result is
/// cut to kTextMaxChars.
void Table_Autocount(std::string& text);
/// Table_Autocount for a port cell: the number before its options, if any.
void Table_AutocountPort(std::string& cell);
