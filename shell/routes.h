#pragma once
#include "server/routes.h"

namespace shell {
// POST /openpick, /tracepick and /settings/open.
void addShellRoutes(server::RouteTable& t);
}  // namespace shell
