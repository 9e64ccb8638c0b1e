#pragma once
// The font routes.
#include "server/routes.h"

namespace fonts {
// GET /font/<PostScript name>: the face's file.
void addFileRoutes(server::RouteTable& t);
// GET /fonts, POST /fontinfo, /fontreveal, /fontglyphs, /fontaxes,
// /glyphalts, /shape, /solid and /outline.
void addRoutes(server::RouteTable& t);
}  // namespace fonts
