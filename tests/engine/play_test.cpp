// End to end: streams played through the engine to receivers on 127.0.0.1,
// checked packet by packet against the file they came from.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <utility>
#include <memory>

#include "engine/stream.h"
#include "engine/status_receiver.h"
#include "engine_fixture.h"
#include "ts_checks.h"
#include "ts/packet.h"
#include "under_wine.h"

namespace {

// The file as the engine sees it, analysed the same way.
struct Source {
  std::vector<std::uint8_t> bytes;
  std::vector<const std::uint8_t*> chunks;
  std::unique_ptr<t_stream_timing> job = std::make_unique<t_stream_timing>();

  explicit Source(const std::string& path, const tsgen::Options& o)
      : Source(path, tsgen::Generate(o)) {}
  Source(const std::string& path, std::vector<std::uint8_t> file) : bytes(std::move(file)) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    chunks.push_back(bytes.data());
    job->file_size = bytes.size();
    SilentAnalysisHost host;
    EXPECT_EQ(Stream_AnalyseTimings(*job, {chunks, bytes.size()}, host), 1);
    map = Pace_Build(*job);
  }
  std::int64_t Packets() const { return (job->loop_end + 1 - job->loop_start) / job->packet_size; }
  /// Packets sent per loop: the file's, then the fill's.
  std::int64_t Cycle() const { return Packets() + map.fill_bytes / job->packet_size; }
  /// Null for a packet of the fill.
  const std::uint8_t* Packet(std::int64_t index) const {
    const std::int64_t k = index % Cycle();
    return k < Packets() ? bytes.data() + job->loop_start + k * job->packet_size : nullptr;
  }
  t_pace_map map;
};

// The clock offset the sender adds in loop number `loop`: the file's clock
// runs on by its clock step and the fill for its last frames every loop.
std::int64_t RestampOffset(const Source& s, std::int64_t loop) {
  return static_cast<std::int64_t>(static_cast<__int128>(loop) * s.map.clock_step_ticks % kPcrWrapTicks);
}

