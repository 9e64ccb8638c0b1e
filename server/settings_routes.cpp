#include "server/settings_routes.h"

#include "app/colour.h"
#include "app/config.h"
#include "app/prefs.h"

namespace server {

using app::Json;

void addSettingsRoutes(RouteTable& t) {
  t.add("GET", "/prefs", [](const Request&) -> Answer { return Json{{"ok", true}, {"prefs", app::Prefs::all()}}; });
  t.add("POST", "/prefs", [](const Request& r) -> Answer {
    const Json& body = r.json();
    app::Status done;
    if (auto it = body.find("reset"); it != body.end() && it->is_boolean() && it->get<bool>()) app::Prefs::reset();
    else done = app::Prefs::set(body);
    // A key that could not reach the keyring is a failure the page must
    // show, not a silent success.
    Json reply = done ? Json{{"ok", true}} : failure(done.error());
    reply["prefs"] = app::Prefs::all();
    return reply;
  });
  t.add("POST", "/color/convert", [](const Request& r) -> Answer { return app::ColorConv::run(r.json()); });
}

void addScreenColourRoutes(RouteTable& t) {
  t.add("POST", "/color/sample", [](const Request&) -> Answer { return app::ScreenColor::sample(); });
}

}  // namespace server
