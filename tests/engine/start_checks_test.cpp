// The checks of a start that need neither threads nor files, the status
// texts, and the loading of a file into a cache.

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <fstream>
#include <vector>

#include "engine/file_cache.h"
#include "engine/sender.h"
#include "engine/start_checks.h"
#include "engine/status_text.h"
#include "engine_fixture.h"
#include "table/port_cell.h"

namespace {

// As with atoi, leading blanks are skipped and reading stops at the first character that is no
// digit, so " 80" gives 80 and "1234abc" gives 1234. The result must then lie in 1 to 65535, which
// refuses text without digits, negative numbers and the twenty-digit one alike.
TEST(StartChecks, PortsAreReadLikeAtoi) {
  struct Case {
    const char* port;
    bool accepted;
    std::int32_t value;
  };
  // Port 0 cannot be sent to: refused like any other port out of range.
  const Case cases[] = {{"0", false, 0},         {"00", false, 0},       {"1234abc", true, 1234},
                        {"65535", true, 65535},  {" 80", true, 80},      {"", false, 0},
                        {" 0", false, 0},        {"-0", false, 0},       {"65536", false, 0},
                        {"-1", false, 0},        {"abc", false, 0},
                        {"99999999999999999999", false, 0}};
  for (const Case& c : cases) {
    // -7 is no port, so an accepted cell whose value was not written fails the comparison below.
    // For a refused cell only the return value is checked.
    std::int32_t port = -7;
    EXPECT_EQ(PortCell_ReadPort(c.port, &port), c.accepted) << "port '" << c.port << "'";
    if (c.accepted) {
      EXPECT_EQ(port, c.value) << c.port;
    }
  }
}

TEST(StartChecks, RowsAreCheckedInOrderAndStopAtTheFirstFailure) {
  // Row 5 repeats the alias of row 2, but the first check must not report that: it ends at row 3,
  // before it reaches the duplicate.
  const std::vector<t_main_gui_table_row> rows = {Row("A", "a.trp", "1"), Row("B", "b.trp", "2"),
                                                  Row("C", "", "x"), Row("D", "d.trp", "4"),
                                                  Row("B", "e.trp", "5")};
  std::vector<t_row_values> values;
  // Row 3 lacks its file and has a bad port: the file is checked first.
  auto failure = Stream_CheckRows(rows, "127.0.0.1", {}, values);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->title, "No TS file selected");
  // A TableCell is column, then row, both counted from 1: column 3 is the file here, column 2 the
  // alias and column 4 the port further down.
  EXPECT_EQ(failure->first, (TableCell{3, 3}));
  // The failing row already has its entry when the check stops: two good rows and row 3 make
  // three. The port cell test below relies on this to find the failing row.
  EXPECT_EQ(values.size(), 3u);

  std::vector<t_main_gui_table_row> fixed = rows;
  fixed[2] = Row("C", "c.trp", "3");
  failure = Stream_CheckRows(fixed, "127.0.0.1", {}, values);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->text,
            "Row aliases must be unique, but currently they are the same in row 2 and 5.");
  // The first cell is the later row, where the duplicate is noticed, and the second is the earlier
  // row it clashes with; the text names the two in ascending order.
  EXPECT_EQ(failure->first, (TableCell{2, 5}));
  EXPECT_EQ(failure->second, (TableCell{2, 2}));

  fixed[4].alias = "E";
  EXPECT_FALSE(Stream_CheckRows(fixed, "127.0.0.1", {}, values));
  // The same vector went through all three calls, so exactly five entries show that a check starts
  // its list afresh instead of adding to what an earlier one left.
  ASSERT_EQ(values.size(), 5u);
  EXPECT_EQ(values[3].port, 4);
}

// Rows R1, R2, ... of a.trp with these port cells.
std::vector<t_main_gui_table_row> RowsOf(const std::vector<const char*>& cells) {
  std::vector<t_main_gui_table_row> rows;
  // The alias number is the row count before the push plus one, so aliases are unique and match
  // the 1-based rows in the expected texts: the third cell belongs to 'R3' (row 3). No case can
  // therefore fail on its aliases.
  for (const char* cell : cells) {
    std::string alias = "R";
    alias += std::to_string(rows.size() + 1);
    rows.push_back(Row(alias, "a.trp", cell));
  }
  return rows;
}

