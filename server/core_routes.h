#pragma once
// The routes the server answers itself: its own files, the ping and the job
// results.
#include "server/routes.h"

namespace server {
// GET file routes /web/ (the editor's files) and /blob/<id>.
void addFileRoutes(RouteTable& t);
// GET /ping.
void addPingRoutes(RouteTable& t);
// GET /result, the last route of the chain.
void addResultRoutes(RouteTable& t);
}  // namespace server
