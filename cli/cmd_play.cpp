// tavrel-cli play: the headless player. Loads a stream set, runs the same
// start sequence as the window, prints status lines, stops on a signal or
// after a set time.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "table/json_string.h"
#include "engine/status_receiver.h"
#include "engine/status_text.h"
#include "engine/stream.h"
#include "platform/system.h"
#include "table/output_settings.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/table_model.h"
#include "platform/text_limits.h"

namespace {

std::atomic<bool> g_interrupted{false};

extern "C" void OnSignal(int) { g_interrupted = true; }

enum class Output { kText, kQuiet, kJson };

// Messages of the table layer go to the console; questions get the answer
// that changes nothing.
class ConsoleDialogs final : public TableDialogs {
 public:
  std::optional<std::string> SelectFile(const t_file_selection&) override { return {}; }
  bool AskYesNo(std::string_view, std::string_view) override { return false; }
  int AskTwoButtons(std::string_view, std::string_view, std::string_view, std::string_view) override {
    return 0;
  }
  void ShowMessage(std::string_view, std::string_view text) override {
    std::cerr << text << "\n";
  }
};

class ConsoleHost final : public StreamHost {
 public:
  ConsoleHost(const std::vector<t_main_gui_table_row>& rows, Output output)
      : rows_(rows), output_(output) {}

  void SetState(GuiState state) override {
    std::lock_guard lock(mutex_);
    state_ = state;
    changed_.notify_all();
  }
  void SetStatusCell(int row, const std::string& text) override {
    if (output_ == Output::kText) Print(Row(row) + ": " + text);
  }
  void SetStatusCellColor(int, t_rgb) override {}
  void SetActiveCell(TableCell) override {}
  void ShowMessage(const std::string& text, bool) override { PrintError(text); }
  void ShowTableError(const std::string& title, const std::string& message, TableCell,
                      TableCell) override {
    PrintError(title + ": " + message);
  }
  void PutIpOnTop(const std::string& ip) override {
    if (output_ == Output::kText) Print("Destination " + ip);
  }
  void SetDestinations(const std::vector<std::string>& texts) override {
    std::lock_guard lock(print_mutex_);
    destinations_ = texts;
  }
  std::vector<std::string> Destinations() {
    std::lock_guard lock(print_mutex_);
    return destinations_;
  }
  void SetTooltips(const std::vector<std::string>& texts) override {
    if (output_ == Output::kQuiet) return;
    for (const std::string& t : texts) {
      if (output_ == Output::kJson) {
        Print("{\"result\": " + JsonString(t) + "}");
      } else {
        Print(t);
      }
    }
  }

  /// Waits until the start has streamed or failed, or `give_up` says so.
  /// Returns the state reached.
  GuiState WaitForStart(const std::function<bool()>& give_up) {
    std::unique_lock lock(mutex_);
    while (state_ == GuiState::kStarting && !give_up())
      changed_.wait_for(lock, std::chrono::milliseconds(50));
    return state_;
  }

  void Print(const std::string& line) {
    std::lock_guard lock(print_mutex_);
    std::cout << line << std::endl;
  }
  void PrintError(const std::string& line) {
    std::lock_guard lock(print_mutex_);
    std::cerr << line << std::endl;
  }
  std::string Row(int row) const {
    if (row < 1 || row > static_cast<int>(rows_.size())) return "row " + std::to_string(row);
    return rows_[row - 1].alias;
  }

 private:
  const std::vector<t_main_gui_table_row>& rows_;
  const Output output_;
  std::mutex mutex_;
  std::condition_variable changed_;
  GuiState state_ = GuiState::kStarting;
  std::mutex print_mutex_;
  std::vector<std::string> destinations_;
};

// Latest report per row and per thread, printed once a second.
class StatusBoard {
 public:
  void Take(const std::vector<t_stream_status>& records) {
    std::lock_guard lock(mutex_);
    for (const t_stream_status& s : records) {
      rows_[s.row] = s;
      loads_[s.thread_index] = s.thread_load;
    }
  }

