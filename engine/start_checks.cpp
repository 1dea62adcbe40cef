/*
 * Decides whether a table can be started and turns each row into the values its job and sender
 * need. Stream_CheckRequest looks at the request as a whole and yields the box address, which
 * Stream_CheckRows then gives to rows with a bare port. Stream_CheckRows walks the rows once and
 * remembers earlier aliases, destinations and listeners in local maps, so nothing is kept between
 * calls. The first problem ends the walk and is returned as a title, a text and the cells to mark;
 * showing it is left to the caller. Passphrase files are read during the walk or later, through
 * Stream_ReadPassphraseFile.
 */
#include "engine/start_checks.h"

#include <algorithm>
#include <unordered_map>

#include "engine/srt_output.h"
#include "platform/text_limits.h"
#include "table/port_cell.h"
#include "table/settings.h"

namespace {

std::string StartNotPossible(const char* reason) {
  return std::string("Start streaming not possible:\n") + reason;
}

}  // namespace

// The order decides which message a request with several problems gets: empty table, then address,
// then memory.
std::optional<t_start_refusal> Stream_CheckRequest(const t_start_request& request,
                                                   std::string& ip) {
  if (request.rows.empty())
    return t_start_refusal{StartNotPossible("The table must at least contain one row entry."),
                           false};
  // Rows that name their own address do not need the box's.
  const bool box_needed =
      std::any_of(request.rows.begin(), request.rows.end(),
                  [](const auto& row) { return !PortCell_Parse(row.port).has_address; });
  // Cleared first, so that an address left from an earlier call cannot pass for the box's when no
  // row needs one. StartSequence::Run takes an empty `ip` as nothing to put on top.
  ip.clear();
  if (box_needed && !ParseDestinationIp(request.destination_text, ip))
    return t_start_refusal{StartNotPossible("Valid destination IP address required."), true};
  // Exactly the reserve is still enough: with a maximum of 1200 MB, a value of 700 leaves 500 and
  // passes, while 701 leaves 499 and is refused.
  if (request.ram_max_mb - request.ram_value_mb < kReserveMb) {
    return t_start_refusal{
        FormatCut(kMessageChars,
                  "Start streaming not possible:\n%d MB RAM are available but #%d MB are "
                  "required in total, which would leave less than %d MB reserve.",
                  request.ram_max_mb, request.ram_value_mb, kReserveMb),
        false};
  }
  return std::nullopt;
}

