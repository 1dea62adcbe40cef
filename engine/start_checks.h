#pragma once
// The checks a start makes before it touches a file: the table, the
// destination, the memory and every row. Pure functions, so that they can be
// tried without threads or files.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/stream_host.h"

/// Memory that must stay free after every file is cached, in MB.
inline constexpr int kReserveMb = 500;

/// A check that ended the start before any job existed.
struct t_start_refusal {
  std::string text;               ///< the message box's text
  bool mark_destination = false;  ///< the destination box is marked while it shows
};

/// The table-level checks: rows present, a destination address, memory for
/// all distinct files. On success `ip` holds the destination address.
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
};

/// Reads a port the way atoi does (leading blanks, digits up to the first
/// non-digit) without its overflow; 1 to 65535.
bool Stream_ParsePort(const std::string& text, std::int32_t* port);

/// Checks the rows in order, every check of a row before the next row; fills
/// `values` for each row checked. Returns the first failure.
std::optional<t_row_failure> Stream_CheckRows(const std::vector<t_main_gui_table_row>& rows,
                                              std::vector<t_row_values>& values);

/// The RAM slide: maximum = available - reserve (at least 1), value = the MB
/// of the table's distinct files.
struct t_ram_slide {
  int max_mb = 1;
  int value_mb = 0;
};
t_ram_slide Stream_RamSlide(const std::vector<t_main_gui_table_row>& rows, int available_mb);
