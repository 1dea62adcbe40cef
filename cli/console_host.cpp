/*
 * Turns the engine's calls into console lines and lets another thread wait for the outcome of a
 * start. The output mode decides which status cells and results get printed, while errors go to
 * stderr in every mode. One mutex guards the state WaitForStart sleeps on; the other guards the
 * destinations and keeps the lines of Print and PrintError whole.
 */
#include "cli/console_host.h"

#include <iostream>

#include "table/json_text.h"

void ConsoleDialogs::ShowMessage(std::string_view, std::string_view text) {
  std::cerr << text << "\n";
}

void ConsoleHost::SetState(GuiState state) {
  std::lock_guard lock(mutex_);
  state_ = state;
  changed_.notify_all();
}

void ConsoleHost::SetStatusCell(int row, const std::string& text) {
  if (output_ == Output::kText) Print(Row(row) + ": " + text);
}

void ConsoleHost::PutIpOnTop(const std::string& ip) {
  if (output_ == Output::kText) Print("Destination " + ip);
}

void ConsoleHost::SetDestinations(const std::vector<std::string>& texts) {
  std::lock_guard lock(print_mutex_);
  destinations_ = texts;
}

std::vector<std::string> ConsoleHost::Destinations() {
  std::lock_guard lock(print_mutex_);
  return destinations_;
}

void ConsoleHost::SetTooltips(const std::vector<std::string>& texts) {
  if (output_ == Output::kQuiet) return;
  for (const std::string& t : texts) {
    if (output_ == Output::kJson) {
      Json line;
      line["result"] = t;
      Print(Json_Text(line));
    } else {
      Print(t);
    }
  }
}

// Nothing signals a change in give_up, so it is asked again at least about every 50 ms. It runs
// with mutex_ held and must not call SetState.
GuiState ConsoleHost::WaitForStart(const std::function<bool()>& give_up) {
  std::unique_lock lock(mutex_);
  while (state_ == GuiState::kStarting && !give_up())
    changed_.wait_for(lock, std::chrono::milliseconds(50));
  return state_;
}

void ConsoleHost::Print(const std::string& line) {
  std::lock_guard lock(print_mutex_);
  std::cout << line << std::endl;
}

void ConsoleHost::PrintError(const std::string& line) {
  std::lock_guard lock(print_mutex_);
  std::cerr << line << std::endl;
}

std::string ConsoleHost::Row(int row) const {
  // Rows count from 1: with three rows, 3 names rows_[2], while 0 and 4 fall back to "row 0" and
  // "row 4".
  if (row < 1 || row > static_cast<int>(rows_.size())) return "row " + std::to_string(row);
  return rows_[row - 1].alias;
}