// Port cells through the start's checks: where each row goes, and the texts
// of the cells that go nowhere.
TEST(StartChecks, PortCellsGiveEachRowItsDestination) {
  struct Case {
    std::vector<const char*> cells;
    bool rtp_for_bare_ports;
    const char* title;  // of the failure, or null
    const char* text;   // of the failure; or where the last row goes
  };
  const Case cases[] = {
      {{"5000"}, false, nullptr, "udp://192.0.2.1:5000"},
      {{"5000"}, true, nullptr, "rtp://192.0.2.1:5000"},
      {{" 239.1.1.2:5000"}, true, nullptr, "udp://239.1.1.2:5000, TTL 8"},
      {{"udp://@239.1.1.2:5000"}, false, nullptr, "udp://239.1.1.2:5000, TTL 8"},
      {{"rtp://239.1.1.2:5004"}, false, nullptr, "rtp://239.1.1.2:5004, TTL 8"},
      // One port, three groups; one group, two ports; the box's port elsewhere.
      {{"239.1.1.1:5000", "239.1.1.2:5000", "rtp://239.1.1.3:5000"}, false, nullptr,
       "rtp://239.1.1.3:5000, TTL 8"},
      {{"239.1.1.1:5000", "239.1.1.1:5002"}, false, nullptr, "udp://239.1.1.1:5002, TTL 8"},
      {{"5000", "239.1.1.1:5000"}, false, nullptr, "udp://239.1.1.1:5000, TTL 8"},
      {{"0"}, false, "UDP port error",
       "Valid destination UDP port (1-65535) not assigned for 'R1' (row 1)."},
      {{"239.1.1.2:0"}, false, "UDP port error",
       "Valid destination UDP port (1-65535) not assigned for 'R1' (row 1)."},
      {{"5000", "239.1.1.256:5000"}, false, "UDP address error",
       "The port cell of 'R2' (row 2) names no valid IPv4 address: '239.1.1.256:5000'."},
      {{"ftp://239.1.1.2:5000"}, false, "UDP address error",
       "The port cell of 'R1' (row 1) must hold PORT, ADDRESS:PORT, udp://ADDRESS:PORT, "
       "rtp://ADDRESS:PORT or srt://HOST:PORT, not 'ftp://239.1.1.2:5000'."},
      {{"5000", "6000", "5000"}, false, "UDP port conflict",
       "UDP destination ports must be unique, but currently they are the same for 'R1' (row 1) "
       "and 'R3' (row 3)."},
      {{"5000", "192.0.2.1:5000"}, false, "UDP port conflict",
       "UDP destinations must be unique, but currently 192.0.2.1:5000 is the same for 'R1' "
       "(row 1) and 'R2' (row 2)."},
      {{"udp://239.1.1.1:5000", "rtp://@239.1.1.1:5000"}, false, "UDP port conflict",
       "UDP destinations must be unique, but currently 239.1.1.1:5000 is the same for 'R1' "
       "(row 1) and 'R2' (row 2)."},
  };
  for (const Case& c : cases) {
    const std::vector<t_main_gui_table_row> rows = RowsOf(c.cells);
    t_output_settings output;
    output.ttl = 8;
    output.rtp = c.rtp_for_bare_ports;
    std::vector<t_row_values> values;
    const auto failure = Stream_CheckRows(rows, "192.0.2.1", output, values);
    const std::string what = std::string(c.cells.back()) + " of " + std::to_string(rows.size());
    if (c.title) {
      ASSERT_TRUE(failure) << what;
      EXPECT_EQ(failure->title, c.title) << what;
      EXPECT_EQ(failure->text, c.text) << what;
      // The list ends with the failing row, so its size is that row's number: "5000", "6000",
      // "5000" fails with three entries, and the cell is column 4, row 3.
      EXPECT_EQ(failure->first, (TableCell{4, static_cast<int>(values.size())})) << what;
      continue;
    }
    // gtest evaluates the streamed message only when the assertion fails, that is, when there is a
    // failure to read the text from.
    ASSERT_FALSE(failure) << what << ": " << failure->text;
    ASSERT_EQ(values.size(), rows.size());
    EXPECT_EQ(Udp_DestinationText(values.back().destination), c.text) << what;
  }
}

