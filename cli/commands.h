#pragma once
// The subcommands of tavrel-cli; each registers itself on the app.

#include <CLI/CLI.hpp>

/// Exit code of the subcommand that ran.
int& CliExitCode();

void AddGenCommand(CLI::App& app);
void AddAnalyzeCommand(CLI::App& app);
/// import CONFIG.cfg [--input A|B] [--dest IP] -o SET.brn
void AddImportCommand(CLI::App& app);
/// show SET.brn [--json]
void AddShowCommand(CLI::App& app);
void AddPlayCommand(CLI::App& app);
#ifndef _WIN32
/// serve SET.brn [play's options] [--control ADDRESS:PORT] [--control-token-file FILE]
void AddServeCommand(CLI::App& app);
#endif
