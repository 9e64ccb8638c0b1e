#pragma once
// The routes of the page's panels: opening, reading words, saving,
// packaging, and the replace question's harness.
namespace server {
class RouteTable;
}

namespace files {

// POST /openmany, /open, /readdoc and /save.
void addPanelRoutes(server::RouteTable& t);
// POST /package, among the font routes.
void addPackageRoute(server::RouteTable& t);
// POST /testreplace (page-test runs with a canned choice), among the harness.
void addReplaceHarness(server::RouteTable& t);

}  // namespace files
