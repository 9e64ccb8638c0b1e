#pragma once
// The routes of opening files: re-reading a document, and page picking.
namespace server {
class RouteTable;
}

namespace files {

// GET /pick/thumb, among the file routes.
void addThumbRoute(server::RouteTable& t);
// POST /reread, /pick/read and /pick/cancel.
void addRoutes(server::RouteTable& t);

}  // namespace files
