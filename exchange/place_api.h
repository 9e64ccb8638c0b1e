#pragma once
// Asking a drawing's page: an asynchronous function body run in its web
// view, waited for on the calling (server) thread.
#include <memory>
#include <string>

#include "app/json.h"
#include "platform/core/window.h"

namespace exchange::PlaceAPI {
// raw: the value as it came ({"ok": true, "value": ...}); otherwise the
// value must be an object and is the answer itself. Never on the main thread.
app::Json ask(std::shared_ptr<platform::WebView> view, const std::string& body, const app::Json& args, double wait,
              bool raw);
}  // namespace exchange::PlaceAPI
