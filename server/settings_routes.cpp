#include "server/settings_routes.h"

#include "app/colour.h"
#include "app/config.h"
#include "app/prefs.h"
#include "exchange/bridge.h"

namespace app {

using server::Answer;
using server::Request;

void addSettingsRoutes(server::RouteTable& t) {
  t.add("GET", "/prefs", [](const Request&) -> Answer { return Json{{"ok", true}, {"prefs", Prefs::all()}}; });
  t.add("POST", "/prefs", [](const Request& r) -> Answer {
    const Json& body = r.json();
    Status done;
    if (auto it = body.find("reset"); it != body.end() && it->is_boolean() && it->get<bool>()) Prefs::reset();
    else done = Prefs::set(body);
    // A key that could not reach the keyring is a failure the page must
    // show, not a silent success.
    Json reply = done ? Json{{"ok", true}} : server::failure(done.error());
    reply["prefs"] = Prefs::all();
    return reply;
  });
  t.add("GET", "/studio", [](const Request&) -> Answer {
    return Json{{"ok", true},
                {"studio", G.STUDIO},
                {"powerpoint", exchange::Bridge::powerPointInstalled()},
                {"version", G.VERSION}};
  });
  t.add("POST", "/color/convert", [](const Request& r) -> Answer { return ColorConv::run(r.json()); });
}

void addScreenColourRoute(server::RouteTable& t) {
  t.add("POST", "/color/sample", [](const Request&) -> Answer { return ScreenColor::sample(); });
}

}  // namespace app
