#pragma once
// The routes of the AI services.
#include "server/routes.h"

namespace ai {
// POST /claude/messages, /claude/cancel, GET /ai/status, POST /ai/upscale,
// /ai/cutout, /ai/draw, /ai/cancel, /ai/translate, /ai/translate2, /ai/write,
// /ai/gemini, /ai/ocr, /ai/caption.
void addRoutes(server::RouteTable& t);
}  // namespace ai
