// Audio frame headers, and the played duration of a loop: every restamped
// PID's span to the end of its last frame against the PCR-derived loop.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "ts/analysis.h"
#include "ts/frames.h"
#include "ts/packet.h"
#include "ts/played_duration.h"
#include "tsgen/tsgen.h"

namespace {

TEST(AudioFrames, HeadersGiveLengthSamplesAndRate) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> header;
    int bytes, samples, rate;
  };
  const Case cases[] = {
      {"ADTS 48 kHz", {0xFF, 0xF1, 0x4C, 0x80, 0x30, 0x1F, 0xFC}, 384, 1024, 48000},
      {"ADTS 44.1 kHz, two blocks", {0xFF, 0xF9, 0x50, 0x80, 0x30, 0x1F, 0xFD}, 384, 2048, 44100},
      {"MPEG-1 Layer II 192k 48 kHz", {0xFF, 0xFD, 0xA4, 0x04}, 576, 1152, 48000},
      {"MPEG-1 Layer III 128k 44.1 kHz padded", {0xFF, 0xFB, 0x92, 0x00}, 418, 1152, 44100},
      {"MPEG-2 Layer III 64k 24 kHz", {0xFF, 0xF3, 0x84, 0x00}, 192, 576, 24000},
      {"MPEG-1 Layer I 384k 48 kHz", {0xFF, 0xFF, 0xC4, 0x00}, 384, 384, 48000},
      {"AC-3 192k 48 kHz", {0x0B, 0x77, 0, 0, 0x14, 0x40}, 768, 1536, 48000},
      {"AC-3 32k 44.1 kHz odd code", {0x0B, 0x77, 0, 0, 0x41, 0x40}, 140, 1536, 44100},
      {"E-AC-3 six blocks 48 kHz", {0x0B, 0x77, 0x02, 0xFF, 0x30, 0x80}, 1536, 1536, 48000},
      {"E-AC-3 one block", {0x0B, 0x77, 0x00, 0x7F, 0x00, 0x80}, 256, 256, 48000},
      // LOAS: length 0x17F + 3; config: AAC LC, 48 kHz, one subframe
      {"LATM AAC 48 kHz", {0x56, 0xE1, 0x7F, 0x20, 0x00, 0x11, 0x98}, 386, 1024, 48000},
  };
  for (const Case& c : cases) {
    t_audio_frame f;
    ASSERT_TRUE(Audio_ParseFrame(c.header.data(), c.header.size(), f)) << c.what;
    EXPECT_EQ(f.bytes, c.bytes) << c.what;
    EXPECT_EQ(f.samples, c.samples) << c.what;
    EXPECT_EQ(f.rate, c.rate) << c.what;
  }
  const std::vector<std::vector<std::uint8_t>> reserved = {
      {0xFF, 0xFD, 0xFC, 0x04},  // bitrate index 15
      {0xFF, 0xFD, 0xAC, 0x04},  // sample rate index 3
      {0xFF, 0xEB, 0x92, 0x00},  // version "reserved"
      {0x0B, 0x77, 0, 0, 0xD4, 0x40},  // AC-3 fscod 3
      {0x0B, 0x77, 0, 0, 0x14, 0x98},  // bsid 19
      {0x47, 0x40, 0x11, 0x10},
  };
  for (const auto& h : reserved) {
    t_audio_frame f;
    EXPECT_FALSE(Audio_ParseFrame(h.data(), h.size(), f)) << int(h[1]) << " " << int(h[2]);
  }
}

