/*
 * Checks how KEYn=value configuration text becomes rows of the stream table. Text goes through
 * Parse into an array of numbered entries, Import_BuildRows turns the usable ones into rows, and
 * Aliases flattens those rows so that a test can compare them in one line. The tests up to
 * ImportPendraInput call these steps directly, while the ImportCommand fixture runs the whole
 * Table_Import command against scripted dialogs and a file in a temporary folder. Answers must be
 * queued in the dialogs before the command runs. Entry numbers in the text start at 1, indexes
 * into the parsed array at 0.
 */
#include <gtest/gtest.h>

#include "table/import.h"
#include "table/stream_set.h"
#include "table/settings.h"
#include "table/title.h"
#include "table_fakes.h"

namespace {

using table_test::Harness;
using table_test::Row;
using table_test::TempDir;
using table_test::WriteBytes;

// Reads text held in memory the way a file is read, including the end at an empty line and the cut
// of long lines, so the tests below need no file.
t_import_entries Parse(std::string_view text) {
  LineReader lines(text);
  return Import_ReadEntries(lines);
}

// Joins alias and port as "474 MHz/5001". Row order is kept, so a comparison also checks the order
// of the import.
std::vector<std::string> Aliases(const std::vector<t_main_gui_table_row>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.alias + "/" + r.port);
  return out;
}

// Feeds single lines into one array without clearing it, since a configuration spreads an entry
// over several lines and each one must change its own field alone.
TEST(ImportExtractLine, Fields) {
  t_import_entries e{};
  // The odd values are deliberate: "xEXTx" shows that EXT is found inside other text, "+2" and "
  // 5001" that a sign and a leading space are accepted in numbers.
  for (const char* line :
       {"PORT_NUM3= 5001", "OUT_FREQ3=474E6", "ALLOC_CHAN3=+2", "DATA_SOURCE3=xEXTx",
        "STREAM_SOURCE3=ETHERNET INPUT B", "CARRIER_TYPE3=QAM", "RF_CARRIER3=7"}) {
    Table_Import_ExtractLine(line, e);
  }
  // In the order of the fields: port, MHz, allocated channels, external source, stream input (2
  // for B), carrier on, carrier number. The number 3 in the keys lands at index 2, and the entries
  // before it must stay untouched.
  const t_import_entry want{5001, 474, 2, 1, 2, 1, 7};
  EXPECT_EQ(e[2], want);
  EXPECT_EQ(e[0], t_import_entry{});
  EXPECT_EQ(e[1], t_import_entry{});

  Table_Import_ExtractLine("DATA_SOURCE3=INT", e);
  // With both inputs named, A wins, whatever else the value holds.
  Table_Import_ExtractLine("STREAM_SOURCE3=ETHERNET INPUT A and ETHERNET INPUT B", e);
  Table_Import_ExtractLine("CARRIER_TYPE3=CW", e);
  Table_Import_ExtractLine("PORT_NUM3=6000", e);  // a later line overwrites
  EXPECT_EQ(e[2].external_source, 0);
  EXPECT_EQ(e[2].stream_input, 1);
  EXPECT_EQ(e[2].carrier_on, 0);
  EXPECT_EQ(e[2].port, 6000);
  // Input names are matched by case. A value that names neither input sets the field back to 0
  // instead of leaving the 1 from the line before.
  Table_Import_ExtractLine("STREAM_SOURCE3=ethernet input a", e);
  EXPECT_EQ(e[2].stream_input, 0);
}

