#pragma once
#include "server/routes.h"

namespace video {
// POST /testvideoframe, among the calls of unattended runs.
void addHarnessRoutes(server::RouteTable& t);
}  // namespace video
