#pragma once
// The subcommands of tavrel-cli; each registers itself on the app.

#include <CLI/CLI.hpp>

/// Exit code of the subcommand that ran.
int& CliExitCode();

void AddGenCommand(CLI::App& app);
void AddAnalyzeCommand(CLI::App& app);
