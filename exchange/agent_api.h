#pragma once
// Named agent actions for a program on this machine (the Claude desktop
// application through its connector): GET /api/mirvo/tools,
// GET /api/mirvo/status, POST /api/mirvo/call. The actions are the page's,
// but for a new document and placing a picture file.
#include <optional>
#include <string>

#include "app/json.h"
#include "server/request.h"

namespace exchange::AgentAPI {

// The whole reply to a request under /api/mirvo/.
std::string handle(const server::Request& r);
// What handle() refuses from the head alone (Host, Origin, the JSON
// content type), answered before the body is read; OPTIONS too.
std::optional<std::string> headCheck(const server::Request& r);
// The front drawing's state, with open and version.
app::Json status();
// Runs one action; blocks while the page works.
app::Json call(const std::string& name, const app::Json& input);

}  // namespace exchange::AgentAPI
