/*
 * Runs Stream_AnalyseTimings and Stream_SeamlessNote on transport streams built in memory. Analyse
 * cuts the bytes into chunks, runs the analysis against a RecordingHost and hands back bytes, job
 * and host together, so that a test can compare what was found with the file itself. Streams from
 * tsgen options serve the broad cases; those written packet by packet with tsb put PCRs at known
 * offsets, so rates and segments can be worked out by hand. Result 1 goes with a filled-in job;
 * result 0 goes with an error and one FreeRessources call, or with neither after a requested stop.
 */
#include "ts/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ts/packet.h"
#include "ts/pes_parser.h"
#include "ts/ts_builder.h"
#include "tsgen/tsgen.h"

namespace {

using tsgen::Options;
using tsgen::PesPid;

// Records what the analysis reports; its clock moves 0.3 s per reading.
class RecordingHost final : public AnalysisHost {
 public:
  double NowSeconds() override { return clock += 0.3; }
  void SetStatusText(int row, const std::string& text) override {
    EXPECT_EQ(row, 4);
    texts.push_back(text);
  }
  // Turns true once more than stop_after texts have come in: with 1, the second text brings the
  // stop. A negative value never asks for one.
  bool StopRequested() override { return stop_after >= 0 && static_cast<int>(texts.size()) > stop_after; }
  void ShowTableError(const std::string& t, const std::string& m, TableCell first,
                      TableCell second) override {
    title = t;
    message = m;
    EXPECT_EQ(first, (TableCell{3, 4}));
    EXPECT_EQ(second, (TableCell{0, 0}));
  }
  // Counted because the tests expect exactly one call after an error and none after a success or a
  // requested stop.
  void FreeRessources() override { ++frees; }

