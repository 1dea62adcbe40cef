// End to end: streams played through the engine to receivers on 127.0.0.1,
// checked packet by packet against the file they came from.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include "engine/stream.h"
#include "engine/status_receiver.h"
#include "engine_fixture.h"
#include "ts/packet.h"
#include "under_wine.h"

namespace {

// The file as the engine sees it, analysed the same way.
struct Source {
  std::vector<std::uint8_t> bytes;
  std::vector<const std::uint8_t*> chunks;
  std::unique_ptr<t_stream_timing> job = std::make_unique<t_stream_timing>();

  explicit Source(const std::string& path, const tsgen::Options& o) {
    bytes = tsgen::Generate(o);
    EXPECT_TRUE(tsgen::WriteFile(path, o));
    chunks.push_back(bytes.data());
    job->file_size = bytes.size();
    SilentAnalysisHost host;
    EXPECT_EQ(Stream_AnalyseTimings(*job, {chunks, bytes.size()}, host), 1);
  }
  std::int64_t Packets() const { return (job->loop_end + 1 - job->loop_start) / job->packet_size; }
  const std::uint8_t* Packet(std::int64_t index) const {
    return bytes.data() + job->loop_start + (index % Packets()) * job->packet_size;
  }
};

// The clock offset the sender adds in loop number `loop`.
std::int64_t RestampOffset(const Source& s, std::int64_t loop) {
  const double bytes = static_cast<double>(loop * s.Packets() * s.job->packet_size);
  return static_cast<std::int64_t>(std::floor(bytes / s.job->byte_rate * kPcrHz + 0.5)) %
         kPcrWrapTicks;
}

struct Check {
  std::int64_t packets = 0;
  std::int64_t pcrs = 0;
  std::int64_t stamps = 0;
  std::int64_t wraps = 0;
};

// The received packets in order are copies of file packet (index mod loop
// length) with counters renumbered from 0 per PID and, when the file allows
// it, every clock raised by the offset of its loop. Each packet is compared
// whole with that expectation.
Check CheckReceived(const Source& s, const std::vector<std::vector<std::uint8_t>>& datagrams) {
  Check c;
  std::vector<std::uint8_t> counters(kPidCount, 0);
  std::vector<int> last_cc(kPidCount, -1);  // as a receiver checks continuity
  const bool restamp = s.job->not_seamless_reason == kSeamless;
  for (const auto& d : datagrams) {
    EXPECT_EQ(d.size(), 1316u);
    if (d.size() != 1316u) return c;
    for (int k = 0; k < 7; ++k, ++c.packets) {
      const std::uint8_t* got = d.data() + 188 * k;
      const std::uint8_t* file = s.Packet(c.packets);
      const std::int64_t loop = c.packets / s.Packets();
      c.wraps = loop;
      std::uint8_t expected[188];
      std::memcpy(expected, file, sizeof expected);
      const int pid = Stream_GetPid(file + 1);
      Stream_SetCc(expected, &counters[pid]);
      const std::int64_t offset = file - s.bytes.data();
      const t_pid_info& info = s.job->pids[pid];
      const std::int64_t shift = RestampOffset(s, loop);
      for (std::int64_t i = 0; restamp && i < info.count; ++i) {
        const t_restamp& e = info.restamps[i];
        const std::int64_t at = e.offset - offset;
        if (at < 0 || at >= 188) continue;
        if (e.kind == 0) {
          Stream_SetPcrBits(expected + at, e.value + shift);
          ++c.pcrs;
        } else if (info.state == PidState::kRestamped) {
          Stream_SetPtsDtsBits(expected + at, e.value + shift / 300, e.kind);
          ++c.stamps;
        }
      }
      const int cc = got[3] & 0x0F;
      if (last_cc[pid] >= 0) {
        const int want = (got[3] & 0x10) ? (last_cc[pid] + 1) % 16 : last_cc[pid];
        if (cc != want) {
          ADD_FAILURE() << "continuity error on pid " << pid << " at packet " << c.packets;
          return c;
        }
      }
      last_cc[pid] = cc;
      if (std::memcmp(got, expected, sizeof expected) != 0) {
        ADD_FAILURE() << "packet " << c.packets << " (pid " << pid << ", loop " << loop
                      << ") differs from the file's";
        return c;
      }
    }
  }
  return c;
}

// What a receiver checks of the clocks: per PID, every PCR and every PES
// header's PTS moves forward by less than a second from the previous one.
struct ClockCheck {
  std::int64_t pcrs = 0;
  std::int64_t ptss = 0;
  std::int64_t steps_back = 0;
};

ClockCheck CheckClocks(const std::vector<std::vector<std::uint8_t>>& datagrams) {
  ClockCheck c;
  std::map<int, std::int64_t> last_pcr;
  std::map<int, std::int64_t> last_pts;
  std::map<int, std::vector<std::uint8_t>> pes;  // the current header's first bytes
  auto forward = [&](std::map<int, std::int64_t>& last, int pid, std::int64_t value,
                     std::int64_t wrap, std::int64_t second) {
    const auto it = last.find(pid);
    if (it != last.end()) {
      const std::int64_t step = ((value - it->second) % wrap + wrap) % wrap;
      if (step == 0 || step > second) ++c.steps_back;
    }
    last[pid] = value;
  };
  for (const auto& d : datagrams) {
    for (std::size_t at = 0; at + 188 <= d.size(); at += 188) {
      const std::uint8_t* p = d.data() + at;
      const int pid = Stream_GetPid(p + 1);
      int payload = 4;
      if (p[3] & 0x20) {
        payload += p[4] + 1;
        if (p[4] >= 7 && (p[5] & 0x10)) {
          forward(last_pcr, pid, Stream_GetPcrBits(p + 6), kPcrWrapTicks, 27'000'000);
          ++c.pcrs;
        }
      }
      if (!(p[3] & 0x10) || payload >= 188 || pid == kNullPid || pid < 0x20) continue;
      std::vector<std::uint8_t>& h = pes[pid];
      if (p[1] & 0x40) h.clear();
      const bool waiting = h.size() < 14;
      h.insert(h.end(), p + payload, p + 188);
      if (waiting && h.size() >= 14 && (h[7] & 0x80)) {
        std::uint64_t pts = 0;
        for (int k = 1; k <= 5; ++k) Stream_GetPtsDtsBits(&h[8 + k], &pts, k);
        forward(last_pts, pid, static_cast<std::int64_t>(pts), std::int64_t{1} << 33, 90'000);
        ++c.ptss;
      }
    }
  }
  return c;
}

tsgen::Options Programme(int packet_size) {
  tsgen::Options o;
  o.packet_size = packet_size;
  o.byte_rate = 1'000'000;
  o.duration_s = 0.6;  // short loops: many wraps
  o.pcr_start_ticks = kPcrWrapTicks - 13'500'000;  // the PCR wraps inside the file too
  tsgen::PesPid video = tsgen::VideoPes(0x102, 0.6);
  video.es_start_codes = false;
  o.pes = {tsgen::AudioPes(0x101, 0xC0, 400), video};
  return o;
}

// Plays the rows for `seconds`; `while_streaming` looks at the engine meanwhile.
void Play(const std::vector<t_main_gui_table_row>& rows, std::vector<DatagramReceiver*> receivers,
          double seconds, RecordingStreamHost& host,
          const std::function<void(StreamEngine&)>& while_streaming = {}) {
  DatagramReceiver status;
  StreamEngine engine(host, status.port());
  Stream_Launch(engine, Request(rows));
  ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  if (while_streaming) while_streaming(engine);
  Stream_Stop(engine);
  for (DatagramReceiver* r : receivers) r->Stop();
}

// One row of `path` played for `seconds` to a receiver: what arrived.
struct OneRow {
  RecordingStreamHost host;
  std::vector<std::vector<std::uint8_t>> datagrams;
};

std::unique_ptr<OneRow> PlayOneRow(const std::string& path, double seconds) {
  auto played = std::make_unique<OneRow>();
  DatagramReceiver receiver;
  Play({Row("A", path, std::to_string(receiver.port()))}, {&receiver}, seconds, played->host);
  played->datagrams = receiver.Take();
  return played;
}

TEST(Play, StreamsLoopSeamlesslyAtTheirRate) {
  if (UnderWine()) GTEST_SKIP() << "the receiver under Wine is slower than the stream";
  for (int size : {188, 204}) {
    TempDir dir;
    const std::string path = dir.File("p.trp");
    const Source source(path, Programme(size));
    ASSERT_EQ(source.job->pids[0x101].state, PidState::kRestamped);
    ASSERT_EQ(source.job->pids[0x102].state, PidState::kRestamped);
    const double seconds = 2.2;
    const Check c = CheckReceived(source, PlayOneRow(path, seconds)->datagrams);
    SCOPED_TRACE(testing::Message() << "size " << size);
    EXPECT_GE(c.wraps, 2);
    EXPECT_GT(c.pcrs, 40);
    EXPECT_GT(c.stamps, 100);
    // The rate: file bytes per second as the PCRs say (lenient; precision is a benchmark).
    const double rate = static_cast<double>(c.packets) * size / seconds;
    EXPECT_NEAR(rate, source.job->byte_rate, source.job->byte_rate * 0.1);
  }
}

// An rtp:// row: every datagram an RTP header and the seven packets the
// plain stream would carry; sequence numbers and 90 kHz timestamps run on
// through the loop wraps.
TEST(Play, RtpRowsCarryAContinuousHeaderBeforeTheirPackets) {
  if (UnderWine()) GTEST_SKIP() << "the receiver under Wine is slower than the stream";
  TempDir dir;
  const std::string path = dir.File("p.trp");
  const Source source(path, Programme(188));
  DatagramReceiver receiver;
  RecordingStreamHost host;
  Play({Row("A", path, "rtp://127.0.0.1:" + std::to_string(receiver.port()))}, {&receiver}, 2.2,
       host);
  const RtpCheck rtp = CheckRtp(receiver.Take(), 7 * 188 / source.job->byte_rate);
  // Due times on the file's clock, rounded to whole ticks.
  EXPECT_LE(rtp.worst_timestamp_ticks, 2);
  const Check c = CheckReceived(source, rtp.payloads);
  EXPECT_GE(c.wraps, 3);
  ASSERT_EQ(host.tooltips.size(), 1u);
  EXPECT_NE(host.tooltips[0].find("\nSent to rtp://127.0.0.1:" + std::to_string(receiver.port()) +
                                  "\n"),
            std::string::npos)
      << host.tooltips[0];
}

TEST(Play, AHeaderSplitAroundAPcrLoopsWithoutAClockStepBack) {
  TempDir dir;
  const std::string path = dir.File("split.trp");
  tsgen::Options o;
  o.byte_rate = 1'000'000;
  o.duration_s = 0.8;
  tsgen::PesPid audio = tsgen::AudioPes(0x101, 0xC0, 4000);
  audio.interval_s = 0.01;
  o.pes = {audio};
  o.pcr_pids = {0x101};  // the PES PID carries the PCRs too
  o.straddle_header = true;
  o.straddle_frame = 70;  // while tracking, after the collecting budget
  o.straddle_with_pcr = true;
  const Source source(path, o);
  ASSERT_EQ(source.job->pids[0x101].state, PidState::kRestamped);
  const auto played = PlayOneRow(path, 2.6);
  EXPECT_GE(CheckReceived(source, played->datagrams).wraps, 2);
  const ClockCheck clocks = CheckClocks(played->datagrams);
  EXPECT_GT(clocks.pcrs, 50);
  EXPECT_GT(clocks.ptss, 200);
  EXPECT_EQ(clocks.steps_back, 0);
}

TEST(Play, AVariableRateFileLoopsSeamlesslyOnItsOwnClock) {
  TempDir dir;
  const std::string path = dir.File("vbr.trp");
  tsgen::Options o = Programme(188);
  o.pcr_swing_s = 0.08;  // its clock up to 80 ms off a constant rate
  o.pcr_swing_period_s = o.duration_s;
  o.pcr_start_ticks = 0;
  const Source source(path, o);
  const auto played = PlayOneRow(path, 2.2);
  EXPECT_GE(CheckReceived(source, played->datagrams).wraps, 2);
  EXPECT_EQ(CheckClocks(played->datagrams).steps_back, 0);
  const std::vector<std::string>& tooltips = played->host.tooltips;
  ASSERT_EQ(tooltips.size(), 1u);
  EXPECT_NE(tooltips[0].find("\nPaced by its PCRs."), std::string::npos) << tooltips[0];
}

TEST(Play, UnrestampableFilesKeepTheirClocksButRenumberCounters) {
  TempDir dir;
  const std::string path = dir.File("s.trp");
  tsgen::Options o = Programme(188);
  o.scrambled_packet = 30;
  const Source source(path, o);
  ASSERT_EQ(source.job->not_seamless_reason, kNotSeamlessScrambled);
  DatagramReceiver receiver;
  RecordingStreamHost host;
  Play({Row("A", path, std::to_string(receiver.port()))}, {&receiver}, 1.6, host);
  const Check c = CheckReceived(source, receiver.Take());
  EXPECT_GE(c.wraps, 2);
  EXPECT_EQ(c.pcrs, 0);  // none rewritten
}

TEST(Play, RowsOnOneFileShareTheCacheWithTheirOwnCursors) {
  TempDir dir;
  const std::string path = dir.File("p.trp");
  const Source source(path, Programme(188));
  DatagramReceiver a;
  DatagramReceiver b;
  RecordingStreamHost host;
  Play({Row("A", path, std::to_string(a.port())), Row("B", path, std::to_string(b.port()))},
       {&a, &b}, 1.6, host, [](StreamEngine& engine) {
         EXPECT_EQ(engine.jobs[0].cache, engine.jobs[1].cache);
         EXPECT_EQ(engine.jobs[0].cache->ref_count, 2);
         // One analysis, read by both; cursors and counters of their own.
         EXPECT_EQ(engine.jobs[0].analysis, engine.jobs[1].analysis);
         EXPECT_NE(engine.jobs[0].runs.data(), engine.jobs[1].runs.data());
       });
  for (DatagramReceiver* r : {&a, &b}) {
    const Check c = CheckReceived(source, r->Take());
    EXPECT_GE(c.wraps, 2);
  }
  // Row 2 was neither cached nor analysed again.
  for (const std::string& cell : host.cells) EXPECT_EQ(cell.rfind("2:Ca", 0), std::string::npos) << cell;
  ASSERT_EQ(host.tooltips.size(), 2u);
  EXPECT_EQ(RateAndFileNotes(host.tooltips[0]),
            RateAndFileNotes(host.tooltips[1]));
}

TEST(Play, StatusReportsOneRecordPerJobOfTheGroup) {
  TempDir dir;
  const std::string path = dir.File("p.trp");
  tsgen::Options o = Programme(188);
  ASSERT_TRUE(tsgen::WriteFile(path, o));
  std::mutex mutex;
  std::map<int, std::vector<std::size_t>> sizes_by_thread;
  std::map<int, int> thread_of_row;
  StatusReceiver status([&](const std::vector<t_stream_status>& records) {
    std::lock_guard lock(mutex);
    sizes_by_thread[records[0].thread_index].push_back(records.size() * sizeof(t_stream_status));
    for (const t_stream_status& s : records) {
      thread_of_row[s.row] = s.thread_index;
      EXPECT_EQ(s.error, 0);
    }
  });
  RecordingStreamHost host;
  {
    StreamEngine engine(host, status.port(), 2);  // 3 rows on 2 threads: groups of 2 and 1
    DatagramReceiver sink;
    const std::string port = std::to_string(sink.port());
    Stream_Launch(engine, Request({Row("A", path, port), Row("B", path, "9"), Row("C", path, "10")}));
    ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    Stream_Stop(engine);
  }
  std::lock_guard lock(mutex);
  ASSERT_GE(sizes_by_thread[0].size(), 2u);
  ASSERT_GE(sizes_by_thread[1].size(), 2u);
  for (std::size_t s : sizes_by_thread[0]) EXPECT_EQ(s, 80u);
  for (std::size_t s : sizes_by_thread[1]) EXPECT_EQ(s, 40u);
  EXPECT_EQ(thread_of_row, (std::map<int, int>{{1, 0}, {2, 0}, {3, 1}}));
}

TEST(Play, AGroupWhoseSocketsCannotOpenReportsMinusOne) {
  TempDir dir;
  const std::string path = dir.File("p.trp");
  ASSERT_TRUE(tsgen::WriteFile(path, Programme(188)));
  std::mutex mutex;
  std::vector<t_stream_status> reports;
  StatusReceiver status([&](const std::vector<t_stream_status>& records) {
    std::lock_guard lock(mutex);
    reports.insert(reports.end(), records.begin(), records.end());
  });
  DatagramReceiver sink;
  RecordingStreamHost host;
  {
    StreamEngine engine(host, status.port(), 1);
    engine.open_sender = [](t_udp_sender* sender, std::int32_t) {
      sender->failure = UdpFailure::kSocket;
      return 0;
    };
    Stream_Launch(engine, Request({Row("A", path, std::to_string(sink.port())),
                                   Row("B", path, std::to_string(sink.port() + 1))}));
    ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
    std::this_thread::sleep_for(std::chrono::milliseconds(1300));
    Stream_Stop(engine);
  }
  sink.Stop();
  EXPECT_TRUE(sink.Take().empty());
  std::lock_guard lock(mutex);
  ASSERT_GE(reports.size(), 4u);  // two records a report, twice a second
  for (const t_stream_status& s : reports) {
    EXPECT_EQ(s.error, -1);
    EXPECT_EQ(s.rate_mbps, 0.0);
    EXPECT_EQ(s.thread_load, 0.0);
    EXPECT_EQ(s.position_percent, 0.0);
  }
}

}  // namespace
