/*
 * Turns one control API request into a reply: Handle finds the route for the path, checks the
 * method and passes the row text and body to a handler, whose status and JSON become the reply's
 * text. Handlers that only read work on a snapshot of the player. Those that change it hold
 * `changes_` from their snapshot to the end of the change, so no other request here can renumber a
 * row or take an alias in between. Single-row changes end in Done, which logs them and picks the
 * status; a whole set is logged and answered by ApplySet.
 */
#include "service/control_routes.h"

#include <algorithm>
#include <charconv>

#include "platform/text_limits.h"
#include "table/srt_cell.h"
#include "service/metrics.h"
#include "service/openapi.h"
#include "service/row_edit.h"
#include "service/set_changes.h"

namespace {

// `refused` is null, not an empty string, when there is no refusal to report.
Json SrtJson(const t_srt_stats& srt) {
  return {{"connecting", srt.connecting},
          {"callers", srt.callers},
          {"rtt_ms", srt.rtt_ms},
          {"retransmitted_packets", srt.retransmitted},
          {"dropped_packets", srt.dropped},
          {"send_buffer_ms", srt.send_buffer_ms},
          {"refused", srt.refused.empty() ? Json(nullptr) : Json(srt.refused)}};
}

Json StreamJson(const t_stream_snapshot& s) {
  Json stream;
  stream["row"] = s.row;
  stream["alias"] = s.table_row.alias;
  stream["file"] = s.table_row.ts_file;
  stream["port"] = PortCell_DisplayForm(s.table_row.port);  // never a passphrase
  // A playing row whose SRT side is still connecting is shown as connecting; in another state the
  // run state's own name stands, whatever SRT says.
  const bool connecting = s.state == StreamRunState::kPlaying && s.srt && s.srt->connecting;
  stream["state"] = connecting ? kStateConnecting : Stream_RunStateName(s.state);
  // Rows without SRT have no "srt" key at all.
  if (s.srt) stream["srt"] = SrtJson(*s.srt);
  stream["rate_mbps"] = s.rate_mbps;
  stream["datagrams"] = s.datagrams;
  stream["loops"] = s.loops;
  stream["pacing"] = Pace_ModeName(s.pacing);
  stream["error"] = s.error.empty() ? Json(nullptr) : Json(s.error);
  stream["last_change_error"] =
      s.last_change_error.empty() ? Json(nullptr) : Json(s.last_change_error);
  return stream;
}

// The switch has no default, so a compiler can warn when an outcome is added without a status;
// kStopped leaves it for the 503 below.
int StatusOf(ChangeOutcome outcome) {
  switch (outcome) {
    case ChangeOutcome::kDone:
      return 200;
    case ChangeOutcome::kFailed:
      return 422;  // the request was understood; the row could not be played so
    case ChangeOutcome::kRefused:
      return 409;  // not now: not streaming, or not a change that can be made
    case ChangeOutcome::kStopped:
      break;
  }
  return 503;  // the player is stopping
}

const char* OutcomeName(ChangeOutcome outcome) {
  switch (outcome) {
    case ChangeOutcome::kDone:
      return "done";
    case ChangeOutcome::kFailed:
      return "failed";
    case ChangeOutcome::kRefused:
      return "refused";
    case ChangeOutcome::kStopped:
      break;
  }
  return "stopped first";
}

// Joins what there is of title and message: "T" and "M" give "T: M", and one alone stands by
// itself. A stop without either gets its own sentence, so the client's error is not blank.
std::string ResultText(const t_change_result& result) {
  if (result.outcome == ChangeOutcome::kStopped && result.title.empty() && result.message.empty())
    return "The player stopped before the change ran.";
  if (result.title.empty()) return result.message;
  return result.message.empty() ? result.title : result.title + ": " + result.message;
}

// The row that `text` numbers now, or null.
const t_stream_snapshot* FindRow(const t_player_snapshot& now, std::string_view text) {
  // The whole text must be a number: "2x" leaves `end` short and is no row. Rows count from 1, so
  // row 2 is streams[1]. The pointer returned leads into `now` and is good only as long as that
  // snapshot lives.
  int row = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), row);
  if (ec != std::errc() || end != text.data() + text.size() || row < 1 ||
      row > static_cast<int>(now.streams.size()))
    return nullptr;
  return &now.streams[static_cast<std::size_t>(row - 1)];
}

