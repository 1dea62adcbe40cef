// Hostile files: whatever they hold, loading takes what the rules allow or
// nothing, in one pass over the file, without crashing.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <random>

#include "table/import.h"
#include "table/settings.h"
#include "table/stream_set.h"
#include "table/text_file.h"
#include "table_fakes.h"

namespace {

using table_test::Harness;
using table_test::TempDir;
using table_test::WriteBytes;

std::vector<std::string> AllLines(LineReader& reader) {
  std::vector<std::string> lines;
  std::string line;
  while (reader.Next(line)) lines.push_back(line);
  return lines;
}

TEST(LineReader, LineEndsCutsAndNulBytes) {
  LineReader r("a\nb\r\nc\r\r\n\n\r\nlast");
  EXPECT_EQ(AllLines(r), (std::vector<std::string>{"a", "b", "c", "", "", "last"}));

  LineReader nul(std::string_view("ab\0cd\nx\r\0y\n", 11));
  EXPECT_EQ(AllLines(nul), (std::vector<std::string>{"ab", "x"}));

  const std::string long_line = std::string(600, 'x') + "\nshort\n";
  LineReader cut(long_line, 499);
  EXPECT_EQ(AllLines(cut), (std::vector<std::string>{std::string(499, 'x'), "short"}));

  LineReader none("");
  std::string line = "stale";
  EXPECT_FALSE(none.Next(line));
  EXPECT_EQ(line, "");
  LineReader only_lf("\n");
  EXPECT_EQ(AllLines(only_lf), (std::vector<std::string>{""}));
}

TEST(LineReader, FilesReadInBlocksGiveTheSameLines) {
  TempDir dir;
  // Lines of every length around the block size, so that line ends, CRs and
  // the cut fall on both sides of block boundaries.
  std::string text;
  std::mt19937 random(7);
  for (int i = 0; i < 3000; ++i) {
    const std::size_t n = random() % 700;
    text += std::string(n, static_cast<char>('a' + i % 26));
    text += (i % 3 == 0) ? "\r\n" : "\n";
  }
  text += "tail";
  const std::string path = dir.File("lines.txt");
  WriteBytes(path, text);
  LineReader memory(text);
  auto file = LineReader::OpenFile(path);
  ASSERT_TRUE(file);
  EXPECT_EQ(AllLines(*file), AllLines(memory));
  EXPECT_FALSE(LineReader::OpenFile(dir.File("absent")));
}

class BadFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    Combo_SetIp(h.model, "192.0.2.1");
    h.model.state.rows.clear();
  }
  // Loads `bytes` as each of the three formats.
  void LoadAll(std::string_view bytes) {
    WriteBytes(path, bytes);
    LoadAllFromPath();
  }
  void LoadAllFromPath() {
    Table_Load(h.model, path);
    h.dialogs.file_answers.push_back(path);
    Table_Import(h.model);
    Harness settings;
    Ini_Load(settings.model, path, "/p");
    EXPECT_GE(settings.combo.ItemCount(), 1);
    EXPECT_LE(settings.combo.ItemCount(), 5);
    EXPECT_TRUE(h.view.visible);
  }
  TempDir dir;
  std::string path = dir.File("bad");
  Harness h;
};

TEST_F(BadFiles, EmptyFile) {
  LoadAll("");
  EXPECT_EQ(h.model.state.row_count(), 0);
  EXPECT_EQ(h.dialogs.messages.size(), 1u);  // the import found nothing
}

