/*
 * Carries a stream-set file over to a running player in three steps: load and check its rows, plan
 * the differences from what plays, and hand the plan over as one change. Rows are matched by alias
 * alone, which is why loading refuses empty and repeated aliases. Nothing is kept between calls,
 * so a plan fits only the snapshot it was made from.
 */
#include "service/set_changes.h"

#include <set>
#include <sstream>

#include "engine/stream.h"
#include "platform/file.h"
#include "platform/text_limits.h"
#include "table/stream_set.h"
#include "table/table_model.h"

namespace {

// Only the forms a set file has been written in: anything else is never
// read as rows, so that no line of it reaches an answer or the log. The file
// is opened once: the text checked is the text read, whatever the path
// names meanwhile.
std::optional<std::string> ReadStreamSet(const std::string& path) {
  std::optional<platform::InputFile> file = platform::InputFile::Open(PathFromUtf8(path));
  if (!file) return std::nullopt;
  std::string text;
  char chunk[64 * 1024];
  // Reading stops once the text is over the limit, so at most one chunk too much is held. A file
  // of exactly 16 MiB passes; one byte more is refused.
  while (text.size() <= kSetFileMaxBytes) {
    const std::size_t got = file->Read(chunk, sizeof chunk);
    if (got == 0) break;
    text.append(chunk, got);
  }
  if (text.size() > kSetFileMaxBytes) return std::nullopt;
  std::istringstream in(text);
  std::string lines[3];
  // Fewer than three lines is a refusal. The '\r' of a Windows line end is dropped for the test
  // only; the text is returned unchanged.
  for (std::string& line : lines) {
    if (!std::getline(in, line)) return std::nullopt;
    while (!line.empty() && line.back() == '\r') line.pop_back();
  }
  if (lines[0] != "[Version]" || (lines[2] != "[DESTINATION IP]" && lines[2] != "[TABLE]"))
    return std::nullopt;
  return text;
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

// Port cells compare as text, so another spelling of the same destination counts as a change. The
// size is not compared: new content under the same path leaves the stream alone.
bool SameStream(const t_main_gui_table_row& a, const t_main_gui_table_row& b) {
  return a.ts_file == b.ts_file && a.port == b.port && Stream_RowPacing(a) == Stream_RowPacing(b);
}

// The pointer leads into `streams` and holds only while that vector is unchanged.
const t_stream_snapshot* FindAlias(const std::vector<t_stream_snapshot>& streams,
                                   const std::string& alias) {
  for (const t_stream_snapshot& s : streams) {
    if (s.table_row.alias == alias) return &s;
  }
  return nullptr;
}
}  // namespace

std::optional<std::vector<t_main_gui_table_row>> SetChanges_Load(const std::string& path,
                                                                 std::string& error) {
  const std::optional<std::string> text = ReadStreamSet(path);
  if (!text) {
    error = CutText(path + " is not a stream set", kMessageChars);
    return std::nullopt;
  }
  NullTableView view;
  NullTableDialogs dialogs;  // the one reason given is ours
  MemoryIpCombo combo;
  TableModel model(view, dialogs, combo);
  Table_LoadText(model, *text, path);
  error = CheckRows(model.state.rows);
  if (!error.empty()) {
    error = CutText(path + ": " + error, kMessageChars);
    return std::nullopt;
  }
  return std::move(model.state.rows);
}

// With A, B and C playing and a set of B with a new port and D, the plan is: remove C, remove A,
// replace B, add D. A set that differs only in row order gives an empty plan.
std::vector<t_set_change> SetChanges_Plan(const std::vector<t_stream_snapshot>& playing,
                                          const std::vector<t_main_gui_table_row>& rows) {
  std::vector<t_set_change> plan;
  std::set<std::string> wanted;
  for (const t_main_gui_table_row& row : rows) wanted.insert(row.alias);
  // Last row first, so that a removal, which moves later rows up, does not shift one still to be
  // removed.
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
  t_set_change_list changes;
  for (const t_set_change& change : plan) {
    switch (change.kind) {
      case SetChangeKind::kRemove:
        changes.remove.push_back(change.row.alias);
        result.removed.push_back(change.row.alias);
        break;
      case SetChangeKind::kReplace:
        changes.replace.push_back(change.row);
        result.replaced.push_back(change.row.alias);
        break;
      case SetChangeKind::kAdd:
        changes.add.push_back(change.row);
        result.added.push_back(change.row.alias);
        break;
    }
  }
  // Nothing to change is a success, and the player is not called.
  if (plan.empty()) return result;
  t_change_result done = player.ApplySet(changes);
  if (done.outcome != ChangeOutcome::kDone) {
    // The aliases were noted before the attempt, and a failure applies none of them, so they are
    // cleared. `done.alias` is copied before `done` is moved from.
    result = {};
    result.failed_alias = done.alias;
    result.failure = std::move(done);
  }
  return result;
}
