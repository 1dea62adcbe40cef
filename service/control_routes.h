#pragma once
// What each route of the control API does with the player, and its answer.
// HTTP is the server's business; here are the rows, the checks and the JSON.
//
//   GET    /api/streams          {"streams": [STREAM, ...]}
//   GET    /api/streams/ROW      STREAM
//   POST   /api/streams/ROW/stop STREAM
//   POST   /api/streams/ROW/start STREAM
//   PUT    /api/streams/ROW      {any of alias, file, port, pacing} -> STREAM
//   POST   /api/streams          {alias, file, port[, pacing]} -> 201 STREAM
//   DELETE /api/streams/ROW      204
//   PUT    /api/set              {"path": SET.brn} -> {"path", "removed", "replaced", "added"}
//   GET    /api/health           {"status": "ok", "streams", "playing"}; 503 "degraded"
//   GET    /api/version          {"version", "commit"}
//   GET    /api/openapi.json     the OpenAPI 3 document of these routes
//   GET    /metrics              the Prometheus text
//
// STREAM is {"row", "alias", "file", "port", "state", "rate_mbps",
// "datagrams", "loops", "pacing", "error", "last_change_error"}, ROW counts
// from 1 in the rows of the moment. A set is applied whole or not at all. A
// request that is refused is answered 4xx with {"error": TEXT} and changes
// nothing: 404 for a path that is no route or a row that is not there, 405
// with the methods it takes for a path of another method, 400 for a ROW that
// is no positive number.

#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "service/metrics.h"
#include "service/player.h"
#include "table/json_text.h"

struct t_answer {
  int status = 200;
  Json body;  ///< null: no body
};

/// A refusal: `status` with {"error": text}.
t_answer Answer_Error(int status, const std::string& text);

/// An answer as it goes out: the JSON as text, or the metrics.
struct t_reply {
  int status = 200;
  std::string content_type;  ///< empty: no body
  std::string body;
  std::string allow;  ///< 405: the methods the path takes
};

t_reply Reply_Of(const t_answer& answer);

/// A route: its path, "{row}" standing for one ROW segment, and the methods
/// it takes as an Allow header lists them.
struct t_route {
  const char* path;
  const char* methods;
};
/// Every route Handle answers; a path outside it is 404, a method outside it 405.
std::span<const t_route> Routes_Table();
/// Whether the methods of `route` include `method`.
bool Routes_Takes(const t_route& route, std::string_view method);
/// Methods whose requests change the player (the others only read).
bool Routes_Changes(std::string_view method);

class ControlRoutes {
 public:
  /// `log` gets one line per change and how it ended, from the requests' threads.
  ControlRoutes(Player& player, std::function<void(const std::string&)> log,
                t_build_info build = {})
      : player_(player), log_(std::move(log)), build_(std::move(build)) {}

  /// The route that `method` and `path` name, asked with `body`.
  t_reply Handle(std::string_view method, std::string_view path, std::string_view body);

  t_answer ListStreams();
  t_answer GetStream(std::string_view row);
  t_answer StopStream(std::string_view row);
  t_answer StartStream(std::string_view row);
  t_answer ReplaceStream(std::string_view row, std::string_view body);
  t_answer AddStream(std::string_view body);
  t_answer RemoveStream(std::string_view row);
  t_answer LoadSet(std::string_view body);
  /// Applies the rows of the set file at `path` that changed (PUT /api/set, SIGHUP).
  t_answer ApplySet(const std::string& path);
  /// 200 "ok", or 503 "degraded" while a row that should play is in error.
  t_answer Health();
  t_answer Version();
  std::string Metrics();

 private:
  t_answer Change(std::string_view row, const char* what,
                  const std::function<t_change_result(int)>& change);
  t_answer Done(const char* what, const std::string& alias, const t_change_result& result, int row,
                int status);

  Player& player_;
  std::function<void(const std::string&)> log_;
  const t_build_info build_;
  // One change at a time: a row's number holds from its check to its change.
  std::mutex changes_;
};
