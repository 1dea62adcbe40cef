#pragma once
// Shared pieces of the engine tests: a recording host, temporary stream files
// and a loopback receiver.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/stream.h"
#include "platform/system.h"
#include "tsgen/tsgen.h"

class RecordingStreamHost final : public StreamHost {
 public:
  struct TableError {
    std::string title, message;
    TableCell first, second;
  };

  void SetState(GuiState state) override {
    std::lock_guard lock(mutex_);
    states.push_back(state);
    changed_.notify_all();
  }
  void SetStatusCell(int row, const std::string& text) override {
    std::lock_guard lock(mutex_);
    cells.push_back(std::to_string(row) + ":" + text);
    changed_.notify_all();
  }
  void SetStatusCellColor(int, t_rgb) override {}
  void SetActiveCell(TableCell) override {}
  void ShowMessage(const std::string& text, bool mark) override {
    std::lock_guard lock(mutex_);
    messages.push_back(text);
    marked_destination |= mark;
  }
  void ShowTableError(const std::string& title, const std::string& message, TableCell first,
                      TableCell second) override {
    std::lock_guard lock(mutex_);
    errors.push_back({title, message, first, second});
  }
  void PutIpOnTop(const std::string& ip) override {
    std::lock_guard lock(mutex_);
    ips.push_back(ip);
  }
  void SetTooltips(const std::vector<std::string>& texts) override {
    std::lock_guard lock(mutex_);
    tooltips = texts;
  }

  /// Waits (bounded) until the last state is `state`.
  bool WaitForState(GuiState state, double seconds = 20.0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return !states.empty() && states.back() == state; });
  }
  /// Waits (bounded) until a start has ended in the idle or the streaming state.
  bool WaitForStartEnd(double seconds = 20.0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      return !states.empty() && (states.back() == GuiState::kIdle || states.back() == GuiState::kStreaming);
    });
  }
  /// Waits (bounded) until a status cell text starts with `prefix`.
  bool WaitForCell(const std::string& prefix, double seconds = 20.0) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      for (const std::string& c : cells)
        if (c.find(prefix) != std::string::npos) return true;
      return false;
    });
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<GuiState> states;
  std::vector<std::string> cells;
  std::vector<std::string> messages;
  std::vector<TableError> errors;
  std::vector<std::string> ips;
  std::vector<std::string> tooltips;
  bool marked_destination = false;
};

/// A directory of its own under the system's temporary directory.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("tavrel-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline t_main_gui_table_row Row(const std::string& alias, const std::string& file,
                                const std::string& port) {
  t_main_gui_table_row r;
  r.alias = alias;
  r.ts_file = file;
  r.port = port;
  return r;
}

/// A start request to 127.0.0.1 with plenty of memory on the slide.
inline t_start_request Request(std::vector<t_main_gui_table_row> rows) {
  t_start_request request;
  request.rows = std::move(rows);
  request.destination_text = "127.0.0.1";
  request.ram_max_mb = 100'000;
  request.ram_value_mb = 0;
  return request;
}

/// Collects the datagrams sent to one loopback port, on a thread of its own.
class DatagramReceiver {
 public:
  DatagramReceiver() {
    Net_Startup();
    socket_ = Net_BindLoopback(&port_, 16 << 20);
    thread_ = std::thread([this] {
      std::vector<std::uint8_t> buffer(65536);
      while (!stop_) {
        const long n = Net_Receive(socket_, buffer.data(), buffer.size(), 20);
        if (n <= 0) continue;
        const double arrival = MonotonicSeconds();
        std::lock_guard lock(mutex_);
        datagrams_.emplace_back(buffer.begin(), buffer.begin() + n);
        arrivals_.push_back(arrival);
      }
    });
  }
  ~DatagramReceiver() {
    Stop();
    Net_Close(socket_);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::vector<std::uint8_t>> Take() {
    std::lock_guard lock(mutex_);
    return datagrams_;
  }
  /// When each datagram of Take() arrived, in seconds of MonotonicSeconds.
  std::vector<double> Arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  t_socket socket_ = kInvalidSocket;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::vector<std::uint8_t>> datagrams_;
  std::vector<double> arrivals_;
  std::thread thread_;
};
