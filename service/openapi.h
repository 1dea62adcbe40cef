#pragma once
// The OpenAPI 3 document of the control API, served at GET /api/openapi.json.

#include "table/json_text.h"

Json OpenApi_Document();
