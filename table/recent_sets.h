#pragma once
// The stream sets opened or saved last, kept in the settings as
// `recent_set=PATH` lines, newest first.

#include <string>
#include <string_view>
#include <vector>

#include "table/extras.h"

inline constexpr std::string_view kRecentSetKey = "recent_set";
inline constexpr std::size_t kRecentSetsKept = 8;

/// The kept sets, newest first.
std::vector<std::string> RecentSets_Get(const t_extras& extras);

/// Puts `path` first; an earlier entry of it goes, and the oldest beyond the
/// eighth. An empty path or one the settings file cannot hold changes nothing.
void RecentSets_Add(t_extras& extras, std::string_view path);

/// Takes `path` off the list (a set that is no longer there).
void RecentSets_Remove(t_extras& extras, std::string_view path);
