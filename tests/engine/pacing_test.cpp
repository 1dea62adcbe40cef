// When each byte of a looped file is due, on the file's own PCR clock or at
// its segments' average rates.

#include "engine/pacing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "ts/analysis.h"
#include "ts/ts_builder.h"
#include "tsgen/tsgen.h"

namespace {

constexpr std::int64_t kMs = 27'000;  // ticks

std::unique_ptr<t_stream_timing> AnalysedBytes(const std::vector<std::uint8_t>& bytes) {
  auto t = std::make_unique<t_stream_timing>();
  t->file_size = bytes.size();
  const std::uint8_t* chunk = bytes.data();
  SilentAnalysisHost host;
  EXPECT_EQ(Stream_AnalyseTimings(*t, {{&chunk, 1}, bytes.size()}, host), 1) << host.error_message;
  return t;
}

// `packets` packets of 188 bytes, PCRs of PID 0x100 at the given packets with
// the given ticks, null packets between.
std::unique_ptr<t_stream_timing> Timing(int packets,
                                        std::vector<std::pair<int, std::int64_t>> pcrs) {
  tsb::Writer w;
  std::size_t next = 0;
  for (int i = 0; i < packets; ++i) {
    if (next < pcrs.size() && pcrs[next].first == i) {
      w.Pcr(0x100, pcrs[next++].second);
    } else {
      w.Packet(kNullPid, tsb::NullPayload());
    }
  }
  return AnalysedBytes(w.bytes);
}

// The analysed file of the generator's options.
std::unique_ptr<t_stream_timing> Analysed(const tsgen::Options& o, std::vector<std::uint8_t>& bytes) {
  bytes = tsgen::Generate(o);
  return AnalysedBytes(bytes);
}

// Every PCR of the PCR PID is due at its own time, counted from the first
// one's, in every loop, and a loop lasts the loop's played time.
void ExpectPcrsAreDueOnTheirClock(const t_stream_timing& t, const t_pace_map& map) {
  const t_pid_info& info = t.pids[t.pcr_pid];
  t_pace_cursor cursor;
  for (std::int64_t loop = 0; loop < 3; ++loop) {
    std::int64_t elapsed = 0;
    std::int64_t last = info.restamps[0].value;
    const std::int64_t base = loop * map.cycle_bytes() - t.loop_start;
    const std::int64_t first = Pace_TicksAt(map, PaceMode::kPcr, cursor, base + info.restamps[0].offset - 6);
    for (std::int64_t i = 0; i < info.count; ++i) {
      const t_restamp& e = info.restamps[i];
      if (e.kind != 0) continue;  // the PCR PID's own PTS and DTS
      elapsed += ((e.value - last) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
      last = e.value;
      ASSERT_EQ(Pace_TicksAt(map, PaceMode::kPcr, cursor, base + e.offset - 6) - first, elapsed)
          << "PCR " << i;
    }
    t_pace_cursor again;
    const std::int64_t next = Pace_TicksAt(map, PaceMode::kPcr, again, (loop + 1) * map.cycle_bytes());
    ASSERT_EQ(Pace_TicksAt(map, PaceMode::kPcr, again, (loop + 2) * map.cycle_bytes()) - next,
              map.loop_ticks);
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
    ASSERT_TRUE(Pace_FollowsPcrs(map, PaceMode::kPcr));
    // Off the line through the first and the last PCR, which the swing tilts a little.
    EXPECT_LE(map.max_deviation_ms, c.max_deviation_ms * 1.5);
    EXPECT_GE(map.max_deviation_ms, c.max_deviation_ms * 0.5 - 0.001);
    ExpectPcrsAreDueOnTheirClock(*t, map);
  }
}

// `auto` keeps the PCRs' own jitter where it is small (a constant-rate
// capture, a file jittered on purpose) and follows the PCRs where it is not
// (a variable-rate file); `pcr` and `constant` are what they say.
TEST(Pacing, ModesAndWhatAutoPicks) {
  struct Case {
    const char* name;
    double swing_s;
    bool auto_follows;
  };
  const Case cases[] = {{"constant rate", 0.0, false},
                        {"jittered by 5 ms", 0.005, false},
                        {"variable rate, 30 ms off", 0.03, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tsgen::Options o = tsgen::BroadcastLike(750'000, 3.0);
    o.pcr_swing_s = c.swing_s;
    o.pcr_swing_period_s = 0.25;
    std::vector<std::uint8_t> bytes;
    const auto t = Analysed(o, bytes);
    const t_pace_map map = Pace_Build(*t);
    EXPECT_EQ(Pace_FollowsPcrs(map, PaceMode::kAuto), c.auto_follows);
    EXPECT_TRUE(Pace_FollowsPcrs(map, PaceMode::kPcr));
    EXPECT_FALSE(Pace_FollowsPcrs(map, PaceMode::kConstant));
    EXPECT_EQ(Pace_Note(map, PaceMode::kAuto),
              std::string(c.auto_follows ? "Paced by its PCRs." : "Paced at its average rate.") + " (auto)");
    EXPECT_EQ(Pace_Note(map, PaceMode::kConstant), "Paced at its average rate. (chosen)");
    EXPECT_EQ(Pace_Note(map, PaceMode::kPcr), "Paced by its PCRs. (chosen)");
    // At the average rate every byte is on the line from the loop's start.
    t_pace_cursor cursor;
    for (const std::int64_t sent : {std::int64_t{1316}, std::int64_t{999'999}, std::int64_t{12'345'678}}) {
      const double line = static_cast<double>(sent) / t->byte_rate * 27e6;
      EXPECT_NEAR(static_cast<double>(Pace_TicksAt(map, PaceMode::kConstant, cursor, sent)), line,
                  3.0) << sent;
    }
  }
  for (const char* name : {"auto", "pcr", "constant"}) {
    PaceMode mode = PaceMode::kAuto;
    ASSERT_TRUE(Pace_ModeFromText(name, mode));
    EXPECT_STREQ(Pace_ModeName(mode), name);
  }
  PaceMode mode = PaceMode::kPcr;
  EXPECT_FALSE(Pace_ModeFromText("PCR", mode));
  EXPECT_EQ(mode, PaceMode::kPcr);
}

TEST(Pacing, PcrsThatCannotDriveThePacingKeepTheAverageRate) {
  // One step of the PCRs is faster than any stream.
  const auto t = Timing(100, {{0, 0}, {50, 1}, {99, 27'000'000}});
  const t_pace_map map = Pace_Build(*t);
  EXPECT_FALSE(Pace_FollowsPcrs(map, PaceMode::kPcr));
  EXPECT_GT(map.max_deviation_ms, 400.0);  // still measured
  t_pace_cursor cursor;
  EXPECT_NEAR(static_cast<double>(Pace_TicksAt(map, PaceMode::kPcr, cursor, 1316 * 10)),
              13160 / t->byte_rate * 27e6, 1.0);
  EXPECT_EQ(Pace_Note(Pace_Build(*Timing(100, {{0, 0}, {50, 27'000}, {99, 60'000}})), PaceMode::kPcr),
            "Paced by its PCRs. (chosen)");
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
    ASSERT_TRUE(Pace_FollowsPcrs(with, PaceMode::kPcr));
    ASSERT_EQ(with.points.size(), without.points.size());
    for (std::size_t i = 0; i < with.points.size(); ++i) {
      EXPECT_EQ(with.points[i].offset, without.points[i].offset);
      EXPECT_EQ(with.points[i].ticks, without.points[i].ticks);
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
  ASSERT_TRUE(Pace_FollowsPcrs(before, PaceMode::kAuto));

  const t_pid_info& pcrs = original->pids[original->pcr_pid];
  const std::int64_t packet = pcrs.restamps[pcrs.count / 2].offset - 6;
  std::copy_n(bytes.begin() + packet, 188, bytes.begin() + packet + 188);
  const t_pace_map after = Pace_Build(*AnalysedBytes(bytes));
  EXPECT_TRUE(Pace_FollowsPcrs(after, PaceMode::kAuto));
  EXPECT_NEAR(after.max_deviation_ms, before.max_deviation_ms, 1e-9);
  EXPECT_GT(after.max_deviation_ms, 60.0);
  EXPECT_EQ(after.points.size(), before.points.size());
}

// A packet every 4000 ticks: a datagram without a PCR is due when its last
// byte is; one with a PCR when that packet is.
TEST(Pacing, DatagramsLeaveWhenTheirPcrPacketIsDue) {
  constexpr std::int64_t kPacket = 4000;
  const auto t = Timing(700, {{0, 0}, {352, 352 * kPacket}, {693, 693 * kPacket}});
  const t_pace_map map = Pace_Build(*t);
  EXPECT_EQ(map.loop_ticks, 700 * kPacket);
  for (const PaceMode mode : {PaceMode::kPcr, PaceMode::kConstant}) {
    t_pace_cursor cursor;
    EXPECT_EQ(Pace_DatagramDue(map, mode, cursor, 0, 188), 0);
    EXPECT_TRUE(cursor.due_at_pcr);
    for (int n = 1; n < 99; ++n) {
      // Datagram 50 carries packets 350 to 356.
      const std::int64_t due = n == 50 ? 352 * kPacket : (n + 1) * 7 * kPacket;
      ASSERT_EQ(Pace_DatagramDue(map, mode, cursor, n * 1316LL, 188), due) << n;
      ASSERT_EQ(cursor.due_at_pcr, n == 50) << n;  // the sender spins only before these
    }
    // Packet 693 of the 700 carries a PCR.
    EXPECT_EQ(Pace_DatagramDue(map, mode, cursor, 99 * 1316LL, 188), 693 * kPacket);
    // Across the wrap, the next loop's first packet is the PCR packet.
    const std::int64_t loop = 700 * 188;
    EXPECT_EQ(Pace_DatagramDue(map, mode, cursor, loop - 3 * 188, 188), map.loop_ticks);
    EXPECT_TRUE(cursor.due_at_pcr);
  }
}

// Each segment of a spliced file plays at its own rate, in both modes, and
// the loop lasts its segments' played times.
TEST(Pacing, SegmentsPlayAtTheirOwnRates) {
  const std::int64_t s = 1000 * kMs;
  // 200 packets at 40 ms per 10 packets, then 100 at 40 ms per 20, 90 s back.
  std::vector<std::pair<int, std::int64_t>> pcrs;
  for (int i = 0; i < 200; i += 10) pcrs.push_back({i, 100 * s + i / 10 * 40 * kMs});
  for (int i = 200; i < 300; i += 20) pcrs.push_back({i, 10 * s + (i - 200) / 20 * 40 * kMs});
  const auto t = Timing(300, pcrs);
  ASSERT_EQ(t->segments.size(), 2u);
  const t_pace_map map = Pace_Build(*t);
  for (const PaceMode mode : {PaceMode::kPcr, PaceMode::kConstant}) {
    t_pace_cursor cursor;
    for (int loop = 0; loop < 3; ++loop) {
      const std::int64_t base = loop * map.loop_bytes;
      // One after the other: a cursor only goes forward.
      const std::int64_t start = Pace_TicksAt(map, mode, cursor, base);
      const std::int64_t first = Pace_TicksAt(map, mode, cursor, base + 100 * 188);
      const std::int64_t second = Pace_TicksAt(map, mode, cursor, base + 200 * 188);
      const std::int64_t later = Pace_TicksAt(map, mode, cursor, base + 260 * 188);
      EXPECT_EQ(start, loop * map.loop_ticks);
      EXPECT_EQ(first - start, 400 * kMs);
      EXPECT_EQ(second - start, 800 * kMs);
      EXPECT_EQ(later - second, 120 * kMs);
    }
  }
  EXPECT_EQ(map.loop_ticks, 800 * kMs + 200 * kMs);
}

// The file's clock at any byte: its PCRs at their packets, and over a loop
// (with the PCR packet its seam needs) it runs on by the loop's clock step,
// splices and all.
TEST(Pacing, TheFilesClockAtAnyByte) {
  const std::int64_t s = 1000 * kMs;
  std::vector<std::pair<int, std::int64_t>> pcrs;
  for (int i = 2; i < 200; i += 10) pcrs.push_back({i, kPcrWrapTicks - s + i / 10 * 40 * kMs});
  for (int i = 200; i < 300; i += 20) pcrs.push_back({i, 10 * s + (i - 200) / 20 * 40 * kMs});
  const auto t = Timing(300, pcrs);
  ASSERT_EQ(t->segments.size(), 2u);
  const t_pace_map map = Pace_Build(*t);
  for (const auto& [packet, ticks] : pcrs) EXPECT_EQ(Pace_ClockAt(map, packet * 188), ticks) << packet;
  // Two packets before the first PCR, at its segment's rate.
  EXPECT_EQ(Pace_ClockAt(map, 0), kPcrWrapTicks - s - 8 * kMs);
  EXPECT_EQ(((Pace_ClockAtLoopByte(map, map.cycle_bytes()) - Pace_ClockAt(map, 0)) % kPcrWrapTicks +
             kPcrWrapTicks) % kPcrWrapTicks,
            map.clock_step_ticks);
}

// At the lowest rate (a packet a second) and the highest (1 Gbit/s), thirty
// days of datagrams are due exactly where loop after loop puts them: no
// drift, no overflow.
TEST(Pacing, ThirtyDaysStayExact) {
  const std::int64_t thirty_days = 30LL * 24 * 3600 * 27'000'000;
  struct Case {
    const char* name;
    std::int64_t ticks_per_packet;
  };
  for (const Case& c : {Case{"a packet a second", 27'000'000}, Case{"1 Gbit/s", 1}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, std::int64_t>> pcrs;
    for (int i = 0; i < 9; ++i) pcrs.push_back({i, i * c.ticks_per_packet * (c.ticks_per_packet == 1 ? 41 : 1)});
    const auto t = Timing(9, pcrs);
    const t_pace_map map = Pace_Build(*t);
    const std::int64_t loops = thirty_days / map.loop_ticks + 1;
    for (const PaceMode mode : {PaceMode::kPcr, PaceMode::kConstant}) {
      t_pace_cursor early;
      t_pace_cursor late;
      for (std::int64_t b = 0; b < 3 * map.loop_bytes; b += 1316) {
        const std::int64_t at = Pace_DatagramDue(map, mode, early, b, 188);
        const std::int64_t later = Pace_DatagramDue(map, mode, late, loops * map.loop_bytes + b, 188);
        ASSERT_EQ(later - at, loops * map.loop_ticks) << b;
        ASSERT_GE(later, thirty_days);
      }
    }
  }
}

}  // namespace
