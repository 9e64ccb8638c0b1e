#include "exchange/routes.h"

#include "app/config.h"
#include "exchange/bridge.h"
#include "server/static_web.h"

namespace exchange {

void addRelayRoutes(server::RouteTable& t) {
  t.relay("/api/", [](const server::Request& r) {
    app::Result<Bridge::Answer> a = Bridge::forward(r);
    // The relay's own failures are JSON answers of status 200.
    if (!a) return server::StaticWeb::raw(200, "application/json", Bridge::answer(server::failure(a.error())).body);
    return server::StaticWeb::raw(static_cast<int>(a.value().status), a.value().type, a.value().body);
  });
  // Any method: the relay itself, bringing PowerPoint forward, the
  // program's own panels opened for the page, and the Claude connector and
  // desktop application.
  t.outside("/api/", true);
  for (const char* p : {"/front", "/openpick", "/tracepick", "/connector/open", "/claude/app"}) t.outside(p, false);
}

void addRoutes(server::RouteTable& t) {
  t.add("GET", "/studio", [](const server::Request&) -> server::Answer {
    return app::Json{{"ok", true},
                     {"studio", app::G.STUDIO},
                     {"powerpoint", Bridge::powerPointInstalled()},
                     {"version", app::G.VERSION}};
  });
}

}  // namespace exchange