namespace {

// Takes the alias from `v`, so the caller must have set it before the port cell is read.
t_row_failure SrtFailure(const t_main_gui_table_row& row, int r, const t_row_values& v,
                         const std::string& why) {
  return Stream_SrtFailure(v.alias, r, row.port, why);
}

// Fills `v` for an SRT row. The cell's text is kept in srt_cell, because a failure found later,
// when the passphrase is read, still has to quote it.
std::optional<t_row_failure> ReadSrt(const t_main_gui_table_row& row, int r,
                                     const t_port_cell& cell, const t_output_settings& output,
                                     bool read_files, t_row_values& v) {
  if (!Srt_Available())
    return SrtFailure(row, r, v, "this build sends no SRT (it is sent on Linux only)");
  v.port = cell.port;
  v.own_address = true;
  v.ip = cell.address;
  v.destination.srt = true;
  v.destination.srt_cell = row.port;
  v.destination.options = output;
  t_srt_settings& settings = v.destination.srt_settings;
  // Has to come before the file is read: the passphrase is written into this copy, and a later
  // assignment would replace it.
  settings.cell = cell.srt_cell;
  settings.ttl = output.ttl;
  settings.dscp = output.dscp;
  // Without read_files the passphrase stays as the cell gave it, and Stream_ReadPassphraseFile
  // fetches it later by seeing that a file is named but the passphrase is empty.
  if (read_files && !settings.cell.passphrase_file.empty()) {
    const std::string why =
        SrtCell_ReadPassphraseFile(settings.cell.passphrase_file, settings.cell.passphrase,
                                   output.passphrase_files);
    if (!why.empty()) return SrtFailure(row, r, v, why);
  }
  return std::nullopt;
}

// Two SRT rows may not listen on one local port unless both name different
// addresses: every local address takes them all. `listening` holds the
// address and row of each listener so far, by port.
std::optional<t_row_failure> FindSrtListenerConflict(
    const std::vector<t_row_values>& values, int r,
    std::unordered_multimap<std::int32_t, std::pair<std::string, int>>& listening) {
  const t_row_values& v = values[static_cast<std::size_t>(r - 1)];
  // Callers are left out: they choose no local port here, so any number of them may name the same
  // port.
  if (!v.destination.srt || v.destination.srt_settings.cell.mode == SrtMode::kCaller)
    return std::nullopt;
  // A mode that is neither caller nor listener is entered with an empty address, which stands for
  // every local address.
  const std::string local = v.destination.srt_settings.cell.mode == SrtMode::kListener ? v.ip : "";
  // One port can have several entries, since listeners on different addresses may share it; hence
  // the multimap and the loop over the whole range.
  const auto [first, last] = listening.equal_range(v.port);
  for (auto at = first; at != last; ++at) {
    const auto& [address, e] = at->second;
    // Two named addresses that differ can live together. With A already on a port, B passes, but A
    // again or an empty address conflicts. An empty one conflicts with whatever is there.
    if (!address.empty() && !local.empty() && address != local) continue;
    const t_row_values& earlier = values[static_cast<std::size_t>(e - 1)];
    return t_row_failure{
        "SRT port conflict",
        FormatCut(kMessageChars,
                  "Two SRT rows cannot listen on one local port, but '%s' (row %d) and '%s' "
                  "(row %d) both listen on port %d.",
                  earlier.alias.c_str(), e, v.alias.c_str(), r, v.port),
        {kColumnPort, r}, {kColumnPort, e}};
  }
  // Entered after the loop found no conflict, so a row is not compared with itself.
  listening.emplace(v.port, std::make_pair(local, r));
  return std::nullopt;
}

// The cell's destination, or why it has none.
std::optional<t_row_failure> ReadDestination(const t_main_gui_table_row& row, int r,
                                             const std::string& box_ip,
                                             const t_output_settings& output, bool read_files,
                                             t_row_values& v) {
  // Points into v.alias, which must stay unchanged while the messages below are built.
  const char* alias = v.alias.c_str();
  const t_port_cell cell = PortCell_Parse(row.port);
  // Each error returns its own message, so the code after the switch can rely on a cell that was
  // read without error.
  switch (cell.error) {
    case PortCellError::kNone:
      break;
    case PortCellError::kPort:
      return t_row_failure{
          "UDP port error",
          FormatCut(kMessageChars,
                    "Valid destination UDP port (1-65535) not assigned for '%s' (row %d).", alias,
                    r),
          {kColumnPort, r}, {}};
    case PortCellError::kAddress:
      return t_row_failure{
          "UDP address error",
          FormatCut(kMessageChars,
                    "The port cell of '%s' (row %d) names no valid IPv4 address: '%s'.", alias, r,
                    PortCell_DisplayForm(row.port).c_str()),
          {kColumnPort, r}, {}};
    case PortCellError::kForm:
      return t_row_failure{
          "UDP address error",
          FormatCut(kMessageChars,
                    "The port cell of '%s' (row %d) must hold PORT, ADDRESS:PORT, "
                    "udp://ADDRESS:PORT, rtp://ADDRESS:PORT or srt://HOST:PORT, not '%s'.",
                    alias, r, PortCell_DisplayForm(row.port).c_str()),
          {kColumnPort, r}, {}};
    case PortCellError::kSrt:
      return SrtFailure(row, r, v, cell.why);
  }
  // SRT rows leave here, before the UDP fields: their destination is described by srt_settings and
  // not by a socket address.
  if (cell.srt) return ReadSrt(row, r, cell, output, read_files, v);
  v.port = cell.port;
  v.own_address = cell.has_address;
  // A bare port follows the box and the output settings, while a cell with an address decides for
  // itself. With output.rtp on, a bare port is sent as RTP, but an addressed cell whose own rtp is
  // false is not.
  v.ip = cell.has_address ? cell.address : box_ip;
  // The cast loses nothing, because a port outside 1 to 65535 has been refused as kPort above.
  v.destination.address = Net_Ipv4Address(v.ip.c_str(), static_cast<std::uint16_t>(v.port));
  v.destination.rtp = cell.has_address ? cell.rtp : output.rtp;
  v.destination.options = output;
  return std::nullopt;
}

// Two rows may share a port, or an address, but not both. `taken` holds the
// row of every destination so far; the rows before a conflict have none in common.
std::optional<t_row_failure> FindConflict(const std::vector<t_row_values>& values, int r,
                                          std::unordered_map<std::string, int>& taken) {
  const t_row_values& v = values[static_cast<std::size_t>(r - 1)];
  // The key uses the resolved address, so a bare port 5000 with box address A meets a row that
  // names A and 5000 itself. try_emplace leaves an existing entry as it is, so `at` then gives the
  // earlier row.
  const auto [at, fresh] = taken.try_emplace(v.ip + ':' + std::to_string(v.port), r);
  if (fresh) return std::nullopt;
  const int e = at->second;
  const t_row_values& earlier = values[static_cast<std::size_t>(e - 1)];
  // When both rows have bare ports the user sees only ports in the table, so the text speaks of
  // ports. If either names its address, the full destination is quoted.
  const std::string text =
      !earlier.own_address && !v.own_address
          ? FormatCut(kMessageChars,
                      "UDP destination ports must be unique, but currently they are the same "
                      "for '%s' (row %d) and '%s' (row %d).",
                      earlier.alias.c_str(), e, v.alias.c_str(), r)
          : FormatCut(kMessageChars,
                      "UDP destinations must be unique, but currently %s:%d is the same for "
                      "'%s' (row %d) and '%s' (row %d).",
                      v.ip.c_str(), v.port, earlier.alias.c_str(), e, v.alias.c_str(), r);
  return t_row_failure{"UDP port conflict", text, {kColumnPort, r}, {kColumnPort, e}};
}

}  // namespace

