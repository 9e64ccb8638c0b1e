#pragma once
// The routes of PDF import: PDF bytes from the page read as SVG, and a
// linked PDF page read again with some of its layers hidden.
#include "server/routes.h"

namespace pdf {
// POST /pdf/read and /pdf/layers.
void addRoutes(server::RouteTable& t);
}  // namespace pdf
