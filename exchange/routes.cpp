#include "exchange/routes.h"

#include "exchange/bridge.h"
#include "server/static_web.h"

namespace exchange {

void addRelay(server::RouteTable& t) {
  t.relay("/api/", [](const server::Request& r) {
    Bridge::Answer a = Bridge::forward(r);
    return server::StaticWeb::raw(static_cast<int>(a.status), a.type, a.body);
  });
  // Any method: the relay itself, bringing PowerPoint forward, the
  // program's own panels opened for the page, and the Claude connector and
  // desktop application.
  t.outside("/api/", true);
  for (const char* p : {"/front", "/openpick", "/tracepick", "/connector/open", "/claude/app"})
    t.outside(p, false);
}

}  // namespace exchange
