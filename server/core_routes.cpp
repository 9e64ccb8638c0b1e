/*
 * Registers the server's own GET routes: static files and blobs as file routes that answer with
 * raw bytes, ping and results as chain routes that may answer with JSON.
 */
#include "server/core_routes.h"

#include "app/blobs.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/static_web.h"

namespace server {

namespace {
std::string blobFile(const Request& r) {
  // 6 is the length of "/blob/", so /blob/12 takes 12.
  auto bytes = app::Blobs::take(r.path.substr(6));
  if (!bytes) return StaticWeb::raw(404, "text/plain", "gone");
  return Server::fileReply("application/octet-stream", "no-store", *bytes, r.header("origin"));
}
}  // namespace

void addFileRoutes(RouteTable& t) {
  t.file("/web/", true, [](const Request& r) { return StaticWeb::serve(r.path); });
  t.file("/blob/", true, blobFile);
}

void addPingRoutes(RouteTable& t) {
  t.add("GET", "/ping", [](const Request&) -> Answer { return app::Json{{"ok", true}, {"version", app::G.VERSION}}; });
}

void addResultRoutes(RouteTable& t) {
  t.add("GET", "/result", [](const Request& r) -> Answer {
    auto taken = app::Dialogs::shared().take(r.q("t"));
    // A result held as text is framed as it stands; a Json one is returned for dispatch() to wrap.
    if (auto* text = std::get_if<std::string>(&taken))
      return Raw{frame(200, "application/json", "no-store", std::move(*text), Cors::json, r.header("origin"))};
    return std::get<app::Json>(std::move(taken));
  });
}

}  // namespace server
