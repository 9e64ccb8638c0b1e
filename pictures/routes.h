#pragma once
// The picture routes.
#include "server/routes.h"

namespace pictures {
// POST /picture/convert, /pdf/read and /pdf/layers.
void addRoutes(server::RouteTable& t);
}  // namespace pictures
