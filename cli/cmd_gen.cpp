#include "cli/commands.h"

void AddGenCommand(CLI::App& app) {
  auto* cmd = app.add_subcommand("gen", "Write test transport streams");
  cmd->callback([] {});
}
