#pragma once
// The engine host of the benchmark programs: it keeps the state and prints
// messages only.

#include <atomic>
#include <cstdio>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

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

/// Starts `rows` to 127.0.0.1 with memory to spare and waits until the start
/// has ended; true when they play.
inline bool Bench_Play(StreamEngine& engine, QuietHost& host,
                       const std::vector<t_main_gui_table_row>& rows) {
  t_start_request request;
  request.rows = rows;
  request.destination_text = "127.0.0.1";
  request.ram_max_mb = 100'000;
  Stream_Launch(engine, request);
  while (host.state_ == GuiState::kStarting) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return host.state_ == GuiState::kStreaming;
}
