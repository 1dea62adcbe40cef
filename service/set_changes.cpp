#include "service/set_changes.h"

#include <set>

#include "engine/stream.h"
#include "platform/text_limits.h"
#include "table/stream_set.h"
#include "table/table_model.h"

namespace {

bool IsStreamSet(const std::string& path) {
  std::optional<LineReader> lines = LineReader::OpenFile(PathFromUtf8(path));
  std::optional<std::string> destination;
  return lines && StreamSetReader(*lines).ReadHeader(destination);
}

std::string CheckRows(const std::vector<t_main_gui_table_row>& rows) {
  std::set<std::string> aliases;
  for (const t_main_gui_table_row& row : rows) {
    if (row.alias.empty()) return FormatCut(kMessageChars, "row %d has no alias", row.row);
    if (!aliases.insert(row.alias).second)
      return CutText("two rows are named '" + row.alias + "'", kMessageChars);
    // The loader keeps the path of a missing or empty file; its size says so.
    if (row.ts_file.empty() || row.size_mb == 0)
      return CutText("row '" + row.alias + "' names no file that can be read", kMessageChars);
  }
  return {};
}

bool SameStream(const t_main_gui_table_row& a, const t_main_gui_table_row& b) {
  return a.ts_file == b.ts_file && a.port == b.port && Stream_RowPacing(a) == Stream_RowPacing(b);
}

const t_stream_snapshot* FindAlias(const std::vector<t_stream_snapshot>& streams,
                                   const std::string& alias) {
  for (const t_stream_snapshot& s : streams) {
    if (s.table_row.alias == alias) return &s;
  }
  return nullptr;
}

t_change_result NotPlaying(const std::string& alias) {
  return {ChangeOutcome::kRefused, "Change not possible",
          CutText("'" + alias + "' is no longer a row", kMessageChars)};
}

}  // namespace

std::optional<std::vector<t_main_gui_table_row>> SetChanges_Load(const std::string& path,
                                                                 std::string& error) {
  if (!IsStreamSet(path)) {
    error = CutText("'" + path + "' is no stream-set file that can be read", kMessageChars);
    return std::nullopt;
  }
  NullTableView view;
  NullTableDialogs dialogs;  // the one reason given is ours
  MemoryIpCombo combo;
  TableModel model(view, dialogs, combo);
  Table_Load(model, path);
  error = CheckRows(model.state.rows);
  if (!error.empty()) {
    error = CutText(path + ": " + error, kMessageChars);
    return std::nullopt;
  }
  return std::move(model.state.rows);
}

std::vector<t_set_change> SetChanges_Plan(const std::vector<t_stream_snapshot>& playing,
                                          const std::vector<t_main_gui_table_row>& rows) {
  std::vector<t_set_change> plan;
  std::set<std::string> wanted;
  for (const t_main_gui_table_row& row : rows) wanted.insert(row.alias);
  for (auto s = playing.rbegin(); s != playing.rend(); ++s) {
    if (!wanted.count(s->table_row.alias)) plan.push_back({SetChangeKind::kRemove, s->table_row});
  }
  for (const t_main_gui_table_row& row : rows) {
    const t_stream_snapshot* now = FindAlias(playing, row.alias);
    if (now && !SameStream(now->table_row, row)) plan.push_back({SetChangeKind::kReplace, row});
  }
  for (const t_main_gui_table_row& row : rows) {
    if (!FindAlias(playing, row.alias)) plan.push_back({SetChangeKind::kAdd, row});
  }
  return plan;
}

t_set_result SetChanges_Apply(Player& player, const std::vector<t_set_change>& plan) {
  t_set_result result;
  for (const t_set_change& change : plan) {
    const std::string& alias = change.row.alias;
    const t_player_snapshot now = player.Snapshot();
    const t_stream_snapshot* row = FindAlias(now.streams, alias);
    t_change_result done;
    std::vector<std::string>* list = nullptr;
    switch (change.kind) {
      case SetChangeKind::kRemove:
        done = row ? player.Remove(row->row) : NotPlaying(alias);
        list = &result.removed;
        break;
      case SetChangeKind::kReplace:
        done = row ? player.Replace(row->row, change.row) : NotPlaying(alias);
        list = &result.replaced;
        break;
      case SetChangeKind::kAdd:
        done = player.Add(change.row);
        list = &result.added;
        break;
    }
    if (done.outcome != ChangeOutcome::kDone) {
      result.failure = done;
      result.failed_alias = alias;
      break;
    }
    list->push_back(alias);
  }
  return result;
}
