// End to end: files as encoders make them, whose audio (and video) frames
// end after the PCR-derived loop, looped at a receiver on 127.0.0.1. At
// every wrap each PID's next frame follows its last one, the clocks go on,
// and the stream keeps its rate.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "tsgen/multiplex.h"
#include "ts/analysis.h"
#include "ts/frames.h"
#include "ts/packet.h"
#include "ts/played_duration.h"
#include "under_wine.h"

namespace {

constexpr std::int64_t kPtsWrap = std::int64_t{1} << 33;
constexpr std::int64_t kVideoFrameTicks = 3600;  // 25 Hz, 90 kHz

// One PES packet as received: its decode time (90 kHz) and when its last
// whole frame ends (27 MHz, from its decode time).
struct ReceivedPes {
  std::int64_t decode = 0;
  std::int64_t frames_ticks = 0;
};

// A PCR as received, and the PES packets of every PID before it.
struct ReceivedPcr {
  std::int64_t pcr = 0;
  bool discontinuity = false;
  std::map<int, std::size_t> pes_before;
};

struct Received {
  std::map<int, std::vector<ReceivedPes>> pes;
  std::vector<std::int64_t> pcrs;             ///< of the PCR PID, in order
  std::map<int, std::vector<ReceivedPcr>> pcrs_of;  ///< of every PID that carries them
  std::vector<std::int64_t> packets_before;   ///< packets sent before each PCR
  std::int64_t continuity_errors = 0;
};

// What an independent receiver reads of the packets: counters, PCRs, and per
// PID each PES packet's decode time and the frames its payload holds.
Received Receive(const std::vector<std::vector<std::uint8_t>>& datagrams, int pcr_pid) {
  Received r;
  std::map<int, int> last_cc;
  std::map<int, std::vector<std::uint8_t>> open;  // the PES being gathered per PID
  auto close = [&](int pid) {
    std::vector<std::uint8_t>& b = open[pid];
    if (b.size() < 14 || b[0] != 0 || b[1] != 0 || b[2] != 1 || !(b[7] & 0x80)) return b.clear();
    std::uint64_t stamp = 0;
    const int at = (b[7] & 0x40) ? 14 : 9;  // DTS, else PTS
    for (int k = 1; k <= 5; ++k) Stream_GetPtsDtsBits(&b[static_cast<std::size_t>(at + k - 1)], &stamp, k);
    ReceivedPes pes{static_cast<std::int64_t>(stamp), 0};
    const std::size_t es = 9u + b[8];
    const bool audio = b[3] == 0xBD || (b[3] >= 0xC0 && b[3] < 0xE0);
    pes.frames_ticks = audio ? Audio_WholeFramesTicks(b.data() + es, b.size() - es) : kVideoFrameTicks * 300;
    r.pes[pid].push_back(pes);
    b.clear();
  };
  std::int64_t packets = 0;
  for (const auto& d : datagrams) {
    for (std::size_t at = 0; at + 188 <= d.size(); at += 188, ++packets) {
      const std::uint8_t* p = d.data() + at;
      const int pid = Stream_GetPid(p + 1);
      const int cc = p[3] & 0x0F;
      const auto last = last_cc.find(pid);
      if (last != last_cc.end() && cc != ((p[3] & 0x10) ? (last->second + 1) % 16 : last->second))
        ++r.continuity_errors;
      last_cc[pid] = cc;
      int payload = 4;
      if (p[3] & 0x20) {
        payload += p[4] + 1;
        if (pid == pcr_pid && p[4] >= 7 && (p[5] & 0x10)) {
          r.pcrs.push_back(Stream_GetPcrBits(p + 6));
          r.packets_before.push_back(packets);
        }
        if (p[4] >= 7 && (p[5] & 0x10)) {
          ReceivedPcr pcr{Stream_GetPcrBits(p + 6), (p[5] & 0x80) != 0, {}};
          for (const auto& [id, list] : r.pes) pcr.pes_before[id] = list.size();
          r.pcrs_of[pid].push_back(std::move(pcr));
        }
      }
      if (pid == kNullPid || pid < 0x20 || !(p[3] & 0x10) || payload >= 188) continue;
      if (p[1] & 0x40) close(pid);
      std::vector<std::uint8_t>& b = open[pid];
      if ((p[1] & 0x40) || !b.empty()) b.insert(b.end(), p + payload, p + 188);
    }
  }
  return r;
}

std::int64_t Forward(std::int64_t from, std::int64_t to, std::int64_t wrap) {
  std::int64_t step = ((to - from) % wrap + wrap) % wrap;
  return step > wrap / 2 ? step - wrap : step;
}

// A constant-rate mux (null packets between) of video and four audio codecs,
// several frames per PES packet, whose last frames end after the loop.
// Plays `rows` for `how_long`, the engine gone when it returns.
void PlayFor(RecordingStreamHost& host, const std::vector<t_main_gui_table_row>& rows,
             std::chrono::milliseconds how_long) {
  DatagramReceiver status;
  StreamEngine engine(host, status.port());
  Stream_Launch(engine, Request(rows));
  ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
  std::this_thread::sleep_for(how_long);
  Stream_Stop(engine);
}

// A row of `path` per pacing mode, each to a receiver of its own.
std::vector<t_main_gui_table_row> RowsPerMode(std::span<const char* const> modes,
                                              const std::string& path,
                                              std::vector<std::unique_ptr<DatagramReceiver>>& receivers) {
  std::vector<t_main_gui_table_row> rows;
  for (const char* mode : modes) {
    receivers.push_back(std::make_unique<DatagramReceiver>());
    rows.push_back(Row(mode, path, std::to_string(receivers.back()->port())));
    rows.back().extras.Set(kPacingExtra, mode);
  }
  return rows;
}

tsgen::Options EncoderLikeFile() {
  using tsgen::AudioCodec;
  tsgen::Options o;
  o.byte_rate = 1'000'000;
  o.duration_s = 0.7;
  o.pcr_pids = {0x100};
  o.pcr_interval_s = 0.03;  // the file's own, well within 40 ms
  tsgen::PesPid video = tsgen::VideoPes(0x100, 0.5);
  video.es_start_codes = false;
  o.pes = {video,
           tsgen::FramedAudioPes(0x101, AudioCodec::kAdts, 48000, 3, 300),
           tsgen::FramedAudioPes(0x102, AudioCodec::kAdts, 44100, 2, 280),
           tsgen::FramedAudioPes(0x103, AudioCodec::kAc3, 48000, 2, 448),
           tsgen::FramedAudioPes(0x104, AudioCodec::kLayer2, 48000, 2, 384)};
  return o;
}

TEST(Seam, EveryRestampedPidFollowsOnAtEveryWrapInEachPacingMode) {
  if (UnderWine()) GTEST_SKIP() << "the receiver under Wine is slower than the stream";
  TempDir dir;
  const std::string path = dir.File("encoder.trp");
  const std::vector<std::uint8_t> bytes = tsgen::Generate(EncoderLikeFile());
  ASSERT_TRUE(tsgen::WriteFile(path, EncoderLikeFile()));
  std::vector<const std::uint8_t*> chunks = {bytes.data()};
  t_stream_timing timing;
  timing.file_size = bytes.size();
  SilentAnalysisHost analysis_host;
  ASSERT_EQ(Stream_AnalyseTimings(timing, {chunks, bytes.size()}, analysis_host), 1);
  ASSERT_GT(timing.overhang_ticks, 0);
  ASSERT_EQ(timing.spans.size(), 5u);

  const char* modes[] = {"constant", "pcr"};
  std::vector<std::unique_ptr<DatagramReceiver>> receivers;
  const std::vector<t_main_gui_table_row> rows = RowsPerMode(modes, path, receivers);
  RecordingStreamHost host;
  PlayFor(host, rows, std::chrono::milliseconds(3200));
  // The result text gives the played duration.
  const t_pace_map map = Pace_Build(timing);
  char played[32];
  std::snprintf(played, sizeof played, "(%.1f s)", static_cast<double>(map.loop_ticks) / kPcrHz);
  ASSERT_EQ(host.tooltips.size(), rows.size());
  EXPECT_NE(host.tooltips[0].find(played), std::string::npos) << host.tooltips[0];
  const std::int64_t overhang = timing.overhang_ticks;
  for (std::size_t i = 0; i < std::size(modes); ++i) {
    SCOPED_TRACE(modes[i]);
    receivers[i]->Stop();
    const Received r = Receive(receivers[i]->Take(), timing.pcr_pid);
    EXPECT_EQ(r.continuity_errors, 0);
    int seams = 0;
    for (const t_pid_span& span : timing.spans) {
      const std::vector<ReceivedPes>& pes = r.pes.at(span.pid);
      ASSERT_GT(pes.size(), 10u);
      for (std::size_t k = 1; k < pes.size(); ++k) {
        // From the end of the last whole frame to the next decode time; time
        // stamps are whole 90 kHz ticks, so one of them is the rounding.
        const std::int64_t step = Forward(pes[k - 1].decode, pes[k].decode, kPtsWrap) * 300;
        const std::int64_t gap = step - pes[k - 1].frames_ticks;
        ASSERT_GE(gap, -300) << "PID " << span.pid << " overlaps at PES " << k;
        const std::int64_t frame = pes[k - 1].frames_ticks;
        ASSERT_LE(gap, overhang + frame) << "PID " << span.pid << " leaves a gap at PES " << k;
        seams += gap > 300;
      }
    }
    EXPECT_GE(seams, 3);
    // The PCRs go on at most 40 ms apart, through the fills, and every whole
    // second of them holds the stream's rate.
    ASSERT_GT(r.pcrs.size(), 50u);
    std::size_t second_start = 0;
    std::int64_t since = 0;
    for (std::size_t k = 1; k < r.pcrs.size(); ++k) {
      const std::int64_t step = Forward(r.pcrs[k - 1], r.pcrs[k], kPcrWrapTicks);
      ASSERT_GT(step, 0) << "PCR " << k;
      ASSERT_LE(step, 40 * 27'000) << "PCR " << k;
      since += step;
      if (since >= 27'000'000) {
        const double rate = static_cast<double>(r.packets_before[k] - r.packets_before[second_start]) *
                            188 * 27e6 / static_cast<double>(since);
        EXPECT_NEAR(rate, timing.byte_rate, timing.byte_rate * 0.01) << "second ending at PCR " << k;
        second_start = k;
        since = 0;
      }
    }
  }
}

// The file's bytes as datagrams, read as the receiver reads the stream.
Received ReceiveFile(const std::vector<std::uint8_t>& bytes, int pcr_pid) {
  std::vector<std::vector<std::uint8_t>> datagrams;
  for (std::size_t at = 0; at < bytes.size(); at += kDatagramBytes) {
    const std::size_t end = std::min(at + kDatagramBytes, bytes.size());
    datagrams.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                           bytes.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return Receive(datagrams, pcr_pid);
}

// A file cut from a longer recording, two PCR PIDs 90 ms between PCRs, no
// frame outlasting the loop: its last PCRs and the next loop's first lie
// 100 ms apart. Through every seam, in each pacing mode, no PCR PID goes
// longer between PCRs than in the file, and the stream keeps its rate.
TEST(Seam, NoPcrIntervalAtASeamOutrunsTheFilesOwn) {
  if (UnderWine()) GTEST_SKIP() << "the receiver under Wine is slower than the stream";
  tsgen::Options o;
  o.byte_rate = 500'000;
  o.duration_s = 1.06;
  o.pcr_pids = {0x100, 0x101};
  o.pcr_interval_s = 0.09;
  o.pes = {};
  std::vector<std::uint8_t> bytes = tsgen::Generate(o);
  bytes.erase(bytes.begin(), bytes.begin() + 160 * 188);  // the first 60 ms
  TempDir dir;
  const std::string path = dir.File("cut.trp");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  const Received in_file = ReceiveFile(bytes, 0x100);
  std::map<int, std::int64_t> longest;
  for (const auto& [pid, pcrs] : in_file.pcrs_of) {
    for (std::size_t k = 1; k < pcrs.size(); ++k)
      longest[pid] = std::max(longest[pid], Forward(pcrs[k - 1].pcr, pcrs[k].pcr, kPcrWrapTicks));
  }
  ASSERT_EQ(longest.size(), 2u);

  const char* modes[] = {"constant", "pcr", "auto"};
  std::vector<std::unique_ptr<DatagramReceiver>> receivers;
  const std::vector<t_main_gui_table_row> rows = RowsPerMode(modes, path, receivers);
  RecordingStreamHost host;
  PlayFor(host, rows, std::chrono::milliseconds(3300));
  const double byte_rate = static_cast<double>(o.byte_rate);
  for (std::size_t i = 0; i < std::size(modes); ++i) {
    SCOPED_TRACE(modes[i]);
    receivers[i]->Stop();
    const Received r = Receive(receivers[i]->Take(), 0x100);
    EXPECT_EQ(r.continuity_errors, 0);
    for (const auto& [pid, pcrs] : r.pcrs_of) {
      ASSERT_GT(pcrs.size(), 2 * in_file.pcrs_of.at(pid).size()) << "PID " << pid;  // two seams
      for (std::size_t k = 1; k < pcrs.size(); ++k) {
        const std::int64_t step = Forward(pcrs[k - 1].pcr, pcrs[k].pcr, kPcrWrapTicks);
        ASSERT_GT(step, 0) << "PID " << pid << " PCR " << k;
        ASSERT_LE(step, longest.at(pid)) << "PID " << pid << " PCR " << k;
      }
    }
    // Bytes over their PCRs' time, first PCR to last: the file's rate.
    const double ticks = static_cast<double>(Forward(r.pcrs.front(), r.pcrs.back(), kPcrWrapTicks));
    const double rate = static_cast<double>(r.packets_before.back() - r.packets_before.front()) *
                        188 * 27e6 / ticks;
    EXPECT_NEAR(rate, byte_rate, byte_rate * 1e-4);
  }
}

// How far each PES of `pid` decodes after the latest PCR before it: the
// least and the most, in 27 MHz ticks.
std::pair<std::int64_t, std::int64_t> LeadRange(const std::vector<ReceivedPcr>& pcrs,
                                                const std::vector<ReceivedPes>& pes, int pid) {
  std::int64_t min = INT64_MAX;
  std::int64_t max = INT64_MIN;
  for (std::size_t k = 0; k < pcrs.size(); ++k) {
    const auto at = [&](std::size_t n) {
      const auto found = pcrs[n].pes_before.find(pid);
      return found == pcrs[n].pes_before.end() ? std::size_t{0} : found->second;
    };
    const std::size_t to = k + 1 < pcrs.size() ? at(k + 1) : pes.size();
    for (std::size_t j = at(k); j < to && j < pes.size(); ++j) {
      const std::int64_t lead = Forward(pcrs[k].pcr, pes[j].decode * 300, kPcrWrapTicks);
      min = std::min(min, lead);
      max = std::max(max, lead);
    }
  }
  EXPECT_LE(min, max) << "PID " << pid << " has no PES after a PCR";
  return {min, max};
}

// Three programs, each with its own PMT and PCR PID, the second spliced (its
// clock steps back 81.5 s half-way, with the discontinuity_indicator); the
// same file without its PAT and PMTs, where the time stamps tell the clocks
// apart; and programs whose PMTs share packets. At every wrap each PCR PID's
// clock goes on as its own, stepping only at its own splice, and each PID's
// PES stamps keep to their program's PCRs.
TEST(Seam, EachProgramKeepsItsOwnClockAtEveryWrap) {
  if (UnderWine()) GTEST_SKIP() << "the receiver under Wine is slower than the stream";
  TempDir dir;
  const std::vector<std::uint8_t> with_psi =
      tsgen::Multiplex(tsgen::BroadcastPrograms(3, 1'500'000, 0.8, 1, -81.5));
  std::vector<std::uint8_t> without_psi = with_psi;
  for (std::size_t at = 0; at + 188 <= without_psi.size(); at += 188) {
    std::uint8_t* p = &without_psi[at];
    const int pid = Stream_GetPid(p + 1);
    if (pid == 0 || (pid >= 0x1000 && pid < 0x1010)) {
      p[1] = kNullPid >> 8;
      p[2] = kNullPid & 0xFF;
    }
  }
  // The PMTs packed back to back on one PID, and the spliced program's
  // stamps lying on the first program's clock, as when both come from one
  // encoder's clock: only its PMT tells whose clock its PIDs follow.
  std::vector<tsgen::Program> in_step = tsgen::BroadcastPrograms(3, 1'500'000, 0.8, 1, -81.5);
  in_step[0].options.pcr_start_ticks = 27'000'000 / 2;
  in_step[1].options.pcr_start_ticks = 0;
  const std::vector<std::uint8_t> packed = tsgen::Multiplex(in_step, true);
  const std::vector<std::uint8_t>* files[] = {&with_psi, &without_psi, &packed};
  std::vector<std::unique_ptr<DatagramReceiver>> receivers;
  std::vector<t_main_gui_table_row> rows;
  std::vector<std::unique_ptr<t_stream_timing>> timings;
  for (const std::vector<std::uint8_t>* bytes : files) {
    const std::string path = dir.File("programs" + std::to_string(rows.size()) + ".trp");
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes->data()),
               static_cast<std::streamsize>(bytes->size()));
    std::vector<const std::uint8_t*> chunks = {bytes->data()};
    timings.push_back(std::make_unique<t_stream_timing>());
    timings.back()->file_size = bytes->size();
    SilentAnalysisHost analysis_host;
    ASSERT_EQ(Stream_AnalyseTimings(*timings.back(), {chunks, bytes->size()}, analysis_host), 1);
    ASSERT_EQ(timings.back()->clocks.size(), 3u);
    for (const int pid : {0x100, 0x101, 0x102, 0x200, 0x201, 0x202, 0x300, 0x301, 0x302})
      ASSERT_EQ(timings.back()->pids[pid].state, PidState::kRestamped) << pid;
    receivers.push_back(std::make_unique<DatagramReceiver>());
    rows.push_back(
        Row("P" + std::to_string(rows.size()), path, std::to_string(receivers.back()->port())));
  }
  // The spliced program's step, as the file has it.
  const std::int64_t splice_step = timings[0]->clocks[1].segments.at(1).step_ticks;
  ASSERT_LT(splice_step, -81 * 27'000'000LL);
  RecordingStreamHost host;
  PlayFor(host, rows, std::chrono::milliseconds(3300));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].alias);
    const Received in_file = ReceiveFile(*files[i], 0x100);
    receivers[i]->Stop();
    const Received r = Receive(receivers[i]->Take(), 0x100);
    EXPECT_EQ(r.continuity_errors, 0);
    ASSERT_EQ(r.pcrs_of.size(), 3u);
    for (const auto& [pcr_pid, pcrs] : r.pcrs_of) {
      SCOPED_TRACE(pcr_pid);
      ASSERT_GT(pcrs.size(), 3 * 15u);  // three loops and more
      int splices = 0;
      for (std::size_t k = 1; k < pcrs.size(); ++k) {
        const std::int64_t step = Forward(pcrs[k - 1].pcr, pcrs[k].pcr, kPcrWrapTicks);
        if (step <= 0) {  // only the file's own splice, in its place, as the file has it
          ASSERT_EQ(pcr_pid, 0x200) << "PCR " << k;
          ASSERT_TRUE(pcrs[k].discontinuity) << "PCR " << k;
          ASSERT_NEAR(step, splice_step, 27'000 * 41) << "PCR " << k;
          ++splices;
          continue;
        }
        ASSERT_LE(step, 41 * 27'000) << "PCR " << k;  // through the fill too
      }
      EXPECT_GE(splices, pcr_pid == 0x200 ? 3 : 0);
      // Each PES of the program decodes as far from its program's latest PCR
      // as in the file: the program's stamps and its PCRs moved on together.
      for (const int pid : {pcr_pid, pcr_pid + 1, pcr_pid + 2}) {
        const auto [file_min, file_max] =
            LeadRange(in_file.pcrs_of.at(pcr_pid), in_file.pes.at(pid), pid);
        const auto [min, max] = LeadRange(pcrs, r.pes.at(pid), pid);
        EXPECT_GE(min, file_min - 100 * 27'000) << "PID " << pid;
        EXPECT_LE(max, file_max + 100 * 27'000) << "PID " << pid;
      }
    }
  }
}

}  // namespace
