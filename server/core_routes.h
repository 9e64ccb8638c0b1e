#pragma once
#include "server/routes.h"

namespace server {
// GET /ping and the other rows of the documents, windows and settings family
// that the core answers itself.
void addSettingsRoutes(RouteTable& t);
// GET /result, the last route of the chain.
void addResultRoute(RouteTable& t);
// GET /blob/<id>.
std::string blobFile(const Request& r);
}  // namespace server
