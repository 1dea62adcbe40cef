/*
 * Builds the OpenAPI description of the HTTP control API as a JSON tree, anew on each call and
 * with no state kept. Small helpers wrap a schema as a response, a request body or an operation;
 * the paths name schemas by reference, and the schemas go under components, where those references
 * resolve. A name given to Ref must therefore be a key that Schemas fills in, as nothing here
 * checks it. State and pacing names are taken from the engine's naming functions rather than
 * spelled out again.
 */
#include "service/openapi.h"

#include <initializer_list>
#include <string>

#include "engine/pacing.h"
#include "engine/stream_control.h"

namespace {

// OpenAPI 3.0 ignores keys beside a `$ref`, so the object holds nothing else. Ref("Error") gives
// {"$ref": "#/components/schemas/Error"}.
Json Ref(const char* schema) {
  return Json{{"$ref", std::string("#/components/schemas/") + schema}};
}

Json JsonBody(const Json& schema) {
  return Json{{"application/json", {{"schema", schema}}}};
}

// Whatever the route, a missing token and, without one, a web page's
// request are refused before it.
Json Responses(const Json& answers, std::initializer_list<int> refusals) {
  // Starts from the success answers and then writes each refusal by its key, so a status found in
  // both ends up as the refusal. That is why /api/health, whose 503 carries a Health body, passes
  // an empty refusal list.
  Json responses = answers;
  for (const int status : refusals) {
    // A status outside the four tested takes the last text: 503 becomes "the player is stopping",
    // and so would a code newly added to a list without a branch here.
    const char* why = status == 400   ? "a body or ROW that cannot be taken"
                      : status == 404 ? "no such row"
                      : status == 409 ? "not a change the player can make now"
                      : status == 422 ? "the player tried and failed"
                                      : "the player is stopping";
    responses[std::to_string(status)] = {{"description", why},
                                         {"content", JsonBody(Ref("Error"))}};
  }
  responses["401"] = {{"description", "the bearer token is missing or wrong"},
                      {"content", JsonBody(Ref("Error"))}};
  responses["403"] = {{"description", "without a token: a web page, or a Host that is not local"},
                      {"content", JsonBody(Ref("Error"))}};
  return responses;
}

Json Answer(const char* what, const Json& schema) {
  return Json{{"description", what}, {"content", JsonBody(schema)}};
}

Json Operation(const char* summary, const Json& responses) {
  return Json{{"summary", summary}, {"responses", responses}};
}

Json WithBody(Json operation, const Json& schema) {
  operation["requestBody"] = {{"required", true}, {"content", JsonBody(schema)}};
  return operation;
}

Json Schemas() {
  Json states = Json::array(), pacings = Json::array();
  // The enumerators are listed by hand, so a new run state or pacing mode has to be added here as
  // well to appear in the `enum` lists.
  for (const StreamRunState s : {StreamRunState::kStarting, StreamRunState::kPlaying,
                                 StreamRunState::kStopped, StreamRunState::kError})
    states.push_back(Stream_RunStateName(s));
  // This word is a constant of its own and not a name from Stream_RunStateName, so the loop cannot
  // supply it.
  states.push_back(kStateConnecting);
  for (const PaceMode m : {PaceMode::kAuto, PaceMode::kPcr, PaceMode::kConstant})
    pacings.push_back(Pace_ModeName(m));
  const Json text = {{"type", "string"}}, count = {{"type", "integer"}, {"minimum", 0}};
  // `nullable` is how OpenAPI 3.0 allows null; 3.1 dropped it, so this line depends on the version
  // the document declares.
  const Json nullable_text = {{"type", "string"}, {"nullable", true}};
  // `oneOf` wants exactly one match, which holds because the types are disjoint: 5000 fits only
  // the integer form and "5000" only the string form. The range binds the number alone; the port
  // inside a string is checked when the request is read.
  const Json port = {{"oneOf", {text, {{"type", "integer"}, {"minimum", 1}, {"maximum", 65535}}}}};
  const Json pacing = {{"type", "string"}, {"enum", pacings}};
  Json schemas;
  // `srt` is the one property left out of `required`, so a client must expect rows without it;
  // `error` and `last_change_error` are present but may be null.
  schemas["Stream"] = {
      {"type", "object"},
      {"required", {"row", "alias", "file", "port", "state", "rate_mbps", "datagrams", "loops",
                    "pacing", "error", "last_change_error"}},
      {"properties",
       {{"row", {{"type", "integer"}, {"minimum", 1}}},
        {"alias", text},
        {"file", text},
        {"port", {{"type", "string"},
                  {"description", "the port cell's text, an SRT passphrase written ***"}}},
        {"state", {{"type", "string"}, {"enum", states}}},
        {"rate_mbps", {{"type", "number"}}},
        {"datagrams", count},
        {"loops", count},
        {"pacing", pacing},
        {"error", nullable_text},
        {"last_change_error", nullable_text},
        {"srt", {{"$ref", "#/components/schemas/Srt"}}}}}};
  const Json number = {{"type", "number"}, {"minimum", 0}};
  schemas["Srt"] = {
      {"type", "object"},
      {"description", "What SRT sees of an SRT row's links."},
      {"required", {"connecting", "callers", "rtt_ms", "retransmitted_packets", "dropped_packets",
                    "send_buffer_ms", "refused"}},
      {"properties",
       {{"connecting", {{"type", "boolean"}}},
        {"callers", count},
        {"rtt_ms", number},
        {"retransmitted_packets", count},
        {"dropped_packets", count},
        {"send_buffer_ms", number},
        {"refused", nullable_text}}}};
  schemas["Streams"] = {{"type", "object"},
                        {"required", {"streams"}},
                        {"properties", {{"streams", {{"type", "array"}, {"items", Ref("Stream")}}}}}};
  schemas["RowEdit"] = {{"type", "object"},
                        {"additionalProperties", false},
                        {"properties",
                         {{"alias", text}, {"file", text}, {"port", port}, {"pacing", pacing}}}};
  // Copied once RowEdit is complete, so it takes over the same fields and the ban on others. Only
  // `required` is added, and pacing stays optional, as it does in RowEdit_IsComplete.
  schemas["NewRow"] = schemas["RowEdit"];
  schemas["NewRow"]["required"] = {"alias", "file", "port"};
  schemas["SetPath"] = {{"type", "object"},
                        {"additionalProperties", false},
                        {"required", {"path"}},
                        {"properties", {{"path", text}}}};
  const Json aliases = {{"type", "array"}, {"items", text}};
  schemas["SetResult"] = {
      {"type", "object"},
      {"description", "the aliases of the rows removed, replaced and added; none when it failed"},
      {"required", {"path", "removed", "replaced", "added"}},
      {"properties",
       {{"path", text},
        {"removed", aliases},
        {"replaced", aliases},
        {"added", aliases},
        {"error", text}}}};
  schemas["Health"] = {
      {"type", "object"},
      {"required", {"status", "streams", "playing"}},
      {"properties",
       {{"status", {{"type", "string"}, {"enum", {"ok", "degraded"}}}},
        {"streams", count},
        {"playing", count}}}};
  schemas["Version"] = {{"type", "object"},
                        {"required", {"version", "commit"}},
                        {"properties", {{"version", text}, {"commit", text}}}};
  schemas["Error"] = {
      {"type", "object"}, {"required", {"error"}}, {"properties", {{"error", text}}}};
  return schemas;
}

Json Paths() {
  // Placed in the path item's `parameters`, it holds for each method under that path. OpenAPI
  // demands that `required` be true for a path parameter.
  const Json row_parameter = {{"name", "row"},
                              {"in", "path"},
                              {"required", true},
                              {"description", "counts from 1 in the rows of the moment"},
                              {"schema", {{"type", "integer"}, {"minimum", 1}}}};
  const Json stream = {{"200", Answer("the row after it", Ref("Stream"))}};
  // For operations that change an existing row and answer with it. Adding a row leaves out 404,
  // having no row to miss; reading one leaves out 409, 422 and 503, since it changes nothing.
  const auto change = [&](const char* summary) {
    return Operation(summary, Responses(stream, {400, 404, 409, 422, 503}));
  };
  Json paths;
  paths["/api/streams"] = {
      {"get", Operation("every row as it plays now",
                        Responses({{"200", Answer("the rows", Ref("Streams"))}}, {}))},
      {"post", WithBody(Operation("adds a row at the end",
                                  Responses({{"201", Answer("the new row", Ref("Stream"))}},
                                            {400, 409, 422, 503})),
                        Ref("NewRow"))}};
  // The 204 of the removal is written without Answer, because that helper adds a `content` entry
  // and a 204 response has no body.
  paths["/api/streams/{row}"] = {
      {"parameters", Json::array({row_parameter})},
      {"get", Operation("one row", Responses(stream, {400, 404}))},
      {"put", WithBody(change("plays the row with the values given"), Ref("RowEdit"))},
      {"delete",
       Operation("removes the row; the rows after it move up",
                 Responses({{"204", {{"description", "removed"}}}}, {400, 404, 409, 422, 503}))}};
  paths["/api/streams/{row}/stop"] = {{"parameters", Json::array({row_parameter})},
                                      {"post", change("stops the row")}};
  paths["/api/streams/{row}/start"] = {{"parameters", Json::array({row_parameter})},
                                       {"post", change("starts the row again")}};
  paths["/api/set"] = {
      {"put", WithBody(Operation("applies a set file whole or not at all",
                                 Responses({{"200", Answer("what changed", Ref("SetResult"))}},
                                           {400, 409, 422, 503})),
                       Ref("SetPath"))}};
  paths["/api/health"] = {
      {"get", Operation("whether every row that should play plays",
                        Responses({{"200", Answer("ok", Ref("Health"))},
                                   {"503", Answer("degraded: a row is in error", Ref("Health"))}},
                                  {}))}};
  paths["/api/version"] = {
      {"get", Operation("the build", Responses({{"200", Answer("the build", Ref("Version"))}}, {}))}};
  paths["/api/openapi.json"] = {
      {"get", Operation("this document",
                        Responses({{"200", Answer("OpenAPI 3", {{"type", "object"}})}}, {}))}};
  // The 200 is spelled out because Answer would file its schema under application/json.
  paths["/metrics"] = {
      {"get", Operation("the metrics",
                        Responses({{"200",
                                    {{"description", "Prometheus text format 0.0.4"},
                                     {"content", {{"text/plain", {{"schema", {{"type", "string"}}}}}}}}}},
                                  {}))}};
  return paths;
}

}  // namespace

Json OpenApi_Document() {
  Json document;
  document["openapi"] = "3.0.3";
  document["info"] = {{"title", "tavrel-cli serve control API"}, {"version", "1"}};
  document["paths"] = Paths();
  // The key `bearer` is the name that the `security` list below refers to, so the two must change
  // together. That list holds alternatives, one of which is enough; its empty object is the one
  // without credentials.
  document["components"] = {
      {"schemas", Schemas()},
      {"securitySchemes", {{"bearer", {{"type", "http"}, {"scheme", "bearer"}}}}}};
  // The token is needed only when serve was given one.
  document["security"] = Json::array({Json{{"bearer", Json::array()}}, Json::object()});
  return document;
}
