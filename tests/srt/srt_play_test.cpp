// SRT rows end to end on 127.0.0.1, against receivers built on libsrt: a
// caller to a listener, a listener to several callers, a lossy path, a wrong
// passphrase and a listener that comes late.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <memory>
#include <thread>

#include "engine/engine_fixture.h"
#include "engine/status_receiver.h"
#include "engine/status_text.h"
#include "engine/stream.h"
#include "engine/ts_checks.h"
#include "srt_receiver.h"

namespace {

using srt_test::SrtReceiver;
using Role = SrtReceiver::Role;

// A short programme at 4 Mbit/s: a loop every 0.8 s.
std::string WriteProgramme(const TempDir& dir) {
  tsgen::Options o;
  // 500,000 bytes a second over 0.8 s makes about 400,000 bytes, or some 304 messages of 1316
  // bytes to a loop. The message counts the tests wait for rest on these two values, so changing
  // one shifts how many loop wraps they cover.
  o.byte_rate = 500'000;
  o.duration_s = 0.8;
  tsgen::PesPid video = tsgen::VideoPes(0x102, 0.8);
  video.es_start_codes = false;
  o.pes = {tsgen::AudioPes(0x101, 0xC0, 400), video};
  const std::vector<std::uint8_t> bytes = tsgen::Generate(o);
  const std::string path = dir.File("p.trp");
  // The stream is a temporary, closed at the end of this statement, so the file is complete on
  // disk before a player opens its path.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Waits (bounded) until `done` holds.
template <class Done>
bool WaitFor(Done done, double seconds = 20.0) {
  // A steady clock keeps the bound right even if the system time is set while a test runs.
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // The condition is tested before the deadline, so it gets at least one look, and one more after
  // the last sleep even when the time has run out meanwhile.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// A running player of `rows`, stopped at the end of the test.
struct Player {
  // The order of the members matters: the engine refers to the host and sends to the status port,
  // and the status callback writes `looks` under `looks_lock`. Members are destroyed in reverse,
  // so what is used outlives its user.
  RecordingStreamHost host;
  std::mutex looks_lock;
  std::map<int, std::string> looks;  ///< the last status text of each row
  StatusReceiver status{[this](const std::vector<t_stream_status>& records) {
    std::lock_guard lock(looks_lock);
    // A later record of the same row overwrites the earlier one; the lock is needed because a test
    // reads the map while records still come in.
    for (const t_stream_status& r : records) looks[r.row] = Stream_StatusLook(r).text;
  }};
  StreamEngine engine{host, status.port()};

  std::string Look(int row) {
    std::lock_guard lock(looks_lock);
    // A row without a status yet gets an empty text here, so a caller polling for a certain text
    // simply sees no match. The text is returned as a copy made under the lock.
    return looks[row];
  }

  explicit Player(std::vector<t_main_gui_table_row> rows,
                  const std::function<void(StreamEngine&)>& set_up = {}) {
    // Runs before the launch, so that a hook such as `resolve_host` is in place when the rows
    // first open their outputs. An empty function is skipped.
    if (set_up) set_up(engine);
    Stream_Launch(engine, Request(std::move(rows)));
  }
  // Stops the engine while the host and the status receiver still exist. A test that has already
  // stopped the engine itself comes through here a second time.
  ~Player() { Stream_Stop(engine); }
  // Rows count from 1, the snapshot's vector from 0: row 1 is element 0, and a row that isn't
  // there throws from `at`. Two calls are two snapshots, so values that must agree with one
  // another have to come from one call.
  t_stream_snapshot Row(int row) { return Stream_Snapshot(engine).streams.at(static_cast<std::size_t>(row - 1)); }
};

// What arrived is one stream without a continuity error, its clocks going
// forward across the loop wraps it spans.
void ExpectSeamless(const std::vector<std::vector<std::uint8_t>>& messages, std::size_t at_least) {
  // A failed ASSERT leaves this helper, not the test that called it; the test goes on with its
  // next line.
  ASSERT_GE(messages.size(), at_least);
  // 1316 bytes are seven transport packets of 188 bytes, so a message cut short or joined to
  // another shows here.
  for (const auto& m : messages) ASSERT_EQ(m.size(), 1316u);
  EXPECT_EQ(ContinuityErrors(messages), 0);
  const ClockCheck clocks = CheckClocks(messages);
  // Without enough clock values the check for steps back would pass on nothing at all.
  EXPECT_GT(clocks.pcrs, 20);
  EXPECT_EQ(clocks.steps_back, 0);
}

// 4 Mbit/s is about 380 messages a second.
constexpr std::size_t kTwoLoops = 600;

TEST(SrtPlay, ACallerPlaysSeamlesslyToAListener) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  const std::uint16_t port = srt_test::FreePort();
  SrtReceiver listener(Role::kListener, port);
  ASSERT_TRUE(listener.ok());
  Player player({Row("A", path, "srt://127.0.0.1:" + std::to_string(port))});
  ASSERT_TRUE(player.host.WaitForState(GuiState::kStreaming));
  // 900 messages are about 1.18 million bytes, close to three loops, which leaves room for the two
  // finished loops expected below.
  ASSERT_TRUE(WaitFor([&] { return listener.Count() > 3 * kTwoLoops / 2; }));
  const t_stream_snapshot row = player.Row(1);
  // The SRT figures are optional in a snapshot; this guards the accesses that follow.
  ASSERT_TRUE(row.srt.has_value());
  EXPECT_EQ(row.srt->callers, 1);
  EXPECT_FALSE(row.srt->connecting);
  EXPECT_GE(row.loops, 2u);
  ExpectSeamless(listener.Take(), kTwoLoops);
}

TEST(SrtPlay, AListenerServesCallersFromWhenEachJoins) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  const std::uint16_t port = srt_test::FreePort();
  // No host before the port makes the row a listener, where an address would make it a caller.
  // `maxconn=3` is the limit that the fourth receiver runs into.
  Player player({Row("A", path, "srt://:" + std::to_string(port) + "?maxconn=3")});
  ASSERT_TRUE(player.host.WaitForState(GuiState::kStreaming));
  // The stream runs before anyone listens.
  ASSERT_TRUE(WaitFor([&] { return player.Row(1).loops >= 1; }));
  SrtReceiver first(Role::kCaller, port);
  SrtReceiver second(Role::kCaller, port);
  ASSERT_TRUE(first.ok() && second.ok());
  // At about 380 messages a second this gives the first two a lead of some 570 messages over the
  // late one, which the last comparison of the test relies on.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  SrtReceiver late(Role::kCaller, port);
  ASSERT_TRUE(late.ok());
  // Waiting for the last to join is enough: the two earlier receivers have been taking the same
  // stream for longer.
  ASSERT_TRUE(WaitFor([&] { return late.Count() > kTwoLoops; }));
  EXPECT_EQ(player.Row(1).srt->callers, 3);
  // A fourth is one more than the row serves.
  SrtReceiver surplus(Role::kCaller, port);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Half a second of service would have brought about 190 messages. Whether the connection itself
  // was refused is not asserted, just that no data came through it.
  EXPECT_EQ(surplus.Count(), 0u);
  for (SrtReceiver* r : {&first, &second, &late}) ExpectSeamless(r->Take(), kTwoLoops);
  EXPECT_GT(first.Count(), late.Count());
}

TEST(SrtPlay, FivePercentLossEachWayIsRecoveredWithin300Ms) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  const std::uint16_t port = srt_test::FreePort();
  // Both ends ask for 300 ms, the time a lost packet has to be reported and sent again before it
  // is due for delivery.
  SrtReceiver listener(Role::kListener, port, "", 300);
  ASSERT_TRUE(listener.ok());
  srt_test::LossyRelay relay(port, 0.05);
  // The row calls the relay's port, not the listener's; calling the listener directly would bypass
  // the loss and the test would prove nothing.
  Player player({Row("A", path, "srt://127.0.0.1:" + std::to_string(relay.port()) + "?latency=300")});
  ASSERT_TRUE(player.host.WaitForState(GuiState::kStreaming));
  ASSERT_TRUE(WaitFor([&] { return listener.Count() > 2 * kTwoLoops; }, 30.0));
  // Of the 1200 or more datagrams needed, 5 % is about 60 on the way forward alone, so more than
  // 20 is a cautious sign that the path really lost some. The relay counts drops in both
  // directions.
  EXPECT_GT(relay.dropped(), 20u);
  EXPECT_GT(player.Row(1).srt->retransmitted, 0u);
  ExpectSeamless(listener.Take(), 2 * kTwoLoops);
}

