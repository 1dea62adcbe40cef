#pragma once
// The port cell of a row: a bare port, which goes to the destination box's
// address, or a destination of its own (ADDRESS:PORT, udp://ADDRESS:PORT,
// rtp://ADDRESS:PORT; udp://@ADDRESS:PORT reads the same), or an SRT link
// (srt://HOST:PORT?OPTIONS). The cell stays as typed; this reads it.

#include <cstdint>
#include <string>
#include <string_view>

#include "table/srt_cell.h"

enum class PortCellError {
  kNone = 0,
  kPort,     ///< the port is not 1-65535
  kAddress,  ///< the address is not a dotted IPv4 address
  kForm,     ///< a scheme other than udp://, rtp:// or srt://
  kSrt,      ///< an srt:// cell that cannot be used; `why` says why
};

struct t_port_cell {
  PortCellError error = PortCellError::kNone;
  bool has_address = false;  ///< the cell names its own address
  bool rtp = false;          ///< rtp://
  std::string address;       ///< plain dotted form ("239.1.1.2") when has_address
  std::int32_t port = 0;     ///< 1-65535 when error is kNone
  bool srt = false;          ///< srt://; `srt_cell` holds what it asks for
  t_srt_cell srt_cell;
  std::string why;           ///< with kSrt
};

/// Four decimal numbers 0-255 between dots and nothing else; `plain` gets
/// them without leading zeros ("010" is ten, not octal as inet_addr reads it).
bool PortCell_ReadAddress(std::string_view text, std::string& plain);

/// Reads a bare port the way atoi does (leading blanks, a sign, digits up to
/// the first non-digit) without its overflow; true for 1 to 65535.
bool PortCell_ReadPort(std::string_view text, std::int32_t* port);

/// Reads a cell. A cell with "://" is a URL; one with a colon is ADDRESS:PORT;
/// anything else is a bare port read like atoi, as it always was.
t_port_cell PortCell_Parse(std::string_view text);

/// The cell as a stream-set file holds it: ADDRESS:PORT becomes
/// udp://ADDRESS:PORT, since a reader that takes the port like atoi would read
/// the address's first number as a port, and reads the URL form as 0, which it
/// refuses. Every other cell is written as it stands. At most 499 bytes, as
/// every field.
std::string PortCell_FileForm(std::string_view text);
