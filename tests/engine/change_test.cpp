// One stream changed while the others play: stopped, started again,
// replaced, added and removed, each while receivers on 127.0.0.1 check every
// port.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <thread>

#include "engine/stream.h"
#include "engine/stream_control.h"
#include "engine_fixture.h"
#include "ts/packet.h"
#include "under_wine.h"

namespace {

constexpr double kByteRate = 125'000;  // 1 Mbit/s: a datagram every 10.5 ms

tsgen::Options Programme(int packet_size, std::uint32_t seed) {
  tsgen::Options o = tsgen::BroadcastLike(kByteRate, 1.0);
  o.packet_size = packet_size;
  o.seed = seed;
  o.pcr_start_ticks = static_cast<std::int64_t>(seed) * 27'000'000;
  return o;
}

// What one port received, as a receiver checks it.
struct PortCheck {
  std::int64_t datagrams = 0;
  std::int64_t cc_errors = 0;
  std::int64_t pcr_steps_back = 0;
  double longest_gap = 0.0;          ///< seconds between two datagrams, at most
  std::vector<double> pcr_steps;     ///< seconds from each PCR of the PCR PID to the next
  std::vector<double> pcr_arrivals;  ///< when each of those steps ended
};

PortCheck CheckPort(DatagramReceiver& receiver, int pcr_pid = 0x100) {
  PortCheck c;
  const auto datagrams = receiver.Take();
  const auto arrivals = receiver.Arrivals();
  std::map<int, int> last_cc;
  std::int64_t last_pcr = -1;
  for (std::size_t d = 0; d < datagrams.size(); ++d) {
    ++c.datagrams;
    if (d > 0) c.longest_gap = std::max(c.longest_gap, arrivals[d] - arrivals[d - 1]);
    for (std::size_t at = 0; at + 188 <= datagrams[d].size(); at += 188) {
      const std::uint8_t* p = datagrams[d].data() + at;
      const int pid = Stream_GetPid(p + 1);
      const int cc = p[3] & 0x0F;
      if (last_cc.count(pid) && cc != ((p[3] & 0x10) ? (last_cc[pid] + 1) % 16 : last_cc[pid]))
        ++c.cc_errors;
      last_cc[pid] = cc;
      if (pid == pcr_pid && (p[3] & 0x20) && p[4] >= 7 && (p[5] & 0x10)) {
        const std::int64_t pcr = Stream_GetPcrBits(p + 6);
        if (last_pcr >= 0) {
          const std::int64_t step = ((pcr - last_pcr) % kPcrWrapTicks + kPcrWrapTicks) % kPcrWrapTicks;
          if (step == 0 || step > kPcrWrapTicks / 2) ++c.pcr_steps_back;
          c.pcr_steps.push_back(static_cast<double>(step) / kPcrHz);
          c.pcr_arrivals.push_back(arrivals[d]);
        }
        last_pcr = pcr;
      }
    }
  }
  return c;
}

t_change_result Wait(std::future<t_change_result> change) {
  EXPECT_EQ(change.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  return change.get();
}

void Pause(double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }

TEST(Change, OneStreamChangesWhileTheOthersPlayOn) {
  if (UnderWine()) GTEST_SKIP() << "the receivers under Wine are slower than the streams";
  TempDir dir;
  std::vector<std::unique_ptr<DatagramReceiver>> receivers;
  std::vector<t_main_gui_table_row> rows;
  for (int i = 0; i < 5; ++i) {
    const std::string path = dir.File("p" + std::to_string(i) + ".trp");
    ASSERT_TRUE(tsgen::WriteFile(path, Programme(188, static_cast<std::uint32_t>(i + 1))));
    receivers.push_back(std::make_unique<DatagramReceiver>());
    rows.push_back(Row("S" + std::to_string(i + 1), path, std::to_string(receivers.back()->port())));
  }
  const std::string wide = dir.File("wide.trp");  // another packet size, the same PIDs
  ASSERT_TRUE(tsgen::WriteFile(wide, Programme(204, 9)));
  DatagramReceiver added_receiver;
  DatagramReceiver status;
  RecordingStreamHost host;
  double stopped_for = 0.0;
  {
    StreamEngine engine(host, status.port());
    Stream_Launch(engine, Request(rows));
    ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
    Pause(0.6);

    ASSERT_EQ(Wait(Stream_StopStream(engine, 3)).outcome, ChangeOutcome::kDone);
    const double stopped = MonotonicSeconds();
    EXPECT_EQ(Stream_Snapshot(engine).streams[2].state, StreamRunState::kStopped);
    Pause(0.5);
    EXPECT_EQ(Wait(Stream_StopStream(engine, 3)).outcome, ChangeOutcome::kRefused);  // not playing
    ASSERT_EQ(Wait(Stream_StartStream(engine, 3)).outcome, ChangeOutcome::kDone);
    stopped_for = MonotonicSeconds() - stopped;
    Pause(0.5);

    t_main_gui_table_row with = rows[2];
    with.ts_file = wide;
    ASSERT_EQ(Wait(Stream_ReplaceStream(engine, 3, with)).outcome, ChangeOutcome::kDone);
    Pause(0.6);

    ASSERT_EQ(Wait(Stream_AddStream(engine, Row("S6", rows[0].ts_file, std::to_string(added_receiver.port()))))
                  .outcome,
              ChangeOutcome::kDone);
    Pause(0.5);
    ASSERT_EQ(Wait(Stream_RemoveStream(engine, 2)).outcome, ChangeOutcome::kDone);
    Pause(0.4);

    const t_player_snapshot snapshot = Stream_Snapshot(engine);
    ASSERT_EQ(snapshot.streams.size(), 5u);
    EXPECT_EQ(snapshot.streams[1].table_row.ts_file, wide);
    EXPECT_EQ(snapshot.streams[1].table_row.alias, "S3");
    EXPECT_EQ(snapshot.streams[4].table_row.alias, "S6");
    for (const t_stream_snapshot& s : snapshot.streams) {
      EXPECT_EQ(s.state, StreamRunState::kPlaying) << s.row;
      EXPECT_GT(s.datagrams, 20u) << s.row;
      EXPECT_EQ(s.packet_loss_events + s.overload_events, 0u) << s.row;
    }
    EXPECT_GE(snapshot.streams[1].loops, 1u);  // counted on through the stop and the new file
    Stream_Stop(engine);
  }
  for (auto& r : receivers) r->Stop();
  added_receiver.Stop();

  // The streams no change touched played on: no gap, no continuity error,
  // their clocks straight on.
  for (int i : {0, 3, 4}) {
    SCOPED_TRACE("row " + std::to_string(i + 1));
    const PortCheck c = CheckPort(*receivers[static_cast<std::size_t>(i)]);
    EXPECT_GT(c.datagrams, 250);
    EXPECT_EQ(c.cc_errors, 0);
    EXPECT_EQ(c.pcr_steps_back, 0);
    EXPECT_LT(c.longest_gap, 0.1);
    for (double step : c.pcr_steps) EXPECT_LT(step, 0.1);
  }
  // The removed row's port went quiet; the added one played.
  const PortCheck removed = CheckPort(*receivers[1]);
  EXPECT_EQ(removed.cc_errors, 0);
  EXPECT_GT(CheckPort(added_receiver).datagrams, 40);
  // The changed row: one gap as long as it was stopped, and its counters and
  // clocks went on through the stop and into the other file.
  const PortCheck changed = CheckPort(*receivers[2]);
  EXPECT_EQ(changed.cc_errors, 0);
  EXPECT_EQ(changed.pcr_steps_back, 0);
  EXPECT_NEAR(changed.longest_gap, stopped_for, 0.15);
  const auto longest = std::max_element(changed.pcr_steps.begin(), changed.pcr_steps.end());
  ASSERT_NE(longest, changed.pcr_steps.end());
  EXPECT_NEAR(*longest, stopped_for, 0.15);  // the clock ran on while it was stopped
  for (double step : changed.pcr_steps) {
    if (step != *longest) {
      EXPECT_LT(step, 0.1);
    }
  }
}

// A replacement reads its file beside the playing streams; a stop in the
// middle of it ends it, and a file that fails leaves the old stream playing.
TEST(Change, AReplacementThatStopsOrFailsLeavesTheOldStream) {
  TempDir dir;
  const std::string path = dir.File("p.trp");
  ASSERT_TRUE(tsgen::WriteFile(path, Programme(188, 1)));
  const std::string big = dir.File("big.trp");  // several pieces to read
  ASSERT_TRUE(tsgen::WriteFile(big, tsgen::BroadcastLike(5'000'000, 2.0)));
  const std::string junk = dir.File("junk.trp");
  {
    std::ofstream out(junk, std::ios::binary);
    out << std::string(100'000, 'x');
  }
  DatagramReceiver receiver;
  DatagramReceiver status;
  RecordingStreamHost host;
  {
    StreamEngine engine(host, status.port());
    Stream_Launch(engine, Request({Row("A", path, std::to_string(receiver.port()))}));
    ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
    t_main_gui_table_row with = Row("A", junk, std::to_string(receiver.port()));
    const t_change_result failed = Wait(Stream_ReplaceStream(engine, 1, with));
    EXPECT_EQ(failed.outcome, ChangeOutcome::kFailed);
    ASSERT_FALSE(host.errors.empty());
    EXPECT_EQ(host.errors.back().title, "MPEG packet sync error");
    EXPECT_EQ(host.errors.back().first, (TableCell{kColumnTsFile, 1}));
    EXPECT_EQ(Stream_Snapshot(engine).streams[0].table_row.ts_file, path);
    Pause(0.4);

    std::atomic<int> pieces{0};
    engine.caching_piece = [&](int) {
      ++pieces;
      Pause(0.05);
    };
    with.ts_file = big;
    std::future<t_change_result> replacing = Stream_ReplaceStream(engine, 1, with);
    for (int wait = 0; wait < 400 && pieces == 0; ++wait) Pause(0.005);
    Stream_Stop(engine);
    EXPECT_EQ(Wait(std::move(replacing)).outcome, ChangeOutcome::kStopped);
    EXPECT_TRUE(engine.jobs.empty());
    EXPECT_EQ(Wait(Stream_StartStream(engine, 1)).outcome, ChangeOutcome::kRefused);  // idle now
  }
  receiver.Stop();
  const PortCheck c = CheckPort(receiver);
  EXPECT_GT(c.datagrams, 30);
  EXPECT_EQ(c.cc_errors, 0);
  EXPECT_LT(c.longest_gap, 0.1);
}

// One stream as an RTP receiver sees it, from the datagrams of its ports in
// the order they arrived.
struct RtpRun {
  std::set<std::uint32_t> ssrcs;
  std::int64_t sequence_breaks = 0;
  std::vector<double> timestamp_steps;  ///< seconds from each datagram's timestamp to the next
};

RtpRun CheckRtpRun(const std::vector<DatagramReceiver*>& ports) {
  std::vector<std::pair<double, std::vector<std::uint8_t>>> arrived;
  for (DatagramReceiver* port : ports) {
    const auto datagrams = port->Take();
    const auto arrivals = port->Arrivals();
    for (std::size_t d = 0; d < datagrams.size(); ++d) arrived.emplace_back(arrivals[d], datagrams[d]);
  }
  std::stable_sort(arrived.begin(), arrived.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto be = [](const std::uint8_t* p, int n) {
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
  };
  RtpRun run;
  for (std::size_t d = 0; d < arrived.size(); ++d) {
    const std::uint8_t* h = arrived[d].second.data();
    run.ssrcs.insert(be(h + 8, 4));
    if (d == 0) continue;
    const std::uint8_t* before = arrived[d - 1].second.data();
    if (be(h + 2, 2) != ((be(before + 2, 2) + 1) & 0xFFFF)) ++run.sequence_breaks;
    const auto step = static_cast<std::int32_t>(be(h + 4, 4) - be(before + 4, 4));
    run.timestamp_steps.push_back(static_cast<double>(step) / 90'000);
  }
  return run;
}

// Two programmes of the same rate.
void WriteProgrammes(const std::string& first, const std::string& second) {
  ASSERT_TRUE(tsgen::WriteFile(first, Programme(188, 1)));
  ASSERT_TRUE(tsgen::WriteFile(second, Programme(188, 2)));
}

std::string RtpTo(const DatagramReceiver& r) { return "rtp://127.0.0.1:" + std::to_string(r.port()); }

// An RTP row keeps its SSRC, sequence and 90 kHz clock whatever happens to it:
// a replacement to another port, a stop, a replacement while stopped, and a
// start on a sender thread younger than the one it played on. While stopped
// its clock runs on.
TEST(Change, AnRtpRowStaysOneStreamThroughItsChanges) {
  if (UnderWine()) GTEST_SKIP() << "the receivers under Wine are slower than the streams";
  TempDir dir;
  const std::string first = dir.File("a.trp");
  const std::string second = dir.File("b.trp");
  WriteProgrammes(first, second);
  DatagramReceiver at_first, at_second, other, added;
  DatagramReceiver status;
  RecordingStreamHost host;
  double stopped_for = 0.0;
  {
    StreamEngine engine(host, status.port(), 3);  // two rows, two threads; room for a third
    Stream_Launch(engine, Request({Row("A", first, RtpTo(at_first)), Row("B", first, RtpTo(other))}));
    ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
    Pause(0.5);
    ASSERT_EQ(Wait(Stream_ReplaceStream(engine, 1, Row("A", first, RtpTo(at_second)))).outcome,
              ChangeOutcome::kDone);
    Pause(0.4);
    ASSERT_EQ(Wait(Stream_StopStream(engine, 1)).outcome, ChangeOutcome::kDone);
    const double stopped = MonotonicSeconds();
    ASSERT_EQ(Wait(Stream_ReplaceStream(engine, 1, Row("A", second, RtpTo(at_first)))).outcome,
              ChangeOutcome::kDone);
    // The added row takes the stopped row's thread; the start then gets a new one.
    ASSERT_EQ(Wait(Stream_AddStream(engine, Row("C", first, RtpTo(added)))).outcome, ChangeOutcome::kDone);
    Pause(0.4);
    ASSERT_EQ(Wait(Stream_StartStream(engine, 1)).outcome, ChangeOutcome::kDone);
    stopped_for = MonotonicSeconds() - stopped;
    EXPECT_EQ(Stream_Snapshot(engine).thread_loads.size(), 3u);
    Pause(0.5);
    Stream_Stop(engine);
  }
  for (DatagramReceiver* r : {&at_first, &at_second, &other, &added}) r->Stop();
  const RtpRun a = CheckRtpRun({&at_first, &at_second});
  ASSERT_EQ(a.ssrcs.size(), 1u);
  EXPECT_NE(*a.ssrcs.begin(), 0u);
  EXPECT_EQ(a.sequence_breaks, 0);
  const auto longest = std::max_element(a.timestamp_steps.begin(), a.timestamp_steps.end());
  ASSERT_NE(longest, a.timestamp_steps.end());
  EXPECT_NEAR(*longest, stopped_for, 0.25);  // the clock ran on while it was stopped
  for (double step : a.timestamp_steps) {
    EXPECT_GE(step, 0.0);
    if (step != *longest) {
      EXPECT_LT(step, 0.1);
    }
  }
  // Every row a stream of its own.
  const RtpRun b = CheckRtpRun({&other});
  const RtpRun c = CheckRtpRun({&added});
  ASSERT_EQ(b.ssrcs.size(), 1u);
  ASSERT_EQ(c.ssrcs.size(), 1u);
  EXPECT_EQ(std::set<std::uint32_t>({*a.ssrcs.begin(), *b.ssrcs.begin(), *c.ssrcs.begin()}).size(), 3u);
}

// Changes asked for one after the other, as the service's callers ask, while
// the whole player stops: each one runs or is refused, and none is left
// waiting once the change thread has ended, however the stop falls between them.
TEST(Change, EveryChangeIsAnsweredWhileThePlayerStops) {
  TempDir dir;
  const std::string path = dir.File("p.trp");
  ASSERT_TRUE(tsgen::WriteFile(path, Programme(188, 1)));
  DatagramReceiver receiver;
  DatagramReceiver status;
  RecordingStreamHost host;
  StreamEngine engine(host, status.port());
  std::mt19937 random(7);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Stream_Launch(engine, Request({Row("A", path, std::to_string(receiver.port()))}));
    ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
    std::atomic<bool> stopped{false};
    std::atomic<int> unanswered{0};
    std::thread asking([&] {
      // A few more after the stop: they find the player idle.
      for (int n = 0, after = 0; after < 3; ++n) {
        if (stopped) ++after;
        std::future<t_change_result> change =
            n % 3 == 0 ? Stream_StopStream(engine, 1)
                       : n % 3 == 1 ? Stream_StartStream(engine, 1) : Stream_RemoveStream(engine, 5);
        if (change.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
          ++unanswered;
          return;
        }
        const t_change_result result = change.get();
        if (result.outcome == ChangeOutcome::kRefused && result.message.find("row") == std::string::npos) {
          EXPECT_TRUE(result.message == "The player is stopping." ||
                      result.message == "Streams are not playing.")
              << result.message;
        }
      }
    });
    Pause(std::uniform_real_distribution<double>(0.0, 0.02)(random));
    Stream_Stop(engine);
    stopped = true;
    asking.join();
    ASSERT_EQ(unanswered, 0);
  }
}

// A set's changes are one change: when a row of it cannot play, every row,
// its file and its RTP stream go on as they were; otherwise all of it is
// done. A row's failed change leaves it playing, saying why until its next
// change succeeds.
TEST(Change, ASetIsAppliedWholeOrNotAtAll) {
  if (UnderWine()) GTEST_SKIP() << "the receivers under Wine are slower than the streams";
  TempDir dir;
  const std::string first = dir.File("a.trp");
  const std::string second = dir.File("b.trp");
  WriteProgrammes(first, second);
  const std::string junk = dir.File("junk.trp");
  std::ofstream(junk, std::ios::binary) << std::string(100'000, 'x');
  DatagramReceiver at_a, at_b, at_c, at_d, at_e, status;
  auto port = [](DatagramReceiver& r) { return std::to_string(r.port()); };
  RecordingStreamHost host;
  {
    StreamEngine engine(host, status.port(), 3);
    Stream_Launch(engine, Request({Row("A", first, RtpTo(at_a)), Row("B", first, port(at_b)),
                                   Row("C", first, port(at_c))}));
    ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
    Pause(0.4);
    const std::vector<t_stream_snapshot> before = Stream_Snapshot(engine).streams;
    const t_set_change_list failing{
        {"B"}, {Row("A", second, RtpTo(at_a))}, {Row("D", first, port(at_d)), Row("E", junk, port(at_e))}};
    const t_change_result failed = Wait(Stream_ApplySet(engine, failing));
    EXPECT_EQ(failed.outcome, ChangeOutcome::kFailed);
    EXPECT_EQ(failed.alias, "E");
    ASSERT_FALSE(host.errors.empty());
    EXPECT_EQ(host.errors.back().title, "MPEG packet sync error");
    std::vector<t_stream_snapshot> now = Stream_Snapshot(engine).streams;
    ASSERT_EQ(now.size(), before.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
      EXPECT_EQ(now[i].table_row.alias, before[i].table_row.alias);
      EXPECT_EQ(now[i].table_row.ts_file, first);
      EXPECT_EQ(now[i].table_row.port, before[i].table_row.port);
      EXPECT_EQ(now[i].state, StreamRunState::kPlaying);
      EXPECT_GE(now[i].datagrams, before[i].datagrams);
    }
    Pause(0.4);

    const std::uint64_t a_datagrams = Stream_Snapshot(engine).streams[0].datagrams;
    const t_set_change_list whole{{"B"}, {Row("A", second, RtpTo(at_a))}, {Row("D", first, port(at_d))}};
    ASSERT_EQ(Wait(Stream_ApplySet(engine, whole)).outcome, ChangeOutcome::kDone);
    now = Stream_Snapshot(engine).streams;
    ASSERT_EQ(now.size(), 3u);
    EXPECT_EQ(now[0].table_row.alias + now[1].table_row.alias + now[2].table_row.alias, "ACD");
    EXPECT_EQ(now[0].table_row.ts_file, second);
    EXPECT_GE(now[0].datagrams, a_datagrams);  // counted on
    EXPECT_GT(now[2].rate_mbps, 0.0);          // its file's rate before a measurement
    EXPECT_EQ(now[2].row, 3);
    Pause(0.4);

    ASSERT_EQ(Wait(Stream_ReplaceStream(engine, 1, Row("A", junk, RtpTo(at_a)))).outcome,
              ChangeOutcome::kFailed);
    now = Stream_Snapshot(engine).streams;
    EXPECT_EQ(now[0].state, StreamRunState::kPlaying);
    EXPECT_EQ(now[0].error, "");
    EXPECT_THAT(now[0].last_change_error, testing::HasSubstr("TS file error"));
    ASSERT_EQ(Wait(Stream_ReplaceStream(engine, 1, Row("A", first, RtpTo(at_a)))).outcome,
              ChangeOutcome::kDone);
    EXPECT_EQ(Stream_Snapshot(engine).streams[0].last_change_error, "");
    Pause(0.4);
    Stream_Stop(engine);
  }
  for (DatagramReceiver* r : {&at_a, &at_b, &at_c, &at_d, &at_e}) r->Stop();
  const RtpRun a = CheckRtpRun({&at_a});
  EXPECT_EQ(a.ssrcs.size(), 1u);
  EXPECT_EQ(a.sequence_breaks, 0);
  for (double step : a.timestamp_steps) EXPECT_LT(std::abs(step), 0.1);
  for (DatagramReceiver* r : {&at_c, &at_d}) {
    const PortCheck c = CheckPort(*r);
    EXPECT_GT(c.datagrams, 30);
    EXPECT_EQ(c.cc_errors, 0);
  }
  EXPECT_EQ(CheckPort(at_e).datagrams, 0);
}

}  // namespace
