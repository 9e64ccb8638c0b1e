#pragma once
// The six routes through which the page drives voice input.
#include "server/routes.h"

namespace voice {
void addRoutes(server::RouteTable& t);
}  // namespace voice
