// The fast analysis against the slow reference, on the same cached bytes:
// every result, every table entry and every report must agree.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/ts/recording_host.h"
#include "tests/ts/reference_analysis.h"
#include "tests/ts/ts_builder.h"
#include "ts/analysis.h"
#include "tsgen/tsgen.h"

namespace {

using tsb::Bytes;
using tsb::Chain;
using tsb::kPcrPid;
using tsb::kPesPid;
using tsb::kTicksPerMs;
using tsb::NullPayload;

/// The bytes as the cache holds them: full 10 MiB chunks and a shorter last one.
struct ChunkedCache {
  explicit ChunkedCache(const Bytes& bytes) {
    for (std::uint64_t at = 0; at < bytes.size(); at += kCacheChunkBytes) {
      const auto end = std::min<std::uint64_t>(bytes.size(), at + kCacheChunkBytes);
      storage.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(end));
      // Every chunk but the last is a whole 10 MiB array.
      if (end < bytes.size()) storage.back().resize(kCacheChunkBytes);
    }
    for (const Bytes& chunk : storage) pointers.push_back(chunk.data());
    view.chunks = pointers;
    view.size = bytes.size();
  }
  std::vector<Bytes> storage;
  std::vector<const std::uint8_t*> pointers;
  t_chunk_view view;
};

struct Outcome {
  std::unique_ptr<t_stream_timing> job = std::make_unique<t_stream_timing>();
  RecordingHost host;
  int rc = -1;
};

template <typename Analyse>
std::unique_ptr<Outcome> RunOne(Analyse analyse, const Bytes& bytes, const t_chunk_view& view,
                                int stop_at_query) {
  auto out = std::make_unique<Outcome>();
  out->job->row = 7;
  out->job->alias = "Sport 2";
  out->job->file_size = bytes.size();
  // The fast scan reads the clock only every so many packets, so the two
  // agree on the first report alone: a clock that stands still after it.
  out->host.step = 0.0;
  out->host.stop_at_query = stop_at_query;
  out->rc = analyse(*out->job, view, out->host);
  return out;
}

std::string Describe(const t_restamp& e) {
  return "{offset " + std::to_string(e.offset) + ", kind " + std::to_string(e.kind) + ", value " +
         std::to_string(e.value) + "}";
}

// Reports the first difference of each kind only, so a divergence reads as
// one line rather than thousands.
void ExpectSameAnalysis(const Bytes& bytes, int stop_at_query = 0) {
  const ChunkedCache cache(bytes);
  const auto fast = RunOne(Stream_AnalyseTimings, bytes, cache.view, stop_at_query);
  const auto ref = RunOne(ReferenceAnalyseTimings, bytes, cache.view, stop_at_query);

  ASSERT_EQ(fast->rc, ref->rc);
  EXPECT_EQ(fast->host.errors, ref->host.errors);
  EXPECT_EQ(fast->host.frees, ref->host.frees);
  EXPECT_EQ(fast->host.statuses, ref->host.statuses);
  EXPECT_EQ(fast->host.status_rows, ref->host.status_rows);
  EXPECT_EQ(fast->host.stop_queries, ref->host.stop_queries);
  // After a failure nothing of the job counts: the engine frees it.
  if (ref->rc != 1) return;

  const t_stream_timing& f = *fast->job;
  const t_stream_timing& r = *ref->job;
  EXPECT_EQ(f.packet_size, r.packet_size);
  EXPECT_EQ(f.loop_start, r.loop_start);
  EXPECT_EQ(f.loop_end, r.loop_end);
  EXPECT_EQ(f.byte_rate, r.byte_rate);
  EXPECT_EQ(f.loop_ticks, r.loop_ticks);
  EXPECT_EQ(f.clock_step_ticks, r.clock_step_ticks);
  EXPECT_EQ(f.not_seamless_reason, r.not_seamless_reason);
  EXPECT_EQ(f.restamp_offset, r.restamp_offset);
  for (int pid = 0; pid < kPidCount; ++pid) {
    const t_pid_info& a = f.pids[pid];
    const t_pid_info& b = r.pids[pid];
    SCOPED_TRACE("PID " + std::to_string(pid));
    EXPECT_EQ(a.state, b.state);
    EXPECT_EQ(a.count, b.count);
    for (std::int64_t i = 0; i < std::min(a.count, b.count); ++i) {
      const t_restamp& x = a.restamps[i];
      const t_restamp& y = b.restamps[i];
      if (x.offset != y.offset || x.kind != y.kind || x.value != y.value) {
        ADD_FAILURE() << "entry " << i << ": fast " << Describe(x) << ", reference "
                      << Describe(y);
        break;
      }
    }
    if (::testing::Test::HasFailure()) return;
  }
}

