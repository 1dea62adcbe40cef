// Checks of the reference analysis itself against values worked out by hand,
// so that it can be trusted as the oracle for the fast one.

#include "tests/ts/reference_analysis.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/ts/recording_host.h"
#include "tests/ts/ts_builder.h"

namespace {

using tsb::Bytes;
using tsb::Chain;
using tsb::kPcrPid;
using tsb::kPesPid;
using tsb::kTicksPerMs;
using tsb::NullPayload;
using tsb::PcrFramed;
using tsb::Programme;

struct Run {
  std::unique_ptr<t_stream_timing> job = std::make_unique<t_stream_timing>();
  RecordingHost host;
  int rc = -1;
};

std::unique_ptr<Run> Analyse(const Bytes& bytes, int stop_at_query = 0) {
  auto run = std::make_unique<Run>();
  run->job->row = 3;
  run->job->alias = "News HD";
  run->job->file_size = bytes.size();
  run->host.stop_at_query = stop_at_query;
  tsb::OneChunk cache(bytes);
  run->rc = ReferenceAnalyseTimings(*run->job, cache.view, run->host);
  return run;
}

std::vector<t_restamp> Entries(const t_pid_info& info) {
  return {info.restamps.get(), info.restamps.get() + info.count};
}

// Every PTS/DTS entry must name a byte that already holds its value, and the
// table must ascend; that is what the sender relies on.
void ExpectEntriesPointAtStamps(const t_pid_info& info, const Bytes& bytes) {
  std::int64_t previous = -1;
  for (const t_restamp& e : Entries(info)) {
    ASSERT_GE(e.offset, previous);
    previous = e.offset;
    ASSERT_LT(e.offset, static_cast<std::int64_t>(bytes.size()));
    if (e.kind == 0) continue;
    std::uint8_t rewritten = bytes[static_cast<std::size_t>(e.offset)];
    Stream_SetPtsDtsBits(&rewritten, e.value, e.kind);
    ASSERT_EQ(rewritten, bytes[static_cast<std::size_t>(e.offset)]) << "offset " << e.offset;
  }
}

int PtsDtsEntries(const t_pid_info& info) {
  int n = 0;
  for (const t_restamp& e : Entries(info)) n += e.kind != 0;
  return n;
}

// A PTS/DTS field whose five entries are not five neighbouring bytes lies
// across a packet boundary.
int BrokenFields(const t_pid_info& info) {
  const auto entries = Entries(info);
  int n = 0;
  for (std::size_t i = 0; i + 4 < entries.size(); ++i) {
    if (entries[i].kind == 1 && entries[i + 4].offset - entries[i].offset != 4) ++n;
  }
  return n;
}

TEST(ReferenceAnalysisSync, PacketSizeStartAndLoopRange) {
  struct Case {
    const char* name;
    int size;
    int packets;
    std::size_t garbage;
    std::size_t trailing;
    int corrupt_packet;
    int rc;
    std::int64_t loop_start;
  };
  const Case cases[] = {
      {"garbage before the first packet", 188, 10, 100, 0, -1, 1, 100},
      {"204 spacing is not taken for 188", 204, 10, 0, 0, -1, 1, 0},
      {"208 spacing", 208, 10, 3, 0, -1, 1, 3},
      {"192 spacing", 192, 10, 0, 0, -1, 1, 0},
      {"seven packets are enough", 188, 7, 0, 0, -1, 1, 0},
      {"six packets are not", 188, 6, 0, 0, -1, 0, 0},
      {"trailing partial packet", 188, 10, 0, 100, -1, 1, 0},
      {"garbage beyond every window", 188, 10, 376, 0, -1, 0, 0},
      {"one lost sync byte mid-file", 188, 50, 0, 0, 30, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes(c.garbage, 0x33);
    const Bytes stream = PcrFramed(c.size, c.packets);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    bytes.insert(bytes.end(), c.trailing, 0x47);
    if (c.corrupt_packet >= 0) bytes[c.garbage + static_cast<std::size_t>(c.corrupt_packet * c.size)] = 0x46;
    const auto run = Analyse(bytes);
    ASSERT_EQ(run->rc, c.rc);
    if (c.rc == 0) {
      ASSERT_EQ(run->host.errors.size(), 1u);
      EXPECT_EQ(run->host.errors[0],
                (RecordedError{"MPEG packet sync error",
                               "MPEG packet sync error inside TS file of 'News HD' (row 3).",
                               TableCell{3, 3}, TableCell{0, 0}}));
      EXPECT_EQ(run->host.frees, 1);
      continue;
    }
    EXPECT_TRUE(run->host.errors.empty());
    EXPECT_EQ(run->job->packet_size, c.size);
    EXPECT_EQ(run->job->loop_start, c.loop_start);
    EXPECT_EQ(run->job->loop_end, c.loop_start + std::int64_t{c.packets} * c.size - 1);
    // (packets - 1) packet distances in 40 ms
    EXPECT_DOUBLE_EQ(run->job->byte_rate, (c.packets - 1) * c.size / 0.040);
  }
}

TEST(ReferenceAnalysisPcr, RateFromTheFirstPcrPid) {
  // 188 000 bytes between the PCR packets, 40 ms apart.
  const auto plain = Analyse(PcrFramed(188, 1001));
  ASSERT_EQ(plain->rc, 1);
  EXPECT_DOUBLE_EQ(plain->job->byte_rate, 4'700'000.0);

  // The clock wraps 20 ms after the first PCR; the rate must not notice.
  tsb::Writer w;
  w.Pcr(kPcrPid, kPcrWrapTicks - 20 * kTicksPerMs);
  for (int i = 0; i < 999; ++i) w.Packet(kNullPid, NullPayload());
  w.Pcr(kPcrPid, 20 * kTicksPerMs);
  const auto wrap = Analyse(w.bytes);
  ASSERT_EQ(wrap->rc, 1);
  EXPECT_NEAR(wrap->job->byte_rate, 4'700'000.0, 1e-3);

  // The first PCR of the file is on 0x200: that PID times the stream, even
  // though 0x100 carries PCRs too; both get their PCR entries.
  tsb::Writer two;
  two.Pcr(0x200, 1000 * kTicksPerMs);
  two.Pcr(kPcrPid, 5);
  for (int i = 0; i < 8; ++i) two.Packet(kNullPid, NullPayload());
  two.Pcr(kPcrPid, 7);
  two.Pcr(0x200, 1010 * kTicksPerMs);
  const auto choice = Analyse(two.bytes);
  ASSERT_EQ(choice->rc, 1);
  EXPECT_NEAR(choice->job->byte_rate, 11 * 188 / 0.010, 1e-6);
  const auto pcr100 = Entries(choice->job->pids[kPcrPid]);
  ASSERT_EQ(pcr100.size(), 2u);
  EXPECT_EQ(pcr100[0].offset, 188 + 6);
  EXPECT_EQ(pcr100[0].value, 5);
  EXPECT_EQ(pcr100[1].offset, 10 * 188 + 6);
  EXPECT_EQ(pcr100[1].kind, 0);
  ASSERT_EQ(choice->job->pids[0x200].count, 2);
  EXPECT_EQ(choice->job->pids[0x200].restamps[1].value, 1010 * kTicksPerMs);
  EXPECT_EQ(choice->job->pids[0x200].state, PidState::kPresent);
  EXPECT_EQ(choice->job->pids[0x300].state, PidState::kAbsent);
}

TEST(ReferenceAnalysisPcr, TooFewPcrsIsAnError) {
  tsb::Writer one;
  one.Pcr(kPcrPid, 0);
  for (int i = 0; i < 9; ++i) one.Packet(kNullPid, NullPayload());
  tsb::Writer still;  // two PCRs, same time: no rate to be had
  still.Pcr(kPcrPid, 1234);
  for (int i = 0; i < 8; ++i) still.Packet(kNullPid, NullPayload());
  still.Pcr(kPcrPid, 1234);
  for (const Bytes& bytes : {one.bytes, still.bytes}) {
    const auto run = Analyse(bytes);
    EXPECT_EQ(run->rc, 0);
    ASSERT_EQ(run->host.errors.size(), 1u);
    EXPECT_EQ(run->host.errors[0],
              (RecordedError{"No PCR information found",
                             "No PCR information found inside TS file of 'News HD' (row 3).",
                             TableCell{3, 3}, TableCell{0, 0}}));
    EXPECT_EQ(run->host.frees, 1);
  }
}

TEST(ReferenceAnalysisProgress, ReportsAndStop) {
  const Bytes bytes = PcrFramed(188, 10);
  const auto run = Analyse(bytes);
  ASSERT_EQ(run->rc, 1);
  // A reading every 0.25 s reports at packets 1, 4, 7 and 10.
  ASSERT_EQ(run->host.statuses.size(), 4u);
  EXPECT_EQ(run->host.statuses[0], "Analyzing 11%...");  // 188 * 100 / (1880 - 188)
  EXPECT_EQ(run->host.status_rows[0], 3);

  const auto stopped = Analyse(bytes, 2);
  EXPECT_EQ(stopped->rc, 0);
  EXPECT_EQ(stopped->host.statuses.size(), 2u);
  EXPECT_TRUE(stopped->host.errors.empty());
  EXPECT_EQ(stopped->host.frees, 0);
}

TEST(ReferenceAnalysisPes, BoundedAudioChainOverTheBudget) {
  // 150 packets of 1999 bytes: the budget runs out in packet 131, the rest are tracked.
  const Bytes pes = Chain(150, {.stream_id = 0xC0, .pts = 90'000, .body = 1985}, 2160);
  const Bytes bytes = Programme(pes);
  const auto run = Analyse(bytes);
  ASSERT_EQ(run->rc, 1);
  const t_pid_info& info = run->job->pids[kPesPid];
  EXPECT_EQ(info.state, PidState::kRestamped);
  EXPECT_EQ(run->job->not_seamless_reason, kSeamless);
  ASSERT_EQ(info.count, 750);
  for (int i = 0; i < 150; ++i) EXPECT_EQ(info.restamps[i * 5].value, 90'000 + i * 2160);
  ExpectEntriesPointAtStamps(info, bytes);
  // The PTS fields of headers 52, 74 (collected) and 133 (tracked) lie
  // across packet boundaries.
  EXPECT_EQ(BrokenFields(info), 3);
  EXPECT_EQ(info.restamps[133 * 5 + 4].offset - info.restamps[133 * 5].offset, 4 + 4);
}

TEST(ReferenceAnalysisPes, ShortFileSelectsAtTheEnd) {
  const Bytes bytes = Programme(Chain(20, {.stream_id = 0xC0, .pts = 500, .body = 300}, 1800));
  const auto run = Analyse(bytes);
  ASSERT_EQ(run->rc, 1);
  const t_pid_info& info = run->job->pids[kPesPid];
  EXPECT_EQ(info.state, PidState::kRestamped);
  EXPECT_EQ(info.count, 100);
  EXPECT_EQ(info.restamps[99].value, 500 + 19 * 1800);
  ExpectEntriesPointAtStamps(info, bytes);
}

TEST(ReferenceAnalysisPes, UnboundedVideoNeedsTheWholeBudget) {
  const tsb::Pes video{.stream_id = 0xE0, .bounded = false, .pts = 9000, .dts = 6000, .body = 5000};
  const Bytes longer = Programme(Chain(60, video, 3600));  // 60 * 5019 bytes > budget
  const auto run = Analyse(longer);
  ASSERT_EQ(run->rc, 1);
  const t_pid_info& info = run->job->pids[kPesPid];
  EXPECT_EQ(info.state, PidState::kRestamped);
  EXPECT_EQ(info.count, 600);
  EXPECT_EQ(info.restamps[595].value, 9000 + 59 * 3600 - 3000);  // last DTS
  ExpectEntriesPointAtStamps(info, longer);

  // A frame longer than the budget: its one header is the whole list at the
  // selection and still gives its stamps to the table.
  tsb::Pes frame = video;
  frame.body = 270'000;
  const Bytes huge = Programme(Chain(2, frame, 3600));
  const auto single = Analyse(huge);
  ASSERT_EQ(single->rc, 1);
  EXPECT_EQ(single->job->pids[kPesPid].state, PidState::kRestamped);
  EXPECT_EQ(single->job->pids[kPesPid].count, 20);
  ExpectEntriesPointAtStamps(single->job->pids[kPesPid], huge);

  const auto shorter = Analyse(Programme(Chain(10, video, 3600)));
  ASSERT_EQ(shorter->rc, 1);
  EXPECT_EQ(shorter->job->pids[kPesPid].state, PidState::kUnusable);
  EXPECT_EQ(PtsDtsEntries(shorter->job->pids[kPesPid]), 0);
}

TEST(ReferenceAnalysisPes, StreamChoice) {
  const tsb::Pes audio{.stream_id = 0xC0, .pts = 1000, .body = 200};
  tsb::Pes audio2 = audio;
  audio2.stream_id = 0xC1;
  const tsb::Pes video{.stream_id = 0xE0, .bounded = false, .pts = 1000, .body = 900};
  tsb::Pes video2 = video;
  video2.stream_id = 0xE1;
  tsb::Pes crc = audio;
  crc.crc = true;

  struct Case {
    const char* name;
    Bytes pes;
    PidState state;
    std::int32_t reason;
  };
  const Case cases[] = {
      {"two bounded chains", tsb::Join({Chain(4, audio, 1800), Chain(4, audio2, 1800)}),
       PidState::kAmbiguousBounded, kSeamless},
      {"two unbounded video streams",
       tsb::Join({Chain(1, video, 0), Chain(1, video2, 0), Chain(1, video, 0), Chain(1, video2, 0)}),
       PidState::kAmbiguousUnbounded, kSeamless},
      {"three abutting packets are too few", Chain(3, audio, 1800), PidState::kUnusable, kSeamless},
      {"PES CRC", Chain(5, crc, 1800), PidState::kRestamped, kNotSeamlessPesCrc},
      // Stream 0 is never chosen, but its chain still counts as the first one.
      {"a chain of stream 0 and one of 0xC1",
       tsb::Join({Chain(4, audio2, 1800), tsb::StrayCodeChain(5, 0)}), PidState::kAmbiguousBounded,
       kSeamless},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = Analyse(Programme(c.pes));
    ASSERT_EQ(run->rc, 1);
    EXPECT_EQ(run->job->pids[kPesPid].state, c.state);
    EXPECT_EQ(run->job->not_seamless_reason, c.reason);
  }
}

TEST(ReferenceAnalysisPes, HeaderFaultBreaksTheChain) {
  // Six abutting audio packets; the third is spoilt. Its entry goes, so the
  // chain counts two and nothing qualifies.
  struct Case {
    const char* name;
    void (*spoil)(tsb::Pes&);
    PidState state;
  };
  const Case cases[] = {
      {"no fault", [](tsb::Pes&) {}, PidState::kRestamped},
      {"first flag byte not '10'", [](tsb::Pes& p) { p.first_flags = 0xC4; }, PidState::kUnusable},
      {"DTS without PTS", [](tsb::Pes& p) { p.dts_only = true; p.dts = p.pts; }, PidState::kUnusable},
      {"unbounded audio", [](tsb::Pes& p) { p.bounded = false; }, PidState::kUnusable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes pes;
    for (int i = 0; i < 6; ++i) {
      tsb::Pes p{.stream_id = 0xC0, .pts = 1000 + i * 1800, .body = 200};
      if (i == 2) c.spoil(p);
      const Bytes one = tsb::PesPacket(p);
      pes.insert(pes.end(), one.begin(), one.end());
    }
    const auto run = Analyse(Programme(pes));
    ASSERT_EQ(run->rc, 1);
    EXPECT_EQ(run->job->pids[kPesPid].state, c.state);
  }
}

TEST(ReferenceAnalysisPes, FailingEntryHidesTheNextOneForThatByte) {
  // 00 00 01 right before each header: the stray entry reads the header's
  // 00 00 01 as stream_id 0 and length 1 and fails on 0xC0 as its flag byte.
  // The header's entry, moved into its place, is not given that byte, so its
  // stream_id stays 0 and the chain found is of stream 0, which is never
  // chosen. With one byte between, the stray entry fails (01 as flag byte)
  // before the header's entry is in range, and the header is read in full.
  struct Case {
    int gap;
    PidState state;
    std::int64_t entries;
  };
  for (const Case& c : {Case{0, PidState::kUnusable, 0}, Case{1, PidState::kRestamped, 25}}) {
    SCOPED_TRACE(c.gap);
    const auto run = Analyse(Programme(tsb::StrayCodeChain(5, c.gap)));
    ASSERT_EQ(run->rc, 1);
    EXPECT_EQ(run->job->pids[kPesPid].state, c.state);
    EXPECT_EQ(PtsDtsEntries(run->job->pids[kPesPid]), c.entries);
  }
}

TEST(ReferenceAnalysisPes, TrackedHeaderOneByteLate) {
  const tsb::Pes audio{.stream_id = 0xC0, .pts = 0, .body = 1986};
  Bytes pes = Chain(140, audio, 2160);
  pes.push_back(0xFF);
  const Bytes tail = Chain(5, audio, 2160);
  pes.insert(pes.end(), tail.begin(), tail.end());
  const auto run = Analyse(Programme(pes));
  ASSERT_EQ(run->rc, 1);
  const t_pid_info& info = run->job->pids[kPesPid];
  EXPECT_EQ(info.state, PidState::kUnusable);
  EXPECT_EQ(info.count, 140 * 5);  // what was found before the gap stays
}

TEST(ReferenceAnalysisPes, ScramblingStopsAllPesParsing) {
  tsb::Writer w;
  w.Packet(0x300, NullPayload(), {.scrambled = true});
  w.Pcr(kPcrPid, 0);
  w.Stream(kPesPid, Chain(20, {.stream_id = 0xC0, .pts = 500, .body = 300}, 1800));
  w.Pcr(kPcrPid, 10 * kTicksPerMs);
  const auto run = Analyse(w.bytes);
  ASSERT_EQ(run->rc, 1);
  EXPECT_EQ(run->job->not_seamless_reason, kNotSeamlessScrambled);
  EXPECT_EQ(run->job->pids[kPesPid].state, PidState::kPresent);
  EXPECT_EQ(run->job->pids[kPesPid].count, 0);
  EXPECT_EQ(run->job->pids[kPcrPid].count, 2);
}

}  // namespace