  std::string Text(const std::vector<t_main_gui_table_row>& rows) {
    std::lock_guard lock(mutex_);
    std::string out;
    double total = 0.0;
    for (const auto& [row, s] : rows_) {
      const t_main_gui_table_row* r = row >= 1 && row <= static_cast<int>(rows.size()) ? &rows[row - 1] : nullptr;
      const std::string state = Stream_StatusLook(s).text;
      if (s.error == 0 && !s.packet_loss) total += s.rate_mbps;
      out += FormatCut(kMessageChars, "%-20s port %-6s %s\n", r ? r->alias.c_str() : "?",
                       r ? r->port.c_str() : "?", state.c_str());
    }
    for (const auto& [thread, load] : loads_)
      out += FormatCut(kMessageChars, "thread %d load %.1f %%\n", thread, load);
    out += FormatCut(kMessageChars, "total %.3f Mbit/s", total);
    return out;
  }

  std::string Json(const std::vector<t_main_gui_table_row>& rows,
                   const std::vector<std::string>& destinations, double t) {
    std::lock_guard lock(mutex_);
    std::string out = FormatCut(kMessageChars, "{\"t\": %.1f, \"streams\": [", t);
    bool first = true;
    for (const auto& [row, s] : rows_) {
      const bool known = row >= 1 && row <= static_cast<int>(rows.size());
      const std::string alias = known ? rows[row - 1].alias : "";
      const std::string port = known ? rows[row - 1].port : "";
      const std::string destination =
          row >= 1 && row <= static_cast<int>(destinations.size()) ? destinations[row - 1] : "";
      out += (first ? "" : ", ") + std::string("{\"row\": ") + std::to_string(row) +
             ", \"alias\": " + JsonString(alias) + ", \"port\": " + JsonString(port) +
             ", \"destination\": " + JsonString(destination) +
             FormatCut(kMessageChars,
                       ", \"position_percent\": %.3f, \"rate_mbps\": %.6f, \"packet_loss\": %s"
                       ", \"error\": %d}",
                       s.position_percent, s.rate_mbps, s.packet_loss ? "true" : "false", s.error);
      first = false;
    }
    out += "], \"threads\": [";
    first = true;
    for (const auto& [thread, load] : loads_) {
      out += FormatCut(kMessageChars, "%s{\"index\": %d, \"load\": %.3f}", first ? "" : ", ", thread, load);
      first = false;
    }
    return out + "]}";
  }

 private:
  std::mutex mutex_;
  std::map<int, t_stream_status> rows_;
  std::map<int, double> loads_;
};

struct PlayArgs {
  std::string set_file;
  std::string destination;
  // Given on the command line, these override the user's settings for the run.
  int ttl = 0;
  std::string multicast_interface;
  int dscp = 0;
  bool no_loop = false;
  bool rtp = false;
  bool ttl_given = false;
  bool interface_given = false;
  bool dscp_given = false;
  double seconds = 0.0;
  bool quiet = false;
  bool json = false;
  bool realtime = false;
  int threads = 0;
  std::string pacing;  ///< every row's pacing mode for this run; empty: each row's own
};

// The user's output settings, as the window keeps them, with the flags over them.
t_output_settings OutputFor(const PlayArgs& args) {
  NullTableView view;
  ConsoleDialogs dialogs;
  MemoryIpCombo combo;
  TableModel settings(view, dialogs, combo);
  Ini_Load(settings);
  t_output_settings output = OutputSettings_FromExtras(settings.state.settings_extras);
  if (args.ttl_given) output.ttl = args.ttl;
  if (args.interface_given) output.multicast_interface = args.multicast_interface;
  if (args.dscp_given) output.dscp = args.dscp;
  if (args.no_loop) output.loop = false;
  if (args.rtp) output.rtp = true;
  return output;
}

int Play(const PlayArgs& args) {
  const Output output = args.json ? Output::kJson : args.quiet ? Output::kQuiet : Output::kText;
  NullTableView view;
  ConsoleDialogs dialogs;
  MemoryIpCombo combo;
  TableModel model(view, dialogs, combo);
  if (GetFileSizeBytes(args.set_file) < 0) {
    std::cerr << "Stream-set file not found: " << args.set_file << "\n";
    return 1;
  }
  Table_Load(model, args.set_file);
  if (!args.destination.empty()) combo.SetText(args.destination);

  t_start_request request;
  request.rows = model.state.rows;
  request.destination_text = combo.CurrentText();
  request.output = OutputFor(args);
  const t_ram_slide slide = Stream_RamSlide(request.rows, GetAvailableRamMb());
  request.ram_max_mb = slide.max_mb;
  request.ram_value_mb = slide.value_mb;

  const std::vector<t_main_gui_table_row> rows = request.rows;
  ConsoleHost host(rows, output);
  StatusBoard board;
  StatusReceiver receiver([&board](const std::vector<t_stream_status>& r) { board.Take(r); });
  if (!receiver.ok()) {
    std::cerr << "Could not open the status channel on 127.0.0.1.\n";
    return 1;
  }
  g_interrupted = false;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  StreamEngine engine(host, receiver.port(), args.threads);
  engine.realtime = args.realtime;
  if (!args.pacing.empty()) {
    PaceMode mode = PaceMode::kAuto;
    Pace_ModeFromText(args.pacing, mode);  // checked by the option
    engine.pacing_override = mode;
  }
  const auto begin = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };
  auto should_end = [&] { return g_interrupted.load() || (args.seconds > 0 && elapsed() >= args.seconds); };

