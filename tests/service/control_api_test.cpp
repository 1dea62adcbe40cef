// The control API over HTTP on 127.0.0.1, against a player of the test's own.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http_client.h"
#include "service/control_server.h"
#include "service_fixture.h"
#include "table/json_text.h"

namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

struct Reply {
  int status = 0;
  Json body;
  std::string allow;
};

class ControlApi : public testing::Test {
 protected:
  void SetUp() override { Serve({}); }

  void Serve(std::optional<std::string> token) {
    client_.reset();
    server_.reset();
    server_ = std::make_unique<ControlServer>(routes_, Options("127.0.0.1", 0, token));
    std::string error;
    ASSERT_TRUE(server_->Bind(error)) << error;
    server_->Start();
    client_ = std::make_unique<HttpClient>(server_->port());
  }

  static t_control_options Options(const std::string& address, int port,
                                   std::optional<std::string> token = {}) {
    t_control_options options;
    options.address.address = address;
    options.address.port = port;
    options.token = std::move(token);
    return options;
  }

  /// `headers`: whole lines, "Name: value\r\n".
  Reply Send(const std::string& method, const std::string& path, const std::string& body = "",
             const std::string& headers = "") {
    const HttpReply r = client_->Send(method, path, body, headers);
    Reply reply{r.status, nullptr, r.headers.count("allow") ? r.headers.at("allow") : ""};
    if (!r.body.empty()) reply.body = Json::parse(r.body, nullptr, false);
    return reply;
  }

  std::string TsFile(const std::string& name) {
    return WriteFile(dir_.File(name), std::string(1880, 'G'));
  }

  TempDir dir_;
  FakePlayer player_{{"A", "B", "C"}};
  std::mutex log_mutex_;
  std::vector<std::string> log_;  // written by the server's threads
  ControlRoutes routes_{player_, [this](const std::string& line) {
                          std::lock_guard lock(log_mutex_);
                          log_.push_back(line);
                        }};
  std::unique_ptr<ControlServer> server_;
  std::unique_ptr<HttpClient> client_;
};

TEST_F(ControlApi, ListsTheRowsAsTheyPlayNow) {
  player_.EditRow(3, [](t_stream_snapshot& s) {
    s.state = StreamRunState::kError;
    s.error = "Overload => Halted (-1).";
  });
  const Reply list = Send("GET", "/api/streams");
  ASSERT_EQ(list.status, 200);
  ASSERT_EQ(list.body["streams"].size(), 3u);
  EXPECT_EQ(Json_Text(list.body["streams"][0]),
            "{\"row\":1,\"alias\":\"A\",\"file\":\"/ts/A.trp\",\"port\":\"5001\",\"state\":"
            "\"playing\",\"rate_mbps\":2.0,\"datagrams\":100,\"loops\":0,\"pacing\":\"auto\","
            "\"error\":null,\"last_change_error\":null}");
  EXPECT_EQ(list.body["streams"][2]["state"], "error");
  EXPECT_EQ(list.body["streams"][2]["error"], "Overload => Halted (-1).");

  const Reply one = Send("GET", "/api/streams/2");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body, list.body["streams"][1]);
  EXPECT_THAT(player_.Calls(), IsEmpty());
}

TEST_F(ControlApi, EachChangeReachesThePlayerForItsRow) {
  Reply r = Send("POST", "/api/streams/2/stop");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["state"], "stopped");
  r = Send("POST", "/api/streams/2/start");
  EXPECT_EQ(r.body["state"], "playing");

  const std::string other = TsFile("other.trp");
  r = Send("PUT", "/api/streams/1",
           R"({"file": ")" + other + R"(", "port": "rtp://127.0.0.1:6000", "pacing": "pcr"})");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["file"], other);
  EXPECT_EQ(r.body["pacing"], "pcr");

  r = Send("POST", "/api/streams", R"({"alias": "D", "file": ")" + other + R"(", "port": 5004})");
  EXPECT_EQ(r.status, 201);
  EXPECT_EQ(r.body["row"], 4);
  EXPECT_EQ(r.body["port"], "5004");

  r = Send("DELETE", "/api/streams/2");
  EXPECT_EQ(r.status, 204);
  EXPECT_EQ(Send("GET", "/api/streams/2").body["alias"], "C");  // the rows after it moved up

  EXPECT_THAT(player_.Calls(),
              ElementsAre("stop 2", "start 2", "replace 1 A|" + other + "|rtp://127.0.0.1:6000|pcr",
                          "add D|" + other + "|5004|auto", "remove 2"));
  std::lock_guard lock(log_mutex_);
  EXPECT_EQ(log_.size(), 5u);
}

