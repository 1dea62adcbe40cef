#pragma once
// Shared pieces of the engine tests: a recording host, temporary stream files
// and a loopback receiver.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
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

/// A row's result text from its rate on, without the line that says where it
/// goes: what rows of one file share.
inline std::string RateAndFileNotes(std::string tooltip) {
  const std::size_t line = tooltip.find("\nSent to ");
  if (line != std::string::npos) tooltip.erase(line, tooltip.find('\n', line + 1) - line);
  return tooltip.substr(tooltip.find('@'));
}

/// What a receiver of RTP (payload type 33) checks of the datagrams of one
/// stream, in order: the fixed header of 12 bytes, one SSRC, sequence numbers
/// one apart modulo 2^16, and 90 kHz timestamps that follow the datagrams' due
/// times, `seconds_per_datagram` apart, without a jump. Fills the payloads.
struct RtpCheck {
  std::vector<std::vector<std::uint8_t>> payloads;
  std::uint32_t ssrc = 0;
  std::int64_t worst_timestamp_ticks = 0;  ///< furthest from the due time
};

/// When datagram n of a file's stream is due, in 27 MHz ticks, as its
/// sender paces it in `mode`.
inline std::function<std::int64_t(std::size_t)> DueTicks(const std::vector<std::uint8_t>& file,
                                                         PaceMode mode = PaceMode::kAuto) {
  auto timing = std::make_shared<t_stream_timing>();
  timing->file_size = file.size();
  const std::uint8_t* chunk = file.data();
  SilentAnalysisHost host;
  EXPECT_EQ(Stream_AnalyseTimings(*timing, {{&chunk, 1}, file.size()}, host), 1);
  auto map = std::make_shared<t_pace_map>(Pace_Build(*timing));
  const std::int64_t datagram = 7 * timing->packet_size;
  return [map, mode, datagram](std::size_t n) {
    t_pace_cursor cursor;
    return Pace_DatagramDue(*map, mode, cursor, static_cast<std::int64_t>(n) * datagram,
                            static_cast<std::int32_t>(datagram / 7));
  };
}

inline RtpCheck CheckRtp(const std::vector<std::vector<std::uint8_t>>& datagrams,
                         const std::function<std::int64_t(std::size_t)>& due_ticks) {
  RtpCheck c;
  auto be = [](const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  };
  std::uint32_t first_sequence = 0;
  std::uint32_t first_timestamp = 0;
  for (std::size_t n = 0; n < datagrams.size(); ++n) {
    const std::vector<std::uint8_t>& d = datagrams[n];
    EXPECT_EQ(d.size(), 12u + 1316u);
    if (d.size() != 12u + 1316u) return c;
    EXPECT_EQ(d[0], 0x80) << n;  // version 2; no padding, extension or CSRC
    EXPECT_EQ(d[1], 33) << n;    // no marker; MPEG-2 transport stream
    const std::uint32_t sequence = be(&d[2], 2);
    const std::uint32_t timestamp = be(&d[4], 4);
    if (n == 0) {
      c.ssrc = be(&d[8], 4);
      first_sequence = sequence;
      first_timestamp = timestamp;
    }
    EXPECT_EQ(be(&d[8], 4), c.ssrc) << n;
    if (sequence != ((first_sequence + n) & 0xFFFF)) {
      ADD_FAILURE() << "sequence " << sequence << " at datagram " << n;
      return c;
    }
    const auto due = static_cast<std::uint32_t>(due_ticks(n) / 300 - due_ticks(0) / 300);
    const auto off = static_cast<std::int32_t>(timestamp - first_timestamp - due);
    c.worst_timestamp_ticks = std::max<std::int64_t>(c.worst_timestamp_ticks, std::abs(off));
    c.payloads.emplace_back(d.begin() + 12, d.end());
  }
  return c;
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
