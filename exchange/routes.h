#pragma once
// The exchange with other programs: the relay of /api/ to the companion
// application, and the paths that reach other programs.
#include "server/routes.h"

namespace exchange {
// The studio-mode hand-offs for local programs: /api/place, /api/place/info
// and everything under /api/mirvo/.
void addHandOffRoutes(server::RouteTable& t);
// The studio-mode relay of /api/, and the paths unattended runs never
// pass on to other programs.
void addRelayRoutes(server::RouteTable& t);
// The clipboard: reading, the Office package, copying, the promised PDF,
// the copy's preferences, and the test pasteboard's report and end.
void addClipboardRoutes(server::RouteTable& t);
// POST /testclip: fills the test pasteboard (the harness of unattended runs).
void addHarnessRoutes(server::RouteTable& t);
// GET /studio: the mode, the version and whether PowerPoint is installed.
void addRoutes(server::RouteTable& t);
// Place on Slide, what local programs offered and what was dropped, and
// new decks: POST /place/stage, /drop/read, /place/read, /ppt/newdeck,
// /place/done.
void addPlaceRoutes(server::RouteTable& t);
// The slide-design engine and PowerPoint to the front: GET /smartdeck/styles,
// POST /smartdeck/create, POST /front.
void addDeckRoutes(server::RouteTable& t);
// The Claude connector and desktop application: POST /connector/open,
// POST /claude/app.
void addClaudeRoutes(server::RouteTable& t);
}  // namespace exchange