struct Check {
  std::int64_t packets = 0;
  std::int64_t pcrs = 0;
  std::int64_t stamps = 0;
  std::int64_t wraps = 0;
  std::int64_t fill = 0;  ///< packets of the fills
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
      const std::int64_t loop = c.packets / s.Cycle();
      c.wraps = loop;
      const int got_pid = Stream_GetPid(got + 1);
      const int cc = got[3] & 0x0F;
      if (last_cc[got_pid] >= 0) {
        const int want = (got[3] & 0x10) ? (last_cc[got_pid] + 1) % 16 : last_cc[got_pid];
        if (cc != want) {
          ADD_FAILURE() << "continuity error on pid " << got_pid << " at packet " << c.packets;
          return c;
        }
      }
      last_cc[got_pid] = cc;
      if (!file) {  // the fill: null packets, and PCRs on the PCR PID
        const bool pcr_only = got_pid == s.job->pcr_pid && (got[3] & 0x30) == 0x20 && (got[5] & 0x10);
        if (got_pid != kNullPid && !pcr_only) {
          ADD_FAILURE() << "packet " << c.packets << " of the fill is neither null nor a PCR";
          return c;
        }
        std::uint8_t header[4] = {got[0], got[1], got[2], got[3]};
        Stream_SetCc(header, &counters[got_pid]);  // numbered on as the sender does
        ++c.fill;
        continue;
      }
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
      if (std::memcmp(got, expected, sizeof expected) != 0) {
        ADD_FAILURE() << "packet " << c.packets << " (pid " << pid << ", loop " << loop
                      << ") differs from the file's";
        return c;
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
  const RtpCheck rtp = CheckRtp(receiver.Take(), DueTicks(source.bytes));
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

bool CarriesPcr(const std::uint8_t* packet, int pcr_pid) {
  return Stream_GetPid(packet + 1) == pcr_pid && (packet[3] & 0x20) && packet[4] >= 7 && (packet[5] & 0x10);
}

// The middle of the sorted values; 0 for none.
double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// How far, typically, the values lie from their median.
double MedianSpread(const std::vector<double>& v) {
  const double m = Median(v);
  std::vector<double> d;
  for (double x : v) d.push_back(std::abs(x - m));
  return Median(d);
}

// What a receiver's clock recovery sees of each PCR of the PCR PID: its
// value against its datagram's arrival (seconds, up to a constant), and
// what the file's PCR carries beyond its constant rate there.
struct PcrsAtArrival {
  std::vector<double> against;
  std::vector<double> file_deviation;
};

PcrsAtArrival PcrsAgainstArrival(const Source& s, const std::vector<std::vector<std::uint8_t>>& datagrams,
                                 const std::vector<double>& arrivals, double skip_seconds) {
  // Per file offset of a PCR packet: its clock from the loop's first PCR, unwrapped.
  const t_pid_info& info = s.job->pids[s.job->pcr_pid];
  std::map<std::int64_t, std::int64_t> clock;
  std::int64_t first = -1;
  std::int64_t last = 0;
  std::int64_t elapsed = 0;
  for (std::int64_t i = 0; i < info.count; ++i) {
    const t_restamp& e = info.restamps[i];
    if (e.kind != 0) continue;
    if (first >= 0) elapsed += ((e.value - last) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
    if (first < 0) first = e.offset - 6;
    last = e.value;
    clock[e.offset - 6] = elapsed;
  }
  PcrsAtArrival out;
  std::int64_t packets = 0;
  std::int64_t previous = -1;
  double unwrapped = 0.0;
  for (std::size_t d = 0; d < datagrams.size(); ++d) {
    bool first_in_datagram = true;
    for (int k = 0; k < 7; ++k, ++packets) {
      const std::uint8_t* p = datagrams[d].data() + 188 * k;
      if (!CarriesPcr(p, s.job->pcr_pid)) continue;
      const std::int64_t pcr = Stream_GetPcrBits(p + 6);
      if (previous >= 0) unwrapped += static_cast<double>(((pcr - previous) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks) / kPcrHz;
      previous = pcr;
      // A datagram leaves when its first PCR is due; later ones in it ride
      // along. The fill's PCRs are the sender's, not the file's.
      if (!std::exchange(first_in_datagram, false) || !s.Packet(packets)) continue;
      if (arrivals[d] - arrivals.front() < skip_seconds) continue;
      const std::int64_t offset = s.Packet(packets) - s.bytes.data();
      const double line = static_cast<double>(offset - first) / s.job->byte_rate;
      out.against.push_back(unwrapped - arrivals[d]);
      out.file_deviation.push_back(static_cast<double>(clock[offset]) / kPcrHz - line);
    }
  }
  return out;
}

// A file jittered on purpose reaches the receiver with its jitter when paced
// at its average rate (auto picks that for it) and without it when paced by
// its PCRs; a variable-rate file is paced by its PCRs under auto. The mode
// comes with each row.
TEST(Play, EachPacingModeKeepsOrFollowsTheFilesClock) {
  if (UnderWine()) GTEST_SKIP() << "the receiver under Wine is slower than the stream";
  TempDir dir;
  tsgen::Options jittered = tsgen::BroadcastLike(500'000, 1.2);
  jittered.pcr_jitter_s = 0.005;
  tsgen::Options variable = tsgen::BroadcastLike(500'000, 1.2);
  variable.pcr_swing_s = 0.03;
  variable.pcr_swing_period_s = 0.6;
  const Source jitter_source(dir.File("jitter.trp"), jittered);
  const Source variable_source(dir.File("vbr.trp"), variable);
  struct Case {
    const char* mode;
    const Source* source;
    bool follows;  // the arrivals follow the PCRs
    const char* note;
  };
  const Case cases[] = {{"auto", &jitter_source, false, "Paced at its average rate. (auto)"},
                        {"constant", &jitter_source, false, "Paced at its average rate. (chosen)"},
                        {"pcr", &jitter_source, true, "Paced by its PCRs. (chosen)"},
                        {"auto", &variable_source, true, "Paced by its PCRs. (auto)"}};
  std::vector<std::unique_ptr<DatagramReceiver>> receivers;
  std::vector<t_main_gui_table_row> rows;
  for (const Case& c : cases) {
    receivers.push_back(std::make_unique<DatagramReceiver>());
    rows.push_back(Row("R" + std::to_string(rows.size() + 1),
                       c.source == &jitter_source ? dir.File("jitter.trp") : dir.File("vbr.trp"),
                       std::to_string(receivers.back()->port())));
    rows.back().extras.Set(kPacingExtra, c.mode);
  }
  RecordingStreamHost host;
  std::vector<DatagramReceiver*> raw;
  for (auto& r : receivers) raw.push_back(r.get());
  Play(rows, raw, 2.5, host);
  ASSERT_EQ(host.tooltips.size(), rows.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string(c.mode) + (c.source == &jitter_source ? " on the jittered file" : " on the variable-rate file"));
    EXPECT_NE(host.tooltips[i].find(c.note), std::string::npos) << host.tooltips[i];
    const PcrsAtArrival got = PcrsAgainstArrival(*c.source, receivers[i]->Take(), receivers[i]->Arrivals(), 0.3);
    ASSERT_GT(got.against.size(), 30u);
    std::vector<double> residual;
    for (std::size_t k = 0; k < got.against.size(); ++k) residual.push_back(got.against[k] - got.file_deviation[k]);
    const double carried = MedianSpread(got.file_deviation);
    ASSERT_GT(carried, 0.001);  // the file's own clock strays by milliseconds
    if (c.follows) {
      // PCR and arrival in step: the file's deviation is gone.
      EXPECT_LT(MedianSpread(got.against), 0.2 * carried);
    } else {
      // Arrival on the constant-rate line: at each PCR the receiver sees what
      // the file carries there, within a tenth of it (a busy machine's
      // receiver adds its own fraction of a millisecond).
      EXPECT_LT(MedianSpread(residual), 0.1 * carried);
      EXPECT_GT(MedianSpread(got.against), 0.5 * carried);
    }
  }
}

// A recording of `seconds` at `byte_rate` whose clock starts at `pcr_start`
// seconds; shorter than a PCR interval, it carries one PCR.
tsgen::Options Recording(double byte_rate, double seconds, double pcr_start) {
  tsgen::Options o;
  o.byte_rate = byte_rate;
  o.duration_s = seconds;
  o.pcr_start_ticks = static_cast<std::int64_t>(pcr_start * kPcrHz);
  o.pes = {tsgen::AudioPes(0x101, 0xC0, 400)};
  return o;
}

// Bytes per second of the segment [begin, end) of the file as a receiver
// times it: from the datagrams that carry its PCRs (each leaves when its
// first PCR is due) and their arrivals, across the whole segment, in every
// full loop after the first (the start-up is not pacing). The median over
// pairs from the segment's first and last thirds keeps a datagram that a
// busy machine held up from moving it much. 0 when the segment has fewer
// than four PCRs.
double RateIn(const Source& s, const std::vector<std::vector<std::uint8_t>>& datagrams,
              const std::vector<double>& arrivals, std::int64_t begin, std::int64_t end) {
  const std::size_t count = std::min(datagrams.size(), arrivals.size());
  const std::int64_t loops = static_cast<std::int64_t>(count) * 7 / s.Cycle();
  std::vector<double> rates;
  for (std::int64_t loop = 1; loop < loops; ++loop) {
    std::vector<std::pair<double, double>> points;  // bytes sent, arrival
    for (std::size_t d = 0; d < count; ++d) {
      const std::int64_t packet = static_cast<std::int64_t>(d) * 7;
      if (packet / s.Cycle() != loop || (packet + 6) / s.Cycle() != loop) continue;
      int k = 0;
      while (k < 7 && !CarriesPcr(datagrams[d].data() + 188 * k, s.job->pcr_pid)) ++k;
      if (k == 7 || !s.Packet(packet + k)) continue;  // none, or the fill's
      const std::int64_t offset = s.Packet(packet + k) - s.bytes.data();
      if (offset >= begin && offset < end)
        points.push_back({static_cast<double>((packet + k) * s.job->packet_size), arrivals[d]});
    }
    if (points.size() < 4) return 0.0;
    const std::size_t third = points.size() / 3;
    for (std::size_t i = 0; i < third; ++i) {
      for (std::size_t j = points.size() - third; j < points.size(); ++j)
        rates.push_back((points[j].first - points[i].first) / (points[j].second - points[i].second));
    }
  }
  return rates.empty() ? 0.0 : Median(rates);
}

// Recordings joined with a jump of their clocks play with every segment at
// its own rate, the splice in its place in every loop, and the loop's seam
// as smooth as the file's own PCR spacing; a stream of 7.5 kbit/s plays at
// its rate.
TEST(Play, SplicedRecordingsLoopWithEverySegmentAtItsRate) {
  if (UnderWine()) GTEST_SKIP() << "the receiver under Wine is slower than the stream";
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<tsgen::Options> parts;
    bool indicator;
  };
  const Case cases[] = {
      {"90 s back, with the indicator", {Recording(250'000, 0.4, 100), Recording(500'000, 0.4, 10)}, true},
      {"90 s ahead, without", {Recording(400'000, 0.4, 5), Recording(200'000, 0.4, 95)}, false},
      {"at the start", {Recording(300'000, 0.02, 700), Recording(300'000, 0.6, 3)}, false},
      {"at the end", {Recording(300'000, 0.6, 3), Recording(300'000, 0.02, 700)}, true},
      {"two splices", {Recording(250'000, 0.3, 40), Recording(450'000, 0.3, 1), Recording(300'000, 0.3, 80)}, false},
      {"a segment of one PCR", {Recording(300'000, 0.3, 8), Recording(300'000, 0.02, 50), Recording(200'000, 0.3, 9)}, true},
  };
  std::vector<std::unique_ptr<Source>> sources;
  std::vector<std::unique_ptr<DatagramReceiver>> receivers;
  std::vector<t_main_gui_table_row> rows;
  for (const Case& c : cases) {
    const std::string path = dir.File("splice" + std::to_string(rows.size()) + ".trp");
    sources.push_back(std::make_unique<Source>(path, tsgen::Splice(c.parts, c.indicator)));
    receivers.push_back(std::make_unique<DatagramReceiver>());
    rows.push_back(Row("S" + std::to_string(rows.size()), path, std::to_string(receivers.back()->port())));
  }
  // 7.5 kbit/s: a datagram every 1.4 s.
  tsgen::Options slow = Recording(937.5, 8.0, 0);
  slow.pes.clear();
  slow.psi = false;
  slow.pcr_interval_s = 0.9;
  const Source slow_source(dir.File("slow.trp"), slow);
  DatagramReceiver slow_receiver;
  rows.push_back(Row("slow", dir.File("slow.trp"), std::to_string(slow_receiver.port())));

  RecordingStreamHost host;
  std::vector<DatagramReceiver*> raw;
  for (auto& r : receivers) raw.push_back(r.get());
  raw.push_back(&slow_receiver);
  Play(rows, raw, 4.4, host);

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const Source& s = *sources[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(s.job->segments.size(), c.parts.size());
    const auto datagrams = receivers[i]->Take();
    const auto arrivals = receivers[i]->Arrivals();
    // Every packet as the file has it, splice included, clocks raised loop by loop.
    const Check check = CheckReceived(s, datagrams);
    ASSERT_GE(check.wraps, 3);
    // Each segment at its rate (neighbours differ by a third or more; the
    // tolerance is for a busy machine's receiver).
    int timed = 0;
    for (const t_pcr_segment& g : s.job->segments) {
      const double rate = RateIn(s, datagrams, arrivals, g.begin, g.end);
      if (rate == 0.0) continue;  // a segment too short to time
      ++timed;
      const double expected = static_cast<double>(g.rate_bytes) * kPcrHz / static_cast<double>(g.rate_ticks);
      EXPECT_NEAR(rate, expected, expected * 0.1) << "from byte " << g.begin;
    }
    EXPECT_GE(timed, 1);
    // At each seam the clock steps on by the bytes after the last PCR and
    // before the first, at their segments' rates, and by the fill between.
    const t_pcr_segment& head = s.job->segments.front();
    const t_pcr_segment& tail = s.job->segments.back();
    std::int64_t packets = 0;
    std::int64_t last_pcr = -1;
    int seams = 0;
    for (const auto& d : datagrams) {
      for (int k = 0; k < 7; ++k, ++packets) {
        const std::uint8_t* p = d.data() + 188 * k;
        // The file's PCRs; the fill's, if any, lie between.
        if (!CarriesPcr(p, s.job->pcr_pid) || !s.Packet(packets)) continue;
        const std::int64_t pcr = Stream_GetPcrBits(p + 6);
        if (s.Packet(packets) - s.bytes.data() == head.first_offset && last_pcr >= 0) {
          EXPECT_EQ(((pcr - last_pcr) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks,
                    tail.tail_ticks + s.map.fill_ticks + head.head_ticks);
          ++seams;
        }
        last_pcr = pcr;
      }
    }
    EXPECT_GE(seams, 3);
  }
  // The slow stream's datagrams each leave with their PCR, on its clock: a
  // datagram that left when its last byte was due would be up to 1.2 s late
  // for its PCR; a busy machine holds one up by milliseconds.
  EXPECT_NEAR(slow_source.job->byte_rate, 937.5, 0.01);
  const PcrsAtArrival slow_pcrs =
      PcrsAgainstArrival(slow_source, slow_receiver.Take(), slow_receiver.Arrivals(), 0.0);
  ASSERT_GE(slow_pcrs.against.size(), 3u);
  const double on_time = *std::max_element(slow_pcrs.against.begin(), slow_pcrs.against.end());
  for (double against : slow_pcrs.against) EXPECT_NEAR(against, on_time, 0.05);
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
         EXPECT_EQ(engine.jobs[0]->cache, engine.jobs[1]->cache);
         EXPECT_EQ(engine.jobs[0]->cache->ref_count, 2);
         // One analysis, read by both; cursors and counters of their own.
         EXPECT_EQ(engine.jobs[0]->analysis, engine.jobs[1]->analysis);
         EXPECT_NE(engine.jobs[0]->runs.data(), engine.jobs[1]->runs.data());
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
