#pragma once
// The window's modal dialogs: those the table commands need, the
// multi-file selection of the TS File column and the output settings. The
// window uses QtDialogs; tests script the answers.

#include <optional>
#include <string>
#include <vector>

#include "table/output_settings.h"
#include "table/table_dialogs.h"

class QWidget;

class PanelDialogs : public TableDialogs {
 public:
  /// Several existing files; empty when the user cancels.
  virtual std::vector<std::string> SelectFiles(const t_file_selection& selection) = 0;
  /// The host's output settings, starting from `settings`; nullopt when the
  /// user cancels. What it returns has passed OutputSettings_Check.
  virtual std::optional<t_output_settings> EditOutputSettings(
      const t_output_settings& settings) = 0;
  /// One line of text under `label`, starting from `text`; nullopt when the
  /// user cancels.
  virtual std::optional<std::string> AskText(std::string_view title, std::string_view label,
                                             std::string_view text) = 0;
};

class QtDialogs final : public PanelDialogs {
 public:
  explicit QtDialogs(QWidget* parent) : m_parent(parent) {}

  std::optional<std::string> SelectFile(const t_file_selection& selection) override;
  std::vector<std::string> SelectFiles(const t_file_selection& selection) override;
  std::optional<t_output_settings> EditOutputSettings(const t_output_settings& settings) override;
  std::optional<std::string> AskText(std::string_view title, std::string_view label,
                                     std::string_view text) override;
  bool AskYesNo(std::string_view title, std::string_view text) override;
  SaveChoice AskSaveChanges(std::string_view title, std::string_view text) override;
  int AskTwoButtons(std::string_view title, std::string_view text, std::string_view first_button,
                    std::string_view second_button) override;
  void ShowMessage(std::string_view title, std::string_view text) override;

 private:
  QWidget* m_parent;
};
