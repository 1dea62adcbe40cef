/*
 * Checks how cell texts are counted up and how rows are added, deleted, selected and walked. The
 * counting tests pass a string that is changed in place. The row tests run an operation on the
 * harness's model, then compare the model's rows with what the view recorded: its event list, its
 * table entries and its button state. Tests select a row by writing `selected` straight into the
 * model, so no redraw is recorded for that step. Row numbers in events and in `row` start at 1,
 * while indexes into `rows` and `view.table` start at 0.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "table/table_model.h"
#include "table_fakes.h"

namespace {

using table_test::Harness;
using table_test::Row;

TEST(TableAutocount, CountsUpTheTrailingNumber) {
  struct Case {
    const char* before;
    const char* after;
  };
  // Leading zeros keep the width while the number fits: "CH 009" becomes "CH 010", and only "CH
  // 999" grows, to "CH 1000". Digits count only at the very end, so "12abc" gets a 1 appended, as
  // "CH" does. A minus sign is text ("x-9" gives "x-10"), an empty text stays empty, and 65535 is
  // no ceiling.
  for (const Case& c :
       {Case{"CH 001", "CH 002"}, Case{"CH 009", "CH 010"}, Case{"CH 099", "CH 100"},
        Case{"CH 999", "CH 1000"}, Case{"10000", "10001"}, Case{"007", "008"}, Case{"CH", "CH1"},
        Case{"12abc", "12abc1"}, Case{"x-9", "x-10"}, Case{"", ""}, Case{"0", "1"}, Case{"9", "10"},
        Case{"a 0099", "a 0100"}, Case{"65535", "65536"}}) {
    std::string text = c.before;
    Table_Autocount(text);
    EXPECT_EQ(text, c.after) << "before: " << c.before;
  }
}

// A new row's destination counts up its port, never a number in its options.
TEST(TableAutocount, APortCellCountsUpItsPort) {
  for (const auto& [before, after] : std::vector<std::pair<std::string, std::string>>{
           {"5000", "5001"},
           {"rtp://127.0.0.1:5009", "rtp://127.0.0.1:5010"},
           {"srt://:9000?passphrase=secret12345", "srt://:9001?passphrase=secret12345"},
           {"srt://127.0.0.1:9000?mode=caller&latency=200", "srt://127.0.0.1:9001?mode=caller&latency=200"},
           {"srt://host?latency=9", "srt://host1?latency=9"},
           {"", ""}}) {
    std::string text = before;
    Table_AutocountPort(text);
    EXPECT_EQ(text, after) << "before: " << before;
  }
}

TEST(TableAutocount, RunsBeyondThirtyTwoBitsCountAsText) {
  // The carry runs through all 40 nines and adds a digit, which no built-in integer type could be
  // relied on to hold.
  std::string text = "CH " + std::string(40, '9');
  Table_Autocount(text);
  EXPECT_EQ(text, "CH 1" + std::string(40, '0'));

  text = "2147483647";
  Table_Autocount(text);
  EXPECT_EQ(text, "2147483648");

  // The value is only 41, but the run is 32 digits long; its 30 leading zeros must survive.
  text = "x" + std::string(30, '0') + "41";
  Table_Autocount(text);
  EXPECT_EQ(text, "x" + std::string(30, '0') + "42");
}

TEST(TableAutocount, ResultIsCutAt499Characters) {
  std::string nines(499, '9');
  Table_Autocount(nines);  // 1 followed by 499 zeros, cut
  EXPECT_EQ(nines, "1" + std::string(498, '0'));

  std::string full(499, 'a');
  Table_Autocount(full);  // the appended 1 does not fit
  EXPECT_EQ(full, std::string(499, 'a'));
}

TEST(TableRows, AddingToAnEmptyTableEnablesSaveAndDelete) {
  Harness h;
  Table_AddRow(h.model, Row("CH 001", "", "10000"));
  // Fatal on failure, because the next lines index the first row.
  ASSERT_EQ(h.model.state.row_count(), 1);
  EXPECT_EQ(h.model.state.rows[0].row, 1);
  // The order is part of the check: the row is inserted, coloured and then filled in, and the
  // buttons are enabled last.
  EXPECT_EQ(h.view.events,
            (std::vector<std::string>{"insert 1", "colour 1 110", "show 1", "buttons enabled"}));
  EXPECT_EQ(h.view.table[0].background, kOddRowBackground);
  EXPECT_EQ(h.view.table[0].mark, "not selected");

  h.model.state.rows[0].selected = 1;
  Table_DeleteSelectedRows(h.model);
  EXPECT_EQ(h.model.state.row_count(), 0);
  // Deleting the last remaining row disables the buttons again, yet the table itself must end up
  // visible.
  EXPECT_FALSE(h.view.buttons_enabled);
  EXPECT_TRUE(h.view.visible);
}

TEST(TableRows, AddOverwritesTheRowNumberAndCutsLongTexts) {
  Harness h;
  t_main_gui_table_row r = Row(std::string(600, 'a'), std::string(700, 'f'), "1");
  // A caller's row number is ignored: the row gets its position in the table, here 1 instead of
  // 77.
  r.row = 77;
  Table_AddRow(h.model, r);
  Table_AddRow(h.model, Row("b", "", "2"));
  EXPECT_EQ(h.model.state.rows[0].row, 1);
  EXPECT_EQ(h.model.state.rows[0].alias.size(), 499u);
  EXPECT_EQ(h.model.state.rows[0].ts_file.size(), 499u);
  EXPECT_EQ(h.model.state.rows[1].row, 2);
  EXPECT_EQ(h.view.table[1].background, kEvenRowBackground);
  h.ExpectDisplayMatchesRows();
}

TEST(TableRows, TheAddCommandNumbersFromTheLastRow) {
  // What the Add command does: the last row's alias and port, counted up.
  Harness h;
  Table_AddRow(h.model, Row("CH 001", "a.trp", "10000"));
  // Builds a separate record from the last row's texts, so counting up below leaves that row as it
  // is. The file is left empty, not carried over.
  t_main_gui_table_row next =
      Row(h.model.state.rows.back().alias, "", h.model.state.rows.back().port);
  Table_Autocount(next.alias);
  Table_Autocount(next.port);
  Table_AddRow(h.model, next);
  EXPECT_EQ(h.model.state.rows[1].alias, "CH 002");
  EXPECT_EQ(h.model.state.rows[1].port, "10001");
  EXPECT_EQ(h.model.state.rows[1].ts_file, "");
}

class FiveRows : public ::testing::Test {
 protected:
  // Row i gets alias "CH i", file "fi.trp" and port 10000 + i, so row 5 holds "CH 5", "f5.trp" and
  // "10005". The events of these five additions are cleared, so each test sees only those of its
  // own calls.
  void SetUp() override {
    for (int i = 1; i <= 5; ++i) {
      Table_AddRow(h.model, Row("CH " + std::to_string(i), "f" + std::to_string(i) + ".trp",
                                std::to_string(10000 + i)));
    }
    h.view.events.clear();
  }
  std::vector<std::string> Aliases() const {
    std::vector<std::string> a;
    for (const auto& r : h.model.state.rows) a.push_back(r.alias);
    return a;
  }
  Harness h;
};

TEST_F(FiveRows, DeletingRowsTwoAndThreeRenumbersAndRecolours) {
  h.model.state.rows[1].selected = 1;
  h.model.state.rows[2].selected = 1;
  Table_DeleteSelectedRows(h.model);
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"CH 1", "CH 4", "CH 5"}));
  h.ExpectDisplayMatchesRows();
  // "delete 2" appears twice because the old row 3 moves up to 2 once the first is gone. Colouring
  // follows for all remaining rows, since their parity may have changed: 110 for odd rows, 80 for
  // even ones.
  EXPECT_EQ(h.view.events,
            (std::vector<std::string>{"table hidden", "delete 2", "delete 2", "table shown",
                                      "colour 1 110", "colour 2 80", "colour 3 110"}));
  EXPECT_EQ(h.model.state.rows[2].port, "10005");
  EXPECT_EQ(h.model.state.rows[2].ts_file, "f5.trp");
}

TEST_F(FiveRows, DeletingFirstAndLastAndEveryOther) {
  // Indexes 0, 2 and 4 are rows 1, 3 and 5, so both ends of the table are deleted along with the
  // middle.
  for (int i : {0, 2, 4}) h.model.state.rows[static_cast<std::size_t>(i)].selected = 1;
  Table_DeleteSelectedRows(h.model);
  EXPECT_EQ(Aliases(), (std::vector<std::string>{"CH 2", "CH 4"}));
  h.ExpectDisplayMatchesRows();
  EXPECT_TRUE(h.view.buttons_enabled);
}

TEST_F(FiveRows, DeletingWithoutSelectionOnlyRecolours) {
  Table_DeleteSelectedRows(h.model);
  EXPECT_EQ(h.model.state.row_count(), 5);
  EXPECT_EQ(h.view.Count("delete"), 0);
  EXPECT_EQ(h.view.Count("colour"), 5);
}

TEST_F(FiveRows, SelectingAllRedrawsOnlyRowsThatChange) {
  h.model.state.rows[3].selected = 1;
  Table_SetSelectionForAll(h.model, 1);
  // Row 4 is already selected, so "show 4" is missing. Repeating the call below changes no row and
  // must show none.
  EXPECT_EQ(h.view.events, (std::vector<std::string>{"table hidden", "show 1", "show 2", "show 3",
                                                     "show 5", "table shown"}));
  h.view.events.clear();
  Table_SetSelectionForAll(h.model, 1);
  EXPECT_EQ(h.view.Count("show"), 0);
  EXPECT_EQ(h.view.table[0].mark, "selected");

  Table_SetSelectionForAll(h.model, 0);
  for (const auto& r : h.model.state.rows) EXPECT_EQ(r.selected, 0);
  EXPECT_EQ(h.view.table[4].mark, "not selected");
}

TEST_F(FiveRows, SelectAllThenDeleteEmptiesTheTable) {
  Table_SetSelectionForAll(h.model, 1);
  Table_DeleteSelectedRows(h.model);
  EXPECT_EQ(h.model.state.row_count(), 0);
  EXPECT_TRUE(h.view.table.empty());
  EXPECT_FALSE(h.view.buttons_enabled);
}

TEST_F(FiveRows, RemoveAllRowsLeavesAnEmptyDimmedTable) {
  Table_RemoveAllRows(h.model);
  EXPECT_TRUE(h.model.state.rows.empty());
  EXPECT_TRUE(h.view.table.empty());
  EXPECT_FALSE(h.view.buttons_enabled);
  EXPECT_TRUE(h.view.visible);
}

TEST_F(FiveRows, WalkingTheSelection) {
  h.model.state.rows[1].selected = 1;
  h.model.state.rows[4].selected = 1;
  std::vector<int> seen;
  // The index is both input and result: a call that returns 1 leaves it on the selected row found.
  // The increment moves past that row before the next search, so the calls start at 0, 2 and 5;
  // the last returns 0 and ends the loop.
  for (int index = 0; Table_GetNextSelection(h.model, index) == 1; ++index) seen.push_back(index);
  EXPECT_EQ(seen, (std::vector<int>{1, 4}));

  int index = 5;
  EXPECT_EQ(Table_GetNextSelection(h.model, index), 0);
  EXPECT_EQ(index, 5);
}

TEST(TableRows, NextSelectionWithoutSelectedRows) {
  Harness h;
  int index = 0;
  EXPECT_EQ(Table_GetNextSelection(h.model, index), 0);
  EXPECT_EQ(index, 0);
  Table_AddRow(h.model, Row("a", "", "1"));
  Table_AddRow(h.model, Row("b", "", "2"));
  index = 0;
  EXPECT_EQ(Table_GetNextSelection(h.model, index), 0);
  // A search that finds nothing leaves the index at the row count: 2 here, and 0 for the empty
  // table above.
  EXPECT_EQ(index, 2);
}

TEST(TableRows, InitClearsARecord) {
  t_main_gui_table_row r = Row("a", "b", "c");
  r.row = 3;
  r.selected = 1;
  r.size_mb = 9;
  Init_t_main_gui_table_row(r);
  EXPECT_EQ(r, t_main_gui_table_row{});
  // These two checks state the cleared values outright; the comparison above only shows that they
  // equal a default record's.
  EXPECT_TRUE(r.alias.empty());
  EXPECT_EQ(r.size_mb, 0);
}

}  // namespace
