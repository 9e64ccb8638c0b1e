#pragma once
// The routes of the layer options dialog.
#include "server/routes.h"

namespace psd {
// POST /psd/layers, /psd/preview, /psd/done and /psd/dropped.
void addRoutes(server::RouteTable& t);
}  // namespace psd
