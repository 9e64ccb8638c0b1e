#pragma once
// The linked-files area's routes.
#include "server/routes.h"

namespace links {
// POST /pdf/compose.
void addRoutes(server::RouteTable& t);
}  // namespace links
