// The memory an analysis holds on top of the cached file: what its lists
// keep, and the process's peak resident set while it runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/system.h"
#include "ts/analysis.h"
#include "ts/pes_parser.h"
#include "tsgen/tsgen.h"

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(_WIN32)
constexpr bool kResidentSetIsMeaningful = false;  // shadow memory and quarantines, or no /proc
#else
constexpr bool kResidentSetIsMeaningful = true;
#endif

std::int64_t AnalysisPeakBytes(const std::vector<std::uint8_t>& bytes) {
  std::vector<const std::uint8_t*> chunks;
  for (std::uint64_t at = 0; at < bytes.size(); at += kCacheChunkBytes) chunks.push_back(bytes.data() + at);
  auto job = std::make_unique<t_stream_timing>();
  job->file_size = bytes.size();
  SilentAnalysisHost host;
  if (!Memory_ResetPeakResident()) return -1;
  const std::int64_t before = Memory_ResidentBytes();
  EXPECT_EQ(Stream_AnalyseTimings(*job, {chunks, bytes.size()}, host), 1) << host.error_message;
  return Memory_PeakResidentBytes() - before;
}

// A PID given up keeps no storage for its list, whichever check gave it up:
// the cap on headers while collecting, or time stamps packed tighter than any
// stream's when its stream is chosen. Counted by capacity, so that it holds
// where the resident set below means nothing (the sanitizers).
TEST(AnalysisMemory, AGivenUpListKeepsNoStorage) {
  // 00 00 01 E0 00 00 80 00 00: a complete header without time stamps.
  const std::vector<std::uint8_t> unbounded = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
  // Audio packets that are nothing but their PTS: five table entries per 14 bytes.
  const std::vector<std::uint8_t> bare = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x08, 0x80,
                                          0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
  struct Case {
    const char* name;
    std::vector<std::uint8_t> payload;
    std::size_t max_entries;
  };
  const Case cases[] = {
      {"more headers than the cap", tsgen::Repeated(unbounded, 600), 512},
      {"time stamps packed too tight", tsgen::Repeated(bare, kPesCollectBudget / 14 + 2),
       std::size_t{1} << 20}};
  constexpr int kPid = 0x100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto job = std::make_unique<t_stream_timing>();
    job->pids[kPid].state = PidState::kPresent;
    t_pes_parser parser;
    std::size_t held = 0;
    for (std::size_t at = 0; at < c.payload.size(); at += 184) {
      const int n = static_cast<int>(std::min<std::size_t>(184, c.payload.size() - at));
      const auto packet = static_cast<std::int64_t>(at / 184 * 188);
      ASSERT_EQ(Stream_FeedPesParser(*job, kPid, parser, packet, 4, c.payload.data() + at, n,
                                     c.max_entries), 1);
      held = std::max(held, parser.packets.capacity());
      if (job->pids[kPid].state == PidState::kUnusable) break;
    }
    EXPECT_EQ(job->pids[kPid].state, PidState::kUnusable);
    EXPECT_GT(held, 100u);  // the list had grown
    EXPECT_EQ(parser.packets.capacity(), 0u);
  }
}

// Payload of nothing but PES headers on many PIDs: every PID collects headers
// until it is given up. A given-up list must give its storage back, and the
// cap on all lists must count storage, or the lists hold many times the file.
TEST(AnalysisMemory, HeaderFloodsStayWithinTheBound) {
  if (!kResidentSetIsMeaningful) GTEST_SKIP() << "the resident set is not the program's own here";
  struct Case {
    const char* name;
    int pids;
    std::vector<std::uint8_t> payload;
    double per_file_byte;  // of the bound that applies
  };
  // 00 00 01 E0 00 00 80 00 00: a complete header without time stamps.
  const std::vector<std::uint8_t> unbounded = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
  // Audio packets with a PTS: first 80 bytes long, which makes a stream that
  // qualifies, then nothing but the PTS, five table entries per 14 bytes.
  std::vector<std::uint8_t> audio = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x4A, 0x80,
                                     0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
  const std::vector<std::uint8_t> bare = {0x00, 0x00, 0x01, 0xC0, 0x00, 0x08, 0x80,
                                          0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01};
  audio.resize(80, 0xAA);
  std::vector<std::uint8_t> stamps = tsgen::Repeated(audio, kPesCollectBudget / 80 + 1);
  const std::vector<std::uint8_t> dense = tsgen::Repeated(bare, 60'000);
  stamps.insert(stamps.end(), dense.begin(), dense.end());
  const Case cases[] = {
      {"given-up lists", 300, tsgen::Repeated(unbounded, static_cast<int>(kPesMaxEntriesPerPid) + 4),
       kAnalysisListBytesPerFileByte},
      {"tracked stamps", 20, stamps, kAnalysisMemoryPerFileByte}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = tsgen::HeaderFlood(c.pids, c.payload);
    const std::int64_t peak = AnalysisPeakBytes(bytes);
    if (peak < 0) GTEST_SKIP() << "the peak resident set cannot be reset here";
    const auto file = static_cast<double>(bytes.size());
    EXPECT_LE(static_cast<double>(peak), c.per_file_byte * file + kAnalysisMemoryFloor)
        << static_cast<double>(peak) / file << " bytes per file byte";
    std::printf("%s: %.1f MB file, analysis peak %.1f MB\n", c.name, file / 1e6,
                static_cast<double>(peak) / 1e6);
  }
}

}  // namespace