// Values are in Hz and are stored as whole MHz, cut towards zero: 1.2005E9 is 1200.5 MHz and
// becomes 1200, 999999 becomes 0. Results beyond 32 bits stop at the nearest limit rather than
// wrapping, even when the exponent itself is too long for an integer. Text without a usable number
// gives 0, as do "inf" and "nan".
TEST(ImportExtractLine, Frequencies) {
  struct Case {
    const char* value;
    std::int32_t mhz;
  };
  for (const Case& c : {Case{"474E6", 474},
                        Case{"5E7", 50},
                        Case{"1.2005E9", 1200},
                        Case{"1.1E9", 1100},
                        Case{"474000000", 474},
                        Case{"  474.9e+6Hz", 474},
                        Case{"-474E6", -474},
                        Case{".5E9", 500},
                        Case{"999999", 0},
                        Case{"abc", 0},
                        Case{"", 0},
                        Case{"0.000001E15", 1000},
                        Case{"1E300", 2147483647},
                        Case{"-1E300", -2147483647 - 1},
                        Case{"1E-300", 0},
                        Case{"1E999999999999999999999", 2147483647},
                        Case{"123456789012345678901234567890", 2147483647},
                        Case{"2147483647E6", 2147483647},
                        Case{"2147483648E6", 2147483647},
                        Case{"00000000000000000000000000474E6", 474},
                        Case{"474.99999999999999999999999999E6", 474},
                        Case{"inf", 0},
                        Case{"nan", 0},
                        Case{"474E", 0},
                        Case{"1,5E9", 0}}) {
    // A fresh array for each case, so that a value left by the previous one cannot pass for a
    // result.
    t_import_entries e{};
    Table_Import_ExtractLine(std::string("OUT_FREQ1=") + c.value, e);
    EXPECT_EQ(e[0].frequency_mhz, c.mhz) << c.value;
  }
}

// Keys must start at the first character of the line, match by case, carry a number from 1 to 199
// and be followed by '='. An overlong number must not wrap round into that range and hit some
// entry.
TEST(ImportExtractLine, IgnoredLines) {
  for (const char* line : {"PORT_NUM=5", "PORT_NUM0=5", "PORT_NUM200=5",
                           "PORT_NUM99999999999999999999=5", "PORT_NUM5 5000", "port_num5=5000",
                           " PORT_NUM5=5000", "XPORT_NUM5=5000", "UNKNOWN5=1", "", "=", "5="}) {
    t_import_entries e{};
    Table_Import_ExtractLine(line, e);
    EXPECT_EQ(e, t_import_entries{}) << line;
  }
  t_import_entries e{};
  // The limits that do count: 199 is the highest number and goes to index 198, and leading zeros
  // are skipped, so 007 is entry 7.
  Table_Import_ExtractLine("PORT_NUM199=1", e);
  Table_Import_ExtractLine("PORT_NUM1=2", e);
  Table_Import_ExtractLine("PORT_NUM007=3", e);
  Table_Import_ExtractLine("PORT_NUM8=x=9", e);  // the value runs from the first '='
  Table_Import_ExtractLine("PORT_NUM9=99999999999", e);
  Table_Import_ExtractLine("RF_CARRIER9=-99999999999", e);
  Table_Import_ExtractLine("PORT_NUM-10=4", e);  // the number starts at the first digit
  EXPECT_EQ(e[9].port, 4);
  EXPECT_EQ(e[198].port, 1);
  EXPECT_EQ(e[0].port, 2);
  EXPECT_EQ(e[6].port, 3);
  // The value here is "x=9", which reads as 0. Splitting at the last '=' would have given 9.
  EXPECT_EQ(e[7].port, 0);
  EXPECT_EQ(e[8].port, 2147483647);
  EXPECT_EQ(e[8].rf_carrier, -2147483647 - 1);
}

