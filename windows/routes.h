#pragma once
#include "server/routes.h"

namespace windows {
// POST /new, GET /recent, POST /openrecent and POST /vector.
void addDocumentRoutes(server::RouteTable& t);
}  // namespace windows