// SRT rows: where they go, shown without their passphrase, and the rows that
// cannot be had; a build without SRT refuses them all.
TEST(StartChecks, SrtRowsAreCheckedAndShownWithoutTheirSecret) {
  struct Case {
    std::vector<const char*> cells;
    const char* title;  // of the failure, or null
    const char* text;   // of the failure; or where the last row goes
  };
  const Case cases[] = {
      {{"srt://127.0.0.1:9000?passphrase=0123456789&latency=200"}, nullptr,
       "srt://127.0.0.1:9000?passphrase=***&latency=200, caller, DSCP 10"},
      {{"srt://:9000"}, nullptr, "srt://:9000, listener, DSCP 10"},
      // Listeners on two addresses of one port; a caller to a port we listen on.
      {{"srt://127.0.0.1:9000?mode=listener", "srt://127.0.0.2:9000?mode=listener",
        "srt://127.0.0.1:9000"},
       nullptr, "srt://127.0.0.1:9000, caller, DSCP 10"},
      {{"5000", "srt://192.0.2.1:5000"}, nullptr, "srt://192.0.2.1:5000, caller, DSCP 10"},
      {{"srt://:9000", "srt://127.0.0.1:9000?mode=listener"}, "SRT port conflict",
       "Two SRT rows cannot listen on one local port, but 'R1' (row 1) and 'R2' (row 2) both "
       "listen on port 9000."},
      {{"srt://127.0.0.1:9000?mode=rendezvous", "srt://:9000"}, "SRT port conflict",
       "Two SRT rows cannot listen on one local port, but 'R1' (row 1) and 'R2' (row 2) both "
       "listen on port 9000."},
      {{"srt://127.0.0.1:9000?passphrase=short"}, "SRT error",
       "The port cell of 'R1' (row 1) cannot be used: the passphrase must have 10 to 79 "
       "characters ('srt://127.0.0.1:9000?passphrase=***')."},
      {{"srt://127.0.0.1:9000?passphrase_file=/nonexistent/key"}, "SRT error",
       "The port cell of 'R1' (row 1) cannot be used: the passphrase file '/nonexistent/key' "
       "does not exist ('srt://127.0.0.1:9000?passphrase_file=/nonexistent/key')."},
  };
  for (const Case& c : cases) {
    const std::vector<t_main_gui_table_row> rows = RowsOf(c.cells);
    t_output_settings output;
    // The DSCP comes from the common output settings, not from the cell; it has to reach both the
    // text and the SRT settings of the row.
    output.dscp = 10;
    std::vector<t_row_values> values;
    const auto failure = Stream_CheckRows(rows, "192.0.2.1", output, values);
    const std::string what = c.cells.back();
    if (!Srt_Available()) {
      // A cell that cannot be read says so first; any other says SRT is not here.
      ASSERT_TRUE(failure) << what;
      if (PortCell_Parse(what).error == PortCellError::kNone) {
        EXPECT_NE(failure->text.find("sends no SRT"), std::string::npos) << failure->text;
      }
      // The titles and texts of the table hold only for a build with SRT, so the case ends here.
      continue;
    }
    if (c.title) {
      ASSERT_TRUE(failure) << what;
      EXPECT_EQ(failure->title, c.title) << what;
      EXPECT_EQ(failure->text, c.text) << what;
      continue;
    }
    ASSERT_FALSE(failure) << what << ": " << failure->text;
    EXPECT_EQ(Udp_DestinationText(values.back().destination), c.text) << what;
    EXPECT_EQ(values.back().destination.srt_settings.dscp, 10);
  }
}

// The box needs an address only for rows with a bare port.
TEST(StartChecks, TheDestinationBoxMattersOnlyForBarePorts) {
  struct Case {
    std::vector<t_main_gui_table_row> rows;
    const char* box;
    bool refused;
    const char* ip;
  };
  const Case cases[] = {
      {{Row("A", "a.trp", "239.1.1.1:5000"), Row("B", "a.trp", "rtp://239.1.1.2:5000")}, "", false,
       ""},
      {{Row("A", "a.trp", "239.1.1.1:5000"), Row("B", "a.trp", "5000")}, "", true, ""},
      {{Row("A", "a.trp", "239.1.1.1:5000"), Row("B", "a.trp", "x")}, "", true, ""},
      {{Row("A", "a.trp", "udp://239.1.1.1:5000")}, "192.0.2.007", false, ""},
      {{Row("A", "a.trp", "5000")}, "192.0.2.007", false, "192.0.2.7"},
  };
  for (const Case& c : cases) {
    t_start_request request = Request(c.rows);
    request.destination_text = c.box;
    // The old text must be replaced in every accepted case, also by an empty one. After a refusal
    // the address is not compared.
    std::string ip = "old";
    const auto refusal = Stream_CheckRequest(request, ip);
    EXPECT_EQ(refusal.has_value(), c.refused) << c.rows.back().port;
    if (!c.refused) {
      EXPECT_EQ(ip, c.ip) << c.rows.back().port;
    } else {
      EXPECT_EQ(refusal->text,
                "Start streaming not possible:\nValid destination IP address required.");
    }
  }
}

