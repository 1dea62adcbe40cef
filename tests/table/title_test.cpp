/*
 * Checks the window title and the model fields it is built from. Marking the table unsaved puts a
 * star after the file name; marking it saved removes the star and, when a path is given, takes the
 * name and directory from it. The tests read the title from the view and the name, directory and
 * flag from the model's state.
 */
#include <gtest/gtest.h>

#include "table/title.h"
#include "table_fakes.h"

namespace {

using table_test::Harness;

TEST(Title, Texts) {
  EXPECT_EQ(FormatTitle(false, ""), "Orvane Tavrel 1.05");
  EXPECT_EQ(FormatTitle(true, "untitled.brn"), "Orvane Tavrel 1.05  [untitled.brn*]");
  EXPECT_EQ(FormatTitle(false, "news.brn"), "Orvane Tavrel 1.05  [news.brn]");
}

TEST(Title, AtStartWithoutFile) {
  Harness h;
  // No path and no earlier name: the title has no brackets at all.
  Gui_SetTableSaved(h.model, std::nullopt);
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05");
  EXPECT_EQ(h.model.state.title, h.view.title);
  EXPECT_EQ(h.model.state.current_file_name, "");
  EXPECT_EQ(h.model.state.table_unsaved, 0);
}

TEST(Title, UnsavedWithoutFileIsUntitledAndStaysSo) {
  Harness h;
  Gui_SetTableSaved(h.model, std::nullopt);
  Gui_SetTableUnsaved(h.model);
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05  [untitled.brn*]");
  EXPECT_EQ(h.model.state.table_unsaved, 1);
  // Once taken, the name stays, also when the flag is cleared without a path.
  Gui_SetTableSaved(h.model, std::nullopt);
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05  [untitled.brn]");
}

TEST(Title, SavingAsAWindowsPath) {
  Harness h;
  h.model.state.last_set_dir = "/old";
  Gui_SetTableUnsaved(h.model);
  // The path replaces the "untitled.brn" taken by the call before. Backslashes must split it on
  // every platform.
  Gui_SetTableSaved(h.model, "D:\\sets\\news.brn");
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05  [news.brn]");
  EXPECT_EQ(h.model.state.last_set_dir, "D:\\sets");
  Gui_SetTableUnsaved(h.model);
  EXPECT_EQ(h.view.title, "Orvane Tavrel 1.05  [news.brn*]");
}

TEST(Title, PathSeparators) {
  struct Case {
    const char* path;
    const char* dir;  // last_set_dir afterwards (it starts as "keep")
    const char* name;
  };
  // The split is at the last separator of either kind, so "C:/sets\mixed/b.brn" keeps its mixed
  // directory. A bare name leaves the directory alone, and "/root.brn" gives "/", not an empty
  // text.
  for (const Case& c :
       {Case{"/srv/sets/a.brn", "/srv/sets", "a.brn"},
        Case{"C:/sets\\mixed/b.brn", "C:/sets\\mixed", "b.brn"},
        Case{"plain.brn", "keep", "plain.brn"}, Case{"/root.brn", "/", "root.brn"}}) {
    Harness h;
    h.model.state.last_set_dir = "keep";
    Gui_SetTableSaved(h.model, c.path);
    EXPECT_EQ(h.model.state.last_set_dir, c.dir) << c.path;
    EXPECT_EQ(h.model.state.current_file_name, c.name) << c.path;
    EXPECT_EQ(h.view.title, std::string("Orvane Tavrel 1.05  [") + c.name + "]");
  }
}

TEST(Title, EveryTitleStartsWithTheApplicationName) {
  Harness h;
  for (int i = 0; i < 3; ++i) {
    Gui_SetTableUnsaved(h.model);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means the
    // title begins with the name.
    EXPECT_EQ(h.view.title.rfind("Orvane Tavrel", 0), 0u);
    Gui_SetTableSaved(h.model, "x.brn");
    EXPECT_EQ(h.view.title.rfind("Orvane Tavrel", 0), 0u);
  }
}

}  // namespace
