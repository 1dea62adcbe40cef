// The start sequence's checks and failures, and stops at every stage.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "engine/file_cache.h"
#include "engine/stream.h"
#include "platform/system.h"
#include "engine_fixture.h"

namespace {

// The tests launch a StreamEngine against a host that records states, messages, errors and cell
// texts, then compare the record with what each start should have reported. Table and row checks
// go through RunStart, which uses the fixture's one host, so the loops clear its record between
// cases. Tests that replace the allocator, the caching hook or the thread maker, or that look into
// the jobs, build a host and engine of their own. Stream_Stop is called after failed starts as
// well, and the jobs, senders and running counter are then expected to be empty or zero.
class StartTest : public testing::Test {
 protected:
  void SetUp() override {
    tsgen::Options o;
    o.byte_rate = 500'000;
    o.duration_s = 0.5;
    ASSERT_TRUE(tsgen::WriteFile(stream_, o));
  }

  // Runs a start to its end; the host's last state is returned.
  GuiState RunStart(const t_start_request& request) {
    // One host serves several runs in a loop, so the states of the previous run must be gone
    // before back() can count as the result of this one.
    host_.states.clear();
    StreamEngine engine(host_, status_.port());
    Stream_Launch(engine, request);
    // The ASSERT macros need a function returning void, so a timeout here is only recorded and the
    // run still goes on to the stop.
    EXPECT_TRUE(host_.WaitForStartEnd());
    // The state is copied before the stop, so nothing the host records while stopping can replace
    // it.
    const GuiState state = host_.states.back();
    Stream_Stop(engine);
    EXPECT_TRUE(engine.jobs.empty());
    EXPECT_EQ(engine.running, 0);
    return state;
  }

