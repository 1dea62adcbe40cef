#include "engine/start_checks.h"

#include <algorithm>

#include "platform/text_limits.h"
#include "table/settings.h"

namespace {

std::string StartNotPossible(const char* reason) {
  return std::string("Start streaming not possible:\n") + reason;
}

}  // namespace

std::optional<t_start_refusal> Stream_CheckRequest(const t_start_request& request,
                                                   std::string& ip) {
  if (request.rows.empty())
    return t_start_refusal{StartNotPossible("The table must at least contain one row entry."),
                           false};
  if (!ParseDestinationIp(request.destination_text, ip))
    return t_start_refusal{StartNotPossible("Valid destination IP address required."), true};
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

bool Stream_ParsePort(const std::string& text, std::int32_t* port) {
  const char* s = text.c_str();
  while (*s == ' ' || (*s >= '\t' && *s <= '\r')) ++s;
  bool negative = false;
  if (*s == '+' || *s == '-') negative = *s++ == '-';
  long long value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    value = value * 10 + (*s - '0');
    if (value > 65535) return false;
  }
  if (negative) value = -value;
  // Nothing can be sent to port 0: the system refuses it at the first datagram.
  if (value < 1 || value > 65535) return false;
  *port = static_cast<std::int32_t>(value);
  return true;
}

std::optional<t_row_failure> Stream_CheckRows(const std::vector<t_main_gui_table_row>& rows,
                                              std::vector<t_row_values>& values) {
  values.clear();
  const int n = static_cast<int>(rows.size());
  for (int r = 1; r <= n; ++r) {
    const t_main_gui_table_row& row = rows[r - 1];
    t_row_values& v = values.emplace_back();
    v.alias = CutText(row.alias, kTextMaxChars);
    const char* alias = v.alias.c_str();
    if (v.alias.empty())
      return t_row_failure{"Alias missing", FormatCut(kMessageChars, "Alias for row %d missing.", r),
                           {kColumnAlias, r}, {}};
    for (int e = 1; e < r; ++e) {
      if (values[e - 1].alias == v.alias) {
        return t_row_failure{"Row alias conflict",
                             FormatCut(kMessageChars,
                                       "Row aliases must be unique, but currently they are the "
                                       "same in row %d and %d.",
                                       e, r),
                             {kColumnAlias, r}, {kColumnAlias, e}};
      }
    }
    if (row.ts_file.empty())
      return t_row_failure{
          "No TS file selected",
          FormatCut(kMessageChars, "TS file not assigned for '%s' (row %d).", alias, r),
          {kColumnTsFile, r}, {}};
    if (!Stream_ParsePort(row.port, &v.port)) {
      return t_row_failure{
          "UDP port error",
          FormatCut(kMessageChars,
                    "Valid destination UDP port (0-65535) not assigned for '%s' (row %d).", alias,
                    r),
          {kColumnPort, r}, {}};
    }
    for (int e = 1; e < r; ++e) {
      const t_row_values& earlier = values[e - 1];
      if (earlier.port == v.port) {
        return t_row_failure{"UDP port conflict",
                             FormatCut(kMessageChars,
                                       "UDP destination ports must be unique, but currently they "
                                       "are the same for '%s' (row %d) and '%s' (row %d).",
                                       earlier.alias.c_str(), e, alias, r),
                             {kColumnPort, r}, {kColumnPort, e}};
      }
    }
  }
  return std::nullopt;
}

t_ram_slide Stream_RamSlide(const std::vector<t_main_gui_table_row>& rows, int available_mb) {
  t_ram_slide slide;
  slide.max_mb = std::max(1, available_mb - kReserveMb);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ts_file.empty() || rows[i].size_mb == 0) continue;
    // A file counts once, at its last row.
    bool later = false;
    for (std::size_t j = i + 1; j < rows.size() && !later; ++j)
      later = rows[j].ts_file == rows[i].ts_file;
    if (!later) slide.value_mb += rows[i].size_mb;
  }
  return slide;
}