  double clock = 100.0;
  int stop_after = -1;
  std::vector<std::string> texts;
  std::string title;
  std::string message;
  int frees = 0;
};

// The chunk pointers, and the offsets in the job, refer to bytes, so bytes must not be resized or
// replaced once Analyse has filled this in.
struct Analysed {
  std::vector<std::uint8_t> bytes;
  std::vector<const std::uint8_t*> chunks;
  std::unique_ptr<t_stream_timing> job = std::make_unique<t_stream_timing>();
  RecordingHost host;
  int result = 0;
};

std::unique_ptr<Analysed> Analyse(std::vector<std::uint8_t> bytes, int stop_after = -1) {
  auto a = std::make_unique<Analysed>();
  a->bytes = std::move(bytes);
  // The last chunk may be shorter than kCacheChunkBytes, and an empty file gives no chunks at all;
  // the size passed along with the chunks tells where the data ends.
  for (std::uint64_t at = 0; at < a->bytes.size(); at += kCacheChunkBytes)
    a->chunks.push_back(a->bytes.data() + at);
  // Row and alias come back in the expected error texts as "'News' (row 4)", and the host checks
  // the row on each status text.
  a->job->row = 4;
  a->job->alias = "News";
  a->job->file_size = a->bytes.size();
  a->host.stop_after = stop_after;
  a->result = Stream_AnalyseTimings(*a->job, {a->chunks, a->bytes.size()}, a->host);
  return a;
}

// Every entry must point at a byte that holds its value, in ascending order;
// otherwise the sender would rewrite bytes that are no clock.
void ExpectEntriesPointAtTheirValues(const Analysed& a) {
  const t_stream_timing& job = *a.job;
  for (int pid = 0; pid < kPidCount; ++pid) {
    const t_pid_info& info = job.pids[pid];
    for (std::int64_t i = 0; i < info.count; ++i) {
      const t_restamp& e = info.restamps[i];
      ASSERT_GE(e.offset, job.loop_start);
      // loop_end is the offset of the loop's last byte, not one past it, so an entry may lie on
      // it.
      ASSERT_LE(e.offset, job.loop_end);
      if (i > 0) {
        ASSERT_LE(info.restamps[i - 1].offset, e.offset) << "pid " << pid;
      }
      const std::uint8_t* at = a.bytes.data() + e.offset;
      // Kind 0 is a whole PCR, read back from the bytes at the offset and compared as a number.
      if (e.kind == 0) {
        ASSERT_EQ(Stream_GetPcrBits(at), e.value);
      } else {
        // Any other kind covers the part of a PTS or DTS that lies in one byte. Writing the
        // value's bits into a copy must change nothing, which shows that the byte already holds
        // them and that its other bits are left alone.
        std::uint8_t copy = *at;
        Stream_SetPtsDtsBits(&copy, e.value, e.kind);
        ASSERT_EQ(copy, *at) << "pid " << pid << " entry " << i;
      }
    }
  }
}

PesPid Audio(int pid = 0x101, std::uint8_t stream_id = 0xC0) {
  return tsgen::AudioPes(pid, stream_id, 1500);
}

PesPid Video(int pid = 0x102) { return tsgen::VideoPes(pid, 0.6); }

// At 1,500,000 bytes per second, 2 s give a stream of about 3 MB. Tests change single fields of
// the result, so a new default here reaches nearly all of them.
Options Base(int packet_size = 188) {
  Options o;
  o.packet_size = packet_size;
  o.byte_rate = 1'500'000;
  o.duration_s = 2.0;
  o.pes = {Audio(), Video()};
  return o;
}

TEST(Analysis, PacketSizesGarbageAndPartialPackets) {
  for (int size : {188, 204, 208, 192}) {
    for (std::uint64_t garbage : {0u, 100u}) {
      Options o = Base(size);
      o.garbage_prefix = garbage;
      o.trailing_partial = 50;
      const auto a = Analyse(tsgen::Generate(o));
      SCOPED_TRACE(testing::Message() << "size " << size << " garbage " << garbage);
      ASSERT_EQ(a->result, 1) << a->host.message;
      const t_stream_timing& job = *a->job;
      EXPECT_EQ(job.packet_size, size);
      // The loop starts at the first packet, right after the garbage.
      EXPECT_EQ(job.loop_start, static_cast<std::int64_t>(garbage));
      // The 50 bytes of the cut-off packet are left out, and the further 1 turns the end into the
      // offset of the last byte.
      EXPECT_EQ(job.loop_end, static_cast<std::int64_t>(a->bytes.size()) - 50 - 1);
      // A loop must be a whole number of packets, or the sync would shift when it starts over.
      EXPECT_EQ((job.loop_end + 1 - job.loop_start) % size, 0);
      EXPECT_NEAR(job.byte_rate, o.byte_rate, o.byte_rate * 1e-6);
      EXPECT_EQ(job.pcr_pid, 0x100);
      EXPECT_EQ(job.not_seamless_reason, kSeamless);
      EXPECT_EQ(job.pids[0x101].state, PidState::kRestamped);
      EXPECT_EQ(job.pids[0x102].state, PidState::kRestamped);
      // Null packets are seen and marked present, but they carry nothing to restamp.
      EXPECT_EQ(job.pids[0x1FFF].state, PidState::kPresent);
      EXPECT_EQ(job.pids[0x1234].state, PidState::kAbsent);
      EXPECT_EQ(job.restamp_offset, 0);
      EXPECT_EQ(a->host.frees, 0);
      ExpectEntriesPointAtTheirValues(*a);
      EXPECT_EQ(Stream_SeamlessNote(job),
                "PCR/PTS/DTS seamless for the following PES PIDs:\n0x0101 (257), 0x0102 (258)");
    }
  }
}

TEST(Analysis, EveryPtsOfABoundedStreamIsRecorded) {
  Options o = Base();
  o.pes = {Audio()};
  const auto a = Analyse(tsgen::Generate(o));
  ASSERT_EQ(a->result, 1);
  // one PES per 24 ms, five entries each
  const t_pid_info& audio = a->job->pids[0x101];
  // No remainder means that no PTS was recorded with only some of its five bytes.
  EXPECT_EQ(audio.count % 5, 0);
  // 2.0 / 0.024 is about 83.3 PES packets; the tolerance of 2 leaves room for those at the file's
  // ends.
  EXPECT_NEAR(static_cast<double>(audio.count / 5), o.duration_s / 0.024, 2.0);
  ExpectEntriesPointAtTheirValues(*a);
}

TEST(Analysis, ShortVideoIsNotTrusted) {
  // Less than the collecting budget of unbounded video: nothing to restamp.
  Options o = Base();
  o.duration_s = 0.3;
  o.pes = {Video()};
  o.pes[0].share = 0.3;
  const auto a = Analyse(tsgen::Generate(o));
  ASSERT_EQ(a->result, 1);
  EXPECT_EQ(a->job->pids[0x102].state, PidState::kUnusable);
  // With no PID restamped, the note speaks of the PCR alone and lists nothing.
  EXPECT_EQ(Stream_SeamlessNote(*a->job), "PCR seamless.");
}

TEST(Analysis, PcrWrapInsideTheFileKeepsTheRate) {
  Options o = Base();
  o.pcr_start_ticks = kPcrWrapTicks - 27'000'000;  // wraps after one second
  o.byte_rate = 4'700'000;
  const auto a = Analyse(tsgen::Generate(o));
  ASSERT_EQ(a->result, 1);
  // The file lasts 2 s, so the wrap falls in its middle. Taking the drop to 0 for a real step back
  // would spoil the time span from which the rate is computed.
  EXPECT_NEAR(a->job->byte_rate, 4'700'000, 0.01);
  ExpectEntriesPointAtTheirValues(*a);
}

TEST(Analysis, FirstPcrPidWinsAndEveryPcrPidIsRecorded) {
  Options o = Base();
  o.pcr_pids = {0x100, 0x200};
  const auto a = Analyse(tsgen::Generate(o));
  ASSERT_EQ(a->result, 1);
  // The PID of the first PCR in the file times the stream.
  std::int64_t first_pcr[2] = {a->job->pids[0x100].restamps[0].offset,
                               a->job->pids[0x200].restamps[0].offset};
  // Entries are in file order, so restamps[0] holds the first PCR of its PID, and the smaller of
  // the two offsets tells which PID came first.
  EXPECT_EQ(a->job->pcr_pid, first_pcr[0] < first_pcr[1] ? 0x100 : 0x200);
  EXPECT_GT(a->job->pids[0x200].count, 10);
  EXPECT_GT(a->job->pids[0x100].count, 10);
}

TEST(Analysis, ScramblingAndPesCrcPreventRestamping) {
  Options scrambled = Base();
  scrambled.scrambled_packet = 20;
  auto a = Analyse(tsgen::Generate(scrambled));
  ASSERT_EQ(a->result, 1);
  EXPECT_EQ(a->job->not_seamless_reason, kNotSeamlessScrambled);
  EXPECT_EQ(Stream_SeamlessNote(*a->job), "PCR/PTS/DTS not seamless, because PES is scrambled.");

  Options crc = Base();
  // Audio alone is kept, so the PES with the CRC is the only one in the stream.
  crc.pes = {Audio()};
  crc.pes[0].pes_crc = true;
  a = Analyse(tsgen::Generate(crc));
  ASSERT_EQ(a->result, 1);
  EXPECT_EQ(a->job->not_seamless_reason, kNotSeamlessPesCrc);
  EXPECT_EQ(Stream_SeamlessNote(*a->job), "PCR/PTS/DTS not seamless, because PES uses CRC.");
}

TEST(Analysis, StraddlingHeaderIsRecordedAtTheTrueBytes) {
  for (bool video : {false, true}) {
    Options o = Base();
    // Video is put on the audio's PID so that the checks below serve both rounds.
    o.pes = {video ? Video(0x101) : Audio()};
    o.straddle_header = true;
    const auto a = Analyse(tsgen::Generate(o));
    ASSERT_EQ(a->result, 1);
    EXPECT_EQ(a->job->pids[0x101].state, PidState::kRestamped);
    ExpectEntriesPointAtTheirValues(*a);
  }
}

// A PID carrying both its PCRs and a PES stream, whose header is split late
// in the file, the rest following in a packet with a PCR.
Options LateSplitWithPcr() {
  Options o = Base();
  o.byte_rate = 1'000'000;
  o.duration_s = 1.5;
  PesPid audio = tsgen::AudioPes(0x101, 0xC0, 4000);
  // At one PES every 10 ms, frame 100 comes about 1 s into the 1.5 s file.
  audio.interval_s = 0.01;
  o.pes = {audio};
  o.pcr_pids = {0x101};
  o.straddle_header = true;
  o.straddle_frame = 100;  // after the collecting budget
  o.straddle_with_pcr = true;
  return o;
}

TEST(Analysis, HeaderSplitAroundAPcrKeepsTheTableInOrder) {
  const auto a = Analyse(tsgen::Generate(LateSplitWithPcr()));
  ASSERT_EQ(a->result, 1) << a->host.message;
  const t_pid_info& pid = a->job->pids[0x101];
  ASSERT_EQ(pid.state, PidState::kRestamped);
  // The file has the shape: a PCR entry lies between two bytes of one PTS.
  bool pcr_inside_a_pts = false;
  for (std::int64_t i = 1; i + 1 < pid.count; ++i) {
    // Kinds 1, 0, 2 in a row are a first PTS byte, a PCR and the next PTS byte. The loop leaves
    // out the first and last entries, which lack a neighbour on one side.
    pcr_inside_a_pts |= pid.restamps[i].kind == 0 && pid.restamps[i - 1].kind == 1 &&
                        pid.restamps[i + 1].kind == 2;
  }
  // Makes sure the generated file really has the split; without it the order check below could
  // pass on a stream that never puts it to the test.
  EXPECT_TRUE(pcr_inside_a_pts);
  ExpectEntriesPointAtTheirValues(*a);
}

TEST(Analysis, Failures) {
  const std::string sync = "MPEG packet sync error inside TS file of 'News' (row 4).";
  const std::string no_pcr = "No PCR information found inside TS file of 'News' (row 4).";
  Options lost_sync = Base();
  lost_sync.lost_sync_packet = 500;
  Options single_pcr = Base();
  // The interval is longer than the 2 s file, so only the first PCR gets in.
  single_pcr.pcr_interval_s = 10.0;
  Options seven = Base();
  // 7 * 188 = 1316 bytes, a little under 0.9 ms at the base rate.
  seven.duration_s = 7 * 188 / seven.byte_rate;  // seven packets: sync passes, one PCR
  std::vector<std::uint8_t> six = tsgen::Generate(seven);
  // Cutting the same stream to 1128 bytes pins the limit: six packets are refused for their sync,
  // while seven get past it and fail only for want of a second PCR.
  six.resize(6 * 188);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* title;
    std::string message;
  };
  // The garbage is 0xB8 throughout, so it holds no sync byte. In the last case sync is found
  // everywhere, but the fourth byte of a packet is 0x47 too, whose adaptation field bit is clear,
  // so there is no place for a PCR.
  std::vector<Case> cases = {
      {"empty", {}, kSyncErrorTitle, sync},
      {"garbage", std::vector<std::uint8_t>(5000, 0x47 ^ 0xFF), kSyncErrorTitle, sync},
      {"six packets", six, kSyncErrorTitle, sync},
      {"lost sync", tsgen::Generate(lost_sync), kSyncErrorTitle, sync},
      {"single pcr", tsgen::Generate(single_pcr), kNoPcrErrorTitle, no_pcr},
      {"seven packets", tsgen::Generate(seven), kNoPcrErrorTitle, no_pcr},
      {"all sync bytes", std::vector<std::uint8_t>(188 * 10, 0x47), kNoPcrErrorTitle, no_pcr},
  };
  for (Case& c : cases) {
    // The bytes are moved out of the case, which is why the loop takes it by non-const reference;
    // the fields used below stay intact.
    const auto a = Analyse(std::move(c.bytes));
    EXPECT_EQ(a->result, 0) << c.name;
    EXPECT_EQ(a->host.title, c.title) << c.name;
    EXPECT_EQ(a->host.message, c.message) << c.name;
    EXPECT_EQ(a->host.frees, 1) << c.name;
  }
}

