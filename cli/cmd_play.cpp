// tavrel-cli play: the headless player. Loads a stream set, runs the same
// start sequence as the window, prints status lines, stops on a signal or
// after a set time.

#include <atomic>
#include <chrono>
#include <csignal>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.h"
#include "cli/console_host.h"
#include "cli/player_options.h"
#include "engine/status_receiver.h"
#include "engine/status_text.h"
#include "engine/stream.h"
#include "platform/text_limits.h"
#include "table/json_text.h"
#include "table/srt_cell.h"

namespace {

// Set in the signal handler and polled by Play. The handler does nothing more, since printing or
// stopping the engine is not allowed inside one.
std::atomic<bool> g_interrupted{false};

extern "C" void OnSignal(int) { g_interrupted = true; }

// Latest report per row and per thread, printed once a second.
class StatusBoard {
 public:
  // A newer report overwrites the older one under the same key. Nothing is removed, so a row that
  // falls silent keeps showing its last values.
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
      // Row numbers count from 1: with three rows, 3 reads rows[2], while 0 and 4 give null and
      // are shown as "?".
      const t_main_gui_table_row* r = row >= 1 && row <= static_cast<int>(rows.size()) ? &rows[row - 1] : nullptr;
      const std::string state = Stream_StatusLook(s).text;
      // Rows with an error or a nonzero packet_loss are still listed, but their rate is left out
      // of the total.
      if (s.error == 0 && !s.packet_loss) total += s.rate_mbps;
      const std::string port = r ? PortCell_DisplayForm(r->port) : "?";
      out += FormatCut(kMessageChars, "%-20s port %-6s %s\n", r ? r->alias.c_str() : "?",
                       port.c_str(), state.c_str());
    }
    for (const auto& [thread, load] : loads_)
      out += FormatCut(kMessageChars, "thread %d load %.1f %%\n", thread, load);
    out += FormatCut(kMessageChars, "total %.3f Mbit/s", total);
    return out;
  }

  std::string Json(const std::vector<t_main_gui_table_row>& rows,
                   const std::vector<std::string>& destinations, double t) {
    std::lock_guard lock(mutex_);
    ::Json line;
    line["t"] = Json_Rounded(t, 1);
    // Created as an array up front, so that a line printed before the first report holds [] and
    // not null.
    line["streams"] = ::Json::array();
    for (const auto& [row, s] : rows_) {
      const bool known = row >= 1 && row <= static_cast<int>(rows.size());
      ::Json stream;
      stream["row"] = row;
      stream["alias"] = known ? rows[row - 1].alias : "";
      stream["port"] = known ? PortCell_DisplayForm(rows[row - 1].port) : "";
      // Has its own bounds check because this list comes from the host and need not be as long as
      // rows.
      stream["destination"] =
          row >= 1 && row <= static_cast<int>(destinations.size()) ? destinations[row - 1] : "";
      stream["position_percent"] = Json_Rounded(s.position_percent, 3);
      stream["rate_mbps"] = Json_Rounded(s.rate_mbps, 6);
      // One field feeds both flags: 1 means loss, and kStatusConnecting is reported apart from it.
      stream["packet_loss"] = s.packet_loss == 1;
      stream["connecting"] = s.packet_loss == kStatusConnecting;
      stream["error"] = s.error;
      line["streams"].push_back(std::move(stream));
    }
    line["threads"] = ::Json::array();
    for (const auto& [thread, load] : loads_) {
      ::Json entry;
      entry["index"] = thread;
      entry["load"] = Json_Rounded(load, 3);
      line["threads"].push_back(std::move(entry));
    }
    return Json_Text(line);
  }

 private:
  // Guards both maps, so a printed status never mixes with a half-taken batch of reports.
  std::mutex mutex_;
  std::map<int, t_stream_status> rows_;
  std::map<int, double> loads_;
};

struct PlayArgs {
  PlayerOptions player;
  double seconds = 0.0;
  bool quiet = false;
  bool json = false;
};

// Returns the exit code: 1 when preparing, opening the status channel or starting fails, 0 for a
// stop by signal or time, even one that comes during the start.
int Play(const PlayArgs& args) {
  const Output output = args.json ? Output::kJson : args.quiet ? Output::kQuiet : Output::kText;
  t_start_request request;
  if (!PlayerStart_Prepare(args.player, request)) return 1;

  // Copied because the request is moved into Stream_Launch below, while the status lines need the
  // aliases and ports to the end.
  const std::vector<t_main_gui_table_row> rows = request.rows;
  ConsoleHost host(rows, output);
  // Declared before the receiver, whose callback holds a reference to it, so that it is destroyed
  // after the receiver.
  StatusBoard board;
  StatusReceiver receiver([&board](const std::vector<t_stream_status>& r) { board.Take(r); });
  if (!receiver.ok()) {
    host.PrintError("Could not open the status channel on 127.0.0.1.");
    return 1;
  }
  // Cleared before the handlers go in; the other way round, a signal arriving in between would be
  // lost.
  g_interrupted = false;
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);

  // Needs the receiver's port, so the receiver has to be open first.
  StreamEngine engine(host, receiver.port(), args.player.threads);
  PlayerOptions_Apply(args.player, engine);
  // Taken before the launch, so --seconds includes the time spent starting. The steady clock does
  // not jump when the system time is set.
  const auto begin = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  };
  // Serves both the wait for the start and the main loop. The default of 0 seconds sets no time
  // limit, leaving only the signals.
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
    // Moves on from the due time, not from now, so small delays do not add up: a line due at 1.30
    // s and printed at 1.31 s is followed by one due at 2.30 s. The 20 ms sleep above also bounds
    // how long a signal waits while the loop is idle.
    next_print += 1.0;
    if (output == Output::kText) host.Print(board.Text(rows) + "\n");
    if (output == Output::kJson) host.Print(board.Json(rows, host.Destinations(), elapsed()));
  }
  Stream_Stop(engine);
  // Text mode only, so that JSON output is not followed by a line that is not JSON.
  if (output == Output::kText) host.Print("Stopped.");
  return 0;
}

}  // namespace

// The callback's shared pointer keeps args alive for the parser, which writes into its fields
// after this function has returned.
void AddPlayCommand(CLI::App& app) {
  auto args = std::make_shared<PlayArgs>();
  auto* cmd = app.add_subcommand("play", "Play a stream-set file headless until Ctrl-C");
  AddPlayerOptions(*cmd, args->player);
  cmd->add_option("--seconds", args->seconds, "Stop after this many seconds");
  auto* quiet = cmd->add_flag("--quiet", args->quiet, "Print errors only");
  // Refused together with --quiet, so the order in which Play tests the two flags does not matter
  // from the command line.
  cmd->add_flag("--json", args->json, "One JSON object per status line")->excludes(quiet);
  cmd->callback([args] { CliExitCode() = Play(*args); });
}
