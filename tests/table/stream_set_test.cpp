/*
 * Pins the text format of stream set files and the behaviour of the table commands that write and
 * read them. The first tests call the formatter and the parser directly on strings, then come the
 * size and name checks for stream files. The fixture tests run whole commands against a model with
 * scripted dialogs: answers are queued before the command runs, and its effects are then read from
 * the model state, the view, the recorded dialogs and the files in a temporary directory. Format
 * and parse are tested both against fixed bytes and against each other, so a change to only one of
 * them shows up.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "table/settings.h"
#include "table/stream_set.h"
#include "table/title.h"
#include "table_fakes.h"

namespace {

using table_test::Harness;
using table_test::MakeFileOfSize;
using table_test::ReadBytes;
using table_test::Row;
using table_test::ScriptedDialogs;
using table_test::TempDir;
using table_test::WriteBytes;

constexpr std::int64_t kMiB = 1'048'576;

// Formatting, parsing and the save command are all checked against these same bytes, so writer and
// reader cannot drift away from the format together unnoticed.
const std::string kTwoRowFile =
    "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\n"
    "CH 001,D:\\ts\\a.trp,10000\r\nCH 002,,10001\r\n";

TEST(StreamSetFormat, PinsTheBytes) {
  const std::vector<t_main_gui_table_row> rows = {Row("CH 001", "D:\\ts\\a.trp", "10000"),
                                                  Row("CH 002", "", "10001")};
  EXPECT_EQ(StreamSet_Format("127.0.0.1", rows), kTwoRowFile);
  EXPECT_EQ(StreamSet_Format("", {}), "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n\r\n[TABLE]\r\n");
  // Fields as they stand: blanks, commas and all.
  const std::vector<t_main_gui_table_row> odd = {Row(" a, b ", " f ", " 1,2 ")};
  // Nothing is quoted, escaped or trimmed, so a comma in an alias cannot be told from a separator
  // later: this row would read back with the alias " a".
  EXPECT_EQ(StreamSet_Format("x", odd),
            "[Version]\r\n1.05\r\n[DESTINATION IP]\r\nx\r\n[TABLE]\r\n a, b , f , 1,2 \r\n");
}

TEST(StreamSetParse, ReadsBackWhatWasWritten) {
  const auto set = StreamSet_Parse(kTwoRowFile);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->destination, "127.0.0.1");
  EXPECT_EQ(set->rows, (std::vector<t_stream_set_entry>{{"CH 001", "D:\\ts\\a.trp", "10000"},
                                                        {"CH 002", "", "10001"}}));
}

// Every line written ends with its line end; a file from elsewhere whose last
// row has none still reads that row.
TEST(StreamSetParse, ALastRowWithoutLineEndCounts) {
  // Guards the cut below: taking two characters off removes exactly the line end only while the
  // constant ends in CR LF, otherwise it would eat into the port.
  ASSERT_TRUE(kTwoRowFile.ends_with("\r\n"));
  const auto set = StreamSet_Parse(kTwoRowFile.substr(0, kTwoRowFile.size() - 2));
  ASSERT_TRUE(set);
  EXPECT_EQ(set->rows, StreamSet_Parse(kTwoRowFile)->rows);
}

// A file written with extras is, up to its first empty line, the file
// version 1.05 writes: the 1.05 reader, which stops there, loads every row
// unchanged. This version reads the extras back onto their rows.
TEST(StreamSetExtras, FollowTheTableBehindAnEmptyLine) {
  std::vector<t_main_gui_table_row> rows = {Row("CH 001", "D:\\ts\\a.trp", "10000"),
                                            Row("CH 002", "", "10001"), Row("CH 003", "", "3")};
  // Formatted before any extras are set, so the comparison below proves that extras only append to
  // the text and leave the part before them alone.
  const std::string table_only = StreamSet_Format("127.0.0.1", rows);
  rows[1].extras.Set("pacing", "constant");
  // The value holds both separators on purpose. In "2,future=a,b=c" the row number ends at the
  // first comma and the key at the first "=", and the rest belongs to the value.
  rows[1].extras.Set("future", "a,b=c");
  rows[2].extras.Set("pacing", "pcr");
  const std::string text = StreamSet_Format("127.0.0.1", rows);
  // Rows are numbered from 1, and a row without extras gets no line. Row 2 has two lines, in the
  // order its keys were set.
  EXPECT_EQ(text, table_only +
                      "\r\n[EXTRAS]\r\n2,pacing=constant\r\n2,future=a,b=c\r\n3,pacing=pcr\r\n");

  const auto set = StreamSet_Parse(text);
  ASSERT_TRUE(set);
  ASSERT_EQ(set->rows.size(), 3u);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(set->rows[i].alias, rows[i].alias);
    EXPECT_EQ(set->rows[i].port, rows[i].port);
    EXPECT_EQ(set->rows[i].extras, rows[i].extras) << i;
  }
  // The 1.05 rule: the table ends at the first empty line.
  const auto older_rows = StreamSet_Parse(text.substr(0, text.find("\r\n\r\n") + 2));
  ASSERT_TRUE(older_rows);
  // The cut keeps the last row's line end and drops the empty line with all that follows. It finds
  // the right place only because the destination is filled in: an empty one would put the first
  // double line end right behind its header, before the table.
  EXPECT_EQ(older_rows->rows.size(), 3u);
}

// Extras lines are taken one by one, and a bad one is skipped without spoiling the load. With two
// rows, the numbers 3, 0 and -1 name no row, " x" is no number, "=v" has no key and "k" has no
// value. An empty line after the header does not end the section, but the header must be in
// capitals.
TEST(StreamSetExtras, OnlyAfterTheirHeaderAndForRowsThatExist) {
  const std::string head = "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\na,,1\r\nb,,2\r\n\r\n";
  struct Case {
    std::string after;
    std::vector<std::size_t> per_row;  // extras of rows 1 and 2
  };
  for (const Case& c : std::vector<Case>{
           {"c,,3\r\n", {0, 0}},                      // rows after the empty line stay unread
           {"[EXTRAS]\r\n1,k=v\r\n2,k=w\r\n", {1, 1}},
           {"[EXTRAS]\r\n3,k=v\r\n0,k=v\r\n-1,k=v\r\n x,k=v\r\n1,=v\r\n1,k\r\n", {0, 0}},
           {"[EXTRAS]\r\n\r\n2,k=v\r\n", {0, 1}},
           {"[extras]\r\n1,k=v\r\n", {0, 0}}}) {
    const auto set = StreamSet_Parse(head + c.after);
    ASSERT_TRUE(set);
    ASSERT_EQ(set->rows.size(), 2u) << c.after;
    EXPECT_EQ(set->rows[0].extras.items.size(), c.per_row[0]) << c.after;
    EXPECT_EQ(set->rows[1].extras.items.size(), c.per_row[1]) << c.after;
  }
}

TEST(StreamSetParse, LineEndsLoadAlike) {
  // Builds the same nine lines with a chosen line end, so any difference in the results comes from
  // the line end alone.
  auto with_ends = [](std::string_view end) {
    std::string text;
    for (std::string_view line : {"[Version]", "1.05", "[DESTINATION IP]", "192.0.2.9", "[TABLE]",
                                  "a,f.trp,1", "b,,2", "", "c,,3"}) {
      text.append(line).append(end);
    }
    return text;
  };
  const auto lf = StreamSet_Parse(with_ends("\n"));
  ASSERT_TRUE(lf);
  EXPECT_EQ(lf->destination, "192.0.2.9");
  EXPECT_EQ(lf->rows.size(), 2u);  // the empty line ends the table
  // With "\r\r\n" a CR is still left after one CR LF is taken off, yet the empty line must count
  // as empty and end the table, and no field may keep a CR.
  for (std::string_view end : {"\r\n", "\r\r\n"}) {
    const auto other = StreamSet_Parse(with_ends(end));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->destination, lf->destination);
    EXPECT_EQ(other->rows, lf->rows);
  }
}

TEST(StreamSetParse, HeaderRules) {
  struct Case {
    std::string text;
    bool accepted;
    std::optional<std::string> destination;
  };
  const std::vector<Case> cases = {
      {"[VERSION]\n1\n[X]\n10.0.0.1\n", true, "10.0.0.1"},
      {"anything\nat\nall\n", true, std::nullopt},         // no line 4
      {"a\nb\nc\n\n[TABLE]\nx,,1\n", true, std::nullopt},  // empty line 4
      {"a\nb\nc\n\r\n", true, std::nullopt},               // a CR alone is empty too
      {"a\nb\nc\n1.2.3.4\r5\n", true, "1.2.3.4"},          // cut at the first CR
      {"\n1.05\n[DESTINATION IP]\nx\n", false, std::nullopt},
      {"[Version]\n\n[DESTINATION IP]\nx\n", false, std::nullopt},
      {"[Version]\n1.05\n\nx\n", false, std::nullopt},
      {"[Version]\n1.05\n", false, std::nullopt},
      {"", false, std::nullopt},
      {std::string("\0abc\n1\n2\n", 9), false, std::nullopt},  // NUL: an empty C text
  };
  for (const Case& c : cases) {
    const auto set = StreamSet_Parse(c.text);
    EXPECT_EQ(set.has_value(), c.accepted) << c.text;
    // The destination is compared only for accepted files; in the refused cases the expected value
    // is just a filler.
    if (set) {
      EXPECT_EQ(set->destination, c.destination) << c.text;
    }
  }
}

TEST(StreamSetParse, ADestinationOnlyWhereTheFileHasOne) {
  struct Case {
    std::string text;
    std::optional<std::string> destination;
    std::vector<std::string> aliases;
  };
  const std::vector<Case> cases = {
      // Without its destination section the table starts at line 4.
      {"[Version]\n1.05\n[TABLE]\nCH 001,,1\nCH 002,,2\n", std::nullopt, {"CH 001", "CH 002"}},
      {"[Version]\r\n1.05\r\n[table]\r\nCH 001,,1\r\n", std::nullopt, {"CH 001"}},
      // The section without its address, or with no usable one.
      {"[Version]\n1.05\n[DESTINATION IP]\n[TABLE]\nCH 001,,1\n", std::nullopt, {"CH 001"}},
      {"[Version]\n1.05\n[DESTINATION IP]\nCH 001,,1\nCH 002,,2\n",
       std::nullopt,
       {"CH 001", "CH 002"}},
      {"[Version]\n1.05\n[DESTINATION IP]\nstudio\n[TABLE]\nCH 001,,1\n", std::nullopt, {"CH 001"}},
      {"[Version]\n1.05\n[DESTINATION IP]\n192.0.2.256\n[TABLE]\n", std::nullopt, {}},
      {"[Version]\n1.05\n[DESTINATION IP]\n10.0.0.1,,5\n[TABLE]\n", std::nullopt, {"10.0.0.1"}},
      // An address as the start reads it is kept as it was written.
      {"[Version]\n1.05\n[DESTINATION IP]\n 192.0.2.010:5000\n[TABLE]\nCH 001,,1\n",
       " 192.0.2.010:5000",
       {"CH 001"}},
  };
  for (const Case& c : cases) {
    const auto set = StreamSet_Parse(c.text);
    ASSERT_TRUE(set) << c.text;
    EXPECT_EQ(set->destination, c.destination) << c.text;
    // The aliases are enough to show which lines became rows, and in which order.
    std::vector<std::string> aliases;
    for (const auto& row : set->rows) aliases.push_back(row.alias);
    EXPECT_EQ(aliases, c.aliases) << c.text;
  }
}

// The first comma ends the alias, the second ends the file, and the rest up to a CR is the port.
// So "a,b,1,2,3" gives the port "1,2,3", and a line with fewer than two commas is no row, though
// ",,," minus one comma is a row of empty fields.
TEST(StreamSetParse, RowLines) {
  struct Case {
    std::string line;
    std::optional<t_stream_set_entry> entry;
  };
  const std::vector<Case> cases = {
      {"CH 001,,10000", t_stream_set_entry{"CH 001", "", "10000"}},
      {"a,b", std::nullopt},
      {"a,b,", t_stream_set_entry{"a", "b", ""}},
      {"CH 002,,", t_stream_set_entry{"CH 002", "", ""}},  // what Add makes after an empty row
      {",,", t_stream_set_entry{"", "", ""}},              // an empty row
      {"[TABLE]", std::nullopt},
      {"a,b,1,2,3", t_stream_set_entry{"a", "b", "1,2,3"}},
      {" a , b , 1 ", t_stream_set_entry{" a ", " b ", " 1 "}},
      {",,1", t_stream_set_entry{"", "", "1"}},
      {"a,b,1\r2", t_stream_set_entry{"a", "b", "1"}},
  };
  for (const Case& c : cases) {
    t_stream_set_entry e;
    // The result is asserted before the entry is compared, because the entry is only expected to
    // hold the fields when the line was a row.
    ASSERT_EQ(StreamSet_ParseRow(c.line, e), c.entry.has_value()) << c.line;
    if (c.entry) {
      EXPECT_EQ(e, *c.entry) << c.line;
    }
  }
}

// The last row has the longest fields that survive: three times 499 characters and two commas make
// 1499, exactly the longest line the reader keeps. One more character in a field would be cut.
TEST(StreamSetParse, EveryRowTheWriterWritesComesBack) {
  const std::vector<t_main_gui_table_row> rows = {
      Row("CH 001", "D:\\ts\\a.trp", "10000"),
      Row("CH 002", "", ""),
      Row("", "", ""),
      Row("", "/ts/b.trp", "1"),
      Row(" a ", " f ", " 1,2 "),  // blanks stay, and a port may hold commas
      Row(std::string(499, 'a'), std::string(499, 'f'), std::string(499, '7')),
  };
  const auto set = StreamSet_Parse(StreamSet_Format("127.0.0.1", rows));
  ASSERT_TRUE(set);
  ASSERT_EQ(set->rows.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(set->rows[i], (t_stream_set_entry{rows[i].alias, rows[i].ts_file, rows[i].port}))
        << "row " << i + 1;
  }
}

// The line is cut first and the fields afterwards. In the second case 1490 characters and ",f,"
// take 1493, which leaves six digits of the port. With 1496 the second comma is character 1499 and
// the port is empty. With 1497 that comma falls behind the cut, so only one is left and the line
// is no row. The first case has 1303 characters and loses text to the field limit alone.
TEST(StreamSetParse, LongRowLinesAreCutAt1499AndFieldsAt499) {
  const std::string head = "h\nh\nh\n1.1.1.1\n[TABLE]\n";
  struct Case {
    std::string line;
    std::optional<t_stream_set_entry> entry;
  };
  const std::vector<Case> cases = {
      {std::string(700, 'a') + ",f," + std::string(600, '7'),
       t_stream_set_entry{std::string(499, 'a'), "f", std::string(499, '7')}},
      // The line's cut leaves the port short...
      {std::string(1490, 'a') + ",f," + std::string(40, '7'),
       t_stream_set_entry{std::string(499, 'a'), "f", std::string(6, '7')}},
      // ... or empty: the row stays all the same.
      {std::string(1496, 'a') + ",f,1234", t_stream_set_entry{std::string(499, 'a'), "f", ""}},
      // Cut before the second comma, the line holds no row.
      {std::string(1497, 'a') + ",f,1234", std::nullopt},
  };
  for (const Case& c : cases) {
    // The short row behind the long line shows that the part cut off is discarded up to the line
    // end and not read as a line of its own.
    const auto set = StreamSet_Parse(head + c.line + "\nb,,2\n");
    ASSERT_TRUE(set);
    ASSERT_EQ(set->rows.size(), c.entry ? 2u : 1u) << c.line.size();
    if (c.entry) {
      EXPECT_EQ(set->rows[0], *c.entry) << c.line.size();
    }
    EXPECT_EQ(set->rows.back().alias, "b");
  }
}

// Sizes are rounded to the nearest mebibyte, a half going up: 524'287 bytes give 0 and 524'288
// give 1, 1'572'863 give 1 and 1'572'864 give 2. The largest case is 5'242'880'000 bytes, more
// than 32 bits hold, so the byte count must stay 64 bits wide until it is divided.
TEST(FileSize, HalvesOfAMebibyteRoundUp) {
  TempDir dir;
  struct Case {
    std::int64_t bytes;
    std::int32_t mb;
  };
  for (const Case& c :
       {Case{0, 0}, Case{524'287, 0}, Case{524'288, 1}, Case{kMiB, 1}, Case{3 * kMiB / 2 - 1, 1},
        Case{3 * kMiB / 2, 2}, Case{5'000 * kMiB, 5'000}}) {
    const std::string f = dir.File("f" + std::to_string(c.bytes) + ".trp");
    MakeFileOfSize(f, static_cast<std::uintmax_t>(c.bytes));
    EXPECT_EQ(GetFileSizeBytes(f), c.bytes);
    EXPECT_EQ(GetFileSizeMb(f), c.mb) << c.bytes;
  }
  // These two functions report a missing file as -1, which keeps it apart from an empty one, whose
  // size is 0.
  EXPECT_EQ(GetFileSizeBytes(dir.File("absent.trp")), -1);
  EXPECT_EQ(GetFileSizeMb(dir.File("absent.trp")), -1);
  EXPECT_EQ(GetFileSizeBytes(dir.path().string()), -1);  // a directory is no file
  EXPECT_EQ(GetFileSizeBytes(""), -1);
}

// A name that is no UTF-8 (from a program that writes a single-byte code page)
// is looked up as it stands; where paths are wide it must not fail to convert.
// The table counts a stream of any size that is not empty as at least 1 MB:
// found, and taken into the RAM slide.
TEST(FileSize, AStreamCountsAtLeastOneMb) {
  TempDir dir;
  struct Case {
    std::int64_t bytes;
    std::int32_t mb;
  };
  // 250'040 bytes would round to 0 and look like a missing file, so the count is raised to 1. From
  // 524'288 bytes on it equals the rounded size.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{250'040, 1}, Case{524'288, 1},
                        Case{3 * kMiB / 2, 2}, Case{5'000 * kMiB, 5'000}}) {
    const std::string f = dir.File("s" + std::to_string(c.bytes) + ".ts");
    MakeFileOfSize(f, static_cast<std::uintmax_t>(c.bytes));
    EXPECT_EQ(TsFile_SizeMb(f), c.mb) << c.bytes;
  }
  // Unlike GetFileSizeMb, this function gives 0 and not -1 for a missing file or a directory, so a
  // row treats missing and empty alike.
  EXPECT_EQ(TsFile_SizeMb(dir.File("absent.ts")), 0);
  EXPECT_EQ(TsFile_SizeMb(dir.path().string()), 0);
}

// Only the last ending counts, and it needs its dot: "a.trp.bak", "ts" and "a_ts" are refused. The
// dot in the folder of "/x/y.z/sat.TP" must not be taken for the start of the ending.
TEST(TsFileName, TheEndingsTheDialogsListInAnyCase) {
  struct Case {
    const char* name;
    bool ts;
  };
  for (const Case& c :
       {Case{"a.trp", true}, Case{"a.TRP", true}, Case{"news.ts", true}, Case{"NEWS.Ts", true},
        Case{"rec.m2ts", true}, Case{"rec.M2TS", true}, Case{"cam.mts", true}, Case{"sat.tp", true},
        Case{"/x/y.z/sat.TP", true}, Case{"a.trp.bak", false}, Case{"a.mp4", false},
        Case{"a.tsx", false}, Case{"ts", false}, Case{"a_ts", false}, Case{"", false}}) {
    EXPECT_EQ(IsTsFileName(c.name), c.ts) << c.name;
  }
}

TEST(FileSize, ANameThatIsNoUtf8IsFound) {
  TempDir dir;
  // The name is joined as a plain string to keep the byte 0xFC as it is. The escape ends before
  // the "l" because that is no hex digit; a name with a hex digit in that place would need a split
  // literal.
  const std::string f = dir.path().string() + "/M\xfcller.trp";  // no round trip through a wide path
  MakeFileOfSize(f, 1000);
  EXPECT_EQ(GetFileSizeBytes(f), 1000);
}

// Each test starts with its own directory, a 3 MiB stream file in it and an empty table marked as
// saved under no name. Tests that need unsaved changes set that mark themselves, and tests that
// count directory entries have to include a.trp.
class StreamSetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    a_trp = dir.File("a.trp");
    MakeFileOfSize(a_trp, 3 * kMiB);
    Gui_SetTableSaved(h.model, std::nullopt);
  }
  TempDir dir;
  Harness h;
  std::string a_trp;
};

TEST_F(StreamSetFiles, SaveWritesThePinnedBytesAndMarksSaved) {
  // Puts the address into the history, which is where a save takes the destination from.
  Combo_SetIp(h.model, "127.0.0.1");
  Table_AddRow(h.model, Row("CH 001", "D:\\ts\\a.trp", "10000"));
  Table_AddRow(h.model, Row("CH 002", "", "10001"));
  Gui_SetTableUnsaved(h.model);
  h.model.state.last_set_dir = dir.path().string();
  const std::string path = dir.File("news.brn");
  // The answer has to be queued before the save, which asks for its path while it runs.
  h.dialogs.file_answers.push_back(path);

  EXPECT_EQ(Table_Save(h.model), 1);
  EXPECT_EQ(ReadBytes(path), kTwoRowFile);
  ASSERT_EQ(h.dialogs.selections.size(), 1u);
  const t_file_selection& s = h.dialogs.selections[0];
  EXPECT_EQ(s.default_dir, dir.path().string());
  EXPECT_EQ(s.default_file, "untitled.brn");
  EXPECT_EQ(s.filter, "*.brn");
  EXPECT_EQ(s.title, "Please specify the configuration file");
  EXPECT_EQ(s.kind, FileDialogKind::kSave);
  EXPECT_EQ(h.model.state.table_unsaved, 0);
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05  [news.brn]");
  // Nothing but the file itself is left in the directory.
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  // The count covers leftovers as well: a temporary file forgotten beside the target would make it
  // three.
  EXPECT_EQ(files, 2);  // a.trp and news.brn
}

TEST_F(StreamSetFiles, SaveWritesTheNewestHistoryEntryNotTheTypedText) {
  Combo_SetIp(h.model, "192.0.2.1");
  h.combo.SetText("10.9.9.9");  // typed, never committed
  h.dialogs.file_answers.push_back(dir.File("s.brn"));
  ASSERT_EQ(Table_Save(h.model), 1);
  EXPECT_EQ(ReadBytes(dir.File("s.brn")),
            "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n192.0.2.1\r\n[TABLE]\r\n");
  // The default file name is now the saved one.
  h.dialogs.file_answers.push_back(std::nullopt);
  // This second save is cancelled; it runs only to record which file name the dialog now offers.
  EXPECT_EQ(Table_Save(h.model), 0);
  EXPECT_EQ(h.dialogs.selections.back().default_file, "s.brn");
}

TEST_F(StreamSetFiles, CancelledSaveChangesNothing) {
  Gui_SetTableUnsaved(h.model);
  h.dialogs.file_answers.push_back(std::nullopt);
  EXPECT_EQ(Table_Save(h.model), 0);
  EXPECT_EQ(h.model.state.table_unsaved, 1);
  EXPECT_EQ(h.dialogs.selections[0].default_file, "untitled.brn");
}

TEST_F(StreamSetFiles, FailedSaveKeepsTheOldFileAndTheUnsavedMark) {
  const std::string path = dir.File("keep.brn");
  WriteBytes(path, "old content");
  Table_AddRow(h.model, Row("a", "", "1"));
  Gui_SetTableUnsaved(h.model);

  // A directory that cannot take new files (as root, a missing one instead).
  const std::string missing = dir.File("no-such-dir/x.brn");
  h.dialogs.file_answers.push_back(missing);
  EXPECT_EQ(Table_Save(h.model), 0);
  ASSERT_EQ(h.dialogs.messages.size(), 1u);
  // The message has to name the path, so the user can see which place failed.
  EXPECT_NE(h.dialogs.messages[0].find(missing), std::string::npos) << h.dialogs.messages[0];
  EXPECT_NE(h.dialogs.messages[0].find("Could not save"), std::string::npos);
  EXPECT_EQ(h.model.state.table_unsaved, 1);
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05  [untitled.brn*]");

  // A path that is a directory is refused: the directory and the old file
  // beside it stay.
  const std::string as_dir = dir.File("dir.brn");
  std::filesystem::create_directory(as_dir);
  // The directory is given content so that a save that replaced or emptied it would lose
  // something; the save has to fail with its own message instead.
  WriteBytes(std::filesystem::path(as_dir) / "inside", "x");
  h.dialogs.file_answers.push_back(as_dir);
  EXPECT_EQ(Table_Save(h.model), 0);
  EXPECT_EQ(h.dialogs.messages.size(), 2u);
  EXPECT_TRUE(std::filesystem::is_directory(as_dir));
  EXPECT_EQ(ReadBytes(path), "old content");
  EXPECT_EQ(h.model.state.table_unsaved, 1);
  int files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 3);  // a.trp, keep.brn, dir.brn: no temporary left
}

TEST_F(StreamSetFiles, SaveReplacesAnExistingFile) {
  const std::string path = dir.File("set.brn");
  // The old content is much longer than the new, so a write that did not drop the rest of the old
  // file would leave a tail of "x" behind.
  WriteBytes(path, std::string(10'000, 'x'));
  Table_AddRow(h.model, Row("a", "", "1"));
  h.dialogs.file_answers.push_back(path);
  ASSERT_EQ(Table_Save(h.model), 1);
  EXPECT_EQ(ReadBytes(path), StreamSet_Format("", h.model.state.rows));
}

TEST_F(StreamSetFiles, LoadingASavedFileGivesTheSameRows) {
  Combo_SetIp(h.model, "192.0.2.1");
  const std::string set = dir.File("two.brn");
  WriteBytes(set, "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\nCH 001," +
                      a_trp + ",10000\r\nCH 002,,10001\r\n");
  Table_AddRow(h.model, Row("old", "", "1"));
  // The old row is selected on purpose: the loop over the loaded rows then shows that no selection
  // is carried over to them.
  h.model.state.rows[0].selected = 1;

  // A path passed in takes the place of the file dialog, so no answer is queued here.
  Table_Load(h.model, set);
  ASSERT_EQ(h.model.state.row_count(), 2);
  EXPECT_EQ(h.model.state.rows[0].alias, "CH 001");
  EXPECT_EQ(h.model.state.rows[0].ts_file, a_trp);
  EXPECT_EQ(h.model.state.rows[0].size_mb, 3);
  EXPECT_EQ(h.model.state.rows[1].ts_file, "");
  EXPECT_EQ(h.model.state.rows[1].size_mb, 0);
  for (const auto& r : h.model.state.rows) EXPECT_EQ(r.selected, 0);
  h.ExpectDisplayMatchesRows();
  EXPECT_TRUE(h.dialogs.messages.empty());
  EXPECT_EQ(h.combo.CurrentText(), "127.0.0.1");
  // The file's destination goes to the top of the history and pushes the former address down to
  // second place, just as if it had been set by hand.
  EXPECT_EQ(h.model.state.ip_history[0], "127.0.0.1");
  EXPECT_EQ(h.model.state.ip_history[1], "192.0.2.1");
  EXPECT_EQ(h.model.state.table_unsaved, 0);
  EXPECT_EQ(h.model.state.last_set_dir, dir.path().string());
  // The stream folder follows the file of the first row, which lies in the same directory as the
  // set.
  EXPECT_EQ(h.model.state.last_ts_dir, dir.path().string());
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05  [two.brn]");
  EXPECT_TRUE(h.view.visible);
  EXPECT_TRUE(h.view.buttons_enabled);
  // The table stays hidden from the start of the load to its end.
  EXPECT_EQ(h.view.Count("table hidden"), 1);
  EXPECT_EQ(h.view.events.back(), "table shown");
}

// A missing or empty file keeps its path: one message lists them all, and a
// save writes the set back byte for byte.
TEST_F(StreamSetFiles, MissingFilesKeepTheirPathsThroughLoadAndSave) {
  const std::string set = dir.File("m.brn");
  const std::string small = dir.File("small.trp");
  const std::string empty = dir.File("empty.trp");
  MakeFileOfSize(small, 250'040);
  MakeFileOfSize(empty, 0);
  // Five rows mix the cases: two paths that do not exist, one empty file, one normal file, and one
  // of 250'040 bytes, which counts as 1 MB and so must not be listed as missing.
  const std::string text = "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n192.0.2.5\r\n[TABLE]\r\n"
                           "a,/nowhere/one.trp,1\r\nb," + a_trp + ",2\r\nc," + small +
                           ",3\r\nd,/nowhere/two.trp,4\r\ne," + empty + ",5\r\n";
  WriteBytes(set, text);
  Table_Load(h.model, set);
  ASSERT_EQ(h.model.state.row_count(), 5);
  const std::vector<std::pair<std::string, int>> files = {
      {"/nowhere/one.trp", 0}, {a_trp, 3}, {small, 1}, {"/nowhere/two.trp", 0}, {empty, 0}};
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(h.model.state.rows[i].ts_file, files[i].first);
    EXPECT_EQ(h.model.state.rows[i].size_mb, files[i].second);  // 0: shown missing
  }
  h.ExpectDisplayMatchesRows();
  EXPECT_EQ(h.dialogs.messages,
            std::vector<std::string>{"Load configuration file:\nThese TS files are missing or "
                                     "empty:\n'/nowhere/one.trp'\n'/nowhere/two.trp'\n'" +
                                     empty +
                                     "'\nTheir rows keep the paths; they can "
                                     "stream once the files are there."});
  // Missing files are no change to the table: it still matches the file it came from.
  EXPECT_EQ(h.model.state.table_unsaved, 0);

  const std::string again = dir.File("again.brn");
  h.dialogs.file_answers.push_back(again);
  ASSERT_EQ(Table_Save(h.model), 1);
  // This holds only if the load neither clears nor rewrites a path and also puts the destination
  // on top of the history, from where the save takes it.
  EXPECT_EQ(ReadBytes(again), text);
}

TEST(MissingFilesMessage, OneFileAndMoreThanFit) {
  EXPECT_EQ(MissingFilesMessage(std::vector<std::string>{"a.trp"}),
            "Load configuration file:\nThis TS file is missing or empty:\n'a.trp'\nIts row "
            "keeps the path; it can stream once the file is there.");
  std::vector<std::string> many;
  for (int i = 0; i < 200; ++i) many.push_back("/streams/lost/file-" + std::to_string(i) + ".trp");
  const std::string text = MissingFilesMessage(many);
  EXPECT_LE(text.size(), kMessageChars);
  // Each listed path stands in two quotes and the closing text has none, so half the number of
  // quotes is the number of files listed.
  const std::size_t listed =
      static_cast<std::size_t>(std::count(text.begin(), text.end(), '\'')) / 2;
  // Without a lower bound, a message that dropped nearly the whole list would pass as well.
  EXPECT_GT(listed, 10u);
  // Listed and left-out files must add up to 200: with 60 listed the text has to say "... and 140
  // more".
  EXPECT_NE(text.find("'\n... and " + std::to_string(200 - listed) + " more\nTheir rows"),
            std::string::npos)
      << text;
}

TEST_F(StreamSetFiles, SavedRowsComeBackAsTheyWere) {
  Combo_SetIp(h.model, "127.0.0.1");
  for (const auto& row : {Row("CH 001", a_trp, "10000"), Row("CH 002", "", ""), Row("", "", ""),
                          Row("", a_trp, ""), Row(" x ", "", "1,2"), Row("CH 006", "", "10005")}) {
    Table_AddRow(h.model, row);
  }
  h.model.state.rows[4].extras.Set("pacing", "pcr");
  // A copy is needed because the load replaces the rows in the model.
  const auto saved = h.model.state.rows;
  const std::string set = dir.File("six.brn");
  h.dialogs.file_answers.push_back(set);
  ASSERT_EQ(Table_Save(h.model), 1);
  // This row is not in the saved file; if the load added to the table instead of replacing it, the
  // count below would be wrong.
  Table_AddRow(h.model, Row("gone", "", "1"));
  Table_Load(h.model, set);
  ASSERT_EQ(h.model.state.row_count(), 6);
  for (std::size_t i = 0; i < saved.size(); ++i) {
    const auto& r = h.model.state.rows[i];
    EXPECT_EQ(std::tie(r.alias, r.ts_file, r.port, r.extras),
              std::tie(saved[i].alias, saved[i].ts_file, saved[i].port, saved[i].extras))
        << "row " << i + 1;
  }
  // The size is not stored in the set file, so the load has to take it from the stream file on
  // disk.
  EXPECT_EQ(h.model.state.rows[3].size_mb, 3);
  EXPECT_TRUE(h.dialogs.messages.empty());
  h.ExpectDisplayMatchesRows();
}

// A comma in an alias would shift the fields after it at the next load, and a line break would
// split the row in two, so both are refused at the edit. The port is the last field and may hold
// commas.
TEST_F(StreamSetFiles, EditsTheFileCannotHoldAreRefused) {
  struct Case {
    bool alias;  // else the port
    std::string text;
    const char* message;  // nullptr: taken
  };
  const std::vector<Case> cases = {
      {true, "news, sport",
       "Edit alias:\nCould not accept alias 'news, sport'.\n"
       "An alias must not contain a comma or a line break."},
      {true, "a\nb",
       "Edit alias:\nCould not accept alias 'a\nb'.\n"
       "An alias must not contain a comma or a line break."},
      {true, "a\rb",
       "Edit alias:\nCould not accept alias 'a\rb'.\n"
       "An alias must not contain a comma or a line break."},
      {false, "50\n00",
       "Edit destination port:\nCould not accept port '50\n00'.\n"
       "A port must not contain a line break."},
      {true, "sport", nullptr},
      {true, "", nullptr},
      {false, "5,000", nullptr},  // the rest of a line is the port: commas and all
  };
  for (const Case& c : cases) {
    Harness e;
    Table_AddRow(e.model, Row("news", "", "5000"));
    // The mark is cleared after the row is added, so that table_unsaved afterwards tells only
    // about the edit.
    Gui_SetTableSaved(e.model, std::nullopt);
    // The edit functions count rows from 1, so this is rows[0].
    const int taken =
        c.alias ? Table_EditAlias(e.model, 1, c.text) : Table_EditPort(e.model, 1, c.text);
    const t_main_gui_table_row& row = e.model.state.rows[0];
    if (c.message) {
      EXPECT_EQ(taken, 0) << c.text;
      EXPECT_EQ(e.dialogs.messages, std::vector<std::string>{c.message});
      EXPECT_EQ(std::tie(row.alias, row.port), std::make_tuple("news", "5000"));
      EXPECT_EQ(e.model.state.table_unsaved, 0);
    } else {
      EXPECT_EQ(taken, 1) << c.text;
      EXPECT_TRUE(e.dialogs.messages.empty());
      EXPECT_EQ(c.alias ? row.alias : row.port, c.text);
      EXPECT_EQ(e.model.state.table_unsaved, 1);
    }
    e.ExpectDisplayMatchesRows();  // a refused text leaves the cell again
  }
}

TEST_F(StreamSetFiles, AFileWhosePathTheFileCannotHoldIsRefused) {
  t_main_gui_table_row row = Row("a", a_trp, "1");
  // The size is set to match the assigned file, so a refusal that reset it would show in the
  // comparison with the copy.
  row.size_mb = 3;
  const t_main_gui_table_row before = row;
  const std::string message =
      "Assign TS file:\nCould not assign TS file '%s'.\n"
      "A file path must not contain a comma or a line break.";
#ifdef _WIN32
  const auto names = {"news,sport.trp"};  // Windows allows no line break in a name
#else
  const auto names = {"news,sport.trp", "news\nsport.trp"};
#endif
  for (const std::string name : names) {
    const std::string path = dir.File(name);
    // The file really exists and is not empty, so only its name can be the reason for the refusal.
    MakeFileOfSize(path, 3 * kMiB);
    ScriptedDialogs& d = h.dialogs;
    // The dialogs are shared by all names in the loop, so earlier messages are dropped before the
    // exact comparison.
    d.messages.clear();
    EXPECT_EQ(Table_CheckTs(h.model, row, path), 0);  // dropped on the window
    d.file_answers.push_back(path);
    EXPECT_EQ(Table_CheckTs(h.model, row, std::nullopt), 0);  // chosen in the dialog
    EXPECT_EQ(row, before);
    const std::string expected =
        message.substr(0, message.find("%s")) + path + message.substr(message.find("%s") + 2);
    // Both ways of naming a file must end in the same message, once each.
    EXPECT_EQ(d.messages, (std::vector<std::string>{expected, expected}));
  }
}

// Adding a row directly does not check the alias as an edit does. The save writes "news,
// sport,,5000", and the load splits it at the first two commas: alias "news", file " sport", port
// ",5000". The one message is about the file that does not exist.
TEST_F(StreamSetFiles, ASavedAliasWithACommaComesBackCut) {
  Table_AddRow(h.model, Row("news, sport", "", "5000"));
  const std::string set = dir.File("c.brn");
  h.dialogs.file_answers.push_back(set);
  ASSERT_EQ(Table_Save(h.model), 1);
  Table_Load(h.model, set);
  ASSERT_EQ(h.model.state.row_count(), 1);
  EXPECT_EQ(h.model.state.rows[0].alias, "news");
  EXPECT_EQ(h.model.state.rows[0].ts_file, " sport");  // kept, though it names no file
  EXPECT_EQ(h.model.state.rows[0].size_mb, 0);
  EXPECT_EQ(h.model.state.rows[0].port, ",5000");
  EXPECT_EQ(h.dialogs.messages.size(), 1u);
}

TEST_F(StreamSetFiles, AFileWithoutDestinationKeepsTheCurrentOne) {
  // Two addresses are set, so a reordered history would be noticed as well as an added entry.
  for (const char* ip : {"192.0.2.1", "192.0.2.5"}) Combo_SetIp(h.model, ip);
  const auto history = h.model.state.ip_history;
  const std::string set = dir.File("nodest.brn");
  WriteBytes(set, "[Version]\r\n1.05\r\n[TABLE]\r\nCH 001,,10000\r\nCH 002,,10001\r\n");
  Table_Load(h.model, set);
  EXPECT_EQ(h.model.state.ip_history, history);
  EXPECT_EQ(h.combo.Items(), (std::vector<std::string>{"192.0.2.5", "192.0.2.1"}));
  EXPECT_EQ(h.combo.CurrentText(), "192.0.2.5");
  ASSERT_EQ(h.model.state.row_count(), 2);
  EXPECT_EQ(h.model.state.rows[0].alias, "CH 001");
}

TEST_F(StreamSetFiles, ARejectedFileChangesNothing) {
  Combo_SetIp(h.model, "192.0.2.5");
  Table_AddRow(h.model, Row("keep", "", "1"));
  Gui_SetTableUnsaved(h.model);
  const std::string set = dir.File("bad.brn");
  // The empty second line makes the file invalid, while its address and row are readable: either
  // would turn up in the model if the load applied anything before the check.
  WriteBytes(set, "[Version]\n\n[DESTINATION IP]\n10.1.1.1\n[TABLE]\nx,,1\n");
  const auto before = h.model.state;
  Table_Load(h.model, set);
  EXPECT_EQ(h.model.state.rows, before.rows);
  EXPECT_EQ(h.model.state.ip_history, before.ip_history);
  EXPECT_EQ(h.model.state.title, before.title);
  EXPECT_TRUE(h.view.visible);

  Table_Load(h.model, dir.File("absent.brn"));  // cannot be opened
  EXPECT_EQ(h.model.state.rows, before.rows);
  Table_Load(h.model, dir.path().string());  // a directory
  EXPECT_EQ(h.model.state.rows, before.rows);
  // All three failed loads stay silent, and the table must be visible again or never have been
  // hidden.
  EXPECT_TRUE(h.dialogs.messages.empty());
  EXPECT_TRUE(h.view.visible);
}

TEST_F(StreamSetFiles, AFileWithoutRowLinesGivesAnEmptySavedTable) {
  Table_AddRow(h.model, Row("gone", "", "1"));
  const std::string set = dir.File("empty.brn");
  WriteBytes(set, "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n\r\n[TABLE]\r\n");
  Table_Load(h.model, set);
  EXPECT_EQ(h.model.state.row_count(), 0);
  EXPECT_FALSE(h.view.buttons_enabled);
  EXPECT_EQ(h.model.state.table_unsaved, 0);
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05  [empty.brn]");
}

// With unsaved changes and no path given, the question comes first and the file dialog second.
// Discard opens no save dialog, so the single recorded selection is the one for loading.
TEST_F(StreamSetFiles, LoadCommandAsksAboutChangesThenForTheFile) {
  Gui_SetTableUnsaved(h.model);
  h.model.state.last_set_dir = dir.path().string();
  const std::string set = dir.File("l.brn");
  WriteBytes(set, "a\nb\nc\n\n[TABLE]\nx,,1\n");
  h.dialogs.save_answers.push_back(SaveChoice::kDiscard);
  h.dialogs.file_answers.push_back(set);
  Table_Load(h.model, std::nullopt);
  EXPECT_EQ(h.dialogs.questions,
            (std::vector<std::string>{"Do you want to save your changes first?"}));
  ASSERT_EQ(h.dialogs.selections.size(), 1u);
  EXPECT_EQ(h.dialogs.selections[0].default_dir, dir.path().string());
  EXPECT_EQ(h.dialogs.selections[0].default_file, "*.brn");
  EXPECT_EQ(h.dialogs.selections[0].filter, "*.brn");
  EXPECT_EQ(h.dialogs.selections[0].title, "Configuration file selection");
  EXPECT_EQ(h.dialogs.selections[0].kind, FileDialogKind::kOpen);
  EXPECT_EQ(h.model.state.row_count(), 1);
  EXPECT_EQ(h.model.state.table_unsaved, 0);
}

TEST_F(StreamSetFiles, SavingFirstAndCancellingTheLoadKeepsTheTable) {
  Table_AddRow(h.model, Row("mine", "", "7"));
  Gui_SetTableUnsaved(h.model);
  const std::string saved = dir.File("mine.brn");
  h.dialogs.save_answers.push_back(SaveChoice::kSave);
  // The answers are used in the order they are queued, so the save dialog's path has to come
  // before the cancelled load.
  h.dialogs.file_answers.push_back(saved);         // the save dialog
  h.dialogs.file_answers.push_back(std::nullopt);  // the load dialog, cancelled
  Table_Load(h.model, std::nullopt);
  EXPECT_EQ(ReadBytes(saved), StreamSet_Format("", h.model.state.rows));
  EXPECT_EQ(h.model.state.row_count(), 1);
  EXPECT_EQ(h.model.state.table_unsaved, 0);
  // Cancelling has to happen before the table is hidden for the load, or it would flicker for
  // nothing.
  EXPECT_EQ(h.view.Count("table hidden"), 0);
}

TEST_F(StreamSetFiles, NoQuestionWhenTheTableIsSaved) {
  h.dialogs.file_answers.push_back(std::nullopt);
  Table_Load(h.model, std::nullopt);
  EXPECT_TRUE(h.dialogs.questions.empty());
  // True means that the caller may go on; a saved table gives it without a question.
  EXPECT_TRUE(Table_CheckForSave(h.model));
  EXPECT_TRUE(h.dialogs.questions.empty());
}

TEST_F(StreamSetFiles, CheckTsAssignsAFile) {
  t_main_gui_table_row row = Row("a", "old.trp", "1");
  h.model.state.last_ts_dir = dir.path().string();
  h.dialogs.file_answers.push_back(std::nullopt);
  EXPECT_EQ(Table_CheckTs(h.model, row, std::nullopt), 0);
  EXPECT_EQ(row.ts_file, "old.trp");
  const t_file_selection& s = h.dialogs.selections[0];
  EXPECT_EQ(s.default_dir, dir.path().string());
  EXPECT_EQ(s.default_file, "");
  EXPECT_EQ(s.filter, "Transport streams (*.trp *.ts *.m2ts *.mts *.tp);;All files (*)");
  EXPECT_EQ(s.title, "Transport stream file selection");

  h.dialogs.file_answers.push_back(a_trp);
  EXPECT_EQ(Table_CheckTs(h.model, row, std::nullopt), 1);
  EXPECT_EQ(row.ts_file, a_trp);
  EXPECT_EQ(row.size_mb, 3);
  EXPECT_EQ(h.model.state.last_ts_dir, dir.path().string());

  h.model.state.last_ts_dir = "/ts";
  // A path that names no file returns 0 but is still stored in the row, with size 0, so it can
  // stream once the file exists. This differs from a path with a comma, which also returns 0 but
  // leaves the row untouched. The last folder does not follow a file that was not found.
  EXPECT_EQ(Table_CheckTs(h.model, row, "/nowhere/b.trp"), 0);
  EXPECT_EQ(row.ts_file, "/nowhere/b.trp");  // the name stays
  EXPECT_EQ(row.size_mb, 0);
  EXPECT_EQ(h.model.state.last_ts_dir, "/ts");
}

}  // namespace
