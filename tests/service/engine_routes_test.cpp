// The control routes over a running engine: a set file applied through
// them, one that cannot play, a file that is no set, and one row asked for.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/stream_control.h"
#include "service/control_routes.h"
#include "service/engine_player.h"
#include "service_fixture.h"

namespace {

using testing::HasSubstr;
using testing::Not;

TEST(EngineRoutes, ASetIsAppliedWholeOrNotAtAllAndANonSetIsNotQuoted) {
  TempDir dir;
  const std::string a = dir.File("a.trp"), b = dir.File("b.trp");
  ASSERT_TRUE(tsgen::WriteFile(a, tsgen::BroadcastLike(125'000, 1.0)));
  ASSERT_TRUE(tsgen::WriteFile(b, tsgen::BroadcastLike(250'000, 1.0)));
  const std::string junk = WriteFile(dir.File("junk.trp"), std::string(100'000, 'x'));
  DatagramReceiver at_a, at_b, at_c, status;
  const std::string pa = std::to_string(at_a.port()), pb = std::to_string(at_b.port()),
                    pc = std::to_string(at_c.port());
  RecordingStreamHost host;
  std::vector<std::string> log;
  {
    StreamEngine engine(host, status.port());
    Stream_Launch(engine, Request({Row("A", a, pa), Row("B", a, pb)}));
    ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
    EnginePlayer player(engine);
    ControlRoutes routes(player, [&log](const std::string& line) { log.push_back(line); });
    auto apply = [&](const std::string& name, const std::string& bytes) {
      return routes.LoadSet(Json({{"path", WriteFile(dir.File(name), bytes)}}).dump());
    };

    // Its last row cannot play: B stays, A keeps its file, C never comes.
    t_answer answer = apply("bad.brn", SetFileBytes({"A," + b + "," + pa, "C," + junk + "," + pc}));
    EXPECT_EQ(answer.status, 422);
    EXPECT_THAT(answer.body["error"].get<std::string>(), HasSubstr("'C'"));
    EXPECT_EQ(answer.body["removed"], Json::array());
    t_answer row = routes.GetStream("2");
    ASSERT_EQ(row.status, 200);
    EXPECT_EQ(row.body["alias"], "B");
    EXPECT_EQ(routes.GetStream("1").body["file"], a);
    EXPECT_EQ(routes.GetStream("3").status, 404);

    answer = apply("good.brn", SetFileBytes({"A," + b + "," + pa, "C," + a + "," + pc}));
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(Json_Text(answer.body["removed"]), "[\"B\"]");
    row = routes.GetStream("1");
    EXPECT_EQ(row.body["file"], b);
    EXPECT_EQ(row.body["state"], "playing");
    EXPECT_NEAR(row.body["rate_mbps"].get<double>(), 2.0, 0.5);  // b's, before it is measured
    EXPECT_EQ(routes.GetStream("2").body["alias"], "C");

    const std::string secret = "root:x:0:0:secret:/root:/bin/sh";
    const std::string passwd = WriteFile(dir.File("passwd"), secret + "\nB,x,1\n");
    answer = routes.LoadSet(Json({{"path", passwd}}).dump());
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], passwd + " is not a stream set");
    Stream_Stop(engine);
  }
  for (const std::string& line : log) EXPECT_THAT(line, Not(HasSubstr("secret")));
  EXPECT_EQ(log.size(), 3u);
}

// The destination port whose sender the system refuses.
std::atomic<std::uint16_t> g_refused_port{0};

TEST(EngineRoutes, AStreamInErrorMakesTheHealthDegraded) {
  TempDir dir;
  const std::string a = dir.File("a.trp");
  ASSERT_TRUE(tsgen::WriteFile(a, tsgen::BroadcastLike(125'000, 1.0)));
  DatagramReceiver at_a, at_b, status;
  g_refused_port = at_b.port();
  RecordingStreamHost host;
  StreamEngine engine(host, status.port(), 2);  // a thread for each row
  engine.open_sender = [](t_udp_sender* sender, std::int32_t timeout_ms) {
    if (ntohs(sender->destination.address.sin_port) != g_refused_port) return Udp_Open(sender, timeout_ms);
    sender->failure = UdpFailure::kSocket;
    return 0;
  };
  Stream_Launch(engine, Request({Row("A", a, std::to_string(at_a.port())),
                                 Row("B", a, std::to_string(at_b.port()))}));
  ASSERT_TRUE(host.WaitForState(GuiState::kStreaming));
  EnginePlayer player(engine);
  ControlRoutes routes(player, [](const std::string&) {});
  t_answer health;
  for (int i = 0; i < 100 && health.status != 503; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    health = routes.Health();
  }
  EXPECT_EQ(health.status, 503);
  EXPECT_EQ(health.body["status"], "degraded");
  EXPECT_EQ(health.body["playing"], 1);
  EXPECT_EQ(routes.GetStream("1").body["state"], "playing");
  EXPECT_EQ(routes.GetStream("2").body["state"], "error");
  Stream_Stop(engine);
}

}  // namespace