TEST_F(ControlApi, BadRequestsAreRefusedAndChangeNothing) {
  const std::string ts = TsFile("ok.trp");
  const std::string empty = WriteFile(dir_.File("empty.trp"), "");
  struct Case {
    std::string method, path, body;
    int status;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"PUT", "/api/streams/1", "{\"port\": ", 400, "no JSON"},
      {"PUT", "/api/streams/1", "[\"port\", 5000]", 400, "object"},
      {"PUT", "/api/streams/1", "{}", 400, "nothing to change"},
      {"PUT", "/api/streams/1", R"({"port": 70000})", 400, "1-65535"},
      {"PUT", "/api/streams/1", R"({"port": "70000"})", 400, "1-65535"},
      {"PUT", "/api/streams/1", R"({"port": "ftp://1.2.3.4:5"})", 400, "PORT, ADDRESS:PORT"},
      {"PUT", "/api/streams/1", R"({"port": true})", 400, "port must be a string"},
      {"PUT", "/api/streams/1", R"({"pacing": "fast"})", 400, "pacing"},
      {"PUT", "/api/streams/1", R"({"alias": "B"})", 409, "row 2's"},
      {"PUT", "/api/streams/1", R"({"alias": "A,B"})", 400, "comma"},
      {"PUT", "/api/streams/1", R"({"alias": "A\nB"})", 400, "control character"},
      {"PUT", "/api/streams/1", R"({"alias": ""})", 400, "empty"},
      {"PUT", "/api/streams/1", "{\"alias\": \"" + std::string(500, 'x') + "\"}", 400, "longer"},
      {"PUT", "/api/streams/1", R"({"file": "/no/such/file.trp"})", 400, "no regular file"},
      {"PUT", "/api/streams/1", R"({"file": "/tmp"})", 400, "no regular file"},
      {"PUT", "/api/streams/1", R"({"file": ")" + empty + R"("})", 400, "empty file"},
      {"PUT", "/api/streams/1", R"({"port": 5009, "colour": "red"})", 400, "unknown field"},
      {"PUT", "/api/streams/4", R"({"port": 5009})", 404, "no row 4"},
      {"POST", "/api/streams/0/stop", "", 400, "'0' is not a row number"},
      {"POST", "/api/streams/x/start", "", 400, "'x' is not a row number"},
      {"GET", "/api/streams/abc", "", 400, "'abc' is not a row number"},
      {"PUT", "/api/streams/1.5", R"({"port": 5009})", 400, "not a row number"},
      {"DELETE", "/api/streams/99999999999", "", 404, "no row"},
      {"GET", "/api/streams/-1", "", 400, "not a row number"},
      {"POST", "/api/streams", R"({"alias": "D", "port": 5004})", 400, "needs a file"},
      {"POST", "/api/streams", R"({"alias": "A", "file": ")" + ts + R"(", "port": 5004})", 409,
       "row 1's"},
      {"PUT", "/api/set", R"({"file": "a.brn"})", 400, "path"},
      {"PUT", "/api/set", R"({"path": "/no/such/set.brn"})", 400, "is not a stream set"},
      {"GET", "/api/stream", "", 404, "no such route"},
      {"GET", "/api/streams/1/pause", "", 404, "no such route"},
      {"GET", "/api/streams/", "", 404, "no such route"},
      {"POST", "/api/streams", std::string(100'000, ' '), 413, "larger"},
  };
  const std::string before = Json_Text(routes_.ListStreams().body);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path + " " + c.body.substr(0, 80));
    const Reply r = Send(c.method, c.path, c.body);
    EXPECT_EQ(r.status, c.status);
    ASSERT_TRUE(r.body.is_object() && r.body["error"].is_string()) << Json_Text(r.body);
    EXPECT_THAT(r.body["error"].get<std::string>(), HasSubstr(c.error));
  }
  EXPECT_THAT(player_.Calls(), IsEmpty());
  EXPECT_EQ(Json_Text(routes_.ListStreams().body), before);
}

