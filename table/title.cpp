/*
 * Keeps the saved flag, the current file name and the window title in step. Both setters write the
 * flag before they call Gui_UpdateTitlebar, which reads it for the asterisk and the untitled name.
 * Marking the table saved under a non-empty path also adds that path to the recent sets.
 */
#include "table/title.h"

#include <filesystem>

#include "table/app_text.h"
#include "table/recent_sets.h"
#include "table/text_file.h"

std::string FormatTitle(bool unsaved, std::string_view file_name) {
  std::string title(kAppName);
  title += ' ';
  title += kAppVersionText;
  if (file_name.empty()) return title;
  title += "  [";
  title += file_name;
  title += unsaved ? "*]" : "]";
  return title;
}

void Gui_UpdateTitlebar(TableModel& model, std::optional<std::string_view> path) {
  t_table_state& s = model.state;
  if (path) {
    // "/sets/a.brn" gives p = 5, so directory "/sets" and name "a.brn"; an empty path clears the
    // name and keeps the directory.
    const std::size_t p = FindLastDirSeparator(*path);
    if (p == std::string_view::npos) {
      s.current_file_name = CutText(*path, kTextMaxChars);
    } else {
      // A file in the root keeps the root itself as its directory.
      s.last_set_dir = CutText(path->substr(0, p == 0 ? 1 : p), kTextMaxChars);
      s.current_file_name = CutText(path->substr(p + 1), kTextMaxChars);
    }
  }
  if (s.current_file_name.empty() && s.table_unsaved != 0) {
    s.current_file_name = kUntitledFileName;
  }
  s.title = FormatTitle(s.table_unsaved != 0, s.current_file_name);
  model.view.SetTitle(s.title);
}

void Gui_SetTableSaved(TableModel& model, std::optional<std::string_view> path) {
  model.state.table_unsaved = 0;
  Gui_UpdateTitlebar(model, path);
  if (path && !path->empty()) {
    // Kept whole, so that the list opens the set from any working directory.
    std::error_code error;
    const std::filesystem::path whole = std::filesystem::absolute(PathFromUtf8(*path), error);
    // Resolves "." and ".." by text alone, so symbolic links are not followed; if absolute()
    // failed, the path is added as given.
    const std::u8string text = whole.lexically_normal().u8string();
    RecentSets_Add(model.state.settings_extras,
                   error ? std::string(*path) : std::string(text.begin(), text.end()));
  }
}

void Gui_SetTableUnsaved(TableModel& model) {
  model.state.table_unsaved = 1;
  Gui_UpdateTitlebar(model, std::nullopt);
}
