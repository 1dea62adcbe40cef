// tavrel-cli import: builds a stream set from an instrument configuration the
// way the window's Import command does, and writes it as a stream-set file.

#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "table/import.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/text_file.h"

namespace {

struct ImportOptions {
  std::string config;
  std::string input;  ///< "A", "B" or empty
  std::string dest;
  std::string output;
};

std::string Assignments(int count) {
  return std::to_string(count) + (count == 1 ? " assignment" : " assignments");
}

// Returns the exit code: 2 when the command line must change (an input to choose, a bad address),
// 1 when a file cannot be opened or saved or holds no rows, 0 once the set is written.
int RunImport(const ImportOptions& o) {
  std::optional<LineReader> lines = LineReader::OpenFile(PathFromUtf8(o.config));
  if (!lines) {
    std::cerr << "import: cannot open '" << o.config << "'\n";
    return 1;
  }
  const t_import_entries entries = Import_ReadEntries(*lines);

  // The window asks which input to take when both are assigned; here --input answers.
  const auto [a, b] = Import_CountEthernetInputs(entries);
  // 1 stands for input A, 2 for input B and -1 for neither. With A at 0 and B at 3 assignments, B
  // is taken without asking.
  int input = a > 0 ? 1 : (b > 0 ? 2 : -1);
  if (a > 0 && b > 0) {
    if (o.input.empty()) {
      std::cerr << "import: this Orvane Pendra configuration assigns streams to both Ethernet "
                   "inputs (input A: "
                << Assignments(a) << ", input B: " << Assignments(b)
                << "); choose one with --input A or --input B\n";
      return 2;
    }
    // The option's transform has already turned "b" into "B", so anything but "A" is B here.
    input = o.input == "A" ? 1 : 2;
  } else if (!o.input.empty()) {
    // A notice only: the import goes on with the input found above, and the exit code does not
    // change.
    std::cerr << "import: --input " << o.input << " not needed: the configuration "
              << (input == -1 ? "assigns no Ethernet input" : "assigns only one Ethernet input")
              << "\n";
  }

  std::string destination;
  // Checked before anything is written, so a bad address leaves no output file. Without --dest the
  // destination stays empty and is passed on that way.
  if (!o.dest.empty() && ParseDestinationIp(o.dest, destination) != 1) {
    std::cerr << "import: '" << o.dest << "' is not an IPv4 address\n";
    return 2;
  }

  // An input of -1 is passed on too, not refused: rows alone decide whether there is something to
  // import, and the closing message then names no input.
  const std::vector<t_main_gui_table_row> rows = Import_BuildRows(entries, input);
  if (rows.empty()) {
    std::cerr << "import: This configuration file does not contain any valid streaming "
                 "setting.\n";
    return 1;
  }
  std::string error;
  if (!StreamSet_WriteFile(PathFromUtf8(o.output), destination, rows, error)) {
    std::cerr << "import: could not save '" << o.output << "': " << error << "\n";
    return 1;
  }
  std::cout << "import: " << rows.size() << (rows.size() == 1 ? " row" : " rows")
            << (input == 1   ? " from Ethernet input A"
                : input == 2 ? " from Ethernet input B"
                             : "")
            << " written to " << o.output << "\n";
  return 0;
}

}  // namespace

// The callback shares ownership of options, because parsing fills the bound fields only after this
// function has returned.
void AddImportCommand(CLI::App& app) {
  auto options = std::make_shared<ImportOptions>();
  auto* cmd = app.add_subcommand(
      "import", "Build a stream-set file from an Orvane Halvik / Orvane Pendra configuration");
  cmd->add_option("CONFIG", options->config, "configuration file (.cfg)")->required();
  // The transform stores the listed spelling, so either case may be typed while RunImport compares
  // with a capital "A".
  cmd->add_option("--input", options->input,
                  "Ethernet input to import when the configuration assigns both (A or B)")
      ->transform(CLI::IsMember({"A", "B"}, CLI::ignore_case));
  cmd->add_option("--dest", options->dest, "destination IPv4 address written into the set");
  cmd->add_option("-o,--output", options->output, "stream-set file to write (.brn)")->required();
  cmd->callback([options] { CliExitCode() = RunImport(*options); });
}