// Aliases are compared byte for byte, so a difference in case makes another alias. Like FindRow's,
// the result points into `now`.
const t_stream_snapshot* FindAlias(const t_player_snapshot& now, const std::string& alias) {
  for (const t_stream_snapshot& s : now.streams) {
    if (s.table_row.alias == alias) return &s;
  }
  return nullptr;
}

// Tells a malformed number from one that merely has no row: "0" and "00" are malformed, while
// "99999999999", too large for FindRow's int, still counts as a number.
bool IsRowNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return c >= '0' && c <= '9';
  }) && text.find_first_not_of('0') != std::string_view::npos;
}

// Called once FindRow has found nothing: 400 for text that can never name a row, 404 for a number
// this player lacks. The text is the client's and may be long, hence the cut.
t_answer NoRow(std::string_view text, const t_player_snapshot& now) {
  if (!IsRowNumber(text))
    return Answer_Error(400, CutText("'" + std::string(text) + "' is not a row number (1, 2, ...)",
                                     kMessageChars));
  return Answer_Error(404, CutText("no row " + std::string(text) + ": the player has " +
                                       std::to_string(now.streams.size()) + " rows",
                                   kMessageChars));
}

t_answer AliasTaken(const t_stream_snapshot& other) {
  return Answer_Error(409, CutText("the alias '" + other.table_row.alias + "' is row " +
                                       std::to_string(other.row) + "'s already",
                                   kMessageChars));
}