TEST(AudioFrames, OnlyWholeFramesFromTheFirstHeaderCount) {
  const std::vector<std::uint8_t> adts = {0xFF, 0xF1, 0x4C, 0x80, 0x30, 0x1F, 0xFC};  // 384 bytes
  std::vector<std::uint8_t> es = {0x12, 0x34, 0x56};  // the end of a frame of the packet before
  for (int k = 0; k < 3; ++k) {
    es.insert(es.end(), adts.begin(), adts.end());
    es.resize(es.size() + 384 - adts.size(), 0x11);
  }
  const std::int64_t frame = std::int64_t{1024} * 27'000'000 / 48000;
  EXPECT_EQ(Audio_WholeFramesTicks(es.data(), es.size()), 3 * frame);
  EXPECT_EQ(Audio_WholeFramesTicks(es.data(), es.size() - 1), 2 * frame);  // the last one cut
  EXPECT_EQ(Audio_WholeFramesTicks(es.data(), 3 + 383), 0);
  EXPECT_EQ(Audio_WholeFramesTicks(es.data(), 2), 0);
}

struct Analysed {
  std::vector<std::uint8_t> bytes;
  std::vector<const std::uint8_t*> chunks;
  std::unique_ptr<t_stream_timing> job = std::make_unique<t_stream_timing>();
};

std::unique_ptr<Analysed> Analyse(std::vector<std::uint8_t> bytes) {
  auto a = std::make_unique<Analysed>();
  a->bytes = std::move(bytes);
  a->chunks.push_back(a->bytes.data());
  a->job->file_size = a->bytes.size();
  SilentAnalysisHost host;
  EXPECT_EQ(Stream_AnalyseTimings(*a->job, {a->chunks, a->bytes.size()}, host), 1);
  return a;
}

std::unique_ptr<Analysed> Analyse(const tsgen::Options& o) { return Analyse(tsgen::Generate(o)); }

// The PTS of every PES header of `pid`, in file order (188-byte packets).
std::vector<std::int64_t> Pts(const std::vector<std::uint8_t>& bytes, int pid) {
  std::vector<std::int64_t> v;
  for (std::size_t at = 0; at + 188 <= bytes.size(); at += 188) {
    const std::uint8_t* p = &bytes[at];
    if (Stream_GetPid(p + 1) != pid || !(p[1] & 0x40)) continue;
    const int q = 4 + ((p[3] & 0x20) ? p[4] + 1 : 0);
    std::uint64_t pts = 0;
    for (int k = 1; k <= 5; ++k) Stream_GetPtsDtsBits(p + q + 8 + k, &pts, k);
    v.push_back(static_cast<std::int64_t>(pts));
  }
  return v;
}

const t_pid_span* SpanOf(const t_stream_timing& t, int pid) {
  for (const t_pid_span& s : t.spans)
    if (s.pid == pid) return &s;
  return nullptr;
}