TEST(StartChecks, RamSlideCountsEachFileOnce) {
  auto row = [](const char* file, int mb) {
    t_main_gui_table_row r = Row("A", file, "1");
    r.size_mb = mb;
    return r;
  };
  // big.trp counts once and the row without a file not at all, so the need is 300 + 200 = 500 MB,
  // not 870.
  const std::vector<t_main_gui_table_row> rows = {row("big.trp", 300), row("small.trp", 200),
                                                  row("big.trp", 300), row("", 70)};
  struct Case {
    int available_mb;
    t_ram_slide slide;
  };
  // The maximum is the available memory less the 500 MB needed, but at least 1: 1100 leaves 600,
  // 600 leaves 100, and both 400 and -1 end at 1. The value stays 500 even where it exceeds the
  // maximum.
  for (const Case& c : {Case{1100, {600, 500}}, Case{600, {100, 500}}, Case{400, {1, 500}},
                        Case{-1, {1, 500}}}) {
    const t_ram_slide slide = Stream_RamSlide(rows, c.available_mb);
    EXPECT_EQ(slide.max_mb, c.slide.max_mb) << c.available_mb;
    EXPECT_EQ(slide.value_mb, c.slide.value_mb) << c.available_mb;
  }
  EXPECT_EQ(Stream_RamSlide({}, 2000).value_mb, 0);
}

TEST(StartChecks, RowsAreDealtToContiguousGroups) {
  struct Case {
    int rows, budget;
    std::vector<int> sizes;
  };
  // There are as many groups as rows or budget, whichever is less, so no group is empty. The
  // remainder goes one each to the first groups: 20 rows on 8 are 2 each with 4 over, hence four
  // groups of 3 and four of 2.
  for (const Case& c : {Case{20, 8, {3, 3, 3, 3, 2, 2, 2, 2}}, Case{3, 8, {1, 1, 1}},
                        Case{3, 2, {2, 1}}, Case{16, 8, {2, 2, 2, 2, 2, 2, 2, 2}},
                        Case{1, 4, {1}}}) {
    EXPECT_EQ(Stream_GroupSizes(c.rows, c.budget), c.sizes) << c.rows << " on " << c.budget;
  }
}

TEST(StatusText, TextsAndColoursByCondition) {
  struct Case {
    t_stream_status status;
    int shade;
    const char* text;
    t_rgb colour;
  };
  // The first two cases differ in the third field: a 7 there gives the overload text with that
  // number, a 0 leaves the packet loss. Position and rate show only in the last case. The shade
  // fills the red channel for trouble, red and green for connecting, and green for a running
  // stream.
  const Case cases[] = {
      {{0, 1, 7, 1, 50.0, 3.0, 10.0}, 130, "Overload => Halted (7).", {130, 0, 0}},
      {{0, 1, 0, 1, 50.0, 0.0, 0.0}, 100, "Packet loss", {100, 0, 0}},
      {{0, 1, 0, kStatusConnecting, 0.0, 0.0, 0.0}, 130, "Connecting\u2026", {130, 130, 0}},
      {{0, 1, 0, 0, 12.5, 3.75, 10.0}, 100, "Pos 12.5% at 3.75 MBit/s", {0, 100, 0}},
  };
  for (const Case& c : cases) {
    const t_status_look look = Stream_StatusLook(c.status, c.shade);
    EXPECT_EQ(look.text, c.text);
    EXPECT_EQ(look.colour, c.colour) << c.text;
  }
}

// One record is changed step by step, so the order matters: the figures set first are still there
// when connecting is set, and the text must then leave them out. The round trip time is rounded to
// one decimal, 0.44 to 0.4.
TEST(StatusText, SrtFiguresForTheTooltip) {
  t_srt_stats stats;
  stats.callers = 2;
  stats.rtt_ms = 0.44;
  stats.retransmitted = 12;
  stats.send_buffer_ms = 120;
  EXPECT_EQ(Srt_StatsText(stats),
            "SRT: 2 callers, RTT 0.4 ms, 12 retransmitted, 0 dropped, send buffer 120 ms");
  stats.connecting = true;
  EXPECT_EQ(Srt_StatsText(stats), "SRT: connecting");
  stats.refused = "the peer refused the link: Incorrect passphrase";
  EXPECT_EQ(Srt_StatsText(stats), "SRT: connecting; the peer refused the link: Incorrect passphrase");
}

