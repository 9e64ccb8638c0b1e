#pragma once
#include "server/routes.h"

namespace video {
// POST /testvideoframe, among the calls of unattended runs.
void addHarnessRoutes(server::RouteTable& t);
// GET /videofile, among the file routes.
void addFileRoutes(server::RouteTable& t);
// POST /video/pick, /video/info and /audio/pick, after the placing routes;
// also hands the export job to the video save.
void addRoutes(server::RouteTable& t);
}  // namespace video
