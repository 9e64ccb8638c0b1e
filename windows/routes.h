#pragma once
// The routes of document windows, at their three places in the chain.
#include "server/routes.h"

namespace windows {
// The calls of unattended runs: GET /testread, POST /testwin, /testtabs,
// /testnativekey and /testeval; and, under the switches of runs without
// windows, GET /testdocs, POST /testclose and /testquit.
void addHarnessRoutes(server::RouteTable& t);
// POST /recovery/begin, /pic, /part, /end and /drop.
void addRecoveryRoutes(server::RouteTable& t);
// POST /new, GET /recent, POST /openrecent, GET /doc and POST /vector.
void addRoutes(server::RouteTable& t);
}  // namespace windows
