#pragma once
// The engine's host and the table's dialogs for the commands that play
// without a window: what the window would show goes to the console.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/stream_host.h"
#include "table/table_dialogs.h"

/// What a playing command prints: status cells and results (kText), errors
/// only (kQuiet), results as JSON lines (kJson), or results and errors
/// without the status cells (kResults, a service's log).
enum class Output { kText, kQuiet, kJson, kResults };

// Messages of the table layer go to the console.
class ConsoleDialogs final : public NullTableDialogs {
 public:
  void ShowMessage(std::string_view title, std::string_view text) override;
};

class ConsoleHost final : public StreamHost {
 public:
  /// `rows` names the rows of status lines; it outlives the host.
  ConsoleHost(const std::vector<t_main_gui_table_row>& rows, Output output)
      : rows_(rows), output_(output) {}

  void SetState(GuiState state) override;
  void SetStatusCell(int row, const std::string& text) override;
  void SetStatusCellColor(int, t_rgb) override {}
  void SetActiveCell(TableCell) override {}
  void ShowMessage(const std::string& text, bool) override { PrintError(text); }
  void ShowTableError(const std::string& title, const std::string& message, TableCell,
                      TableCell) override {
    PrintError(title + ": " + message);
  }
  void PutIpOnTop(const std::string& ip) override;
  void SetDestinations(const std::vector<std::string>& texts) override;
  void SetTooltips(const std::vector<std::string>& texts) override;

  /// Where each row goes, as the start last told.
  std::vector<std::string> Destinations();

  /// Waits until the start has streamed or failed, or `give_up` says so.
  /// Returns the state reached.
  GuiState WaitForStart(const std::function<bool()>& give_up);

  void Print(const std::string& line);
  void PrintError(const std::string& line);

 private:
  std::string Row(int row) const;

  const std::vector<t_main_gui_table_row>& rows_;
  const Output output_;
  std::mutex mutex_;
  std::condition_variable changed_;
  GuiState state_ = GuiState::kStarting;
  std::mutex print_mutex_;
  std::vector<std::string> destinations_;
};
