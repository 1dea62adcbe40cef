/*
 * Checks how a stream-set file becomes changes to a playing table. Loading turns a file into rows
 * or an error text, planning compares those rows with the streams now playing, and applying hands
 * the plan to the player in one call. The planning and applying tests use a FakePlayer, which
 * records the call as text and can be told to fail; the loading tests write real files into a
 * temporary directory. The last test swaps the file under the loader from a second thread.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "service/set_changes.h"
#include "service_fixture.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;

// Writes a plan as "remove C, replace A", so that a case can state kinds, aliases and order in one
// string.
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

// The plan goes to the player as one change; one that fails changes nothing
// and names the row it failed at.
TEST(SetChanges, ASetIsOneChangeThatNamesTheRowItFailedAt) {
  FakePlayer player(
      {Row("A", "/a.trp", "5001"), Row("B", "/b.trp", "5002"), Row("C", "/c.trp", "5003")});
  const std::vector<t_main_gui_table_row> set = {Row("C", "/c2.trp", "5003"),
                                                 Row("D", "/d.trp", "5004")};
  // Against A, B, C the set lacks A and B, changes the file of C and adds D, which leaves the
  // table as C, D.
  t_set_result result = SetChanges_Apply(player, SetChanges_Plan(player.Snapshot().streams, set));
  EXPECT_FALSE(result.failure);
  // In the recorded call "-" marks a removal and "+" an addition, while a replacement has no mark.
  // The last field is the pacing, auto for rows that set none.
  EXPECT_THAT(player.Calls(), ElementsAre("set -B -A C|/c2.trp|5003|auto +D|/d.trp|5004|auto"));
  EXPECT_THAT(result.removed, ElementsAre("B", "A"));

  player.SetOutcome(ChangeOutcome::kFailed, "no such file");
  const std::vector<t_stream_snapshot> before = player.Snapshot().streams;
  // The table now holds C and D, so this plan removes D and replaces C. The fake blames the first
  // removal when there is one, hence "D" below.
  result = SetChanges_Apply(
      player, SetChanges_Plan(player.Snapshot().streams, {Row("C", "/c3.trp", "5003")}));
  ASSERT_TRUE(result.failure);
  EXPECT_EQ(result.failed_alias, "D");
  EXPECT_TRUE(result.removed.empty() && result.replaced.empty() && result.added.empty());
  ASSERT_EQ(player.Snapshot().streams.size(), before.size());
  // Still the file from the first set, not the /c3.trp of the refused one.
  EXPECT_EQ(player.Snapshot().streams[0].table_row.ts_file, "/c2.trp");
}

TEST(SetChanges, ASetThatCannotPlayIsNotLoaded) {
  TempDir dir;
  // 1880 bytes are ten transport-stream packets of 188, and 'G' is 0x47, the sync byte that starts
  // each packet.
  const std::string ts = WriteFile(dir.File("a.trp"), std::string(1880, 'G'));
  struct Case {
    std::string bytes;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"not a set\r\n", "is not a stream set"},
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
  // No file but a set's is read as rows: its lines never reach the answer.
  const std::string header = "[Version]\r\n1.05\r\n";
  // A well-formed set grown to one byte over the limit; resize_file fills the added part with zero
  // bytes.
  const std::string big = WriteFile(dir.File("big.brn"), SetFileBytes({"A," + ts + ",5001"}));
  std::filesystem::resize_file(big, kSetFileMaxBytes + 1);
  // Near misses: a file with no header, a section name with one letter too many, and a version
  // header in lower case. The word "secret" stands where an alias would be read.
  for (const std::string& path :
       {WriteFile(dir.File("passwd"), "root:x:0:0:secret:/root:/bin/sh\nsecret,x,5001\n"),
        WriteFile(dir.File("a.brn"), header + "[TABLES]\r\nsecret," + ts + ",5001\r\n"),
        WriteFile(dir.File("b.brn"), "[version]\r\n1.05\r\n[TABLE]\r\nsecret," + ts + ",1\r\n"),
        dir.File(""), big}) {
    EXPECT_FALSE(SetChanges_Load(path, error));
    // Compared for equality, not by substring, so nothing from the file's contents can be added to
    // the message.
    EXPECT_EQ(error, path + " is not a stream set");
  }
  // Either section may follow the version. These lines end in a bare line feed after a header with
  // CR LF, so both endings are accepted in one file.
  for (const char* third : {"[TABLE]", "[DESTINATION IP]"}) {
    const std::string path = WriteFile(dir.File("c.brn"), header + std::string(third) + "\nA," + ts + ",5001\n");
    EXPECT_TRUE(SetChanges_Load(path, error)) << error;
  }
  // The extras line names its row by number, counted from 1, so "1,pacing=pcr" belongs to
  // rows->at(0).
  const auto rows = SetChanges_Load(
      WriteFile(dir.File("set.brn"), SetFileBytes({"A," + ts + ",5001"}, "1,pacing=pcr\r\n")),
      error);
  ASSERT_TRUE(rows) << error;
  EXPECT_EQ(Stream_RowPacing(rows->at(0)), PaceMode::kPcr);
}

// A link flipped between a set and a file of another kind while sets load:
// each load reads the file it checked, so it gets the set or refuses the
// other whole, and no line of the other reaches the answer.
TEST(SetChanges, ASetIsCheckedAndReadFromOneOpenFile) {
  TempDir dir;
  const std::string ts = WriteFile(dir.File("a.trp"), std::string(1880, 'G'));
  const std::string set = WriteFile(dir.File("set.brn"), SetFileBytes({"A," + ts + ",5001"}));
  const std::string other =
      WriteFile(dir.File("passwd"), "root:x:0:0:secret:/root:/bin/sh\nsecret,x,5001\n");
  const std::string link = dir.File("link.brn"), next = dir.File("next.brn");
  std::filesystem::create_symlink(set, link);
  std::atomic<bool> done{false};
  std::thread flipper([&] {
    for (int i = 0; i < 10'000'000 && !done; ++i) {
      std::error_code ec;
      // The new link is made under a second name and renamed over the first, which replaces it in
      // one step, so the loader finds a link at every moment. A leftover `next` would make
      // create_symlink fail, hence the removal. Even turns point to the other file, odd ones to
      // the set.
      std::filesystem::remove(next, ec);
      std::filesystem::create_symlink(i % 2 ? set : other, next, ec);
      std::filesystem::rename(next, link, ec);
    }
  });
  // Which file a load meets depends on timing, so the counts are only printed and neither is
  // required to be above zero.
  int loaded = 0, refused = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string error;
    const auto rows = SetChanges_Load(link, error);
    if (rows) {
      ++loaded;
      ASSERT_EQ(rows->size(), 1u);
      EXPECT_EQ(rows->at(0).alias, "A");
    } else {
      ++refused;
      // The message names the link as it was passed in, not the file it pointed to.
      ASSERT_EQ(error, link + " is not a stream set");
    }
  }
  // Must come before the join, which would otherwise wait until the flipper has used up all its
  // turns.
  done = true;
  flipper.join();
  std::cout << "[ NOTE     ] " << loaded << " sets loaded, " << refused << " refused\n";
}

}  // namespace
