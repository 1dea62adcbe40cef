#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/set_changes.h"
#include "service_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

std::string Describe(const std::vector<t_set_change>& plan) {
  std::string text;
  for (const t_set_change& c : plan) {
    const char* kind = c.kind == SetChangeKind::kRemove    ? "remove"
                       : c.kind == SetChangeKind::kReplace ? "replace"
                                                           : "add";
    text += std::string(text.empty() ? "" : ", ") + kind + " " + c.row.alias;
  }
  return text;
}

TEST(SetChanges, OnlyRowsThatDifferAreChanged) {
  FakePlayer player({Row("A", "/a.trp", "5001"), PacedRow("B", "/b.trp", "5002", "pcr"),
                     Row("C", "/c.trp", "5003")});
  const std::vector<t_stream_snapshot> playing = player.Snapshot().streams;
  struct Case {
    std::vector<t_main_gui_table_row> set;
    std::string plan;
  };
  const std::vector<Case> cases = {
      {{Row("A", "/a.trp", "5001"), PacedRow("B", "/b.trp", "5002", "pcr"),
        PacedRow("C", "/c.trp", "5003", "auto")},
       ""},  // auto is what a row without a pacing plays
      {{Row("C", "/c.trp", "5003"), Row("A", "/a.trp", "5001"),
        PacedRow("B", "/b.trp", "5002", "pcr")},
       ""},  // the order alone is no change
      {{Row("A", "/a.trp", "5001"), Row("B", "/b.trp", "5002"), Row("C", "/c2.trp", "5003")},
       "replace B, replace C"},
      {{Row("A", "/a.trp", "udp://127.0.0.1:5001"), Row("D", "/d.trp", "5004")},
       "remove C, remove B, replace A, add D"},  // removals from the last row up
      {{}, "remove C, remove B, remove A"},
  };
  for (const Case& c : cases) EXPECT_EQ(Describe(SetChanges_Plan(playing, c.set)), c.plan);
}

// Each row is found by its alias when its turn comes, since removals move
// the rows after them up; the first change that fails ends the rest.
TEST(SetChanges, ChangesFindTheirRowByAliasAndStopAtAFailure) {
  FakePlayer player(
      {Row("A", "/a.trp", "5001"), Row("B", "/b.trp", "5002"), Row("C", "/c.trp", "5003")});
  const std::vector<t_main_gui_table_row> set = {Row("C", "/c2.trp", "5003"),
                                                 Row("D", "/d.trp", "5004")};
  t_set_result result = SetChanges_Apply(player, SetChanges_Plan(player.Snapshot().streams, set));
  EXPECT_FALSE(result.failure);
  EXPECT_THAT(player.Calls(), ElementsAre("remove 2", "remove 1", "replace 1 C|/c2.trp|5003|auto",
                                          "add D|/d.trp|5004|auto"));

  player.SetOutcome(ChangeOutcome::kFailed, "no such file");
  result = SetChanges_Apply(
      player, SetChanges_Plan(player.Snapshot().streams, {Row("C", "/c3.trp", "5003")}));
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failed_alias, "D");  // D's removal came first and failed
  EXPECT_TRUE(result.removed.empty() && result.replaced.empty());
  EXPECT_EQ(player.Calls().size(), 5u);
}

TEST(SetChanges, ASetThatCannotPlayIsNotLoaded) {
  TempDir dir;
  const std::string ts = WriteFile(dir.File("a.trp"), std::string(1880, 'G'));
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not a set\r\n", "no stream-set file"},
      {SetFileBytes({"A," + ts + ",5001", "A," + ts + ",5002"}), "two rows are named 'A'"},
      {SetFileBytes({"," + ts + ",5001"}), "row 1 has no alias"},
      {SetFileBytes({"A," + dir.File("gone.trp") + ",5001"}), "names no file"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(SetChanges_Load(WriteFile(dir.File("set.brn"), c.bytes), error));
    EXPECT_THAT(error, HasSubstr(c.error));
  }
  std::string error;
  const auto rows = SetChanges_Load(
      WriteFile(dir.File("set.brn"), SetFileBytes({"A," + ts + ",5001"}, "1,pacing=pcr\r\n")),
      error);
  ASSERT_TRUE(rows) << error;
  EXPECT_EQ(Stream_RowPacing(rows->at(0)), PaceMode::kPcr);
}

}  // namespace
