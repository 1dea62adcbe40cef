// tavrel-cli show: a stream-set file's rows as the loader sees them.

#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "table/json_text.h"
#include "table/srt_cell.h"
#include "table/stream_set.h"
#include "table/text_file.h"

namespace {

struct ShowOptions {
  std::string file;
  bool json = false;
};

// One line of the listing: the entry as read, joined with what its file looks like on disk. Row
// numbers start at 1.
struct ShownRow {
  int row = 0;
  t_stream_set_entry entry;
  std::int32_t size_mb = 0;
  bool found = false;
};

// Collects all rows before printing any, so the JSON and the text form work from the same list.
// Returns 1, with the reason on stderr, when the set cannot be opened or its header is bad; rows
// whose files are missing still give 0.
int RunShow(const ShowOptions& o) {
  std::optional<LineReader> lines = LineReader::OpenFile(PathFromUtf8(o.file));
  if (!lines) {
    std::cerr << "show: cannot open '" << o.file << "'\n";
    return 1;
  }
  StreamSetReader reader(*lines);
  std::optional<std::string> destination;
  if (!reader.ReadHeader(destination)) {
    std::cerr << "show: '" << o.file
              << "' is not a stream-set file (one of its first three lines is empty)\n";
    return 1;
  }
  std::vector<ShownRow> rows;
  t_stream_set_entry entry;
  while (reader.NextRow(entry)) {
    ShownRow r;
    r.row = static_cast<int>(rows.size()) + 1;
    r.entry = entry;
    // The loader keeps a file that exists and is not empty.
    r.size_mb = entry.ts_file.empty() ? 0 : TsFile_SizeMb(entry.ts_file);
    // A row without a file name has size 0, so it counts as not found too.
    r.found = r.size_mb > 0;
    rows.push_back(std::move(r));
  }

  if (o.json) {
    Json shown;
    shown["file"] = o.file;
    // The key stays in the output as null when the header gives no destination.
    shown["destination"] = destination ? Json(*destination) : Json(nullptr);
    shown["rows"] = Json::array();
    for (const ShownRow& r : rows) {
      Json row;
      row["row"] = r.row;
      row["alias"] = r.entry.alias;
      row["ts_file"] = r.entry.ts_file;
      row["port"] = PortCell_DisplayForm(r.entry.port);
      row["size_mb"] = r.size_mb;
      row["found"] = r.found;
      shown["rows"].push_back(std::move(row));
    }
    std::cout << Json_Text(shown) << "\n";
    return 0;
  }
  std::cout << "destination: " << (destination ? *destination : "(none: the current one stays)")
            << "\n";
  std::cout << rows.size() << (rows.size() == 1 ? " row" : " rows") << "\n";
  for (const ShownRow& r : rows) {
    std::cout << r.row << "  " << r.entry.alias << "  port " << PortCell_DisplayForm(r.entry.port) << "  ";
    // Tested before found, which is false here as well: the row would otherwise print as "not
    // found" with a blank name.
    if (r.entry.ts_file.empty()) {
      std::cout << "(no file)\n";
    } else if (r.found) {
      std::cout << r.size_mb << " MB  " << r.entry.ts_file << "\n";
    } else {
      std::cout << "not found  " << r.entry.ts_file << "\n";
    }
  }
  return 0;
}

}  // namespace

void AddShowCommand(CLI::App& app) {
  // The callback runs during the parse, after this function has returned, so the lambda's shared
  // pointer keeps the options alive until then.
  auto options = std::make_shared<ShowOptions>();
  auto* cmd = app.add_subcommand("show", "List the rows of a stream-set file as it loads");
  cmd->add_option("SET", options->file, "stream-set file (.brn)")->required();
  cmd->add_flag("--json", options->json, "print JSON");
  cmd->callback([options] { CliExitCode() = RunShow(*options); });
}