TEST(SrtPlay, ALinkThatDiesAndLeavesNeverTakesItsCountsBack) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  const std::uint16_t port = srt_test::FreePort();
  SrtReceiver listener(Role::kListener, port);
  ASSERT_TRUE(listener.ok());
  // With a loss of zero the relay passes everything on until it is cut, so the drops seen later
  // come from the dead link.
  srt_test::LossyRelay relay(port, 0.0);
  Player player({Row("A", path, "srt://127.0.0.1:" + std::to_string(relay.port()))});
  ASSERT_TRUE(player.host.WaitForState(GuiState::kStreaming));
  ASSERT_TRUE(WaitFor([&] { return listener.Count() > 200; }));
  // The sockets stay open and just fall silent, so neither end is told of a close and the row has
  // to find out by time-out.
  relay.Cut();
  // While the dead link stays, SRT drops what is too late for it; then the
  // link goes (its peer's idle time-out) and the row calls again.
  t_srt_stats last = *player.Row(1).srt;
  bool gone = false;
  // 400 samples 50 ms apart bound the wait to about 20 s.
  for (int i = 0; i < 400 && !gone; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const t_srt_stats now = *player.Row(1).srt;
    // Compared sample by sample, so that a total that dips and recovers between the start and the
    // end is caught too.
    ASSERT_GE(now.dropped, last.dropped) << "sample " << i;
    ASSERT_GE(now.retransmitted, last.retransmitted) << "sample " << i;
    // Looks for the step from one caller to none; a sample with no caller before and after does
    // not count as the link leaving.
    gone = last.callers == 1 && now.callers == 0;
    // Updated after the test for the step, so when the loop ends `last` holds the totals of the
    // first sample without the link, the ones checked below.
    last = now;
  }
  ASSERT_TRUE(gone);
  EXPECT_GT(last.dropped, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Totals restarted for the new call, or losing the departed link's share, would fall below the
  // earlier value here.
  EXPECT_GE(player.Row(1).srt->dropped, last.dropped);
}