// PCRs of the PCR PID at the given ticks (a negative one: its magnitude,
// with the discontinuity_indicator), each followed by three null packets, so
// PCR i lies at byte 752 * i.
tsb::Bytes PcrEvery752(std::initializer_list<std::int64_t> ticks) {
  tsb::Writer w;
  for (std::int64_t t : ticks) {
    // A tick of 0 cannot carry the indicator, because minus zero is still zero.
    w.Pcr(tsb::kPcrPid, t < 0 ? -t : t, t < 0);
    for (int i = 0; i < 3; ++i) w.Packet(kNullPid, tsb::NullPayload());
  }
  return w.bytes;
}

TEST(Analysis, PcrsThatCannotTimeAStreamAreRefused) {
  using tsb::kTicksPerMs;
  const std::int64_t s = 1000 * kTicksPerMs;
  struct Case {
    const char* name;
    tsb::Bytes bytes;
    const char* title;
    std::string message;
  };
  const std::string news = "inside TS file of 'News' (row 4)";
  const std::string no_pcr = "No PCR information found " + news + ".";
  // The rates in the messages are bytes * 27,000,000 * 8 per tick: 752 bytes in one tick make
  // 162432 MBit/s, and nine packets, 1692 bytes, make 365472. In the second case the first segment
  // has a normal rate, so one segment out of range is enough to refuse the file. Equal PCRs span
  // no time and count as one.
  const Case cases[] = {
      {"one tick", tsb::PcrFramed(188, 10, 1), kRateErrorTitle,
       "The PCRs " + news + " give 365472.000000 MBit/s; rates from 0.001 to 1000 MBit/s can be sent."},
      {"one segment too fast", PcrEvery752({0, 40 * kTicksPerMs, 10 * s, 10 * s + 1}), kRateErrorTitle,
       "The PCRs " + news + " give 162432.000000 MBit/s; rates from 0.001 to 1000 MBit/s can be sent."},
      {"a single PCR", PcrEvery752({0, 0}), kNoPcrErrorTitle, no_pcr},
      {"no segment with two PCRs", PcrEvery752({0, 5 * s, 10 * s}), kNoPcrErrorTitle, no_pcr},
      {"repeats only", PcrEvery752({7, 7, 7}), kNoPcrErrorTitle, no_pcr},
  };
  for (const Case& c : cases) {
    const auto a = Analyse(c.bytes);
    EXPECT_EQ(a->result, 0) << c.name;
    EXPECT_EQ(a->host.title, c.title) << c.name;
    EXPECT_EQ(a->host.message, c.message) << c.name;
    EXPECT_EQ(a->host.frees, 1) << c.name;
  }
  // A real wrap, from near the top of the clock to near 0, is time going on.
  const auto wrap = Analyse(PcrEvery752({kPcrWrapTicks - 20 * kTicksPerMs, 20 * kTicksPerMs}));
  ASSERT_EQ(wrap->result, 1) << wrap->host.message;
  // From 20 ms before the wrap to 20 ms after it is 40 ms for 752 bytes, which is 18,800 bytes per
  // second.
  EXPECT_DOUBLE_EQ(wrap->job->byte_rate, 4 * 188 / 0.040);
  EXPECT_EQ(wrap->job->segments.size(), 1u);
  // A packet a second is about the slowest rate PCRs at most a second apart
  // can give, and it plays.
  tsb::Writer w;
  // 188 bytes per second is 0.001504 MBit/s, just above the lower limit. Steps of exactly one
  // second must not start a segment, or none would have two PCRs.
  for (int i = 0; i < 8; ++i) w.Pcr(tsb::kPcrPid, i * s);
  const auto slow = Analyse(w.bytes);
  ASSERT_EQ(slow->result, 1) << slow->host.message;
  EXPECT_DOUBLE_EQ(slow->job->byte_rate, 188.0);
}