// Keeps only the latest progress figure, which after a complete load must equal the file size; it
// stays 0 if no progress is ever reported.
class CountingObserver final : public CacheObserver {
 public:
  void Progress(std::uint64_t done, std::uint64_t) override { last_done = done; }
  std::uint64_t last_done = 0;
};

TEST(FileCache, LoadsWholeFilesAndRefusesWhatIsNoFile) {
  TempDir dir;
  const std::string data = dir.File("data.trp");
  // The size is no multiple of 188, so the load cannot depend on whole packets. The content
  // repeats only every 256 bytes, as 7 is odd, so a piece put down a few bytes off would show in
  // the comparison.
  std::string bytes(2'500'001, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before it is loaded.
  std::ofstream(data, std::ios::binary) << bytes;
  const std::string folder = dir.File("folder.trp");
  std::filesystem::create_directory(folder);

  struct Case {
    std::string path;
    CacheResult result;
  };
  std::vector<Case> cases = {{data, CacheResult::kCached},
                             {dir.File("missing.trp"), CacheResult::kNotFound},
                             {folder, CacheResult::kNoSize}};
#ifndef _WIN32
  const std::string fifo = dir.File("fifo.trp");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  cases.push_back({fifo, CacheResult::kNoSize});  // at once, without waiting for a writer
  // A device that can be read without end but has no file size: it must be refused up front, not
  // read.
  cases.push_back({"/dev/zero", CacheResult::kNoSize});
#endif
  for (const Case& c : cases) {
    // Each case starts from a null handler, and a refused load has to leave it null, so there is
    // nothing to free on that path.
    t_mem_handler* cache = nullptr;
    std::uint64_t size = 0;
    CountingObserver observer;
    EXPECT_EQ(FileCache_Load(c.path, &cache, &size, observer), c.result) << c.path;
    if (c.result != CacheResult::kCached) {
      EXPECT_EQ(cache, nullptr);
      continue;
    }
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(size, bytes.size());
    EXPECT_EQ(observer.last_done, bytes.size());
    std::string back(bytes.size(), '\0');
    // A last argument of 0 copies out of the cache into the buffer; 1 copies the other way, as in
    // the sender's tests.
    MemHandler_Transfer(cache, 0, reinterpret_cast<std::uint8_t*>(back.data()), back.size(), 0);
    EXPECT_EQ(back, bytes);
    // A successful load hands the cache to the caller, who has to free it.
    MemHandler_Free(&cache);
  }
}

// The analysis that runs beside the reading finds what the analysis of the
// whole cache finds, over chunk and piece boundaries.
TEST(FileCache, AnalysisBesideTheReadingSeesTheWholeFile) {
  TempDir dir;
  const std::string path = dir.File("long.trp");
  tsgen::Options o = tsgen::BroadcastLike(4'000'000, 6.5);  // 26 MB: three chunks
  ASSERT_TRUE(tsgen::WriteFile(path, o));
  t_mem_handler* cache = nullptr;
  std::uint64_t size = 0;
  CountingObserver observer;
  auto beside = std::make_unique<t_stream_timing>();
  // Receives what the callback returns, 1 for a successful analysis; starting from 0, it also
  // shows an analysis that was never run.
  int analysed = 0;
  ASSERT_EQ(FileCache_Load(path, &cache, &size, observer,
                           [&](const t_chunk_view& view) {
                             // The size is captured by reference and read when the analysis
                             // starts, so the load must have filled it in before it calls back.
                             beside->file_size = size;
                             SilentAnalysisHost host;
                             return Stream_AnalyseTimings(*beside, view, host);
                           },
                           &analysed),
            CacheResult::kCached);
  ASSERT_EQ(analysed, 1);
  // The second analysis runs on the finished cache into a record of its own and serves as the
  // reference for the first.
  auto whole = std::make_unique<t_stream_timing>();
  whole->file_size = size;
  SilentAnalysisHost host;
  ASSERT_EQ(Stream_AnalyseTimings(*whole, cache->View(), host), 1);
  EXPECT_EQ(beside->loop_end, whole->loop_end);
  EXPECT_EQ(beside->byte_rate, whole->byte_rate);
  // Every PID is compared, also those the file does not use, so a packet missed or counted twice
  // where two pieces meet shows up in the count of its PID.
  for (int pid = 0; pid < kPidCount; ++pid) {
    ASSERT_EQ(beside->pids[pid].state, whole->pids[pid].state) << pid;
    ASSERT_EQ(beside->pids[pid].count, whole->pids[pid].count) << pid;
  }
  MemHandler_Free(&cache);
}

}  // namespace