TEST(SrtPlay, AWrongPassphraseGetsNoDataAndTheRowSaysWhy) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  const std::uint16_t port = srt_test::FreePort();
  SrtReceiver listener(Role::kListener, port, "the-right-passphrase");
  ASSERT_TRUE(listener.ok());
  Player player(
      {Row("A", path, "srt://127.0.0.1:" + std::to_string(port) + "?passphrase=a-wrong-passphrase")});
  // The row counts as streaming although its link is refused; the refusal shows in the SRT figures
  // instead.
  ASSERT_TRUE(player.host.WaitForState(GuiState::kStreaming));
  ASSERT_TRUE(WaitFor([&] { return !player.Row(1).srt->refused.empty(); }));
  const t_stream_snapshot row = player.Row(1);
  // A refusal does not end the attempts: the row still reports that it is connecting.
  EXPECT_TRUE(row.srt->connecting);
  EXPECT_NE(row.srt->refused.find("passphrase"), std::string::npos) << row.srt->refused;
  EXPECT_EQ(row.destination.find("a-wrong-passphrase"), std::string::npos);
  EXPECT_NE(row.destination.find("passphrase=***"), std::string::npos);
  {
    // The host's list is read under its own lock, in a block of its own so that the lock is
    // released before the test goes on.
    std::lock_guard lock(player.host.mutex_);
    ASSERT_EQ(player.host.tooltips.size(), 1u);
    EXPECT_EQ(player.host.tooltips[0].find("a-wrong-passphrase"), std::string::npos);
    EXPECT_NE(player.host.tooltips[0].find("passphrase=***"), std::string::npos);
  }
  EXPECT_EQ(listener.Count(), 0u);
}

TEST(SrtPlay, ACallerConnectsWhenItsListenerComesLate) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  const std::uint16_t port = srt_test::FreePort();
  Player player({Row("A", path, "srt://127.0.0.1:" + std::to_string(port))});
  ASSERT_TRUE(player.host.WaitForState(GuiState::kStreaming));
  // Three seconds are nearly four loops of 0.8 s, so two finished loops are a cautious bound
  // below.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  t_stream_snapshot row = player.Row(1);
  EXPECT_EQ(row.state, StreamRunState::kPlaying);  // never an error
  EXPECT_TRUE(row.srt->connecting);
  EXPECT_TRUE(row.srt->refused.empty()) << row.srt->refused;
  EXPECT_EQ(row.datagrams, 0u);  // none reached anyone
  EXPECT_GE(row.loops, 2u);      // while its clock runs
  // This text travels through the status port and may lag behind the snapshot, hence the wait of
  // up to 5 s.
  EXPECT_TRUE(WaitFor([&] { return player.Look(1) == "Connecting\u2026"; }, 5.0)) << player.Look(1);
  SrtReceiver listener(Role::kListener, port);
  ASSERT_TRUE(listener.ok());
  ASSERT_TRUE(WaitFor([&] { return listener.Count() > kTwoLoops; }));
  EXPECT_FALSE(player.Row(1).srt->connecting);
  ExpectSeamless(listener.Take(), kTwoLoops);
}

