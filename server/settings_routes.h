#pragma once
#include "server/routes.h"

namespace server {
// GET and POST /prefs, GET /studio and POST /color/convert.
void addPrefsRoutes(RouteTable& t);
// POST /color/sample.
void addScreenColourRoute(RouteTable& t);
}  // namespace server