  TempDir dir_;
  // Members are initialized in the order of declaration, so dir_ has to stay above this one, which
  // asks it for a path.
  const std::string stream_ = dir_.File("a.trp");
  RecordingStreamHost host_;
  DatagramReceiver status_;
};

// Refusals that concern the whole table reach the host as one message and name no cell. Only the
// bad address also marks the destination field.
TEST_F(StartTest, TableLevelChecksEndBeforeAnyJob) {
  struct Case {
    t_start_request request;
    std::string message;
    bool marks_destination;
  };
  t_start_request no_rows = Request({});
  t_start_request bad_ip = Request({Row("A", stream_, "1")});
  // The last octet is one above the largest valid value, 255.
  bad_ip.destination_text = "192.0.2.256";
  t_start_request no_ram = Request({Row("A", stream_, "1")});
  no_ram.ram_max_mb = 1200;
  // 1200 - 701 leaves 499 MB, one less than the 500 MB reserve.
  no_ram.ram_value_mb = 701;
  const Case cases[] = {
      {no_rows, "Start streaming not possible:\nThe table must at least contain one row entry.",
       false},
      {bad_ip, "Start streaming not possible:\nValid destination IP address required.", true},
      {no_ram,
       "Start streaming not possible:\n1200 MB RAM are available but #701 MB are required in "
       "total, which would leave less than 500 MB reserve.",
       false},
  };
  for (const Case& c : cases) {
    host_.messages.clear();
    host_.marked_destination = false;
    EXPECT_EQ(RunStart(c.request), GuiState::kIdle);
    ASSERT_EQ(host_.messages.size(), 1u);
    EXPECT_EQ(host_.messages[0], c.message);
    EXPECT_EQ(host_.marked_destination, c.marks_destination);
  }
  // The loop never clears the errors, so this covers all the cases together.
  EXPECT_TRUE(host_.errors.empty());
}

TEST_F(StartTest, RowFailuresNameTheirCells) {
  struct Case {
    std::vector<t_main_gui_table_row> rows;
    const char* title;
    const char* message;
    // Cells are {column, row} with rows counted from 1. For a conflict, first is the later row and
    // second the earlier one: alias 'B' in rows 2 and 5 gives {2, 5} and {2, 2}. Other failures
    // leave second at its default.
    TableCell first, second;
  };
  const std::string missing = dir_.File("missing.trp");
  const std::string garbage = dir_.File("garbage.trp");
  // The file exists and has a size, so the start gets as far as looking for packets, but no byte
  // is the sync byte 0x47. The temporary stream closes at the end of the statement, which puts the
  // data on disk before any start.
  std::ofstream(garbage) << std::string(5000, 'x');
  const Case cases[] = {
      {{Row("A", stream_, "1"), Row("", stream_, "2")}, "Alias missing", "Alias for row 2 missing.",
       {2, 2}, {}},
      {{Row("A", stream_, "1"), Row("B", stream_, "2"), Row("C", stream_, "3"),
        Row("D", stream_, "4"), Row("B", stream_, "5")},
       "Row alias conflict",
       "Row aliases must be unique, but currently they are the same in row 2 and 5.",
       {2, 5}, {2, 2}},
      {{Row("A", "", "1")}, "No TS file selected", "TS file not assigned for 'A' (row 1).", {3, 1},
       {}},
      {{Row("A", stream_, "1"), Row("B", stream_, "2"), Row("C", stream_, "2")},
       "UDP port conflict",
       "UDP destination ports must be unique, but currently they are the same for 'B' (row 2) "
       "and 'C' (row 3).",
       {4, 3}, {4, 2}},
      {{Row("A", missing, "1")}, "TS file not found error",
       "Transport stream file not found for 'A' (row 1).", {5, 1}, {}},
      {{Row("A", garbage, "1")}, "MPEG packet sync error",
       "MPEG packet sync error inside TS file of 'A' (row 1).", {3, 1}, {}},
  };
  for (const Case& c : cases) {
    host_.errors.clear();
    EXPECT_EQ(RunStart(Request(c.rows)), GuiState::kIdle) << c.title;
    // A fatal check, because the lines below index the first error.
    ASSERT_EQ(host_.errors.size(), 1u) << c.title;
    EXPECT_EQ(host_.errors[0].title, c.title);
    EXPECT_EQ(host_.errors[0].message, c.message);
    EXPECT_EQ(host_.errors[0].first, c.first) << c.title;
    EXPECT_EQ(host_.errors[0].second, c.second) << c.title;
  }
}

TEST_F(StartTest, FilesThatCannotBeMeasuredOrHeldAreRefused) {
  // A directory opens for reading but has no file size.
  const std::string folder = dir_.File("folder.trp");
  std::filesystem::create_directory(folder);
  // A sparse file larger than the free memory is refused before anything is read.
  const std::string huge = dir_.File("huge.trp");
  // The file exceeds the free memory by 1000 MB, so free memory could still grow by more than 1000
  // MB before the start without the reserve being met. The LL suffix keeps the byte count below in
  // 64 bits: 17000 MB is already about 17.8 billion bytes.
  const long long need_mb = GetAvailableRamMb() + 1000LL;
  {
    std::ofstream f(huge, std::ios::binary);
    // Writing one byte at the last position gives the file exactly need_mb megabytes, the figure
    // the expected message quotes.
    f.seekp(need_mb * 1'048'576 - 1);
    f.put('\0');
  }
  struct Case {
    std::string file;
    const char* title;
    std::string message_end;
  };
  const Case cases[] = {
      {folder, "GetFilesize error", "GetFileSizeBytes returned error (-1)."},
      {huge, "Mem allocation error",
       "'A' (row 1) would require additional " + std::to_string(need_mb) +
           " MB, which would leave less than 500 MB reserve."},
  };
  for (const Case& c : cases) {
    host_.errors.clear();
    EXPECT_EQ(RunStart(Request({Row("A", c.file, "1")})), GuiState::kIdle);
    ASSERT_EQ(host_.errors.size(), 1u);
    EXPECT_EQ(host_.errors[0].title, c.title);
    const std::string& m = host_.errors[0].message;
    // Only the end of the message is compared. The min keeps the start position from wrapping
    // below zero when the message is shorter than the expected end; the whole message is compared
    // then.
    EXPECT_EQ(m.substr(m.size() - std::min(m.size(), c.message_end.size())), c.message_end);
    EXPECT_EQ(host_.errors[0].first, (TableCell{5, 1}));
  }
}

// Row 2's cache fails while row 1's is held: the start says why, in the
// row's status cell, and leaves no job, cache or counter behind; the next
// start on the same engine streams.
TEST_F(StartTest, CachesThatCannotBeHadOrReadLeaveNothingBehind) {
  const std::string big = dir_.File("big.trp");  // three chunks
  {
    std::ofstream f(big, std::ios::binary);
    f.seekp(2 * kCacheChunkBytes + 1'000'000 - 1);
    f.put('\0');
  }
  const std::string shrinking = dir_.File("shrinking.trp");  // three pieces
  tsgen::Options o;
  o.byte_rate = 2'000'000;
  o.duration_s = 2.5;
  ASSERT_TRUE(tsgen::WriteFile(shrinking, o));
  const auto whole = std::filesystem::file_size(shrinking);
  // With more than two pieces, half the file still holds the first piece whole, so the cut made
  // below is met only by a later read.
  ASSERT_GT(whole, 2 * kReadPieceBytes);

  struct Case {
    const std::string& file;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {big, "Mem allocation error", "Allocation of 20 MB RAM failed for 'B' (row 2)."},
      {shrinking, "TS file read error", "Transport stream file access failed for 'B' (row 2)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    RecordingStreamHost host;
    StreamEngine engine(host, status_.port());
    // The count runs across both rows: chunk 1 goes to row 1, chunk 2 to row 2, and chunk 3 is the
    // refused one.
    int chunks = 0;
    engine.allocate_chunk = [&](std::size_t bytes) -> std::uint8_t* {
      // Row 1 takes one chunk; row 2's second one is refused.
      return ++chunks == 3 ? nullptr : Memory_AllocateLarge(bytes);
    };
    // The hook does not look at which file row 2 uses, so the shrinking file can be cut in the
    // first case too. The size comparison limits the cut to once per case.
    engine.caching_piece = [&](int row) {
      // The file is cut while it is read, between its first and second piece.
      if (row == 2 && std::filesystem::file_size(shrinking) == whole)
        std::filesystem::resize_file(shrinking, whole / 2);
    };
    const auto rows = Request({Row("A", stream_, "1"), Row("B", c.file, "2")});
    Stream_Launch(engine, rows);
    ASSERT_TRUE(host.WaitForState(GuiState::kIdle));
    Stream_Stop(engine);
    EXPECT_TRUE(engine.jobs.empty());
    EXPECT_EQ(engine.job_count(), 0);
    EXPECT_EQ(engine.running, 0);
    EXPECT_TRUE(engine.senders.empty());
    ASSERT_EQ(host.errors.size(), 1u);
    EXPECT_EQ(host.errors[0].title, c.title);
    EXPECT_EQ(host.errors[0].message, c.message);
    EXPECT_EQ(host.errors[0].first, (TableCell{5, 2}));
    EXPECT_EQ(host.errors[0].second, (TableCell{}));

    // Brings the cut file back to full length, for the start below and for the next case, whose
    // hook compares the size with whole.
    ASSERT_TRUE(tsgen::WriteFile(shrinking, o));
    // The counting allocator has to go before the second start: if the failed one stopped at chunk
    // 2, the next request would be the refused third.
    engine.allocate_chunk = Memory_AllocateLarge;
    engine.caching_piece = nullptr;
    Stream_Launch(engine, Request({Row("A", stream_, "1"), Row("B", shrinking, "2")}));
    EXPECT_TRUE(host.WaitForState(GuiState::kStreaming));
    Stream_Stop(engine);
    EXPECT_TRUE(engine.jobs.empty());
  }
}

TEST_F(StartTest, ThreadsThatCannotBeCreatedEndTheStartCleanly) {
  const std::string other = dir_.File("b.trp");
  std::filesystem::copy_file(stream_, other);
  const auto rows = Request({Row("A", stream_, "1"), Row("B", other, "2"), Row("C", stream_, "3")});
  struct Case {
    // With 3, the start thread and two senders already exist when the last sender fails, so the
    // stop also has running threads to end.
    int fail_at;  // the n-th thread asked for fails; 0 is the start thread
    const char* message;
  };
  const Case cases[] = {
      {0, "Start streaming not possible:\nThe start thread could not be created."},
      {1, "Start streaming not possible:\nSender thread 1 of 3 could not be created."},
      {3, "Start streaming not possible:\nSender thread 3 of 3 could not be created."},
  };
  for (const Case& c : cases) {
    RecordingStreamHost host;
    StreamEngine engine(host, status_.port(), 8);
    int asked = 0;
    engine.make_thread = [&](std::function<void()> body) {
      // This is the exception std::thread itself throws when the system has no resources for
      // another thread. The count moves on before the throw, so just one request fails.
      if (asked++ == c.fail_at) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      return std::thread(std::move(body));
    };
    Stream_Launch(engine, rows);
    ASSERT_TRUE(host.WaitForState(GuiState::kIdle)) << c.fail_at;
    Stream_Stop(engine);  // returns: nothing is left waiting
    EXPECT_TRUE(engine.jobs.empty());
    EXPECT_EQ(engine.running, 0);
    EXPECT_TRUE(engine.senders.empty());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0], c.message);

    // The next start on the same engine streams.
    engine.make_thread = [](std::function<void()> body) { return std::thread(std::move(body)); };
    Stream_Launch(engine, rows);
    EXPECT_TRUE(host.WaitForState(GuiState::kStreaming)) << c.fail_at;
    Stream_Stop(engine);
    EXPECT_TRUE(engine.jobs.empty());
  }
}

