// The question about unsaved changes before Load and Import replace the
// table: Save, Discard and Cancel, and a save dialog cancelled cancels all.

#include <gtest/gtest.h>

#include <functional>

#include "table/import.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/title.h"
#include "table_fakes.h"

namespace {

using table_test::Harness;
using table_test::ReadBytes;
using table_test::Row;
using table_test::TempDir;
using table_test::WriteBytes;

struct t_command {
  const char* name;
  std::function<void(TableModel&)> run;
  const char* file;     ///< what its file dialog is answered with
  const char* content;  ///< that file's text
  const char* alias;    ///< the alias of the one row the file gives
};

const t_command kCommands[] = {
    {"Load", [](TableModel& m) { Table_Load(m, std::nullopt); }, "other.brn",
     "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n\r\n[TABLE]\r\nloaded,,9\r\n", "loaded"},
    {"Import", Table_Import, "halvik.cfg",
     "PORT_NUM1=5001\nOUT_FREQ1=474E6\nALLOC_CHAN1=3\nDATA_SOURCE1=EXT\n", "474 MHz"},
};

struct t_outcome {
  const char* name;
  SaveChoice answer;
  bool save_dialog_gives_file;  ///< Save's dialog; unused for the others
  bool replaced;                ///< the command went on and replaced the table
};

const t_outcome kOutcomes[] = {
    {"Save", SaveChoice::kSave, true, true},
    {"Save, dialog cancelled", SaveChoice::kSave, false, false},
    {"Discard", SaveChoice::kDiscard, false, true},
    {"Cancel", SaveChoice::kCancel, false, false},
};

TEST(SaveQuestion, EachAnswerBeforeLoadAndImport) {
  for (const t_command& command : kCommands) {
    for (const t_outcome& outcome : kOutcomes) {
      SCOPED_TRACE(std::string(command.name) + ": " + outcome.name);
      TempDir dir;
      Harness h;
      Gui_SetTableSaved(h.model, std::nullopt);
      Table_AddRow(h.model, Row("mine", "", "7"));
      Gui_SetTableUnsaved(h.model);
      const std::vector<t_main_gui_table_row> mine = h.model.state.rows;
      const std::string input = dir.File(command.file);
      WriteBytes(input, command.content);
      const std::string saved = dir.File("mine.brn");

      h.dialogs.save_answers = {outcome.answer};
      if (outcome.answer == SaveChoice::kSave) {
        h.dialogs.file_answers.push_back(outcome.save_dialog_gives_file
                                             ? std::optional(saved)
                                             : std::nullopt);
      }
      if (outcome.replaced) h.dialogs.file_answers.push_back(input);
      command.run(h.model);

      EXPECT_EQ(h.dialogs.questions,
                std::vector<std::string>{"Do you want to save your changes first?"});
      EXPECT_TRUE(h.dialogs.file_answers.empty());  // no dialog after a cancel
      const bool wrote = outcome.answer == SaveChoice::kSave && outcome.save_dialog_gives_file;
      EXPECT_EQ(std::filesystem::exists(saved), wrote);
      if (wrote) {
        EXPECT_EQ(ReadBytes(saved), StreamSet_Format("", mine));
      }
      if (outcome.replaced) {
        ASSERT_EQ(h.model.state.row_count(), 1);
        EXPECT_EQ(h.model.state.rows[0].alias, command.alias);
      } else {
        EXPECT_EQ(h.model.state.rows, mine);
        EXPECT_EQ(h.model.state.table_unsaved, 1);
        EXPECT_EQ(h.view.Count("table hidden"), 0);
      }
      h.ExpectDisplayMatchesRows();
    }
  }
}

// A save asked for that fails is no answer to go on with.
TEST(SaveQuestion, AFailedSaveCancels) {
  TempDir dir;
  Harness h;
  Table_AddRow(h.model, Row("mine", "", "7"));
  Gui_SetTableUnsaved(h.model);
  h.dialogs.save_answers = {SaveChoice::kSave};
  h.dialogs.file_answers = {dir.File("no/such/dir/x.brn")};
  EXPECT_FALSE(Table_CheckForSave(h.model));
  EXPECT_EQ(h.dialogs.messages.size(), 1u);
  EXPECT_EQ(h.model.state.table_unsaved, 1);
}

}  // namespace
