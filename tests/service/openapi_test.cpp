// GET /api/openapi.json against the routes the control API answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "service/control_routes.h"
#include "service_fixture.h"
#include "table/json_text.h"

namespace {

using testing::ElementsAre;

// Fetches the document through the same Handle that answers clients, so it is checked as served.
// Each call builds its own player and routes and shares nothing with the calling test.
Json Document() {
  FakePlayer player({"A", "B", "C"});
  ControlRoutes routes(player, {});
  const t_reply reply = routes.Handle("GET", "/api/openapi.json", "");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.content_type, "application/json");
  return Json::parse(reply.body);
}

// Shifts every character by the distance from 'A' to 'a', so `text` must consist of capital
// letters only, as the method names here do. The document's keys are lower case: "GET" becomes
// "get".
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// Puts row 1, which every player here has, in place of the five characters of "{row}":
// "/api/streams/{row}" becomes "/api/streams/1".
std::string RowOne(const std::string& path) {
  const std::size_t at = path.find("{row}");
  if (at == std::string::npos) return path;
  return path.substr(0, at) + "1" + path.substr(at + 5);
}

// Built from the table Handle dispatches by, so a route added there without
// its place in the document fails here.
TEST(OpenApi, TheDocumentNamesEveryRouteOfTheTableAndNoOther) {
  const Json document = Document();
  EXPECT_EQ(document["openapi"].get<std::string>().substr(0, 2), "3.");
  std::set<std::pair<std::string, std::string>> table, documented;
  for (const t_route& route : Routes_Table()) {
    for (const char* method : {"GET", "PUT", "POST", "DELETE"})
      if (Routes_Takes(route, method)) table.emplace(route.path, Lower(method));
  }
  for (const auto& [path, item] : document["paths"].items()) {
    for (const auto& [key, operation] : item.items()) {
      // OpenAPI allows "parameters" beside the methods of a path; it is shared by them and is not
      // an operation.
      if (key == "parameters") continue;
      documented.emplace(path, key);
      EXPECT_TRUE(operation["responses"].contains("401")) << key << " " << path;
    }
  }
  // Comparing the sets finds both a route without documentation and a documented operation that
  // has no route.
  EXPECT_EQ(documented, table);
}

// Every method on every documented path: answered exactly when documented,
// with a status the document lists for it.
TEST(OpenApi, EachDocumentedOperationAnswersAndNoOtherMethodDoes) {
  // Held as a copy, because the document it is taken from is a temporary that ends with this
  // statement.
  const Json paths = Document()["paths"];
  ASSERT_FALSE(paths.empty());
  for (const auto& [path, item] : paths.items()) {
    for (const char* method : {"GET", "HEAD", "POST", "PUT", "DELETE", "PATCH", "OPTIONS"}) {
      // A new player for each call, so that a change made by one method cannot alter the answer to
      // the next.
      FakePlayer player({"A", "B", "C"});
      ControlRoutes routes(player, [](const std::string&) {});
      const int status = routes.Handle(method, RowOne(path), "").status;
      const std::string key = Lower(method);
      SCOPED_TRACE(std::string(method) + " " + path);
      if (!item.contains(key)) {
        EXPECT_EQ(status, 405);
        continue;
      }
      // A 404 could be among the documented statuses and pass the last check, so it is ruled out
      // by itself. The body is empty, so a refusal is accepted if the document lists it.
      EXPECT_NE(status, 404);
      EXPECT_NE(status, 405);
      EXPECT_TRUE(item[key]["responses"].contains(std::to_string(status))) << status;
    }
  }
}

TEST(OpenApi, TheStreamSchemaHasTheFieldsARowIsAnsweredWith) {
  const Json stream = Document()["components"]["schemas"]["Stream"];
  EXPECT_THAT(stream["properties"]["state"]["enum"],
              ElementsAre("starting", "playing", "stopped", "error", "connecting"));
  EXPECT_THAT(stream["properties"]["pacing"]["enum"], ElementsAre("auto", "pcr", "constant"));

  FakePlayer player({"A"});
  ControlRoutes routes(player, {});
  const Json row = Json::parse(routes.Handle("GET", "/api/streams/1", "").body);
  Json fields = Json::array();
  for (const auto& [field, value] : row.items()) {
    fields.push_back(field);
    EXPECT_TRUE(stream["properties"].contains(field)) << field;
  }
  // Arrays compare in order, so "required" must list the names in the order the row's fields are
  // iterated.
  EXPECT_EQ(stream["required"], fields);
  // Only an SRT row has "srt".
  EXPECT_EQ(stream["properties"].size(), fields.size() + 1);
  EXPECT_THAT(fields, testing::Contains("last_change_error"));
}

TEST(OpenApi, AnSrtRowIsAnsweredAsItsSchemaSays) {
  FakePlayer player({Row("S", "/a.trp", "srt://10.0.0.1:9000?passphrase=0123456789&latency=300")});
  t_srt_stats srt;
  srt.connecting = true;
  srt.refused = "the peer refused the link: Incorrect passphrase";
  // The fixture leaves the row's state at playing; the "connecting" expected below comes from the
  // SRT figures alone.
  player.SetSrt(1, srt);
  ControlRoutes routes(player, {});
  const Json row = Json::parse(routes.Handle("GET", "/api/streams/1", "").body);
  EXPECT_EQ(row["state"], "connecting");
  // The passphrase is masked in the answer while the rest of the address stays readable.
  EXPECT_EQ(row["port"], "srt://10.0.0.1:9000?passphrase=***&latency=300");
  const Json schema = Document()["components"]["schemas"]["Srt"];
  Json fields = Json::array();
  for (const auto& [field, value] : row["srt"].items()) fields.push_back(field);
  EXPECT_EQ(schema["required"], fields);
  EXPECT_EQ(row["srt"]["refused"], srt.refused);
}

}  // namespace