// An entry is usable in one of two ways. A channel needs a port, a frequency, allocated channels
// and an external source. An assignment needs a port, an Ethernet input and the number of a
// carrier entry that is switched on and has a frequency. Each entry in the text other than 1 and 4
// misses something.
TEST(ImportEntryValid, ChannelsAndAssignments) {
  const auto e = Parse(
      "PORT_NUM1=5001\nOUT_FREQ1=474E6\nALLOC_CHAN1=3\nDATA_SOURCE1=EXT\n"
      "PORT_NUM2=5002\nOUT_FREQ2=474E6\nALLOC_CHAN2=3\n"    // no data source
      "OUT_FREQ3=474E6\nALLOC_CHAN3=3\nDATA_SOURCE3=EXT\n"  // no port
      "CARRIER_TYPE10=QPSK\nOUT_FREQ10=1.1E9\n"             // a carrier
      "CARRIER_TYPE11=CW\nOUT_FREQ11=1.2E9\n"               // carrier off
      "CARRIER_TYPE12=QPSK\n"                               // no frequency
      "OUT_FREQ13=1.3E9\n"                                  // no type
      "STREAM_SOURCE4=ETHERNET INPUT B\nPORT_NUM4=6000\nRF_CARRIER4=10\n"
      "STREAM_SOURCE5=ETHERNET INPUT A\nPORT_NUM5=6001\nRF_CARRIER5=11\n"
      "STREAM_SOURCE6=ETHERNET INPUT A\nPORT_NUM6=6002\nRF_CARRIER6=12\n"
      "STREAM_SOURCE7=ETHERNET INPUT A\nPORT_NUM7=6003\nRF_CARRIER7=13\n"
      "STREAM_SOURCE8=ETHERNET INPUT A\nPORT_NUM8=6004\nRF_CARRIER8=0\n"
      "STREAM_SOURCE9=ETHERNET INPUT A\nPORT_NUM9=6005\nRF_CARRIER9=33\n"
      "STREAM_SOURCE14=ETHERNET INPUT A\nRF_CARRIER14=10\n"        // no port
      "STREAM_SOURCE15=SAT\nPORT_NUM15=6006\nRF_CARRIER15=10\n");  // no input
  // Entry 4 passes because it names carrier 10, which has a type other than CW and a frequency.
  // Entries 5, 6 and 7 differ from it in pointing at 11, 12 and 13, where one of these is missing;
  // 8 and 9 name numbers with no carrier behind them.
  const std::vector<int> valid = {1, 4};                           // entry numbers
  // Goes through the whole array, so the carrier entries 10 to 13 and the ones never mentioned
  // must be refused as well.
  for (int i = 0; i < kImportEntryCount; ++i) {
    const bool want = std::find(valid.begin(), valid.end(), i + 1) != valid.end();
    EXPECT_EQ(Table_Import_EntryValid(e, i), want ? 1 : 0) << "entry " << i + 1;
  }
  // Indexes just outside the array are answered with 0, so a caller may pass them.
  EXPECT_EQ(Table_Import_EntryValid(e, -1), 0);
  EXPECT_EQ(Table_Import_EntryValid(e, kImportEntryCount), 0);
}

