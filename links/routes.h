#pragma once
// The linked-files area's routes.
#include "server/routes.h"

namespace links {
// POST /pdf/compose.
void addRoutes(server::RouteTable& t);
// GET /lib/file and /lib/flag among the GET file routes.
void addLibraryFileRoutes(server::RouteTable& t);
// The picture library's JSON routes: /lib/icons, /lib/flags and the logos'.
void addLibraryRoutes(server::RouteTable& t);
}  // namespace links
