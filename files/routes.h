#pragma once
// The routes of opening and saving files, at their five places in the chain.
#include "server/routes.h"

namespace files {

// GET /pick/thumb, among the file routes.
void addFileRoutes(server::RouteTable& t);
// POST /testreplace (page-test runs with a canned choice), among the harness.
void addHarnessRoutes(server::RouteTable& t);
// POST /package, among the font routes.
void addPackageRoutes(server::RouteTable& t);
// POST /lib/flagsfolder, after the picture library's routes: its panel is
// one of the file panels.
void addLibraryRoutes(server::RouteTable& t);
// POST /reread, /pick/read, /pick/cancel, /openmany, /readdoc, /open and
// /save.
void addRoutes(server::RouteTable& t);

}  // namespace files
