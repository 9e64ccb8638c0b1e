#pragma once
// The settings and colour routes.
#include "server/routes.h"

namespace server {
// GET and POST /prefs and POST /color/convert.
void addSettingsRoutes(RouteTable& t);
// POST /color/sample.
void addScreenColourRoutes(RouteTable& t);
}  // namespace server
