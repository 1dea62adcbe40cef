/*
 * Keeps a short newest-first list inside the settings extras; a change reads the list, edits that
 * copy and writes it back whole with SetAll.
 */
#include "table/recent_sets.h"

#include <algorithm>

std::vector<std::string> RecentSets_Get(const t_extras& extras) {
  std::vector<std::string> sets = extras.All(kRecentSetKey);
  // A settings file edited by hand may hold more lines than are kept.
  if (sets.size() > kRecentSetsKept) sets.resize(kRecentSetsKept);
  return sets;
}

void RecentSets_Add(t_extras& extras, std::string_view path) {
  if (path.empty() || !Extras_IsValue(path)) return;
  std::vector<std::string> sets = RecentSets_Get(extras);
  std::erase(sets, path);
  sets.insert(sets.begin(), std::string(path));
  if (sets.size() > kRecentSetsKept) sets.resize(kRecentSetsKept);
  extras.SetAll(kRecentSetKey, sets);
}

void RecentSets_Remove(t_extras& extras, std::string_view path) {
  std::vector<std::string> sets = RecentSets_Get(extras);
  std::erase(sets, path);
  extras.SetAll(kRecentSetKey, sets);
}