TEST_F(StartTest, AFileInRowsOneAndThreeIsReadOnce) {
  const std::string other = dir_.File("b.trp");
  std::filesystem::copy_file(stream_, other);
  RecordingStreamHost host;
  StreamEngine engine(host, status_.port());
  Stream_Launch(engine, Request({Row("A", stream_, "1"), Row("B", other, "2"), Row("C", stream_, "3")}));
  ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
  // The jobs are compared while streaming, since the stop empties the list.
  EXPECT_EQ(engine.jobs[2]->cache, engine.jobs[0]->cache);
  EXPECT_NE(engine.jobs[1]->cache, engine.jobs[0]->cache);
  // Rows 1 and 3 each hold a reference to the one cache.
  EXPECT_EQ(engine.jobs[0]->cache->ref_count, 2);
  Stream_Stop(engine);
  for (const std::string& cell : host.cells) {
    // Cell texts begin with the row number. rfind from position 0 matches only at the very start,
    // so this asks whether row 3 ever showed that it was caching.
    EXPECT_EQ(cell.rfind("3:Caching", 0), std::string::npos) << cell;
    EXPECT_EQ(cell.rfind("3:Analyzing", 0), std::string::npos) << cell;
  }
  ASSERT_EQ(host.tooltips.size(), 3u);
  // Row 3 was not analyzed itself, yet it has to show the same rate and file notes as row 1.
  EXPECT_EQ(RateAndFileNotes(host.tooltips[2]),
            RateAndFileNotes(host.tooltips[0]));
}

