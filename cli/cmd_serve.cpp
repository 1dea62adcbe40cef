// tavrel-cli serve: plays a stream set until told to stop, as a service
// does, with a control API on HTTP. SIGTERM stops it; SIGHUP applies the rows
// of the set file that changed. Changes made through the API live in the
// running player only: the set file is never written. Under systemd it tells
// when the set plays and how many streams do.

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "build_commit.h"
#include "cli/commands.h"
#include "cli/console_host.h"
#include "cli/player_options.h"
#include "engine/status_receiver.h"
#include "engine/stream.h"
#include "service/control_server.h"
#include "service/engine_player.h"
#include "service/systemd_notify.h"

namespace {

// The options cannot work (EX_CONFIG): systemd does not start it again.
constexpr int kExitConfig = 78;

struct ServeArgs {
  PlayerOptions player;
  std::string control = kDefaultControlAddress;
  std::string token_file;
};

// The signals serve acts on, blocked in every thread (block them before the
// first one starts) and taken by the main thread alone. They stay blocked
// to the end: a SIGHUP that came late must not end the process.
class Signals {
 public:
  Signals() {
    sigemptyset(&set_);
    for (const int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set_, s);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  /// The next signal, or 0 when none came within `wait`.
  int Next(std::chrono::milliseconds wait) {
    const timespec timeout{static_cast<time_t>(wait.count() / 1000),
                           static_cast<long>(wait.count() % 1000) * 1'000'000};
    const int s = sigtimedwait(&set_, nullptr, &timeout);
    return s > 0 ? s : 0;
  }

 private:
  sigset_t set_;
};

// SIGHUP's re-reading of the set runs beside the main thread, so that a
// SIGTERM meanwhile is taken at once: the stop ends the change under way.
class SetReloads {
 public:
  SetReloads(ControlRoutes& routes, std::string path) : routes_(routes), path_(std::move(path)) {}
  /// The set is to be re-read at the next Poll.
  void Ask() { pending_ = true; }
  /// Starts the re-reading asked for, unless one is under way.
  void Poll() {
    if (!pending_ || (running_.valid() &&
                      running_.wait_for(std::chrono::seconds(0)) != std::future_status::ready))
      return;
    pending_ = false;
    running_ = std::async(std::launch::async, [this] { routes_.ApplySet(path_); });
  }
  void Wait() {
    if (running_.valid()) running_.wait();
  }

 private:
  ControlRoutes& routes_;
  const std::string path_;
  bool pending_ = false;
  std::future<void> running_;
};

std::optional<t_control_options> ControlOptions(const ServeArgs& args) {
  std::string error;
  std::optional<t_control_options> options;
  if (std::optional<t_control_address> at = Control_ParseAddress(args.control, error)) {
    options = t_control_options{*at, {}, {}};
    if (!args.token_file.empty()) {
      options->token = Control_ReadToken(args.token_file, error);
      if (!options->token) options.reset();
    }
  }
  if (!options) std::cerr << "serve: " << error << "\n";
  return options;
}

// "N of M streams playing".
std::string PlayingStatus(Player& player) {
  const t_player_snapshot now = player.Snapshot();
  int playing = 0;
  for (const t_stream_snapshot& s : now.streams) playing += s.state == StreamRunState::kPlaying;
  return std::to_string(playing) + " of " + std::to_string(now.streams.size()) +
         " streams playing";
}

int Serve(const ServeArgs& args) {
  const std::optional<t_control_options> control = ControlOptions(args);
  if (!control) return kExitConfig;
  Signals signals;
  t_start_request request;
  if (!PlayerStart_Prepare(args.player, request)) return 1;
  // Any client of the API may name a passphrase file, and serve may run as root.
  request.output.passphrase_files = PassphraseFileCheck::kOwnerOnly;
  const std::vector<t_main_gui_table_row> rows = request.rows;
  ConsoleHost host(rows, Output::kResults);
  // The player's snapshot has the rates; the reports only have to be taken.
  StatusReceiver receiver([](const std::vector<t_stream_status>&) {});
  if (!receiver.ok()) {
    host.PrintError("Could not open the status channel on 127.0.0.1.");
    return 1;
  }
  StreamEngine engine(host, receiver.port(), args.player.threads);
  PlayerOptions_Apply(args.player, engine);
  EnginePlayer player(engine);
  ControlRoutes routes(player, [&host](const std::string& line) { host.Print(line); },
                       {kBuildVersion, kBuildCommit});
  t_control_options server_options = *control;
  server_options.log = [&host](const std::string& line) { host.Print(line); };
  ControlServer server(routes, server_options);
  std::string error;
  if (!server.Bind(error)) {
    host.PrintError(error.rfind("Control API:", 0) == 0 ? error : "serve: " + error);
    return kExitConfig;
  }

  SetReloads reloads(routes, args.player.set_file);
  bool stop = false;
  auto take = [&](int s) {
    if (s == SIGHUP)
      reloads.Ask();
    else if (s != 0)
      stop = true;
  };
  Stream_Launch(engine, std::move(request));
  const GuiState state = host.WaitForStart([&] {
    take(signals.Next(std::chrono::milliseconds(0)));
    return stop;
  });
  if (state != GuiState::kStreaming) {
    Stream_Stop(engine);
    return state == GuiState::kIdle ? 1 : 0;  // a failed start has printed its reason
  }
  server.Start();
  host.Print("Control API on http://" + control->address.address + ":" +
             std::to_string(server.port()));
  std::string status = PlayingStatus(player);
  Systemd_Notify("READY=1\nSTATUS=" + status);
  for (int round = 1; !stop; ++round) {
    reloads.Poll();
    take(signals.Next(std::chrono::milliseconds(200)));
    if (round % 5 != 0) continue;  // the status once a second
    if (std::string now = PlayingStatus(player); now != status) {
      status = std::move(now);
      Systemd_Notify("STATUS=" + status);
    }
  }
  Systemd_Notify("STOPPING=1");
  // The engine first: a change under way, a request's or a reload's, ends
  // as stopped and is answered before the server lets go.
  Stream_Stop(engine);
  reloads.Wait();
  server.Stop();
  host.Print("Stopped.");
  return 0;
}

}  // namespace

void AddServeCommand(CLI::App& app) {
  auto args = std::make_shared<ServeArgs>();
  auto* cmd =
      app.add_subcommand("serve",
                         "Play a stream-set file as a service, with a control API on HTTP (SIGTERM "
                         "stops, SIGHUP applies the rows of the file that changed)");
  AddPlayerOptions(*cmd, args->player);
  cmd->add_option("--control", args->control,
                  "Where the control API listens: ADDRESS:PORT (port 0: any free one, printed "
                  "at the start). Any address but loopback needs --control-token-file")
      ->capture_default_str();
  cmd->add_option("--control-token-file", args->token_file,
                  "File holding the bearer token every request must bear; its owner and group "
                  "alone may read it");
  cmd->callback([args] { CliExitCode() = Serve(*args); });
}
