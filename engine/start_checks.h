#pragma once
// The checks a start makes before it touches a file: the table, the
// destination, the memory and every row. Pure functions, so that they can be
// tried without threads or files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/stream_host.h"
#include "engine/udp.h"

/// Memory that must stay free after every file is cached, in MB.
inline constexpr int kReserveMb = 500;

/// A check that ended the start before any job existed.
struct t_start_refusal {
  std::string text;               ///< the message box's text
  bool mark_destination = false;  ///< the destination box is marked while it shows
};

/// The table-level checks: rows present, a destination address when a row
/// has a bare port, memory for all distinct files. On success `ip` holds the
/// destination box's address, or is empty when no row needs it.
std::optional<t_start_refusal> Stream_CheckRequest(const t_start_request& request,
                                                   std::string& ip);

/// A row that failed its checks: the error and the cells to mark.
struct t_row_failure {
  std::string title;
  std::string text;
  TableCell first;
  TableCell second;
};

/// What a row that passed contributes to its job.
struct t_row_values {
  std::string alias;  ///< cut to its field
  std::int32_t port = 0;
  std::string ip;                 ///< the address it goes to, dotted
  bool own_address = false;       ///< the port cell names the address
  t_udp_destination destination;  ///< everything its sender needs to know
};

/// Checks the rows in order, every check of a row before the next row; fills
/// `values` for each row checked. A bare port goes to `box_ip` (the checked
/// destination box); `output` is how this host sends. SRT passphrase files
/// are read with `read_files` (a start); a change of playing streams reads
/// them where an output opens (Stream_ReadPassphraseFile), so that one row's
/// file never holds the others. Returns the first failure.
std::optional<t_row_failure> Stream_CheckRows(const std::vector<t_main_gui_table_row>& rows,
                                              const std::string& box_ip,
                                              const t_output_settings& output,
                                              std::vector<t_row_values>& values,
                                              bool read_files = true);

/// Reads the passphrase file of an SRT destination not read yet.
std::optional<t_row_failure> Stream_ReadPassphraseFile(const std::string& alias, int row,
                                                       t_udp_destination& destination);

/// The failure of a row whose SRT port cell cannot be used, and why.
t_row_failure Stream_SrtFailure(const std::string& alias, int row, const std::string& port_cell,
                                const std::string& why);

/// The failure of a row whose sender the system would not set up (UdpFailure::kOutput).
t_row_failure Stream_OutputFailure(const std::string& alias, int row, const std::string& refused);

/// The RAM slide: maximum = available - reserve (at least 1), value = the MB
/// of the table's distinct files.
struct t_ram_slide {
  int max_mb = 1;
  int value_mb = 0;
};
t_ram_slide Stream_RamSlide(const std::vector<t_main_gui_table_row>& rows, int available_mb);
