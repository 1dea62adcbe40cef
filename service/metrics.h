#pragma once
// The player's counters in the Prometheus text format (version 0.0.4), for
// GET /metrics: one family per value in base units, each stream's series
// labelled `stream` (the alias) and `destination` (where it goes, as a URL),
// a `thread` label holding the sender thread's index, and the build.

#include <string>

#include "engine/stream_control.h"
#include "table/app_text.h"

/// What the program is: the version and the commit it was built from.
struct t_build_info {
  std::string version{kAppVersionText};
  std::string commit = "unknown";
};

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string Metrics_Text(const t_player_snapshot& snapshot, const t_build_info& build);

/// `text` as a label value between double quotes: backslash, double quote
/// and line feed escaped, ill-formed UTF-8 as U+FFFD.
std::string Metrics_LabelValue(const std::string& text);
