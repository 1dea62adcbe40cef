#pragma once
// The engine host of the benchmark programs: it keeps the state and prints
// messages only.

#include <atomic>
#include <cstdio>
#include <string>

#include "engine/stream.h"

class QuietHost final : public StreamHost {
 public:
  void SetState(GuiState state) override { state_ = state; }
  void SetStatusCell(int, const std::string&) override {}
  void SetStatusCellColor(int, t_rgb) override {}
  void SetActiveCell(TableCell) override {}
  void ShowMessage(const std::string& text, bool) override {
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  void ShowTableError(const std::string&, const std::string& message, TableCell,
                      TableCell) override {
    std::fprintf(stderr, "%s\n", message.c_str());
  }
  void PutIpOnTop(const std::string&) override {}
  std::atomic<GuiState> state_{GuiState::kStarting};
};