// The streams the reference is checked on by hand.
std::vector<std::pair<std::string, Bytes>> WorkedStreams() {
  std::vector<std::pair<std::string, Bytes>> out;
  auto add = [&out](std::string name, Bytes bytes) { out.emplace_back(std::move(name), std::move(bytes)); };
  auto prefixed = [](std::size_t garbage, Bytes stream, std::size_t trailing) {
    Bytes bytes(garbage, 0x33);
    bytes.insert(bytes.end(), stream.begin(), stream.end());
    bytes.insert(bytes.end(), trailing, 0x47);
    return bytes;
  };
  add("garbage 100", prefixed(100, tsb::PcrFramed(188, 10), 0));
  add("204 spacing", tsb::PcrFramed(204, 10));
  add("208 spacing", prefixed(3, tsb::PcrFramed(208, 10), 0));
  add("192 spacing", tsb::PcrFramed(192, 10));
  add("seven packets", tsb::PcrFramed(188, 7));
  add("six packets", tsb::PcrFramed(188, 6));
  add("trailing partial", prefixed(0, tsb::PcrFramed(188, 10), 100));
  add("garbage 376", prefixed(376, tsb::PcrFramed(188, 10), 0));
  Bytes lost = tsb::PcrFramed(188, 50);
  lost[30 * 188] = 0x46;
  add("lost sync", lost);
  add("40 ms", tsb::PcrFramed(188, 1001));

  tsb::Writer wrap;
  wrap.Pcr(kPcrPid, kPcrWrapTicks - 20 * kTicksPerMs);
  for (int i = 0; i < 999; ++i) wrap.Packet(kNullPid, NullPayload());
  wrap.Pcr(kPcrPid, 20 * kTicksPerMs);
  add("PCR wrap", wrap.bytes);

  tsb::Writer two;
  two.Pcr(0x200, 1000 * kTicksPerMs);
  two.Pcr(kPcrPid, 5);
  for (int i = 0; i < 8; ++i) two.Packet(kNullPid, NullPayload());
  two.Pcr(kPcrPid, 7);
  two.Pcr(0x200, 1010 * kTicksPerMs);
  add("two PCR PIDs", two.bytes);

  tsb::Writer one;
  one.Pcr(kPcrPid, 0);
  for (int i = 0; i < 9; ++i) one.Packet(kNullPid, NullPayload());
  add("single PCR", one.bytes);
  add("equal PCRs", tsb::PcrFramed(188, 10, 0));

  const tsb::Pes audio{.stream_id = 0xC0, .pts = 1000, .body = 200};
  tsb::Pes audio2 = audio;
  audio2.stream_id = 0xC1;
  const tsb::Pes video{.stream_id = 0xE0, .bounded = false, .pts = 9000, .dts = 6000, .body = 5000};
  tsb::Pes video2 = video;
  video2.stream_id = 0xE1;
  tsb::Pes crc = audio;
  crc.crc = true;
  const tsb::Pes longAudio{.stream_id = 0xC0, .pts = 90'000, .body = 1985};

  add("audio over the budget", tsb::Programme(Chain(150, longAudio, 2160)));
  add("audio short", tsb::Programme(Chain(20, {.stream_id = 0xC0, .pts = 500, .body = 300}, 1800)));
  add("video over the budget", tsb::Programme(Chain(60, video, 3600)));
  tsb::Pes frame = video;
  frame.body = 270'000;
  add("one video header in the budget", tsb::Programme(Chain(2, frame, 3600)));
  add("a chain of stream 0 and one of 0xC1",
      tsb::Programme(tsb::Join({Chain(4, audio2, 1800), tsb::StrayCodeChain(5, 0)})));
  add("video short", tsb::Programme(Chain(10, video, 3600)));
  add("two bounded chains",
      tsb::Programme(tsb::Join({Chain(4, audio, 1800), Chain(4, audio2, 1800)})));
  add("two video streams",
      tsb::Programme(tsb::Join({Chain(1, video, 0), Chain(1, video2, 0), Chain(1, video, 0), Chain(1, video2, 0)})));
  add("three abutting", tsb::Programme(Chain(3, audio, 1800)));
  add("PES CRC", tsb::Programme(Chain(5, crc, 1800)));
  add("one byte late",
      tsb::Programme(tsb::Join({Chain(140, longAudio, 2160), Bytes{0xFF}, Chain(5, longAudio, 2160)})));
  tsb::Pes spoilt = audio;
  spoilt.first_flags = 0xC4;
  add("flag byte 0xC4", tsb::Programme(tsb::Join({Chain(2, audio, 1800), Chain(1, spoilt, 0),
                                                  Chain(3, audio, 1800)})));
  add("stray start code before each header", tsb::Programme(tsb::StrayCodeChain(5, 0)));
  add("stray start code one byte earlier", tsb::Programme(tsb::StrayCodeChain(5, 1)));
  // The end-of-file selection still runs for headers collected before the
  // scrambling, and its CRC finding replaces reason 1.
  tsb::Writer late;
  late.Pcr(kPcrPid, 0);
  late.Stream(kPesPid, Chain(5, crc, 1800));
  late.Packet(0x300, NullPayload(), {.scrambled = true});
  late.Pcr(kPcrPid, 10 * kTicksPerMs);
  add("CRC, then scrambling", late.bytes);
  tsb::Writer scrambled;
  scrambled.Packet(0x300, NullPayload(), {.scrambled = true});
  scrambled.Pcr(kPcrPid, 0);
  scrambled.Stream(kPesPid, Chain(20, audio, 1800));
  scrambled.Pcr(kPcrPid, 10 * kTicksPerMs);
  add("scrambled", scrambled.bytes);
  return out;
}

TEST(AnalysisOracle, WorkedStreams) {
  for (const auto& [name, bytes] : WorkedStreams()) {
    SCOPED_TRACE(name);
    ExpectSameAnalysis(bytes);
  }
}

TEST(AnalysisOracle, StopAtTheFirstReport) {
  const Bytes bytes = tsb::Programme(Chain(20, {.stream_id = 0xC0, .pts = 500, .body = 300}, 1800));
  ExpectSameAnalysis(bytes, 1);
}

// A file larger than one cache chunk, with the chunk boundary inside the PCR
// field (byte 9 of a packet) or inside the PTS of a PES header (byte 15).
Bytes AcrossTheChunkBoundary(int boundary_byte, bool pcr_there) {
  const std::int64_t garbage = (kCacheChunkBytes % 188 + 188 - boundary_byte) % 188;
  const std::int64_t there = (static_cast<std::int64_t>(kCacheChunkBytes) - garbage) / 188;
  // PES packets of exactly 11 payloads, so each header opens a packet.
  const Bytes pes = tsb::PesPacket({.stream_id = 0xC0, .pts = 4321, .body = 11 * 184 - 14});
  tsb::Writer w;
  w.Fill(static_cast<std::size_t>(garbage), 0x33);
  std::int64_t n = 0;  // PES-PID packets written
  std::int64_t pcr = 0;
  for (std::int64_t i = 0; i < there + 100; ++i) {
    const bool headerNext = n % 11 == 0;
    if ((i == there && pcr_there) || (i % 500 == 0 && i != there)) {
      w.Pcr(kPcrPid, pcr);
      pcr += 20 * kTicksPerMs;
    } else if (i < there && i >= there - 11 && headerNext && !pcr_there) {
      w.Packet(kNullPid, NullPayload());  // wait, so that a header opens packet `there`
    } else {
      w.Packet(kPesPid, std::span<const std::uint8_t>(pes).subspan(static_cast<std::size_t>(n % 11) * 184, 184));
      ++n;
    }
  }
  return w.bytes;
}

TEST(AnalysisOracle, AcrossTheChunkBoundary) {
  for (const bool pcr : {true, false}) {
    SCOPED_TRACE(pcr ? "PCR field" : "PES header");
    const Bytes bytes = AcrossTheChunkBoundary(pcr ? 9 : 15, pcr);
    ASSERT_GT(bytes.size(), kCacheChunkBytes);
    ExpectSameAnalysis(bytes);
  }
}

// Whole programmes as the generator writes them: PSI, video with ES start
// codes, two audio PIDs, and the generator's own faults.
TEST(AnalysisOracle, GeneratedStreams) {
  struct Case {
    const char* name;
    void (*change)(tsgen::Options&);
  };
  const Case cases[] = {
      {"plain", [](tsgen::Options&) {}},
      {"straddling header", [](tsgen::Options& o) { o.straddle_header = true; }},
      {"204 spacing, garbage, partial end",
       [](tsgen::Options& o) {
         o.packet_size = 204;
         o.garbage_prefix = 150;
         o.trailing_partial = 100;
       }},
      {"192 spacing, PCR wrap",
       [](tsgen::Options& o) {
         o.packet_size = 192;
         o.pcr_start_ticks = kPcrWrapTicks - 300 * kTicksPerMs;
       }},
      {"audio with PES CRC", [](tsgen::Options& o) { o.pes[1].pes_crc = true; }},
      {"bounded video", [](tsgen::Options& o) { o.pes[0].unbounded = false; o.pes[0].payload_bytes = 20'000; }},
      {"scrambled packet", [](tsgen::Options& o) { o.scrambled_packet = 700; }},
      {"lost sync", [](tsgen::Options& o) { o.lost_sync_packet = 3000; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tsgen::Options o = tsgen::BroadcastLike(1'500'000.0, 1.0);
    c.change(o);
    ExpectSameAnalysis(tsgen::Generate(o));
  }
}

// Random small streams: a few PIDs, PCRs that rise, jump back or stand still,
// PES headers with random flags, lengths and marker bits, stray start codes,
// cut-off ends and flipped bytes. Every tenth stream is long enough for its
// main PES PID to use up the collecting budget.
class RandomStream {
 public:
  explicit RandomStream(std::uint32_t seed) : rng_(seed) {}

  Bytes Build() {
    static constexpr int kSizes[] = {188, 188, 188, 188, 204, 208, 192};
    const int size = kSizes[Below(7)];
    const bool big = Below(10) == 0;
    tsb::Writer w(size);
    if (Below(4) == 0) {
      for (int i = Below(2 * size + 8); i > 0; --i) w.Fill(1, static_cast<std::uint8_t>(Below(256)));
    }
    std::int64_t pcr = Below(20) == 0 ? kPcrWrapTicks - 30 * kTicksPerMs : Below(1 << 30);
    const int packets = big ? 1900 + Below(800) : 7 + Below(150);
    const int scrambled = Below(15) == 0 ? Below(packets) : -1;
    for (int i = 0; i < packets; ++i) {
      const int roll = Below(100);
      if (i == 0 || roll < 5) {
        const int pid = Below(8) == 0 ? 0x102 : kPcrPid;
        w.Pcr(pid, pcr % kPcrWrapTicks);
        pcr += Below(10) == 0 ? -Below(5 * kTicksPerMs) : Below(40 * kTicksPerMs);
        if (pcr < 0) pcr = 0;
      } else if (roll < 9) {
        w.Packet(kNullPid, NullPayload(), {.scrambled = i == scrambled});
      } else {
        const int pid = big && roll < 92 ? kPesPid : kPesPid + Below(2);
        Source& source = sources_[pid == kPesPid ? 0 : 1];
        const bool withPcr = Below(25) == 0;
        const int room = withPcr ? 176 : 184;
        const int n = Below(3) == 0 ? 1 + Below(room) : room;
        w.Packet(pid, source.Take(*this, n, big),
                 {.pcr = withPcr ? pcr % kPcrWrapTicks : -1, .scrambled = i == scrambled});
      }
    }
    Bytes bytes = std::move(w.bytes);
    if (Below(5) == 0) bytes.resize(bytes.size() - std::min<std::size_t>(bytes.size(), Below(3 * size)));
    for (int flips = Below(3) == 0 ? 1 + Below(3) : 0; flips > 0 && !bytes.empty(); --flips) {
      bytes[static_cast<std::size_t>(Below(static_cast<int>(bytes.size())))] ^=
          static_cast<std::uint8_t>(1 + Below(255));
    }
    return bytes;
  }

  int Below(int n) { return n <= 1 ? 0 : static_cast<int>(rng_() % static_cast<std::uint32_t>(n)); }

 private:
  // The endless PES byte stream of one PID.
  struct Source {
    Bytes pending;
    std::int64_t pts = 0;
    int video_one_in = -1;
    std::uint8_t favourite = 0xC0;

    Bytes Take(RandomStream& r, int n, bool big) {
      while (static_cast<int>(pending.size()) < n) Append(r, big);
      Bytes out(pending.begin(), pending.begin() + n);
      pending.erase(pending.begin(), pending.begin() + n);
      return out;
    }

    void Append(RandomStream& r, bool big) {
      static constexpr std::uint8_t kIds[] = {0xC0, 0xC0, 0xC0, 0xC1, 0xE0, 0xE0, 0xE1, 0xBD, 0x00};
      static constexpr int kVideoOneIn[] = {0, 4, 1};  // never, often, always
      // Long streams keep their faults rare, so that most of them reach tracking.
      auto fault = [&r, big](int one_in) { return r.Below(big ? 20 * one_in : one_in) == 0; };
      if (video_one_in < 0) {
        video_one_in = kVideoOneIn[r.Below(3)];
        favourite = kIds[r.Below(9)];
      }
      tsb::Pes p;
      if (big) {
        p.stream_id = fault(20) ? 0xC1 : 0xC0;
        if (video_one_in > 0 && r.Below(video_one_in) == 0) p.stream_id = 0xE0;
        p.bounded = p.stream_id < 0xE0 && !fault(25);
      } else {
        p.stream_id = r.Below(3) != 0 ? favourite : kIds[r.Below(9)];
        p.bounded = p.stream_id < 0xE0 ? !fault(25) : r.Below(3) == 0;
      }
      pts += 1 + r.Below(4000);
      const int flags = r.Below(20);
      if (flags < 15) p.pts = pts & 0x1FFFFFFFF;
      if (flags < 6) p.dts = (pts - 3000) & 0x1FFFFFFFF;
      if (flags == 19 && fault(4)) {
        p.dts_only = true;
        p.dts = pts;
      }
      p.crc = fault(40);
      if (fault(30)) p.first_flags = static_cast<std::uint8_t>(r.Below(256));
      p.body = big ? 1000 + r.Below(1500) : r.Below(400);
      p.body_byte = static_cast<std::uint8_t>(r.Below(256));
      Bytes one = tsb::PesPacket(p);
      if (fault(25)) one[4 + r.Below(2)] ^= 1;  // length off
      if (fault(25) && one.size() > 18) one[9 + r.Below(10)] ^= 1;  // marker or stamp bit
      for (int i = r.Below(4) == 0 ? 1 + r.Below(3) : 0; i > 0 && one.size() > 24; --i) {
        const std::size_t at = 19 + static_cast<std::size_t>(r.Below(static_cast<int>(one.size()) - 22));
        one[at] = 0;
        one[at + 1] = 0;
        one[at + 2] = 1;
      }
      // Start codes a few bytes apart keep several entries inside their
      // headers at once, so that one failing affects the walk over the others.
      if (fault(3) && one.size() > 60) {
        static constexpr std::uint8_t kAlphabet[] = {0x00, 0x01, 0x00, 0x80, 0xC0, 0xE0, 0x21, 0x31, 0xFF};
        std::size_t at = 19 + static_cast<std::size_t>(r.Below(static_cast<int>(one.size()) - 60));
        for (int codes = 1 + r.Below(4); codes > 0; --codes) {
          for (std::uint8_t b : {0, 0, 1}) one[at++] = b;
          for (int extra = r.Below(9); extra > 0; --extra) one[at++] = kAlphabet[r.Below(9)];
        }
      }
      if (fault(30)) one.resize(static_cast<std::size_t>(r.Below(static_cast<int>(one.size()))));
      pending.insert(pending.end(), one.begin(), one.end());
    }
  };

  std::mt19937 rng_;
  Source sources_[2];
};

TEST(AnalysisOracle, RandomStreams) {
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    RandomStream random(seed);
    const Bytes bytes = random.Build();
    const int stop = random.Below(12) == 0 ? 1 : 0;
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(bytes.size()) + " bytes");
    ExpectSameAnalysis(bytes, stop);
    if (::testing::Test::HasFailure()) break;  // one divergence at a time
  }
}

}  // namespace
