#pragma once
// The window's modal dialogs: those the table commands need, and the
// multi-file selection of the TS File column. The window uses QtDialogs;
// tests script the answers.

#include <string>
#include <vector>

#include "table/table_dialogs.h"

class QWidget;

class PanelDialogs : public TableDialogs {
 public:
  /// Several existing files; empty when the user cancels.
  virtual std::vector<std::string> SelectFiles(const t_file_selection& selection) = 0;
};

class QtDialogs final : public PanelDialogs {
 public:
  explicit QtDialogs(QWidget* parent) : m_parent(parent) {}

  std::optional<std::string> SelectFile(const t_file_selection& selection) override;
  std::vector<std::string> SelectFiles(const t_file_selection& selection) override;
  bool AskYesNo(std::string_view title, std::string_view text) override;
  int AskTwoButtons(std::string_view title, std::string_view text, std::string_view first_button,
                    std::string_view second_button) override;
  void ShowMessage(std::string_view title, std::string_view text) override;

 private:
  QWidget* m_parent;
};
