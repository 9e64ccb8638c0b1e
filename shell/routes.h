#pragma once
// The shell's routes, at their three places in the chain.
#include "server/routes.h"

namespace shell {
// POST /testshapegrid (page-test mode), among the harness.
void addShapeGridRoutes(server::RouteTable& t);
// POST /openpick, /tracepick and /settings/open.
void addRoutes(server::RouteTable& t);
// GET /menus.
void addMenuRoutes(server::RouteTable& t);
}  // namespace shell
