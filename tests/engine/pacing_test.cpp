// When each byte of a looped file is due, on the file's own PCR clock.

#include "engine/pacing.h"

#include <gtest/gtest.h>

#include <memory>

#include "ts/analysis.h"
#include "tsgen/tsgen.h"

namespace {

// A hand-made analysis: `packets` packets of 188 bytes, PCRs of PID 0x100 at
// the given packets with the given ticks.
std::unique_ptr<t_stream_timing> Timing(int packets,
                                        std::vector<std::pair<int, std::int64_t>> pcrs) {
  auto t = std::make_unique<t_stream_timing>();
  t->packet_size = 188;
  t->loop_start = 0;
  t->loop_end = packets * 188 - 1;
  t->pcr_pid = 0x100;
  for (const auto& [packet, ticks] : pcrs) Stream_AddRestamp(*t, 0x100, {packet * 188 + 6, 0, ticks}, 0);
  const auto& [first_packet, first_ticks] = pcrs.front();
  const auto& [last_packet, last_ticks] = pcrs.back();
  t->byte_rate = (last_packet - first_packet) * 188 * 27e6 /
                 static_cast<double>(((last_ticks - first_ticks) % kPcrWrapTicks + kPcrWrapTicks) %
                                     kPcrWrapTicks);
  return t;
}

// The analysed file of the generator's options.
std::unique_ptr<t_stream_timing> Analysed(const tsgen::Options& o, std::vector<std::uint8_t>& bytes) {
  bytes = tsgen::Generate(o);
  auto t = std::make_unique<t_stream_timing>();
  t->file_size = bytes.size();
  const std::uint8_t* chunk = bytes.data();
  SilentAnalysisHost host;
  EXPECT_EQ(Stream_AnalyseTimings(*t, {{&chunk, 1}, bytes.size()}, host), 1) << host.error_message;
  return t;
}

// Every PCR of the PCR PID is due at its own time, counted from the first
// one's, in every loop; the clock never runs backwards.
void ExpectPcrsAreDueOnTheirClock(const t_stream_timing& t, const t_pace_map& map) {
  const t_pid_info& info = t.pids[t.pcr_pid];
  const std::int64_t loop_bytes = t.loop_end + 1 - t.loop_start;
  t_pace_cursor cursor;
  double previous = -1.0;
  for (std::int64_t loop = 0; loop < 3; ++loop) {
    std::int64_t elapsed = 0;
    std::int64_t last = info.restamps[0].value;
    const double first =
        Pace_SecondsAt(map, cursor, loop * loop_bytes + info.restamps[0].offset - 6 - t.loop_start);
    for (std::int64_t i = 0; i < info.count; ++i) {
      const t_restamp& e = info.restamps[i];
      if (e.kind != 0) continue;  // the PCR PID's own PTS and DTS
      elapsed += ((e.value - last) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
      last = e.value;
      const double at = Pace_SecondsAt(map, cursor, loop * loop_bytes + e.offset - 6 - t.loop_start);
      ASSERT_NEAR(at - first, static_cast<double>(elapsed) / 27e6, 1e-9) << "PCR " << i;
      ASSERT_GT(at, previous);
      previous = at;
    }
    ASSERT_NEAR(first - Pace_SecondsAt(map, cursor, (loop + 1) * loop_bytes) + map.loop_seconds,
                0.0, 1e-9);
    previous = -1.0;
    cursor = {};
  }
}

TEST(Pacing, PcrLayoutsAreFollowed) {
  struct Case {
    const char* name;
    tsgen::Options options;
    double max_deviation_ms;
  };
  tsgen::Options constant = tsgen::BroadcastLike(1'000'000, 3.0);
  tsgen::Options bursts = constant;
  bursts.pcr_swing_s = 0.1;  // up to 100 ms off the average rate
  bursts.pcr_swing_period_s = 1.0;
  tsgen::Options wrap = bursts;
  wrap.pcr_start_ticks = kPcrWrapTicks - 27'000'000;
  tsgen::Options sparse = bursts;
  sparse.pcr_interval_s = 0.1;
  const Case cases[] = {{"constant", constant, 0.001},
                        {"bursts", bursts, 100.0},
                        {"wrap inside the file", wrap, 100.0},
                        {"a PCR every 100 ms", sparse, 100.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes;
    const auto t = Analysed(c.options, bytes);
    const t_pace_map map = Pace_Build(*t);
    ASSERT_TRUE(map.follows_pcrs);
    // Off the line through the first and the last PCR, which the swing tilts a little.
    EXPECT_LE(map.max_deviation_ms, c.max_deviation_ms * 1.5);
    EXPECT_GE(map.max_deviation_ms, c.max_deviation_ms * 0.5 - 0.001);
    ExpectPcrsAreDueOnTheirClock(*t, map);
  }
}

TEST(Pacing, AConstantRateFileIsPacedAsItsAverageRate) {
  std::vector<std::uint8_t> bytes;
  const auto t = Analysed(tsgen::BroadcastLike(4'700'000, 2.0), bytes);
  const t_pace_map map = Pace_Build(*t);
  t_pace_cursor cursor;
  for (std::int64_t sent : {std::int64_t{1316}, std::int64_t{999'999}, std::int64_t{123'456'789}}) {
    EXPECT_NEAR(Pace_SecondsAt(map, cursor, sent), static_cast<double>(sent) / t->byte_rate, 1e-6)
        << sent;
  }
}

TEST(Pacing, PcrsThatCannotDriveThePacingFallBackToTheAverageRate) {
  struct Case {
    const char* name;
    std::unique_ptr<t_stream_timing> timing;
  };
  Case cases[] = {
      {"a single PCR", Timing(100, {{0, 0}})},
      {"faster than any stream", Timing(100, {{0, 0}, {50, 1}, {99, 27'000'000}})},
  };
  for (Case& c : cases) {
    const t_pace_map map = Pace_Build(*c.timing);
    EXPECT_FALSE(map.follows_pcrs) << c.name;
    if (c.timing->pids[0x100].count > 1) {
      EXPECT_GT(map.max_deviation_ms, 0.0) << c.name;
    }
    EXPECT_STREQ(Pace_Note(map), "Paced at its average rate.");
    t_pace_cursor cursor;
    if (c.timing->byte_rate > 0) {
      EXPECT_DOUBLE_EQ(Pace_SecondsAt(map, cursor, 1316 * 10), 13160 / c.timing->byte_rate)
          << c.name;
    }
  }
  const auto good = Timing(100, {{0, 0}, {50, 27'000}, {99, 60'000}});
  EXPECT_STREQ(Pace_Note(Pace_Build(*good)), "Paced by its PCRs.");
}

// A PCR repeated (a duplicate packet, as the standard allows, or the same
// value again in the next PCR packet) says nothing new about the clock: the
// map follows the other PCRs as if it were not there.
TEST(Pacing, RepeatedPcrsArePassedOver) {
  using Pcrs = std::vector<std::pair<int, std::int64_t>>;
  struct Case {
    const char* name;
    Pcrs with;
    Pcrs without;
  };
  const Pcrs plain = {{0, 0}, {10, 27'000}, {20, 60'000}, {30, 81'000}, {99, 270'000}};
  const Case cases[] = {
      {"a repeated packet",
       {{0, 0}, {10, 27'000}, {11, 27'000}, {20, 60'000}, {30, 81'000}, {99, 270'000}},
       plain},
      {"the same value in the next PCR packet",
       {{0, 0}, {10, 27'000}, {20, 27'000}, {30, 81'000}, {99, 270'000}},
       {{0, 0}, {10, 27'000}, {30, 81'000}, {99, 270'000}}},
      {"three in a row",
       {{0, 0}, {10, 27'000}, {11, 27'000}, {12, 27'000}, {20, 60'000}, {30, 81'000}, {99, 270'000}},
       plain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const t_pace_map with = Pace_Build(*Timing(100, c.with));
    const t_pace_map without = Pace_Build(*Timing(100, c.without));
    ASSERT_TRUE(with.follows_pcrs);
    ASSERT_EQ(with.points.size(), without.points.size());
    for (std::size_t i = 0; i < with.points.size(); ++i) {
      EXPECT_EQ(with.points[i].offset, without.points[i].offset);
      EXPECT_DOUBLE_EQ(with.points[i].seconds, without.points[i].seconds);
    }
    EXPECT_DOUBLE_EQ(with.max_deviation_ms, without.max_deviation_ms);
    EXPECT_GT(with.max_deviation_ms, 0.0);
  }
}

// A variable-rate file with one PCR packet doubled (the packet after it
// overwritten with its copy, so no other byte moves) keeps its PCR pacing and
// its deviation.
TEST(Pacing, AVariableRateFileWithADoubledPcrPacketKeepsItsPacing) {
  tsgen::Options o = tsgen::BroadcastLike(1'000'000, 3.0);
  o.pcr_swing_s = 0.09;
  std::vector<std::uint8_t> bytes;
  const auto original = Analysed(o, bytes);
  const t_pace_map before = Pace_Build(*original);
  ASSERT_TRUE(before.follows_pcrs);

  const t_pid_info& pcrs = original->pids[original->pcr_pid];
  const std::int64_t packet = pcrs.restamps[pcrs.count / 2].offset - 6;
  std::copy_n(bytes.begin() + packet, 188, bytes.begin() + packet + 188);
  auto doubled = std::make_unique<t_stream_timing>();
  doubled->file_size = bytes.size();
  const std::uint8_t* chunk = bytes.data();
  SilentAnalysisHost host;
  ASSERT_EQ(Stream_AnalyseTimings(*doubled, {{&chunk, 1}, bytes.size()}, host), 1);
  const t_pace_map after = Pace_Build(*doubled);
  EXPECT_TRUE(after.follows_pcrs);
  EXPECT_NEAR(after.max_deviation_ms, before.max_deviation_ms, 1e-9);
  EXPECT_GT(after.max_deviation_ms, 60.0);
  EXPECT_EQ(after.points.size(), before.points.size());
}

TEST(Pacing, OneDatagramPerMillisecondAtTheAverageRate) {
  // 1,316,000 bytes/s of 188-byte packets: datagram n is due at n ms.
  const auto t = Timing(700, {{0, 0}, {693, 99 * 27'000}});  // seven packets a millisecond
  const t_pace_map map = Pace_Build(*t);
  t_pace_cursor cursor;
  for (int n = 1; n <= 250; ++n) {
    ASSERT_NEAR(Pace_SecondsAt(map, cursor, n * 1316LL), n * 0.001, 1e-9) << n;
  }
}

}  // namespace