// {"path": TEXT} and nothing else.
bool ReadSetPath(std::string_view body, std::string& path, std::string& error) {
  // With exceptions turned off, a body that is not JSON comes back as a discarded value, tested
  // first below.
  const Json json = Json::parse(body, nullptr, false);
  if (json.is_discarded() || !json.is_object() || json.size() != 1 || !json.contains("path") ||
      !json["path"].is_string()) {
    error = "the body must be {\"path\": \"SET.brn\"}";
    return false;
  }
  // ApplySet writes the path to the log, where a line break in it would start a line of its own.
  path = json["path"].get<std::string>();
  if (path.empty() || std::any_of(path.begin(), path.end(),
                                  [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
    error = "path must be a file name without control characters";
    return false;
  }
  return true;
}

// The route whose path `path` is, with the ROW it names.
const t_route* FindRoute(std::string_view path, std::string_view& row) {
  // The text before and after the placeholder must match exactly and what lies between is the row.
  // For "/api/streams/3/stop" the placeholder is at 13 and the tail "/stop" has 5 bytes, so the
  // row is the 19 - 5 - 13 = 1 byte "3".
  constexpr std::string_view kRow = "{row}";
  for (const t_route& route : Routes_Table()) {
    const std::string_view pattern = route.path;
    const std::size_t at = pattern.find(kRow);
    if (at == std::string_view::npos) {
      if (path == pattern) return &route;
      continue;
    }
    const std::string_view tail = pattern.substr(at + kRow.size());
    // The path must be longer than prefix and tail together, or the row would be empty and the
    // length computed below could wrap.
    if (path.size() <= at + tail.size() || path.substr(0, at) != pattern.substr(0, at) ||
        path.substr(path.size() - tail.size()) != tail)
      continue;
    const std::string_view segment = path.substr(at, path.size() - tail.size() - at);
    // "/api/streams/3/stop" also begins like "/api/streams/{row}", with "3/stop" as its row; the
    // slash rules that out, so the order of the table does not matter.
    if (segment.find('/') != std::string_view::npos) continue;
    row = segment;
    return &route;
  }
  return nullptr;
}

// The permitted methods go both into the error text and into `allow`, which carries them apart
// from the body.
t_reply NotAllowed(std::string_view method, const char* allow) {
  t_reply reply = Reply_Of(Answer_Error(
      405, CutText(std::string(method) + " is not answered here: " + allow, kMessageChars)));
  reply.allow = allow;
  return reply;
}

}  // namespace

t_reply Reply_Of(const t_answer& answer) {
  // A null body means no content at all, not the JSON word null: a 204 leaves without type or
  // text.
  if (answer.body.is_null()) return {answer.status, {}, {}, {}};
  return {answer.status, "application/json", Json_Text(answer.body) + "\n", {}};
}

// A method unknown here counts as a change too, so a check built on this errs on the strict side.
bool Routes_Changes(std::string_view method) {
  return method != "GET" && method != "HEAD";
}

std::span<const t_route> Routes_Table() {
  // Static, because FindRoute hands out pointers into it that outlive the call. Handle chooses the
  // handler by the path's text, so a route added here needs a branch there or it ends in that
  // function's last 404.
  static constexpr t_route kRoutes[] = {
      {"/api/streams", "GET, POST"},
      {"/api/streams/{row}", "GET, PUT, DELETE"},
      {"/api/streams/{row}/stop", "POST"},
      {"/api/streams/{row}/start", "POST"},
      {"/api/set", "PUT"},
      {"/api/health", "GET"},
      {"/api/version", "GET"},
      {"/api/openapi.json", "GET"},
      {"/metrics", "GET"},
  };
  return kRoutes;
}

bool Routes_Takes(const t_route& route, std::string_view method) {
  std::string_view methods = route.methods;
  while (!methods.empty()) {
    // Methods are compared as whole words, parted by exactly a comma and a space; "GET,PUT" would
    // count as one method. At the last one `comma` is npos, and substr takes all that is left.
    const std::size_t comma = methods.find(", ");
    if (methods.substr(0, comma) == method) return true;
    methods = comma == std::string_view::npos ? "" : methods.substr(comma + 2);
  }
  return false;
}

t_reply ControlRoutes::Handle(std::string_view method, std::string_view path,
                              std::string_view body) {
  std::string_view row;
  const t_route* route = FindRoute(path, row);
  // Path before method: an unknown path is 404 whatever the method, and 405 is kept for paths that
  // exist.
  if (!route) return Reply_Of(Answer_Error(404, "no such route"));
  if (!Routes_Takes(*route, method)) return NotAllowed(method, route->methods);
  const std::string_view at = route->path;
  // Metrics are plain text with their own content type, so they bypass Reply_Of, which writes
  // JSON.
  if (at == "/metrics") return {200, kMetricsContentType, Metrics(), {}};
  if (at == "/api/openapi.json") return Reply_Of({200, OpenApi_Document()});
  if (at == "/api/health") return Reply_Of(Health());
  if (at == "/api/version") return Reply_Of(Version());
  if (at == "/api/set") return Reply_Of(LoadSet(body));
  // The table has let only GET and POST through to here, so what is not GET adds a row.
  if (at == "/api/streams") return Reply_Of(method == "GET" ? ListStreams() : AddStream(body));
  if (at == "/api/streams/{row}/stop") return Reply_Of(StopStream(row));
  if (at == "/api/streams/{row}/start") return Reply_Of(StartStream(row));
  if (at == "/api/streams/{row}") {
    if (method == "GET") return Reply_Of(GetStream(row));
    return Reply_Of(method == "PUT" ? ReplaceStream(row, body) : RemoveStream(row));
  }
  return Reply_Of(Answer_Error(404, "no such route"));
}

t_answer Answer_Error(int status, const std::string& text) {
  Json body;
  body["error"] = text;
  return {status, std::move(body)};
}

t_answer ControlRoutes::ListStreams() {
  Json streams = Json::array();
  for (const t_stream_snapshot& s : player_.Snapshot().streams) streams.push_back(StreamJson(s));
  Json body;
  body["streams"] = std::move(streams);
  return {200, std::move(body)};
}

t_answer ControlRoutes::GetStream(std::string_view row) {
  // Kept in a local because `s` points into it.
  const t_player_snapshot now = player_.Snapshot();
  const t_stream_snapshot* s = FindRow(now, row);
  return s ? t_answer{200, StreamJson(*s)} : NoRow(row, now);
}

t_answer ControlRoutes::StopStream(std::string_view row) {
  return Change(row, "stop", [this](int r) { return player_.Stop(r); });
}

t_answer ControlRoutes::StartStream(std::string_view row) {
  return Change(row, "start", [this](int r) { return player_.Start(r); });
}

t_answer ControlRoutes::RemoveStream(std::string_view row) {
  // Taken before the snapshot: a removal by another request between lookup and change could leave
  // the number naming a different row.
  std::lock_guard lock(changes_);
  const t_player_snapshot now = player_.Snapshot();
  const t_stream_snapshot* s = FindRow(now, row);
  if (!s) return NoRow(row, now);
  // The alias comes from the snapshot, so the log can still name the row once it is gone.
  return Done("remove", s->table_row.alias, player_.Remove(s->row), s->row, 204);
}

t_answer ControlRoutes::ReplaceStream(std::string_view row, std::string_view body) {
  std::string error;
  // The body is checked before the lock, so a bad request does not wait for a change in progress.
  const std::optional<t_row_edit> edit = RowEdit_Parse(body, error);
  if (!edit) return Answer_Error(400, error);
  if (!edit->alias && !edit->file && !edit->port && !edit->pacing)
    return Answer_Error(400, "the body names nothing to change");
  std::lock_guard lock(changes_);
  const t_player_snapshot now = player_.Snapshot();
  const t_stream_snapshot* s = FindRow(now, row);
  if (!s) return NoRow(row, now);
  if (edit->alias) {
    const t_stream_snapshot* other = FindAlias(now, *edit->alias);
    // A row may be sent its own present alias; only another row with it is a conflict. Both
    // pointers lead into the same snapshot, so comparing them compares rows.
    if (other && other != s) return AliasTaken(*other);
  }
  const t_main_gui_table_row with = RowEdit_Apply(*edit, s->table_row);
  return Done("replace", s->table_row.alias, player_.Replace(s->row, with), s->row, 200);
}

t_answer ControlRoutes::AddStream(std::string_view body) {
  std::string error;
  const std::optional<t_row_edit> edit = RowEdit_Parse(body, error);
  // Completeness has to be settled here, as the alias is read below without asking whether it is
  // there.
  if (!edit || !RowEdit_IsComplete(*edit, error)) return Answer_Error(400, error);
  std::lock_guard lock(changes_);
  const t_player_snapshot now = player_.Snapshot();
  if (const t_stream_snapshot* other = FindAlias(now, *edit->alias)) return AliasTaken(*other);
  const t_main_gui_table_row row = RowEdit_Apply(*edit, {});
  // The new row is taken to come after the last: with 3 rows it is number 4, under which Done
  // looks it up for the answer.
  const int added = static_cast<int>(now.streams.size()) + 1;
  return Done("add", row.alias, player_.Add(row), added, 201);
}

t_answer ControlRoutes::LoadSet(std::string_view body) {
  std::string path, error;
  if (!ReadSetPath(body, path, error)) return Answer_Error(400, error);
  return ApplySet(path);
}

t_answer ControlRoutes::ApplySet(const std::string& path) {
  std::lock_guard lock(changes_);
  std::string error;
  const std::optional<std::vector<t_main_gui_table_row>> rows = SetChanges_Load(path, error);
  // Nothing has been changed yet, so a set that cannot be loaded leaves the player as it was.
  if (!rows) {
    log_("set " + path + ": not applied: " + error);
    return Answer_Error(400, error);
  }
  // Planned against the rows as they are now and applied under the same lock, so the plan's view
  // of them is not made stale by another request.
  const t_set_result result =
      SetChanges_Apply(player_, SetChanges_Plan(player_.Snapshot().streams, *rows));
  Json body;
  body["path"] = path;
  // The counts go in before the failure is looked at, so a client whose set stopped halfway still
  // learns how much of it was done.
  body["removed"] = result.removed;
  body["replaced"] = result.replaced;
  body["added"] = result.added;
  if (!result.failure) {
    log_("set " + path + ": " + Json_Text(body));
    return {200, std::move(body)};
  }
  body["error"] =
      CutText("'" + result.failed_alias + "': " + ResultText(*result.failure), kMessageChars);
  log_("set " + path + ": stopped at a change that " + OutcomeName(result.failure->outcome) + ": " +
       Json_Text(body));
  // The change that stopped the set decides the status: a refused one gives 409, a failed one 422.
  return {StatusOf(result.failure->outcome), std::move(body)};
}

// A row stopped through the API is not to play; one in error is.
t_answer ControlRoutes::Health() {
  const t_player_snapshot now = player_.Snapshot();
  int playing = 0;
  bool degraded = false;
  for (const t_stream_snapshot& s : now.streams) {
    playing += s.state == StreamRunState::kPlaying;
    // One row in error is enough for 503, even while others play. Of three rows, one playing, one
    // stopped and one in error, the answer is degraded with streams 3 and playing 1; a player
    // without rows is ok.
    degraded |= s.state == StreamRunState::kError;
  }
  Json body;
  body["status"] = degraded ? "degraded" : "ok";
  body["streams"] = now.streams.size();
  body["playing"] = playing;
  return {degraded ? 503 : 200, std::move(body)};
}

t_answer ControlRoutes::Version() {
  Json body;
  body["version"] = build_.version;
  body["commit"] = build_.commit;
  return {200, std::move(body)};
}

std::string ControlRoutes::Metrics() {
  return Metrics_Text(player_.Snapshot(), build_);
}

t_answer ControlRoutes::Change(std::string_view row, const char* what,
                               const std::function<t_change_result(int)>& change) {
  // Held while `change` runs, so the row number it is given still names the row found here.
  std::lock_guard lock(changes_);
  const t_player_snapshot now = player_.Snapshot();
  const t_stream_snapshot* s = FindRow(now, row);
  if (!s) return NoRow(row, now);
  return Done(what, s->table_row.alias, change(s->row), s->row, 200);
}

// Expects the change to have run already and the caller to hold `changes_`, so `row` still names
// the same row in the snapshot taken below. Every outcome is logged, the reason added when it is
// not done.
t_answer ControlRoutes::Done(const char* what, const std::string& alias,
                             const t_change_result& result, int row, int status) {
  log_(std::string(what) + " row " + std::to_string(row) + " '" + alias +
       "': " + OutcomeName(result.outcome) +
       (result.outcome == ChangeOutcome::kDone ? "" : " (" + ResultText(result) + ")"));
  if (result.outcome != ChangeOutcome::kDone)
    return Answer_Error(StatusOf(result.outcome), ResultText(result));
  // Before the lookup, because after a removal the number may belong to another row or to none.
  if (status == 204) return {204, nullptr};
  // A fresh snapshot, so the answer shows the row as the change left it; should the number find no
  // row, the body is null and Reply_Of sends the status alone.
  const t_player_snapshot now = player_.Snapshot();
  const t_stream_snapshot* s = FindRow(now, std::to_string(row));
  return {status, s ? StreamJson(*s) : Json(nullptr)};
}