// Degraded while a row that should play is in error; a stopped row is not.
TEST_F(ControlApi, HealthFollowsTheRowsAndVersionNamesTheBuild) {
  Reply r = Send("GET", "/api/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json_Text(r.body), R"({"status":"ok","streams":3,"playing":3})");
  player_.EditRow(1, [](t_stream_snapshot& s) { s.state = StreamRunState::kStopped; });
  r = Send("GET", "/api/health");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(Json_Text(r.body), R"({"status":"ok","streams":3,"playing":2})");
  player_.EditRow(3, [](t_stream_snapshot& s) { s.state = StreamRunState::kError; });
  r = Send("GET", "/api/health");
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(Json_Text(r.body), R"({"status":"degraded","streams":3,"playing":1})");

  ControlRoutes built(player_, {}, {"1.05", "abc123def456"});
  const t_reply version = built.Handle("GET", "/api/version", "");
  EXPECT_EQ(version.status, 200);
  EXPECT_EQ(version.body, "{\"version\":\"1.05\",\"commit\":\"abc123def456\"}\n");
  EXPECT_EQ(Send("GET", "/api/version").body["version"], "1.05");
  EXPECT_EQ(Send("POST", "/api/health").allow, "GET");
}

// A known path asked with a method it does not take says which it takes.
TEST_F(ControlApi, AnotherMethodOnAKnownPathIs405WithAllow) {
  const struct {
    const char *method, *path, *allow;
  } cases[] = {{"PATCH", "/api/streams/1", "GET, PUT, DELETE"},
               {"POST", "/api/streams/1", "GET, PUT, DELETE"},
               {"DELETE", "/api/streams", "GET, POST"},
               {"GET", "/api/streams/1/stop", "POST"},
               {"PUT", "/api/streams/2/start", "POST"},
               {"GET", "/api/set", "PUT"},
               {"POST", "/metrics", "GET"}};
  for (const auto& c : cases) {
    const Reply r = Send(c.method, c.path);
    EXPECT_EQ(r.status, 405) << c.method << " " << c.path;
    EXPECT_EQ(r.allow, c.allow) << c.method << " " << c.path;
    EXPECT_TRUE(r.body["error"].is_string());
  }
  EXPECT_THAT(player_.Calls(), IsEmpty());
}

// The engine's answer decides the status; its reason is the error.
TEST_F(ControlApi, ChangesThePlayerRefusesAnswerWithItsReason) {
  const struct {
    ChangeOutcome outcome;
    int status;
    const char* error;
  } cases[] = {{ChangeOutcome::kFailed, 422, "Change not possible: port 5002 is taken"},
               {ChangeOutcome::kRefused, 409, "Change not possible: port 5002 is taken"},
               {ChangeOutcome::kStopped, 503, "The player stopped before the change ran."}};
  for (const auto& c : cases) {
    player_.SetOutcome(c.outcome, "port 5002 is taken");
    const Reply r = Send("PUT", "/api/streams/1", R"({"port": 5002})");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body["error"], c.error);
    EXPECT_EQ(Send("GET", "/api/streams/1").body["port"], "5001");
  }
}

// Rows matched by alias: one gone, one with another pacing, one new.
TEST_F(ControlApi, ASetFileAppliesOnlyTheRowsThatChanged) {
  const std::string a = TsFile("a.trp"), b = TsFile("b.trp");
  FakePlayer playing({Row("A", a, "5001"), Row("B", b, "5002"), Row("C", a, "5003")});
  ControlRoutes routes(playing, [](const std::string&) {});
  const std::string set =
      WriteFile(dir_.File("set.brn"),
                SetFileBytes({"A," + a + ",5001", "B," + b + ",5002", "D," + b + ",5004"},
                             "2,pacing=pcr\r\n"));
  const t_answer answer = routes.LoadSet(R"({"path": ")" + set + R"("})");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(
      Json_Text(answer.body),
      "{\"path\":\"" + set + "\",\"removed\":[\"C\"],\"replaced\":[\"B\"],\"added\":[\"D\"]}");
  EXPECT_THAT(playing.Calls(),
              ElementsAre("set -C B|" + b + "|5002|pcr +D|" + b + "|5004|auto"));
}

TEST_F(ControlApi, ATokenGuardsEveryRoute) {
  const std::string token = "0123456789abcdef0123";
  Serve(token);
  EXPECT_EQ(Send("GET", "/api/health").status, 401);
  EXPECT_EQ(Send("GET", "/api/version").status, 401);
  struct Case {
    std::string headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"", 401},
      {"Authorization: Bearer 0123456789abcdef012\r\n", 401},
      {"Authorization: Bearer 0123456789abcdef01234\r\n", 401},
      {"Authorization: Basic " + token + "\r\n", 401},
      {"Authorization: Bearer " + token + "\r\n", 200},
      {"Authorization: bearer " + token + "\r\n", 200},
  };
  for (const char* path : {"/api/streams", "/metrics", "/api/openapi.json"}) {
    for (const Case& c : cases) {
      const Reply r = Send("GET", path, "", c.headers);
      EXPECT_EQ(r.status, c.status) << path << " " << c.headers;
    }
  }
  EXPECT_EQ(Send("POST", "/api/streams/1/stop", "", "Authorization: Bearer wrong\r\n").status,
            401);
  EXPECT_THAT(player_.Calls(), IsEmpty());
}

// Without a token, loopback is trusted, but not a web page in a browser there.
TEST_F(ControlApi, WithoutATokenWebPagesAreNotAnswered) {
  EXPECT_EQ(Send("POST", "/api/streams/1/stop", "", "Origin: http://example.org\r\n").status, 403);
  EXPECT_EQ(Send("GET", "/api/streams", "", "Host: rebound.example.org:9786\r\n").status, 403);
  EXPECT_EQ(Send("GET", "/api/streams", "", "Host: localhost:9786\r\n").status, 200);
  EXPECT_THAT(player_.Calls(), IsEmpty());
}

TEST_F(ControlApi, BindingIsRefusedWithoutATokenOffLoopbackAndOnAPortInUse) {
  ControlServer open(routes_, Options("0.0.0.0", 0));
  std::string error;
  EXPECT_FALSE(open.Bind(error));
  EXPECT_THAT(error, HasSubstr("--control-token-file"));

  ControlServer twice(routes_, Options("127.0.0.1", server_->port()));
  EXPECT_FALSE(twice.Bind(error));
  EXPECT_EQ(Send("GET", "/api/streams").status, 200);
}

}  // namespace
