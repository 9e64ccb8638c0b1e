#pragma once
// The picture routes.
#include "server/routes.h"

namespace pictures {
// POST /picture/convert.
void addRoutes(server::RouteTable& t);
}  // namespace pictures