TEST_F(BadFiles, RandomBytes) {
  for (std::uint32_t seed = 1; seed <= 8; ++seed) {
    std::mt19937 random(seed);
    std::string bytes(1 << 18, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    // Half of them start like a stream-set file, so that rows get parsed.
    if (seed % 2 == 0) bytes.insert(0, "[Version]\n1.05\n[DESTINATION IP]\n");
    LoadAll(bytes);
    for (const auto& r : h.model.state.rows) {
      EXPECT_LE(r.alias.size(), 499u);
      EXPECT_LE(r.port.size(), 499u);
      EXPECT_EQ(r.alias.find('\0'), std::string::npos);
    }
    for (const auto& ip : h.model.state.ip_history) EXPECT_LE(ip.size(), 99u);
  }
}

TEST_F(BadFiles, HugeFileOfNulBytesWithoutLineEnds) {
  // 300 MB, sparse where the file system allows: one endless empty line.
  WriteBytes(path, "");
  std::filesystem::resize_file(path, 300u << 20);
  LoadAllFromPath();
  EXPECT_EQ(h.model.state.row_count(), 0);
}

TEST_F(BadFiles, OneGiantLineAfterTheHeader) {
  std::string bytes = "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n";
  bytes += std::string(100'000, '1') + "\r\n[TABLE]\r\n";
  bytes += "a,b," + std::string(64u << 20, 'p') + "\r\nc,,2\r\n";
  LoadAll(bytes);
  // The table was replaced by the import; load the set alone once more.
  Table_Load(h.model, path);
  ASSERT_EQ(h.model.state.row_count(), 2);
  EXPECT_EQ(h.model.state.rows[0].port, std::string(499, 'p'));
  EXPECT_EQ(h.model.state.rows[1].alias, "c");
  EXPECT_EQ(h.model.state.ip_history[0], "192.0.2.1");  // no address: the current one stays
}

TEST_F(BadFiles, LinesOf100kB) {
  std::string bytes;
  for (int i = 0; i < 50; ++i)
    bytes += std::string(100'000, static_cast<char>('a' + i % 26)) + "\n";
  LoadAll(bytes);
  EXPECT_EQ(h.model.state.row_count(), 0);
}

TEST_F(BadFiles, ThousandsOfRows) {
  std::string bytes = "[Version]\r\n1.05\r\n[DESTINATION IP]\r\n127.0.0.1\r\n[TABLE]\r\n";
  for (int i = 1; i <= 20'000; ++i) {
    bytes += "CH " + std::to_string(i) + "," + dir.File("absent" + std::to_string(i) + ".trp") +
             "," + std::to_string(10'000 + i) + "\r\n";
  }
  WriteBytes(path, bytes);
  Table_Load(h.model, path);
  ASSERT_EQ(h.model.state.row_count(), 20'000);
  EXPECT_EQ(h.model.state.rows.back().port, "30000");
  EXPECT_EQ(h.model.state.rows.back().row, 20'000);
  EXPECT_EQ(h.dialogs.messages.size(), 1u);
  EXPECT_EQ(h.view.table.size(), 20'000u);
}

TEST_F(BadFiles, ConfigWithEveryEntryManyTimesOver) {
  std::string bytes;
  for (int round = 0; round < 50; ++round) {
    for (int n = 0; n <= 200; ++n) {
      const std::string k = std::to_string(n);
      bytes += "PORT_NUM" + k + "=" + std::to_string(5000 + n) + "\nOUT_FREQ" + k + "=" +
               std::to_string(100 + n) + "E6\nALLOC_CHAN" + k + "=1\nDATA_SOURCE" + k + "=EXT\n";
    }
  }
  bytes += "OUT_FREQ5=1E4000\nPORT_NUM6=-99999999999999999999999\nRF_CARRIER7=99999999999\n";
  WriteBytes(path, bytes);
  h.dialogs.file_answers.push_back(path);
  Table_Import(h.model);
  ASSERT_EQ(h.model.state.row_count(), 199);
  EXPECT_EQ(h.model.state.rows[0].alias, "101 MHz");
  EXPECT_EQ(h.model.state.rows[4].alias, "2147483647 MHz");
  EXPECT_EQ(h.model.state.rows[5].port, "-2147483648");
  EXPECT_EQ(h.model.state.rows[198].port, "5199");
}

#ifndef _WIN32
// A FIFO would wait for a writer and a device may never end: only regular
// files are read, anything else is a file that cannot be opened.
TEST_F(BadFiles, SpecialFilesAreRefusedAtOnce) {
  const std::string fifo = dir.File("fifo.brn");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Table_AddRow(h.model, table_test::Row("keep", "", "1"));
  for (const std::string& special : {fifo, std::string("/dev/zero"), dir.path().string()}) {
    SCOPED_TRACE(special);
    table_test::InChild([&] {
      const t_table_state before = h.model.state;
      EXPECT_FALSE(LineReader::OpenFile(special));
      Table_Load(h.model, special);
      h.dialogs.file_answers.push_back(special);
      Table_Import(h.model);
      EXPECT_EQ(h.model.state.rows, before.rows);
      EXPECT_EQ(h.model.state.ip_history, before.ip_history);
      EXPECT_TRUE(h.dialogs.messages.empty());
      EXPECT_TRUE(h.view.visible);
      Harness settings;
      Ini_Load(settings.model, special, "/p");
      EXPECT_EQ(settings.combo.ItemCount(), 3);  // the defaults
    });
  }
}
#endif

}  // namespace