// The second argument of Import_BuildRows is the Ethernet input to take, 1 for A and 2 for B, or
// -1 when the configuration has no such assignments. Aliases come from the frequency, padded with
// zeros to three characters, so 5E7 Hz gives "050 MHz".
TEST(ImportBuildRows, ExamplesFromTheInstruments) {
  const auto channel = Parse(
      "PORT_NUM1=5001\nOUT_FREQ1=474E6\nALLOC_CHAN1=3\nDATA_SOURCE1=EXT\n"
      "PORT_NUM2=5002\nOUT_FREQ2=5E7\nALLOC_CHAN2=1\nDATA_SOURCE2=EXT\n"
      "PORT_NUM3=5003\nOUT_FREQ3=1.2005E9\nALLOC_CHAN3=1\nDATA_SOURCE3=EXT\n");
  EXPECT_EQ(Aliases(Import_BuildRows(channel, -1)),
            (std::vector<std::string>{"474 MHz/5001", "050 MHz/5002", "1200 MHz/5003"}));

  const auto assignment = Parse(
      "STREAM_SOURCE4=ETHERNET INPUT B\nPORT_NUM4=6000\nRF_CARRIER4=2\n"
      "CARRIER_TYPE2=QPSK\nOUT_FREQ2=1.1E9\n");
  // The assignment has no frequency of its own; 1100 comes from entry 2, the carrier it names.
  // Entry 2 has no port and so makes no row itself. With input 1 or none chosen, the same entries
  // give nothing.
  EXPECT_EQ(Aliases(Import_BuildRows(assignment, 2)), (std::vector<std::string>{"1100 MHz/6000"}));
  EXPECT_TRUE(Import_BuildRows(assignment, 1).empty());
  EXPECT_TRUE(Import_BuildRows(assignment, -1).empty());

  // A channel entry whose STREAM_SOURCE names neither input is never taken.
  const auto neither = Parse(
      "PORT_NUM1=5001\nOUT_FREQ1=474E6\nALLOC_CHAN1=3\nDATA_SOURCE1=EXT\n"
      "STREAM_SOURCE1=ASI\n");
  for (int input : {-1, 1, 2}) EXPECT_TRUE(Import_BuildRows(neither, input).empty());

  // A channel entry on an Ethernet input without a carrier keeps its own frequency.
  const auto own = Parse(
      "PORT_NUM1=5001\nOUT_FREQ1=474E6\nALLOC_CHAN1=3\nDATA_SOURCE1=EXT\n"
      "STREAM_SOURCE1=ETHERNET INPUT A\n");
  EXPECT_EQ(Aliases(Import_BuildRows(own, 1)), (std::vector<std::string>{"474 MHz/5001"}));

  // ... and so does one whose named carrier has no frequency.
  const auto no_carrier_frequency = Parse(
      "PORT_NUM1=5001\nOUT_FREQ1=474E6\nALLOC_CHAN1=3\nDATA_SOURCE1=EXT\n"
      "STREAM_SOURCE1=ETHERNET INPUT A\nRF_CARRIER1=2\nCARRIER_TYPE2=QAM\n");
  EXPECT_EQ(Aliases(Import_BuildRows(no_carrier_frequency, 1)),
            (std::vector<std::string>{"474 MHz/5001"}));

  // The sign counts towards the three characters, hence "-05". Negative ports and frequencies are
  // carried into the row unchanged; the import does not refuse them.
  const auto negative = Parse("PORT_NUM1=-5\nOUT_FREQ1=-5E6\nALLOC_CHAN1=3\nDATA_SOURCE1=EXT\n");
  EXPECT_EQ(Aliases(Import_BuildRows(negative, -1)), (std::vector<std::string>{"-05 MHz/-5"}));
}

// What follows an empty line is never read, and a line holding just "\r" counts as empty. Entry 2
// therefore keeps -1, the port of an entry that was not set, which differs from the 0 of an
// unreadable value.
TEST(ImportReadEntries, AnEmptyLineEndsTheFile) {
  const auto e = Parse("PORT_NUM1=1\r\n\r\nPORT_NUM2=2\r\n");
  EXPECT_EQ(e[0].port, 1);
  EXPECT_EQ(e[1].port, -1);
  // Lines are cut at 499 characters before they are parsed.
  const auto cut =
      Parse("PORT_NUM1=" + std::string(489, ' ') + "5\nPORT_NUM2=" + std::string(488, ' ') + "5\n");
  // "PORT_NUM1=" is 10 characters, so with 489 spaces the 5 would be the 500th and is cut off,
  // leaving a blank value that reads as 0. One space fewer puts the 5 at position 499, and it
  // survives.
  EXPECT_EQ(cut[0].port, 0);
  EXPECT_EQ(cut[1].port, 5);
}

