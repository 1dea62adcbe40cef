#include "cli/commands.h"

void AddAnalyzeCommand(CLI::App& app) {
  auto* cmd = app.add_subcommand("analyze", "Analyse transport-stream files");
  cmd->callback([] {});
}
