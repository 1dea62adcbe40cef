#pragma once
// The modal dialogs the table commands need. The window implements them with
// its file dialog and message boxes; tests script the answers.

#include <optional>
#include <string>
#include <string_view>

enum class FileDialogKind { kOpen, kSave };

/// The answer to the question about unsaved changes.
enum class SaveChoice { kSave, kDiscard, kCancel };

/// A file selection: cancelling is always allowed, only files of `filter`'s
/// extension are shown, and no folder can be created.
struct t_file_selection {
  std::string default_dir;
  std::string default_file;  ///< e.g. "*.brn" or the current file name
  std::string filter;        ///< e.g. "*.brn"
  std::string title;
  FileDialogKind kind = FileDialogKind::kOpen;
};

class TableDialogs {
 public:
  virtual ~TableDialogs() = default;
  /// The chosen path, or nullopt when the user cancels.
  virtual std::optional<std::string> SelectFile(const t_file_selection& selection) = 0;
  /// Yes/no confirmation; true for yes.
  virtual bool AskYesNo(std::string_view title, std::string_view text) = 0;
  /// Save, Discard or Cancel; closing the box or Escape is Cancel.
  virtual SaveChoice AskSaveChanges(std::string_view title, std::string_view text) = 0;
  /// Two-button message box: 1 for the first button, anything else otherwise.
  virtual int AskTwoButtons(std::string_view title, std::string_view text,
                            std::string_view first_button, std::string_view second_button) = 0;
  /// Message box with an OK button.
  virtual void ShowMessage(std::string_view title, std::string_view text) = 0;
};

/// Asks nothing and shows nothing: every question gets the answer that
/// changes nothing. For the headless tools.
class NullTableDialogs : public TableDialogs {
 public:
  std::optional<std::string> SelectFile(const t_file_selection&) override { return {}; }
  bool AskYesNo(std::string_view, std::string_view) override { return false; }
  SaveChoice AskSaveChanges(std::string_view, std::string_view) override {
    return SaveChoice::kCancel;
  }
  int AskTwoButtons(std::string_view, std::string_view, std::string_view,
                    std::string_view) override {
    return 0;
  }
  void ShowMessage(std::string_view, std::string_view) override {}
};