// On failure `values` ends with the failing row, filled as far as its checks came; on success it
// has one entry per row, with row r at index r - 1.
std::optional<t_row_failure> Stream_CheckRows(const std::vector<t_main_gui_table_row>& rows,
                                              const std::string& box_ip,
                                              const t_output_settings& output,
                                              std::vector<t_row_values>& values, bool read_files) {
  values.clear();
  const int n = static_cast<int>(rows.size());
  // The row of each alias and destination so far: a conflict is found in one
  // look, not by comparing with every earlier row, so that checking one
  // changed row of a large set while it plays stays cheap.
  std::unordered_map<std::string, int> aliases;
  std::unordered_map<std::string, int> destinations;
  std::unordered_multimap<std::int32_t, std::pair<std::string, int>> listening;
  for (int r = 1; r <= n; ++r) {
    const t_main_gui_table_row& row = rows[r - 1];
    // This reference holds until the next emplace_back, which may move the entries, so it must not
    // be kept beyond this pass of the loop.
    t_row_values& v = values.emplace_back();
    // Cut before it is compared, so two aliases that differ only beyond kTextMaxChars count as the
    // same.
    v.alias = CutText(row.alias, kTextMaxChars);
    const char* alias = v.alias.c_str();
    if (v.alias.empty())
      return t_row_failure{"Alias missing", FormatCut(kMessageChars, "Alias for row %d missing.", r),
                           {kColumnAlias, r}, {}};
    // A repeated alias keeps the earlier row's entry, so with the same alias in rows 2 and 5 the
    // text names 2 and 5, and the cell in row 5 is marked first.
    if (const auto [at, fresh] = aliases.try_emplace(v.alias, r); !fresh) {
      const int e = at->second;
      return t_row_failure{"Row alias conflict",
                           FormatCut(kMessageChars,
                                     "Row aliases must be unique, but currently they are the "
                                     "same in row %d and %d.",
                                     e, r),
                           {kColumnAlias, r}, {kColumnAlias, e}};
    }
    if (row.ts_file.empty())
      return t_row_failure{
          "No TS file selected",
          FormatCut(kMessageChars, "TS file not assigned for '%s' (row %d).", alias, r),
          {kColumnTsFile, r}, {}};
    if (auto failure = ReadDestination(row, r, box_ip, output, read_files, v)) return failure;
    // SRT and UDP rows are checked apart: an SRT row is compared with other SRT listeners, a UDP
    // or RTP row with other UDP and RTP destinations.
    if (v.destination.srt) {
      if (auto failure = FindSrtListenerConflict(values, r, listening)) return failure;
    } else if (auto failure = FindConflict(values, r, destinations)) {
      return failure;
    }
  }
  return std::nullopt;
}

// `why` is placed in the middle of a sentence, after "cannot be used:", so it should be a phrase
// without a closing full stop.
t_row_failure Stream_SrtFailure(const std::string& alias, int row, const std::string& port_cell,
                                const std::string& why) {
  return {"SRT error",
          FormatCut(kMessageChars, "The port cell of '%s' (row %d) cannot be used: %s ('%s').",
                    alias.c_str(), row, why.c_str(), PortCell_DisplayForm(port_cell).c_str()),
          {kColumnPort, row}, {}};
}

// Does nothing for a row that is not SRT, names no file or already has its passphrase, so calling
// it again after a successful read does not open the file again.
std::optional<t_row_failure> Stream_ReadPassphraseFile(const std::string& alias, int row,
                                                       t_udp_destination& destination) {
  t_srt_cell& cell = destination.srt_settings.cell;
  if (!destination.srt || cell.passphrase_file.empty() || !cell.passphrase.empty())
    return std::nullopt;
  const std::string why = SrtCell_ReadPassphraseFile(cell.passphrase_file, cell.passphrase,
                                                      destination.options.passphrase_files);
  if (why.empty()) return std::nullopt;
  return Stream_SrtFailure(alias, row, destination.srt_cell, why);
}

// `refused` follows "the system refused", so it has to name the thing that was refused rather than
// be a sentence of its own.
t_row_failure Stream_OutputFailure(const std::string& alias, int row, const std::string& refused) {
  return {"UDP output error",
          FormatCut(kMessageChars, "'%s' (row %d) cannot be sent: the system refused %s.",
                    alias.c_str(), row, refused.c_str()),
          {kColumnPort, row}, {}};
}

t_ram_slide Stream_RamSlide(const std::vector<t_main_gui_table_row>& rows, int available_mb) {
  t_ram_slide slide;
  // With 4096 MB available the maximum is 3596; with 300 the difference would be -200, so 1 is
  // used.
  slide.max_mb = std::max(1, available_mb - kReserveMb);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ts_file.empty() || rows[i].size_mb == 0) continue;
    // A file counts once, at its last row.
    bool later = false;
    // For files A (100 MB), B (50 MB) and A again, the first row is passed over because A comes
    // later, and the sum is 50 + 100 = 150.
    for (std::size_t j = i + 1; j < rows.size() && !later; ++j)
      later = rows[j].ts_file == rows[i].ts_file;
    if (!later) slide.value_mb += rows[i].size_mb;
  }
  return slide;
}