TEST(SrtPlay, ACallerWhoseListenerGoesAndComesBackSendsAgain) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  const std::uint16_t port = srt_test::FreePort();
  auto listener = std::make_unique<SrtReceiver>(Role::kListener, port);
  ASSERT_TRUE(listener->ok());
  Player player({Row("A", path, "srt://127.0.0.1:" + std::to_string(port))});
  ASSERT_TRUE(player.host.WaitForState(GuiState::kStreaming));
  ASSERT_TRUE(WaitFor([&] { return listener->Count() > 100; }));
  // Destroying the receiver joins its thread and closes both the link and the listening socket,
  // which frees the port for the second listener.
  listener.reset();
  // The row must have noticed the loss before the new listener opens, so that what arrives later
  // comes over a new connection.
  ASSERT_TRUE(WaitFor([&] { return player.Row(1).srt->connecting; }));
  listener = std::make_unique<SrtReceiver>(Role::kListener, port);
  ASSERT_TRUE(listener->ok());
  // The new receiver counts from zero, so these messages were all sent after the return.
  ASSERT_TRUE(WaitFor([&] { return listener->Count() > kTwoLoops; }));
  EXPECT_FALSE(player.Row(1).srt->connecting);
  EXPECT_EQ(player.Row(1).state, StreamRunState::kPlaying);
  ExpectSeamless(listener->Take(), kTwoLoops);
}

TEST(SrtPlay, AStopOrPacingChangeKeepsTheLinksAndANewCellOrWholeStopClosesThem) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  const std::uint16_t port = srt_test::FreePort();
  // The vector is spelled out because `make_unique` cannot deduce a type from a bare braced list.
  // The player is held by pointer so that the test can end it before its own last check.
  auto player = std::make_unique<Player>(
      std::vector{Row("A", path, "srt://:" + std::to_string(port))});
  ASSERT_TRUE(player->host.WaitForState(GuiState::kStreaming));
  SrtReceiver caller(Role::kCaller, port);
  ASSERT_TRUE(caller.ok());
  ASSERT_TRUE(WaitFor([&] { return caller.Count() > 100; }));
  ASSERT_EQ(Stream_StopStream(player->engine, 1).get().outcome, ChangeOutcome::kDone);
  // Messages already on their way still arrive after the stop, held back by the link's latency;
  // the pause lets them in before the count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const std::size_t stopped_at = caller.Count();
  EXPECT_EQ(player->Row(1).srt->callers, 1);
  ASSERT_EQ(Stream_StartStream(player->engine, 1).get().outcome, ChangeOutcome::kDone);
  // The same receiver is still used, and it does not reconnect by itself, so new messages prove
  // that the link outlived the stop.
  ASSERT_TRUE(WaitFor([&] { return caller.Count() > stopped_at + 200; }));
  // A pacing change keeps the cell, and so the link.
  t_main_gui_table_row constant = player->Row(1).table_row;
  constant.extras.Set(kPacingExtra, "constant");
  ASSERT_EQ(Stream_ReplaceStream(player->engine, 1, constant).get().outcome, ChangeOutcome::kDone);
  // Taken once the change is done, so the 200 further messages are not ones sent while it was
  // being made.
  const std::size_t replaced_at = caller.Count();
  ASSERT_TRUE(WaitFor([&] { return caller.Count() > replaced_at + 200; }));
  EXPECT_EQ(player->Row(1).srt->callers, 1);
  // Covers everything since the caller joined: neither the stop and start nor the pacing change
  // may leave a continuity error at the joint.
  EXPECT_EQ(ContinuityErrors(caller.Take()), 0);
  // Another cell closes the old listener and opens the new one.
  const std::uint16_t moved = srt_test::FreePort();
  t_main_gui_table_row elsewhere = player->Row(1).table_row;
  // The row's `port` field holds the whole destination cell, not just a number.
  elsewhere.port = "srt://:" + std::to_string(moved);
  ASSERT_EQ(Stream_ReplaceStream(player->engine, 1, elsewhere).get().outcome, ChangeOutcome::kDone);
  // A temporary receiver tries to connect and is gone by the end of the line; the failure shows
  // that nobody listens on the old port.
  EXPECT_FALSE(SrtReceiver(Role::kCaller, port).ok());
  SrtReceiver follower(Role::kCaller, moved);
  ASSERT_TRUE(follower.ok());
  ASSERT_TRUE(WaitFor([&] { return follower.Count() > 200; }));
  player.reset();
  // A whole stop closes its listener.
  EXPECT_FALSE(SrtReceiver(Role::kCaller, moved).ok());
}