// A step back that is no wrap, a jump ahead of more than a second, or the
// discontinuity_indicator starts a segment; each plays at the rate of its own
// PCRs (one without two takes its neighbour's), the loop lasts what its
// segments play, and the file's clock runs over a loop by its spans, its
// splices' steps and the bytes before the first and after the last PCR.
TEST(Analysis, SplicesStartSegments) {
  using tsb::kTicksPerMs;
  const std::int64_t s = 1000 * kTicksPerMs;
  const std::int64_t ms40 = 40 * kTicksPerMs;
  // The rate is kept as a fraction, rate_bytes per rate_ticks. played_ticks is the time the
  // segment's own bytes take at that rate, and step_ticks runs from the last PCR of the segment
  // before to the first of this one.
  struct Segment {
    std::int64_t begin;
    std::int64_t rate_bytes;
    std::int64_t rate_ticks;
    std::int64_t played_ticks;
    std::int64_t step_ticks;
  };
  struct Case {
    const char* name;
    tsb::Bytes bytes;
    std::vector<Segment> segments;
    std::int64_t clock_step;  // per loop, before the wrap is taken off
  };
  // In the second case each segment has 1504 bytes at 752 per 40 ms, so it plays 80 ms. The clock
  // adds two spans of 40 ms, the step of -90.04 s and 40 ms for the 752 bytes after the last PCR.
  // The lone PCR takes the rate of the segment before it, 40 ms for its 752 bytes, not the 80 ms
  // of the one after; a lone first segment has to take the next one's.
  const Case cases[] = {
      {"one recording", PcrEvery752({0, ms40, 2 * ms40}), {{0, 1504, 2 * ms40, 3 * ms40, 0}}, 3 * ms40},
      {"second recording 90 s back", PcrEvery752({100 * s, 100 * s + ms40, 10 * s, 10 * s + ms40}),
       {{0, 752, ms40, 2 * ms40, 0}, {1504, 752, ms40, 2 * ms40, 10 * s - 100 * s - ms40}},
       3 * ms40 - 90 * s - ms40},
      {"90 s ahead with the indicator", PcrEvery752({0, ms40, -(ms40 + 90 * s), 2 * ms40 + 90 * s}),
       {{0, 752, ms40, 2 * ms40, 0}, {1504, 752, ms40, 2 * ms40, 90 * s}}, 3 * ms40 + 90 * s},
      {"the indicator on a small step", PcrEvery752({0, ms40, -(2 * ms40), 4 * ms40}),
       {{0, 752, ms40, 2 * ms40, 0}, {1504, 752, 2 * ms40, 4 * ms40, ms40}}, 6 * ms40},
      {"a lone PCR between two splices", PcrEvery752({0, ms40, 50 * s, 90 * s, 90 * s + 2 * ms40}),
       {{0, 752, ms40, 2 * ms40, 0},
        {1504, 752, ms40, ms40, 50 * s - ms40},
        {2256, 752, 2 * ms40, 4 * ms40, 40 * s}},
       90 * s + 4 * ms40},
      {"a splice at the start", PcrEvery752({30 * s, ms40, 2 * ms40}),
       {{0, 752, ms40, ms40, 0}, {752, 752, ms40, 2 * ms40, ms40 - 30 * s}},
       ms40 - 30 * s + 2 * ms40},
      {"a splice at the end", PcrEvery752({0, ms40, 60 * s}),
       {{0, 752, ms40, 2 * ms40, 0}, {1504, 752, ms40, ms40, 60 * s - ms40}}, 60 * s + ms40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto a = Analyse(c.bytes);
    ASSERT_EQ(a->result, 1) << a->host.message;
    const t_stream_timing& t = *a->job;
    ASSERT_EQ(t.segments.size(), c.segments.size());
    std::int64_t played = 0;
    for (std::size_t j = 0; j < c.segments.size(); ++j) {
      const t_pcr_segment& got = t.segments[j];
      const Segment& want = c.segments[j];
      EXPECT_EQ(got.begin, want.begin) << j;
      // Multiplied crosswise, two fractions compare exactly even if one is reduced and the other
      // is not.
      EXPECT_EQ(got.rate_bytes * want.rate_ticks, want.rate_bytes * got.rate_ticks) << j;
      EXPECT_EQ(got.played_ticks, want.played_ticks) << j;
      EXPECT_EQ(got.step_ticks, want.step_ticks) << j;
      // A segment starts when those before it have played out, so the starts are the running sum
      // of the played times.
      EXPECT_EQ(got.start_ticks, played) << j;
      played += want.played_ticks;
    }
    EXPECT_EQ(t.loop_ticks, played);
    // The % of a negative number is negative or zero in C++, so a wrap is added and the remainder
    // taken again; a step back of 30 s thus becomes a value just below kPcrWrapTicks.
    EXPECT_EQ(t.clock_step_ticks, ((c.clock_step % kPcrWrapTicks) + kPcrWrapTicks) % kPcrWrapTicks);
    const double loop_bytes = static_cast<double>(t.loop_end + 1 - t.loop_start);
    if (c.segments.size() > 1) {
      // With several segments the rate is the average over the loop. For the indicator on a small
      // step, 3008 bytes in 240 ms give about 12,533 bytes per second, though the segments run at
      // 18,800 and 9,400.
      EXPECT_DOUBLE_EQ(t.byte_rate, loop_bytes * 27e6 / static_cast<double>(played));
    }
  }
}

TEST(Analysis, ClocksAreTakenOnlyWhereTheirFieldsLie) {
  // Adaptation fields too short for a PCR, with the PCR flag set.
  for (int length = 1; length <= 6; ++length) {
    tsb::Bytes bytes = tsb::PcrFramed(188, 10);
    std::uint8_t* p = &bytes[4 * 188];
    p[1] = tsb::kPcrPid >> 8;
    p[2] = tsb::kPcrPid & 0xFF;
    // Adaptation field and payload are both present, so byte 4 is read as the field's length and
    // byte 5 as its flags, where 0x10 is the PCR flag.
    p[3] = 0x30;
    p[4] = static_cast<std::uint8_t>(length);
    p[5] = 0x10;
    const auto a = Analyse(bytes);
    ASSERT_EQ(a->result, 1) << length << ": " << a->host.message;
    // Only the two PCRs written by PcrFramed count; the altered packet between them must not add a
    // third.
    EXPECT_EQ(a->job->pids[tsb::kPcrPid].count, 2) << length;
  }
  // Headers whose header data is too short for their PTS: no stamp is taken.
  tsb::Bytes chain = tsb::Chain(8, {.stream_id = 0xC0, .pts = 9000, .body = 100}, 1800);
  // Byte 8 of a PES header is the length of its header data. Each PES is 9 + 5 + 100 = 114 bytes
  // long, and the 3 put there is less than the five bytes a PTS takes, while the flag announcing
  // the PTS stays set.
  for (std::size_t at = 0; at + 8 < chain.size(); at += 9 + 5 + 100) chain[at + 8] = 3;
  const auto a = Analyse(tsb::Programme(chain));
  ASSERT_EQ(a->result, 1);
  EXPECT_NE(a->job->pids[tsb::kPesPid].state, PidState::kRestamped);
  EXPECT_EQ(a->job->pids[tsb::kPesPid].count, 0);
}

TEST(Analysis, ThePacketEndingTheFileIsScannedWhateverItsSpacing) {
  // 192-byte spacing with the sync 4 bytes into each slot: the last packet's
  // 188 bytes end with the file.
  tsb::Writer w(192);
  w.Pcr(tsb::kPcrPid, 0);
  for (int i = 0; i < 5; ++i) w.Packet(kNullPid, tsb::NullPayload());
  w.Pcr(tsb::kPcrPid, 40 * tsb::kTicksPerMs);
  tsb::Bytes bytes(4, 0x00);
  // Four bytes go in front and four come off the end, so the file keeps 7 * 192 = 1344 bytes. The
  // last sync is at 4 + 6 * 192 = 1156, and its 188 bytes end exactly at 1344.
  bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end() - 4);
  const auto a = Analyse(bytes);
  ASSERT_EQ(a->result, 1) << a->host.message;
  EXPECT_EQ(a->job->loop_start, 4);
  // The loop still counts seven full slots, so loop_end is 1347, four beyond the last byte of the
  // file; code that walks the loop must not take it for a readable offset.
  EXPECT_EQ(a->job->loop_end + 1 - a->job->loop_start, 7 * 192);
  // The PCRs are six slots apart: 1152 bytes in 40 ms, or 28,800 bytes per second.
  EXPECT_DOUBLE_EQ(a->job->byte_rate, 6 * 192 / 0.040);
}

