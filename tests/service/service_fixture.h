#pragma once
// Shared pieces of the control service tests: a player that plays a table of
// its own and records every change asked of it, and set files.

#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_fixture.h"
#include "engine/stream.h"
#include "service/player.h"

class FakePlayer final : public Player {
 public:
  /// Rows named `aliases`, playing /ts/ALIAS.trp to ports 5001, 5002, ...
  explicit FakePlayer(const std::vector<std::string>& aliases) {
    for (const std::string& alias : aliases) {
      t_main_gui_table_row row;
      row.alias = alias;
      row.ts_file = "/ts/" + alias + ".trp";
      row.port = std::to_string(5001 + snapshot_.streams.size());
      AddRow(row);
    }
    snapshot_.thread_loads = {0.25, 0.5};
    snapshot_.cached_bytes = 3 << 20;
  }
  explicit FakePlayer(const std::vector<t_main_gui_table_row>& rows) {
    for (const t_main_gui_table_row& row : rows) AddRow(row);
  }

  /// Gives row `row` the figures of an SRT output.
  void SetSrt(int row, const t_srt_stats& srt) {
    std::lock_guard lock(mutex_);
    At(row).srt = srt;
  }

  t_player_snapshot Snapshot() override {
    std::lock_guard lock(mutex_);
    return snapshot_;
  }
  t_change_result Stop(int row) override {
    return Change("stop " + std::to_string(row), [&] { At(row).state = StreamRunState::kStopped; });
  }
  t_change_result Start(int row) override {
    return Change("start " + std::to_string(row),
                  [&] { At(row).state = StreamRunState::kPlaying; });
  }
  t_change_result Replace(int row, const t_main_gui_table_row& with) override {
    return Change("replace " + std::to_string(row) + " " + Describe(with), [&] {
      At(row).table_row = with;
      At(row).pacing = Stream_RowPacing(with);
    });
  }
  t_change_result Add(const t_main_gui_table_row& row) override {
    return Change("add " + Describe(row), [&] { AddRow(row); });
  }
  t_change_result Remove(int row) override {
    return Change("remove " + std::to_string(row), [&] {
      snapshot_.streams.erase(snapshot_.streams.begin() + (row - 1));
      for (std::size_t i = 0; i < snapshot_.streams.size(); ++i)
        snapshot_.streams[i].row = static_cast<int>(i) + 1;
    });
  }

  // All or none: the first change that fails leaves the table as it was.
  t_change_result ApplySet(const t_set_change_list& changes) override {
    std::lock_guard lock(mutex_);
    std::string call = "set";
    for (const std::string& alias : changes.remove) call.append(" -").append(alias);
    for (const auto& row : changes.replace) call.append(" ").append(Describe(row));
    for (const auto& row : changes.add) call.append(" +").append(Describe(row));
    calls_.push_back(call);
    if (outcome_ != ChangeOutcome::kDone) {
      t_change_result failed = Failed();
      failed.alias = !changes.remove.empty() ? changes.remove.front()
                     : !changes.replace.empty() ? changes.replace.front().alias
                                                : changes.add.front().alias;
      return failed;
    }
    for (const std::string& alias : changes.remove) {
      std::erase_if(snapshot_.streams, [&](const auto& s) { return s.table_row.alias == alias; });
    }
    for (std::size_t i = 0; i < snapshot_.streams.size(); ++i)
      snapshot_.streams[i].row = static_cast<int>(i) + 1;
    for (const auto& with : changes.replace) {
      for (t_stream_snapshot& s : snapshot_.streams) {
        if (s.table_row.alias != with.alias) continue;
        s.table_row = with;
        s.pacing = Stream_RowPacing(with);
      }
    }
    for (const auto& row : changes.add) AddRow(row);
    return {};
  }

  /// Every change asked, in order, as "stop 2", "replace 1 A|FILE|PORT|pacing".
  std::vector<std::string> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  /// How the changes end from now on; anything but kDone changes nothing.
  void SetOutcome(ChangeOutcome outcome, std::string message = "the reason") {
    std::lock_guard lock(mutex_);
    outcome_ = outcome;
    message_ = std::move(message);
  }
  /// Changes a row as the engine would between two requests.
  template <typename Edit>
  void EditRow(int row, Edit edit) {
    std::lock_guard lock(mutex_);
    edit(At(row));
  }

 private:
  t_stream_snapshot& At(int row) { return snapshot_.streams[static_cast<std::size_t>(row - 1)]; }
  static std::string Describe(const t_main_gui_table_row& row) {
    return row.alias + "|" + row.ts_file + "|" + row.port + "|" +
           Pace_ModeName(Stream_RowPacing(row));
  }
  void AddRow(const t_main_gui_table_row& row) {
    t_stream_snapshot s;
    s.row = static_cast<int>(snapshot_.streams.size()) + 1;
    s.table_row = row;
    s.table_row.row = s.row;
    s.state = StreamRunState::kPlaying;
    s.pacing = Stream_RowPacing(row);
    s.rate_mbps = 2.0;
    s.datagrams = 100 * static_cast<std::uint64_t>(s.row);
    snapshot_.streams.push_back(s);
  }
  // A stop says nothing, as the engine's does.
  t_change_result Failed() const {
    if (outcome_ == ChangeOutcome::kStopped) return {outcome_, {}, {}};
    return {outcome_, "Change not possible", message_};
  }
  template <typename Apply>
  t_change_result Change(const std::string& call, Apply apply) {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    if (outcome_ != ChangeOutcome::kDone) return Failed();
    apply();
    return {};
  }

  std::mutex mutex_;
  t_player_snapshot snapshot_;
  std::vector<std::string> calls_;
  ChangeOutcome outcome_ = ChangeOutcome::kDone;
  std::string message_;
};

/// Writes `bytes` to `path`; returns the path.
inline std::string WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

/// A row with its pacing extra.
inline t_main_gui_table_row PacedRow(const std::string& alias, const std::string& file,
                                     const std::string& port, const std::string& pacing) {
  t_main_gui_table_row row = Row(alias, file, port);
  row.extras.Set(kPacingExtra, pacing);
  return row;
}

/// A stream-set file's bytes: destination 127.0.0.1 and one line per row.
inline std::string SetFileBytes(const std::vector<std::string>& row_lines,
                                const std::string& extras = "") {
  std::string text = "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\n";
  for (const std::string& line : row_lines) text += line + "\r\n";
  if (!extras.empty()) text += "\r\n[EXTRAS]\r\n" + extras;
  return text;
}
