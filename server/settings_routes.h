#pragma once
// The settings and colour routes of app/.
#include "server/routes.h"

namespace app {
// GET and POST /prefs, GET /studio and POST /color/convert.
void addSettingsRoutes(server::RouteTable& t);
// POST /color/sample.
void addScreenColourRoute(server::RouteTable& t);
}  // namespace app
