#pragma once
// The exchange with other programs: the relay of /api/ to the companion
// application, and the paths that reach other programs.
#include "server/routes.h"

namespace exchange {
// The studio-mode relay of /api/, and the paths unattended runs never
// pass on to other programs.
void addRelayRoutes(server::RouteTable& t);
// GET /studio: the mode, the version and whether PowerPoint is installed.
void addRoutes(server::RouteTable& t);
}  // namespace exchange
