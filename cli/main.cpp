// tavrel-cli: the headless side of Orvane Tavrel.

#include <string>
#include <string_view>

#include "build_commit.h"
#include "cli/commands.h"
#include "table/app_text.h"

static_assert(std::string_view(kBuildVersion) == kAppVersionText,
              "the project's version in CMake and the program's differ");

int& CliExitCode() {
  static int code = 0;
  return code;
}

int main(int argc, char** argv) {
  CLI::App app{"Orvane Tavrel command-line tool", "tavrel-cli"};
  app.require_subcommand(1);
  // Options are --name on every system; an argument such as /streams/a.trp is a path.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", std::string("tavrel-cli ") + kBuildVersion + " (commit " +
                                        kBuildCommit + ")",
                       "Print the version and the commit it was built from, and exit");
  AddGenCommand(app);
  AddAnalyzeCommand(app);
  AddImportCommand(app);
  AddShowCommand(app);
  AddPlayCommand(app);
#ifndef _WIN32
  AddServeCommand(app);
#endif
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help is a "parse error" that succeeds; any real one is a usage error.
    return app.exit(e) == 0 ? 0 : 1;
  }
  return CliExitCode();
}