TEST_F(StartTest, StopsAtEveryStageLeaveNothingBehind) {
  // A large file of zeros takes a while to cache.
  // A large file that starts as a stream, so that its analysis keeps up with
  // the reading instead of failing at once.
  const std::string big = dir_.File("big.trp");
  {
    tsgen::Options o;
    o.byte_rate = 1'000'000;
    o.duration_s = 3.0;
    const std::vector<std::uint8_t> head = tsgen::Generate(o);
    std::ofstream f(big, std::ios::binary);
    f.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // The head is about 3 MB; seeking to the last byte extends the file to 400,000,000 bytes, the
    // rest reading as zeros.
    f.seekp(400'000'000 - 1);
    f.put('\0');
  }
  for (int stage = 0; stage < 3; ++stage) {
    RecordingStreamHost host;
    StreamEngine engine(host, status_.port());
    // Stage 1 holds the caching of row 2 after its first piece until the stop has been asked for.
    std::promise<void> caching;
    // A promise can be set only once and a second set_value throws, so later pieces must pass
    // straight through.
    bool first_piece = true;
    engine.caching_piece = [&](int row) {
      if (stage != 1 || row != 2 || !first_piece) return;
      first_piece = false;
      caching.set_value();
      // Waits at most about 10 s (2000 times 5 ms) for running to turn negative, which is how the
      // stop request shows here. The lock is let go before each sleep so that other threads can
      // take it.
      for (int i = 0; i < 2000; ++i) {
        {
          std::lock_guard lock(engine.stream_lock);
          if (engine.running < 0) return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    };
    const std::string file = stage == 1 ? big : stream_;
    Stream_Launch(engine, Request({Row("A", stream_, "1"), Row("B", file, "2")}));
    if (stage == 1) {
      // The future is ready once row 2's first piece has been read, so the stop below lands in the
      // middle of caching.
      ASSERT_EQ(caching.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    } else if (stage == 2) {
      ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
    }
    Stream_Stop(engine);  // stage 0: before validation has ended
    EXPECT_TRUE(engine.jobs.empty()) << stage;
    EXPECT_EQ(engine.running, 0) << stage;
    EXPECT_TRUE(engine.senders.empty()) << stage;
    // A stop asked for by the user is not a failure, so no error may be reported at any stage.
    EXPECT_TRUE(host.errors.empty()) << stage;
  }
}

}  // namespace