TEST(Analysis, PayloadFullOfStartCodesGivesThePidUp) {
  // 00 00 01 E0 00 00 80 over and over: every start code a complete header
  // of an unbounded stream, far more than any real PID holds.
  const tsb::Bytes pattern = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80};
  tsb::Bytes payload;
  // Each header borrows the two zero bytes of the next start code as its second flags byte and its
  // header length, so a new one begins every 7 bytes. The payload is made longer than the
  // collecting budget so that the scan cannot simply run out of data first.
  while (payload.size() < static_cast<std::size_t>(kPesCollectBudget) + 20'000)
    payload.insert(payload.end(), pattern.begin(), pattern.end());
  const auto a = Analyse(tsb::Programme(payload));
  ASSERT_EQ(a->result, 1);
  EXPECT_EQ(a->job->pids[tsb::kPesPid].state, PidState::kUnusable);
}

TEST(Analysis, ProgressAndStop) {
  Options o = Base();
  o.duration_s = 4.0;
  const auto done = Analyse(tsgen::Generate(o));
  ASSERT_EQ(done->result, 1);
  ASSERT_FALSE(done->host.texts.empty());
  EXPECT_EQ(done->host.texts.front(), "Analyzing 0%...");  // after the first packet
  for (const std::string& t : done->host.texts) EXPECT_EQ(t.rfind("Analyzing ", 0), 0u) << t;

  // The same stream is stopped at its second status text. A stop returns 0 like an error, but
  // shows no message and frees nothing, so the result alone does not tell the two apart.
  const auto stopped = Analyse(tsgen::Generate(o), 1);
  EXPECT_EQ(stopped->result, 0);
  EXPECT_EQ(stopped->host.texts.size(), 2u);
  EXPECT_TRUE(stopped->host.title.empty());
  EXPECT_EQ(stopped->host.frees, 0);
}

TEST(SeamlessNote, PidListsBreakAfterEveryFifth) {
  auto job = std::make_unique<t_stream_timing>();
  // Exactly five PIDs: the line break follows the fifth even when no sixth comes after it.
  for (int pid = 0x20; pid < 0x25; ++pid) job->pids[pid].state = PidState::kRestamped;
  EXPECT_EQ(Stream_SeamlessNote(*job),
            "PCR/PTS/DTS seamless for the following PES PIDs:\n"
            "0x0020 (32), 0x0021 (33), 0x0022 (34), 0x0023 (35), 0x0024 (36)\n");
  job->pids[0x1FFE].state = PidState::kRestamped;
  EXPECT_EQ(Stream_SeamlessNote(*job),
            "PCR/PTS/DTS seamless for the following PES PIDs:\n"
            "0x0020 (32), 0x0021 (33), 0x0022 (34), 0x0023 (35), 0x0024 (36)\n"
            "0x1FFE (8190)");
  // The reason is looked at before the PIDs: six are still marked restamped, yet this value gives
  // an empty note.
  job->not_seamless_reason = 3;
  EXPECT_EQ(Stream_SeamlessNote(*job), "");
}

}  // namespace