// Writes `count` assignments in consecutive entries from `first`, all on one input and one
// carrier. The port is 7000 plus the entry number, so a port in a result tells which entry it came
// from: ('B', 4, 2, 2) gives ports 7004 and 7005 on carrier 2.
std::string Assignments(char input, int first, int count, int carrier) {
  std::string text;
  for (int n = first; n < first + count; ++n) {
    const std::string k = std::to_string(n);
    text += "STREAM_SOURCE" + k + "=ETHERNET INPUT " + input + "\nPORT_NUM" + k + "=" +
            std::to_string(7000 + n) + "\nRF_CARRIER" + k + "=" + std::to_string(carrier) + "\n";
  }
  return text;
}

// Takes up entries 1 and 2 as carriers, at 474 and 482 MHz. Assignments added to it start at 3 or
// higher to keep clear of them.
const std::string kCarriers =
    "CARRIER_TYPE1=QAM\nOUT_FREQ1=474E6\nCARRIER_TYPE2=QAM\nOUT_FREQ2=482E6\n";

// The counts come as a pair, input A first, and both must be above zero for the question to
// appear. Answer 1 picks A; anything else, a closed dialog's value included, picks B.
TEST(ImportPendraInput, BothInputsBringUpTheChoice) {
  const auto e = Parse(kCarriers + Assignments('A', 3, 1, 1) + Assignments('B', 4, 3, 2));
  EXPECT_EQ(Import_CountEthernetInputs(e), std::make_pair(1, 3));
  for (int answer : {1, 2, 0, -1}) {
    table_test::ScriptedDialogs dialogs;
    dialogs.two_button_answers.push_back(answer);
    EXPECT_EQ(Table_Import_GetPendraInput(e, dialogs), answer == 1 ? 1 : 2);
    ASSERT_EQ(dialogs.two_button_questions.size(), 1u);
    EXPECT_EQ(dialogs.two_button_questions[0],
              (std::vector<std::string>{
                  "This Orvane Pendra configuration contains assignment for both ethernet "
                  "inputs.\nPlease select which settings to import:",
                  "Ethernet Input A (1 assignment)", "Ethernet Input B (3 assignments)"}));
  }
  EXPECT_EQ(Aliases(Import_BuildRows(e, 1)), (std::vector<std::string>{"474 MHz/7003"}));
  EXPECT_EQ(Aliases(Import_BuildRows(e, 2)),
            (std::vector<std::string>{"482 MHz/7004", "482 MHz (2)/7005", "482 MHz (3)/7006"}));
}

// Counting stops at entry 32, so input B with entries 33 and 34 alone counts as unused: A is
// chosen without asking. With neither input counted the result is -1, the value Import_BuildRows
// takes for no input.
TEST(ImportPendraInput, OnlyEntriesUpTo32AreCounted) {
  table_test::ScriptedDialogs dialogs;  // no question may come
  const auto high_b = Parse(kCarriers + Assignments('A', 3, 2, 1) + Assignments('B', 33, 2, 2));
  EXPECT_EQ(Import_CountEthernetInputs(high_b), std::make_pair(2, 0));
  EXPECT_EQ(Table_Import_GetPendraInput(high_b, dialogs), 1);
  EXPECT_EQ(Aliases(Import_BuildRows(high_b, 1)),
            (std::vector<std::string>{"474 MHz/7003", "474 MHz (2)/7004"}));

  // Above 32 they are imported with the input chosen.
  const auto mixed = Parse(kCarriers + Assignments('A', 3, 1, 1) + Assignments('A', 40, 1, 2));
  EXPECT_EQ(Table_Import_GetPendraInput(mixed, dialogs), 1);
  EXPECT_EQ(Aliases(Import_BuildRows(mixed, 1)),
            (std::vector<std::string>{"474 MHz/7003", "482 MHz/7040"}));

  const auto only_b = Parse(kCarriers + Assignments('B', 5, 1, 1));
  EXPECT_EQ(Table_Import_GetPendraInput(only_b, dialogs), 2);
  EXPECT_EQ(Table_Import_GetPendraInput(Parse(""), dialogs), -1);
  EXPECT_TRUE(dialogs.two_button_questions.empty());
}

