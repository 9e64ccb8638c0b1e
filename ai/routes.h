#pragma once
// The routes of the AI services.
#include "server/routes.h"

namespace ai {
// GET /ai/status, POST /ai/upscale, /ai/cutout, /ai/draw, /ai/cancel, /ai/ocr, /ai/caption.
void addRoutes(server::RouteTable& t);
}  // namespace ai
