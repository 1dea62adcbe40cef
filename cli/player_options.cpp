/*
 * Binds the shared playing options to a command, then turns the parsed values into a start request
 * and engine settings. The order matters: AddPlayerOptions first, then the parse, and only then
 * PlayerStart_Prepare and PlayerOptions_Apply, which read what the parse stored. The set and the
 * user's settings are loaded into separate table models, so neither load touches the other's
 * state.
 */
#include "cli/player_options.h"

#include <iostream>

#include "cli/console_host.h"
#include "platform/system.h"
#include "table/output_settings.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/table_model.h"

namespace {

// The user's output settings, as the window keeps them, with the options over them.
t_output_settings OutputFor(const PlayerOptions& options) {
  NullTableView view;
  ConsoleDialogs dialogs;
  MemoryIpCombo combo;
  TableModel settings(view, dialogs, combo);
  Ini_Load(settings);
  t_output_settings output = OutputSettings_FromExtras(settings.state.settings_extras);
  // The option's count tells a value given on the command line from the field's default of 0, so
  // an explicit 0 for DSCP still overrides the settings. The option pointers are null until
  // AddPlayerOptions has run on the same object.
  if (options.ttl_option->count() > 0) output.ttl = options.ttl;
  if (options.interface_option->count() > 0) output.multicast_interface = options.multicast_interface;
  if (options.dscp_option->count() > 0) output.dscp = options.dscp;
  // The flags work one way: they can turn loop off and RTP on, but without them the settings
  // stand.
  if (options.no_loop) output.loop = false;
  if (options.rtp) output.rtp = true;
  return output;
}

}  // namespace

void AddPlayerOptions(CLI::App& cmd, PlayerOptions& o) {
  cmd.add_option("set", o.set_file, "Stream-set file (.brn)")->required();
  cmd.add_option("--dest", o.destination, "Destination IPv4 address (default: the file's)");
  cmd.add_option("--threads", o.threads, "Sender threads (default: twice the cores)");
  cmd.add_option("--pacing", o.pacing,
                 "Pace every stream: auto (each segment by its PCRs where they stray more than "
                 "10 ms from its average rate), pcr or constant (default: each row's own)")
      ->check(CLI::IsMember({"auto", "pcr", "constant"}));
  o.ttl_option = cmd.add_option("--ttl", o.ttl, "Multicast TTL (default: the settings', else 1)")
                     ->check(CLI::Range(kTtlMin, kTtlMax));
  o.interface_option = cmd.add_option("--interface", o.multicast_interface,
                                      "Interface multicast leaves by: its name or IPv4 address");
  o.dscp_option = cmd.add_option("--dscp", o.dscp, "DSCP class of every datagram (0-63)")
                      ->check(CLI::Range(kDscpMin, kDscpMax));
  cmd.add_flag("--no-loop", o.no_loop, "Multicast does not come back to this host");
  cmd.add_flag("--rtp", o.rtp, "Rows with a bare port send RTP");
  cmd.add_flag("--realtime", o.realtime,
               "Real-time priority for the sender threads, where the system allows it");
}

bool PlayerStart_Prepare(const PlayerOptions& options, t_start_request& request) {
  NullTableView view;
  ConsoleDialogs dialogs;
  MemoryIpCombo combo;
  TableModel model(view, dialogs, combo);
  // Checked before the load, so a missing set leaves the request untouched.
  if (GetFileSizeBytes(options.set_file) < 0) {
    std::cerr << "Stream-set file not found: " << options.set_file << "\n";
    return false;
  }
  Table_Load(model, options.set_file);
  // Set after the load, so that --dest replaces any destination the load put there; the request
  // takes the combo's final text below.
  if (!options.destination.empty()) combo.SetText(options.destination);
  request.rows = model.state.rows;
  request.destination_text = combo.CurrentText();
  request.output = OutputFor(options);
  const t_ram_slide slide = Stream_RamSlide(request.rows, GetAvailableRamMb());
  request.ram_max_mb = slide.max_mb;
  request.ram_value_mb = slide.value_mb;
  return true;
}

void PlayerOptions_Apply(const PlayerOptions& options, StreamEngine& engine) {
  engine.realtime = options.realtime;
  // Without --pacing the engine's override is left as it is.
  if (!options.pacing.empty()) {
    PaceMode mode = PaceMode::kAuto;
    Pace_ModeFromText(options.pacing, mode);  // checked by the option
    engine.pacing_override = mode;
  }
}
