// Stream-table files: loading a 10 000-row stream set whose transport-stream
// files are absent, and importing a configuration that uses all 199 entries.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "table/import.h"
#include "table/stream_set.h"
#include "table/table_model.h"

namespace {

// Measures what it costs to turn table text into rows: a whole load from disk, the parse alone,
// and a configuration import. The input text is built and, for the two file-based runs, written to
// a scratch directory before timing starts. Each timed pass then builds a fresh model over a null
// view and dialogs that answer at once, so no pass inherits rows from the one before. Items are
// counted as rows or entries, which makes the reported rate rows per second.
constexpr int kSetRows = 10'000;

// Answers every dialog at once: the file to open, "no", the first button.
class QuietDialogs final : public TableDialogs {
 public:
  explicit QuietDialogs(std::string file) : m_file(std::move(file)) {}
  std::optional<std::string> SelectFile(const t_file_selection&) override { return m_file; }
  bool AskYesNo(std::string_view, std::string_view) override { return false; }
  SaveChoice AskSaveChanges(std::string_view, std::string_view) override {
    return SaveChoice::kDiscard;
  }
  int AskTwoButtons(std::string_view, std::string_view, std::string_view,
                    std::string_view) override {
    return 1;
  }
  void ShowMessage(std::string_view, std::string_view) override {}

 private:
  std::string m_file;
};

// A directory under the system's temporary path, removed with its contents on destruction. The
// random suffix keeps runs at the same time apart.
class Scratch {
 public:
  Scratch() {
    std::random_device rd;
    m_dir = std::filesystem::temp_directory_path() / ("tavrel-bench-table-" + std::to_string(rd()));
    std::filesystem::create_directories(m_dir);
  }
  ~Scratch() {
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, since an exception
    // leaving a destructor would end the process.
    std::filesystem::remove_all(m_dir, ignored);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path p = m_dir / name;
    // Binary mode keeps the CRLF line ends as given. The temporary stream closes at the end of
    // this statement, so the bytes are written out before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // Only composes a path and creates nothing, which is how the stream set gets its absent files.
  std::string File(const std::string& name) const { return (m_dir / name).string(); }

 private:
  std::filesystem::path m_dir;
};

// Created on first use and shared by the benchmarks; destroyed at normal program exit.
const Scratch& ScratchDir() {
  static const Scratch scratch;
  return scratch;
}

std::string StreamSetText() {
  std::string text = "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\n";
  for (int i = 1; i <= kSetRows; ++i) {
    // Row 1 becomes "CH 1,<dir>/absent-1.trp,10001"; row 10 000 gets port 20000, so no port
    // repeats.
    text += "CH " + std::to_string(i) + "," +
            ScratchDir().File("absent-" + std::to_string(i) + ".trp") + "," +
            std::to_string(10'000 + i) + "\r\n";
  }
  return text;
}

std::string FullConfigText() {
  // Entries 1-32 are carriers and channels, 33-199 channels with an external source.
  std::string text;
  for (int n = 1; n <= kImportEntryCount; ++n) {
    const std::string k = std::to_string(n);
    // Entry 1 gets port 5001 and frequency 122E6, and each further entry adds 1 and 8E6.
    text += "PORT_NUM" + k + "=" + std::to_string(5000 + n) + "\r\nOUT_FREQ" + k + "=" +
            std::to_string(114 + 8 * n) + "E6\r\nALLOC_CHAN" + k + "=" + std::to_string(n) +
            "\r\nDATA_SOURCE" + k + "=EXT\r\nCARRIER_TYPE" + k + "=QAM256\r\n";
  }
  return text;
}

void BM_LoadStreamSet10000Rows(benchmark::State& state) {
  const std::string path = ScratchDir().Write("set.brn", StreamSetText());
  for (auto _ : state) {
    NullTableView view;
    QuietDialogs dialogs(path);
    MemoryIpCombo combo;
    TableModel model(view, dialogs, combo);
    Table_Load(model, path);
    if (model.state.row_count() != kSetRows) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(model.state.rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kSetRows);
}
BENCHMARK(BM_LoadStreamSet10000Rows)->Unit(benchmark::kMillisecond);

// The same text parsed in memory, without files or the table: the format's share.
void BM_ParseStreamSet10000Rows(benchmark::State& state) {
  const std::string text = StreamSetText();
  for (auto _ : state) {
    auto set = StreamSet_Parse(text);
    benchmark::DoNotOptimize(set);
  }
  state.SetItemsProcessed(state.iterations() * kSetRows);
}
BENCHMARK(BM_ParseStreamSet10000Rows)->Unit(benchmark::kMillisecond);

void BM_Import199Entries(benchmark::State& state) {
  const std::string path = ScratchDir().Write("full.cfg", FullConfigText());
  for (auto _ : state) {
    NullTableView view;
    QuietDialogs dialogs(path);
    MemoryIpCombo combo;
    TableModel model(view, dialogs, combo);
    // Takes no path: the dialogs object holds it as its answer to SelectFile.
    Table_Import(model);
    if (model.state.row_count() != kImportEntryCount) state.SkipWithError("rows missing");
    benchmark::DoNotOptimize(model.state.rows.data());
  }
  state.SetItemsProcessed(state.iterations() * kImportEntryCount);
}
BENCHMARK(BM_Import199Entries)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