// Each codec's last PES packet ends after whole frames of its own length;
// the loop plays until the longest PID has ended.
TEST(PlayedDuration, EveryCodecEndsAfterItsLastWholeFrame) {
  using tsgen::AudioCodec;
  struct Case {
    const char* what;
    AudioCodec codec;
    int rate;
    int frames_per_pes;
    int frame_bytes;
    std::int64_t frame_ticks;  // 27 MHz, rounded up
  };
  const Case cases[] = {
      {"ADTS 48 kHz", AudioCodec::kAdts, 48000, 3, 300, 576'000},
      {"ADTS 44.1 kHz", AudioCodec::kAdts, 44100, 2, 300, 626'939},
      {"AC-3", AudioCodec::kAc3, 48000, 2, 768, 864'000},
      {"MPEG audio", AudioCodec::kLayer2, 48000, 4, 384, 648'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tsgen::Options o;
    o.byte_rate = 500'000;
    o.duration_s = 1.3;
    o.pes = {tsgen::FramedAudioPes(0x101, c.codec, c.rate, c.frames_per_pes, c.frame_bytes),
             tsgen::VideoPes(0x102, 0.5)};
    const auto a = Analyse(o);
    const t_stream_timing& t = *a->job;
    ASSERT_EQ(t.pids[0x101].state, PidState::kRestamped);
    const t_pid_span* audio = SpanOf(t, 0x101);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->frame_end, FrameEnd::kAudioFrames);
    const std::vector<std::int64_t> pts = Pts(a->bytes, 0x101);
    const std::int64_t between = (pts.back() - pts.front()) * 300;
    const std::int64_t frames = (audio->span_ticks - between) / c.frame_ticks;
    EXPECT_EQ(audio->span_ticks, between + frames * c.frame_ticks);
    EXPECT_GE(frames, 1);
    EXPECT_LE(frames, c.frames_per_pes);

    const t_pid_span* video = SpanOf(t, 0x102);
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->frame_end, FrameEnd::kFramePeriod);
    const std::vector<std::int64_t> vpts = Pts(a->bytes, 0x102);
    EXPECT_EQ(video->span_ticks, (vpts.back() - vpts.front() + 3600) * 300);

    std::int64_t longest = 0;
    for (const t_pid_span& s : t.spans) {
      EXPECT_EQ(s.overhang_ticks, std::max<std::int64_t>(0, s.span_ticks - t.loop_ticks));
      longest = std::max(longest, s.span_ticks);
    }
    EXPECT_EQ(Stream_PlayedTicks(t), std::max(t.loop_ticks, longest));
    if (t.overhang_ticks > 0) {
      EXPECT_EQ(SpanOf(t, t.overhang_pid)->span_ticks, longest);
    }
  }
}

// PIDs that end within the PCR-derived loop leave it as it is; so does a
// job whose clocks cannot be restamped.
TEST(PlayedDuration, NoOverhangWithinTheLoopOrWithoutRestamping) {
  tsgen::Options o;
  o.byte_rate = 500'000;
  o.duration_s = 1.0;
  // PES packets every 24 ms, the first at 0: the last begins at 0.984 s and
  // its frame ends at 1.008 s, later than the loop's 1 s.
  o.pes = {tsgen::FramedAudioPes(0x101, tsgen::AudioCodec::kLayer2, 48000, 1, 576)};
  auto a = Analyse(o);
  EXPECT_GT(a->job->overhang_ticks, 0);
  EXPECT_EQ(a->job->overhang_pid, 0x101);

  // A frame every 50 ms: the last begins at 0.95 s and ends at 0.974 s,
  // within the loop's 0.98 s.
  o.pes[0].interval_s = 0.05;
  o.duration_s = 0.98;
  a = Analyse(o);
  ASSERT_EQ(a->job->spans.size(), 1u);
  EXPECT_EQ(a->job->overhang_ticks, 0);
  EXPECT_EQ(a->job->overhang_pid, -1);
  EXPECT_EQ(Stream_PlayedTicks(*a->job), a->job->loop_ticks);

  o.duration_s = 1.0;
  o.scrambled_packet = 3;
  a = Analyse(o);
  EXPECT_TRUE(a->job->spans.empty());
  EXPECT_EQ(a->job->overhang_ticks, 0);
}

// A clock spliced back further than its loop runs: its PIDs' spans, back
// too, are measured against its step as the file has it, and the last
// frame's overhang is the same as without the splice.
TEST(PlayedDuration, ASplicedClockStepsBackWithItsStamps) {
  tsgen::Options o;
  o.byte_rate = 500'000;
  o.duration_s = 1.0;
  o.pes = {tsgen::FramedAudioPes(0x101, tsgen::AudioCodec::kLayer2, 48000, 1, 576)};
  const std::int64_t alone = Analyse(o)->job->overhang_ticks;
  ASSERT_GT(alone, 0);
  tsgen::Options later = o;
  later.pcr_start_ticks = 20 * 27'000'000LL;
  tsgen::Options back = o;  // 80 s before the first part's clock
  back.pcr_start_ticks = kPcrWrapTicks - 60 * 27'000'000LL;
  const auto a = Analyse(tsgen::Splice({later, back}, true));
  ASSERT_EQ(a->job->segments.size(), 2u);
  EXPECT_EQ(a->job->overhang_pid, 0x101);
  EXPECT_NEAR(static_cast<double>(a->job->overhang_ticks), static_cast<double>(alone), 300.0);
}

}  // namespace
