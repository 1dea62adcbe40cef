#pragma once
// The OpenAPI 3 document of the control API, served at GET /api/openapi.json.

#include "table/json_text.h"

Json OpenApi_Document();

/// The state of a playing SRT caller that has no link yet.
inline constexpr const char* kStateConnecting = "connecting";
