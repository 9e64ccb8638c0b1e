#pragma once
#include "server/routes.h"

namespace video {
// POST /testvideoframe, among the calls of unattended runs.
void addHarnessRoutes(server::RouteTable& t);
// GET /videofile, among the file routes.
void addFileRoutes(server::RouteTable& t);
// POST /video and /video/cancel, after the font routes.
void addSaveRoutes(server::RouteTable& t);
// POST /video/pick, /video/info and /audio/pick, after the placing routes.
void addRoutes(server::RouteTable& t);
}  // namespace video
