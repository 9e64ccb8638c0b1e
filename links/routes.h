#pragma once
// The linked-files area's routes.
#include "server/routes.h"

namespace links {
// POST /pdf/compose.
void addRoutes(server::RouteTable& t);
// Pictures and spreadsheets of links, after the picture conversion: Edit
// Image, the applications, Update Image, the Links panel, full-resolution
// pictures and re-encoding for export.
void addPictureRoutes(server::RouteTable& t);
// POST /pdfpage and /pdfobject.
void addPDFRoutes(server::RouteTable& t);
// POST /reveal: files this run saved, opened or shown.
void addRevealRoutes(server::RouteTable& t);
// GET /lib/file and /lib/flag among the GET file routes.
void addLibraryFileRoutes(server::RouteTable& t);
// The picture library's JSON routes: /lib/icons, /lib/flags and the logos'.
void addLibraryRoutes(server::RouteTable& t);
}  // namespace links