TEST(SrtPlay, AListenerChangedOnItsPortHandsItOverOrKeepsTheOld) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  const std::uint16_t port = srt_test::FreePort();
  const std::string at = "srt://:" + std::to_string(port);
  Player player({Row("A", path, at + "?latency=200&passphrase=the-first-passphrase")});
  ASSERT_TRUE(player.host.WaitForState(GuiState::kStreaming));
  auto caller = std::make_unique<SrtReceiver>(Role::kCaller, port, "the-first-passphrase");
  ASSERT_TRUE(caller->ok());
  ASSERT_TRUE(WaitFor([&] { return caller->Count() > 100; }));
  // Another latency, then another passphrase: its callers come back to the new listener.
  const struct {
    std::string options, passphrase;
  } changes[] = {{"?latency=300&passphrase=the-first-passphrase", "the-first-passphrase"},
                 {"?latency=300&passphrase=the-second-passphrase", "the-second-passphrase"}};
  for (const auto& change : changes) {
    // The row is read afresh on each pass, so the cell is the one thing that differs from what is
    // playing.
    t_main_gui_table_row with = player.Row(1).table_row;
    with.port = at + change.options;
    const t_change_result done = Stream_ReplaceStream(player.engine, 1, with).get();
    ASSERT_EQ(done.outcome, ChangeOutcome::kDone) << change.options << ": " << done.message;
    // A receiver whose link breaks stops for good, so a new one stands in for the caller coming
    // back. It is built before the old one is destroyed, and its count starts at zero.
    caller = std::make_unique<SrtReceiver>(Role::kCaller, port, change.passphrase);
    ASSERT_TRUE(caller->ok()) << change.options;
    ASSERT_TRUE(WaitFor([&] { return caller->Count() > 100; })) << change.options;
  }
  // A listener that cannot open (its links hold the port on every address)
  // leaves the old one listening.
  t_main_gui_table_row local = player.Row(1).table_row;
  // An address before the port would make the row a caller, so the mode has to be given.
  local.port = "srt://127.0.0.1:" + std::to_string(port) + "?mode=listener";
  const t_change_result refused = Stream_ReplaceStream(player.engine, 1, local).get();
  EXPECT_EQ(refused.outcome, ChangeOutcome::kFailed) << refused.message;
  // A failed change leaves the row as the last successful one set it: latency 300 and the second
  // passphrase.
  EXPECT_EQ(player.Row(1).table_row.port, at + changes[1].options);
  caller = std::make_unique<SrtReceiver>(Role::kCaller, port, "the-second-passphrase");
  ASSERT_TRUE(caller->ok());
  ASSERT_TRUE(WaitFor([&] { return caller->Count() > 100; }));
  // A set that renames the row: the added one takes the removed one's port.
  t_set_change_list rename;
  rename.remove = {"A"};
  rename.add = {player.Row(1).table_row};
  rename.add[0].alias = "B";
  // Removal and addition go in as one set, with both rows on the same port, so the set succeeds
  // only if the old listener lets go before the new one opens.
  const t_change_result renamed = Stream_ApplySet(player.engine, rename).get();
  ASSERT_EQ(renamed.outcome, ChangeOutcome::kDone) << renamed.message;
  EXPECT_EQ(player.Row(1).table_row.alias, "B");
  caller = std::make_unique<SrtReceiver>(Role::kCaller, port, "the-second-passphrase");
  ASSERT_TRUE(caller->ok());
  EXPECT_TRUE(WaitFor([&] { return caller->Count() > 100; }));
}