// Starts from a saved, unnamed table with two old rows. Adding rows does not mark it unsaved, so
// no question about changes comes up, and a table_unsaved of 1 after a command was set by that
// command.
class ImportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    Gui_SetTableSaved(h.model, std::nullopt);
    Combo_SetIp(h.model, "192.0.2.1");
    h.model.state.last_import_dir = dir.path().string();
    Table_AddRow(h.model, Row("old", "", "1"));
    Table_AddRow(h.model, Row("old", "", "2"));
  }
  // Writes the text to set.cfg and returns its path, ready to be queued as the answer of the file
  // dialog. A second call in one test replaces the first file.
  std::string Config(std::string_view text) {
    const std::string path = dir.File("set.cfg");
    WriteBytes(path, text);
    return path;
  }
  TempDir dir;
  Harness h;
};

// Follows one successful import through everything it touches: the file dialog, rows, display,
// title and buttons. The "[Halvik]" line has no '=' and is passed over.
TEST_F(ImportCommand, ReplacesTheTable) {
  const std::string cfg = Config(
      "[Halvik]\r\nPORT_NUM1=5001\r\nOUT_FREQ1=474E6\r\nALLOC_CHAN1=3\r\nDATA_SOURCE1=EXT\r\n"
      "PORT_NUM2=5002\r\nOUT_FREQ2=5E7\r\nALLOC_CHAN2=1\r\nDATA_SOURCE2=EXT\r\n");
  h.dialogs.file_answers.push_back(cfg);
  Table_Import(h.model);
  ASSERT_EQ(h.dialogs.selections.size(), 1u);
  const t_file_selection& s = h.dialogs.selections[0];
  EXPECT_EQ(s.default_dir, dir.path().string());
  EXPECT_EQ(s.default_file, "*.cfg");
  EXPECT_EQ(s.filter, "*.cfg");
  EXPECT_EQ(s.title, "Orvane Halvik / Orvane Pendra configuration file selection");
  EXPECT_EQ(s.kind, FileDialogKind::kOpen);

  EXPECT_EQ(Aliases(h.model.state.rows),
            (std::vector<std::string>{"474 MHz/5001", "050 MHz/5002"}));
  // A configuration supplies just alias and port, so nothing of the old rows or of a transport
  // file may remain.
  for (const auto& r : h.model.state.rows) {
    EXPECT_EQ(r.ts_file, "");
    EXPECT_EQ(r.size_mb, 0);
    EXPECT_EQ(r.selected, 0);
  }
  h.ExpectDisplayMatchesRows();
  EXPECT_TRUE(h.dialogs.messages.empty());
  EXPECT_EQ(h.model.state.last_import_dir, dir.path().string());
  EXPECT_EQ(h.model.state.table_unsaved, 1);
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05  [untitled.brn*]");
  EXPECT_EQ(h.combo.CurrentText(), "192.0.2.1");  // the destination stays
  EXPECT_TRUE(h.view.visible);
  EXPECT_TRUE(h.view.buttons_enabled);
}

// The empty line ends reading before DATA_SOURCE1, which leaves entry 1 without its external
// source and so unusable. The old rows are gone all the same: the table is cleared once the file
// could be read, not once a row was found.
TEST_F(ImportCommand, NothingUsableLeavesAnEmptyModifiedTable) {
  h.dialogs.file_answers.push_back(
      Config("PORT_NUM1=5001\nOUT_FREQ1=474E6\nALLOC_CHAN1=3\n\nDATA_SOURCE1=EXT\n"));
  Table_Import(h.model);
  EXPECT_EQ(h.model.state.row_count(), 0);
  EXPECT_EQ(h.dialogs.messages,
            (std::vector<std::string>{
                "This configuration file does not contain any valid streaming setting."}));
  EXPECT_EQ(h.model.state.table_unsaved, 1);
  EXPECT_FALSE(h.view.buttons_enabled);
  EXPECT_TRUE(h.view.visible);
}

