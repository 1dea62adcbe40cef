#pragma once
// The player's counters in the Prometheus text format (version 0.0.4), for
// GET /metrics: one family per value, a `stream` label holding the alias and
// a `thread` label holding the sender thread's index.

#include <string>

#include "engine/stream_control.h"

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

std::string Metrics_Text(const t_player_snapshot& snapshot);

/// `text` as a label value between double quotes: backslash, double quote
/// and line feed escaped, ill-formed UTF-8 as U+FFFD.
std::string Metrics_LabelValue(const std::string& text);