TEST(SrtPlay, APassphraseFileIsReadOnlyWhereItsRowsOutputOpens) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  const std::string key = dir.File("key");
  std::ofstream(key) << "a-passphrase-of-ours\n";
  // The file starts readable by its owner alone, which lets the SRT row open its output.
  std::filesystem::permissions(key, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  const std::string cell = "srt://:" + std::to_string(srt_test::FreePort()) + "?passphrase_file=" + key;
  Player player({Row("udp", path, "127.0.0.1:" + std::to_string(srt_test::FreePort())),
                 Row("srt", path, cell)});
  ASSERT_TRUE(player.host.WaitForState(GuiState::kStreaming));
  // Widening the permissions turns the file into a probe: a later read of it is refused, so a
  // change that succeeds did not read it.
  std::filesystem::permissions(key, std::filesystem::perms::others_read, std::filesystem::perm_options::add);
  // Neither the other row nor this one's pacing needs the file again.
  for (int row : {1, 2}) {
    t_main_gui_table_row constant = player.Row(row).table_row;
    constant.extras.Set(kPacingExtra, "constant");
    const t_change_result done = Stream_ReplaceStream(player.engine, row, constant).get();
    EXPECT_EQ(done.outcome, ChangeOutcome::kDone) << row << ": " << done.message;
  }
  // A new output reads it, and refuses it as the start would.
  t_main_gui_table_row moved = player.Row(2).table_row;
  // A new port makes this a different output that has to be opened, and opening it needs the
  // passphrase again.
  moved.port = "srt://:" + std::to_string(srt_test::FreePort()) + "?passphrase_file=" + key;
  const t_change_result refused = Stream_ReplaceStream(player.engine, 2, moved).get();
  EXPECT_EQ(refused.outcome, ChangeOutcome::kFailed);
  EXPECT_EQ(refused.title, "SRT error");
  EXPECT_EQ(player.Row(2).table_row.port, cell);
  EXPECT_EQ(player.Row(2).state, StreamRunState::kPlaying);
}

// A name server that never answers: every lookup waits until the test lets
// it go (or a minute has passed).
struct StuckNameServer {
  struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    int waiting = 0;
  };
  // Shared, because a lookup may still be waking up on its own thread after this object is gone;
  // the copy held by the resolver keeps the gate alive.
  std::shared_ptr<Gate> gate = std::make_shared<Gate>();

  t_host_resolver Resolver() const {
    return [gate = gate](const std::string&, std::uint32_t*) {
      std::unique_lock lock(gate->lock);
      ++gate->waiting;
      // The wait releases the lock, so several lookups can hang at once and `Waiting` can still
      // read the count. The condition guards against waking without cause.
      gate->opened.wait_for(lock, std::chrono::minutes(1), [&] { return gate->open; });
      --gate->waiting;
      // Reports failure whether the gate was opened or the minute ran out; the address is left
      // unwritten.
      return false;
    };
  }
  int Waiting() const {
    std::lock_guard lock(gate->lock);
    return gate->waiting;
  }
  ~StuckNameServer() {
    std::lock_guard lock(gate->lock);
    // Set under the lock, so that a lookup about to wait cannot miss it. The destructor does not
    // wait for the lookups to return.
    gate->open = true;
    gate->opened.notify_all();
  }
};

TEST(SrtPlay, NoChangeAndNoStopWaitsForANameServerThatNeverAnswers) {
  TempDir dir;
  const std::string path = WriteProgramme(dir);
  // Declared before the player and so destroyed after it: the player is torn down while the
  // lookups still hang.
  StuckNameServer names;
  const std::string port = std::to_string(srt_test::FreePort());
  const std::string other = std::to_string(srt_test::FreePort());
  Player player({Row("caller", path, "srt://stuck.example:" + port),
                 Row("listener", path, "srt://stuck.example:" + other + "?mode=listener"),
                 Row("udp", path, "127.0.0.1:" + std::to_string(srt_test::FreePort()))},
                [&](StreamEngine& engine) { engine.resolve_host = names.Resolver(); });
  ASSERT_TRUE(player.host.WaitForState(GuiState::kStreaming));
  // One lookup for the caller and one for the listener, whose host name has to be resolved as
  // well. Until both hang, the changes below would prove little.
  ASSERT_TRUE(WaitFor([&] { return names.Waiting() == 2; }));
  EXPECT_TRUE(player.Row(2).srt->connecting);
  // The caller's row goes, and a change of another row queued behind it is made.
  auto removed = Stream_RemoveStream(player.engine, 1);
  t_main_gui_table_row constant = player.Row(3).table_row;
  constant.extras.Set(kPacingExtra, "constant");
  auto replaced = Stream_ReplaceStream(player.engine, 2, constant);  // row 3 moved up
  EXPECT_EQ(removed.get().outcome, ChangeOutcome::kDone);
  EXPECT_EQ(replaced.get().outcome, ChangeOutcome::kDone);
  Stream_Stop(player.engine);
  // Both lookups still hang: nothing waited for them.
  EXPECT_EQ(names.Waiting(), 2);
}

}  // namespace