// The copy of the state is taken before either attempt. An unreadable file is passed over without
// a message, just like a cancelled dialog, and must not clear the rows or mark the table as
// changed.
TEST_F(ImportCommand, CancelOrAnUnreadableFileChangesNothing) {
  const auto before = h.model.state;
  h.dialogs.file_answers.push_back(std::nullopt);
  Table_Import(h.model);
  h.dialogs.file_answers.push_back(dir.File("absent.cfg"));
  Table_Import(h.model);
  EXPECT_EQ(h.model.state.rows, before.rows);
  EXPECT_EQ(h.model.state.table_unsaved, 0);
  EXPECT_EQ(h.model.state.last_import_dir, dir.path().string());
  EXPECT_TRUE(h.dialogs.messages.empty());
  EXPECT_TRUE(h.view.visible);
}

// Discarding only lets the command go on to the file dialog. When that is cancelled, both old rows
// are still there.
TEST_F(ImportCommand, AsksAboutUnsavedChangesFirst) {
  Gui_SetTableUnsaved(h.model);
  h.dialogs.save_answers.push_back(SaveChoice::kDiscard);
  h.dialogs.file_answers.push_back(std::nullopt);
  Table_Import(h.model);
  EXPECT_EQ(h.dialogs.questions.size(), 1u);
  EXPECT_EQ(h.model.state.row_count(), 2);
}

// The answer 2 has to reach the building of the rows: the single row of input A is left out and
// the numbering "(2)" starts within B's rows.
TEST_F(ImportCommand, TheChosenInputsRows) {
  h.dialogs.file_answers.push_back(
      Config(kCarriers + Assignments('A', 3, 1, 1) + Assignments('B', 4, 2, 2)));
  h.dialogs.two_button_answers.push_back(2);
  Table_Import(h.model);
  EXPECT_EQ(Aliases(h.model.state.rows),
            (std::vector<std::string>{"482 MHz/7004", "482 MHz (2)/7005"}));
}

// Streams on one carrier are told apart in table order, the first as it was.
TEST(ImportBuildRows, SharedCarriersGetUniqueAliases) {
  // Entries 3, 5 and 6 share the 474 MHz carrier, 4 and 7 the 482 MHz one. Each alias has its own
  // count, so the interleaved entries do not disturb each other's numbers.
  const auto e = Parse(kCarriers + Assignments('A', 3, 1, 1) + Assignments('A', 4, 1, 2) +
                       Assignments('A', 5, 2, 1) + Assignments('A', 7, 1, 2));
  EXPECT_EQ(Aliases(Import_BuildRows(e, 1)),
            (std::vector<std::string>{"474 MHz/7003", "482 MHz/7004", "474 MHz (2)/7005",
                                      "474 MHz (3)/7006", "482 MHz (2)/7007"}));
}

// After an import the table is a new set: a save asks where, offering no
// file of the set that was open before.
TEST_F(ImportCommand, TheImportedSetHasNoFileName) {
  // Gives the open set a file name first, so that the test fails if the import keeps it.
  Gui_SetTableSaved(h.model, dir.File("before.brn"));
  h.dialogs.file_answers.push_back(
      Config("PORT_NUM1=5001\nOUT_FREQ1=474E6\nALLOC_CHAN1=3\nDATA_SOURCE1=EXT\n"));
  Table_Import(h.model);
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05  [untitled.brn*]");
  // Cancelling the dialog is enough here, because the file name offered is recorded before the
  // answer; the save then reports 0.
  h.dialogs.file_answers.push_back(std::nullopt);
  EXPECT_EQ(Table_Save(h.model), 0);
  EXPECT_EQ(h.dialogs.selections.back().default_file, "untitled.brn");
}

}  // namespace