  Stream_Launch(engine, std::move(request));
  const GuiState state = host.WaitForStart(should_end);
  if (state != GuiState::kStreaming) {
    Stream_Stop(engine);
    if (state == GuiState::kIdle) return 1;  // the start failed; the reason has been printed
    return 0;                          // stopped while starting
  }
  double next_print = elapsed() + 1.0;
  while (!should_end()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (elapsed() < next_print) continue;
    next_print += 1.0;
    if (output == Output::kText) host.Print(board.Text(rows) + "\n");
    if (output == Output::kJson) host.Print(board.Json(rows, host.Destinations(), elapsed()));
  }
  Stream_Stop(engine);
  if (output == Output::kText) host.Print("Stopped.");
  return 0;
}

}  // namespace

void AddPlayCommand(CLI::App& app) {
  auto args = std::make_shared<PlayArgs>();
  auto* cmd = app.add_subcommand("play", "Play a stream-set file headless until Ctrl-C");
  cmd->add_option("set", args->set_file, "Stream-set file (.brn)")->required();
  cmd->add_option("--dest", args->destination, "Destination IPv4 address (default: the file's)");
  cmd->add_option("--seconds", args->seconds, "Stop after this many seconds");
  cmd->add_option("--threads", args->threads, "Sender threads (default: twice the cores)");
  cmd->add_option("--pacing", args->pacing,
                  "Pace every stream: auto (each segment by its PCRs where they stray more than "
                  "10 ms from its average rate), pcr or constant (default: each row's own)")
      ->check(CLI::IsMember({"auto", "pcr", "constant"}));
  auto* ttl = cmd->add_option("--ttl", args->ttl, "Multicast TTL (default: the settings', else 1)")
                  ->check(CLI::Range(kTtlMin, kTtlMax));
  auto* via = cmd->add_option("--interface", args->multicast_interface,
                                    "Interface multicast leaves by: its name or IPv4 address");
  auto* dscp = cmd->add_option("--dscp", args->dscp, "DSCP class of every datagram (0-63)")
                   ->check(CLI::Range(kDscpMin, kDscpMax));
  cmd->add_flag("--no-loop", args->no_loop, "Multicast does not come back to this host");
  cmd->add_flag("--rtp", args->rtp, "Rows with a bare port send RTP");
  cmd->add_flag("--realtime", args->realtime,
                "Real-time priority for the sender threads, where the system allows it");
  auto* quiet = cmd->add_flag("--quiet", args->quiet, "Print errors only");
  cmd->add_flag("--json", args->json, "One JSON object per status line")->excludes(quiet);
  cmd->callback([args, ttl, via, dscp] {
    args->ttl_given = ttl->count() > 0;
    args->interface_given = via->count() > 0;
    args->dscp_given = dscp->count() > 0;
    CliExitCode() = Play(*args);
  });
}
