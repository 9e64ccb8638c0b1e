#include "server/settings_routes.h"

#include "app/colour.h"
#include "app/config.h"
#include "app/prefs.h"
#include "exchange/bridge.h"

namespace server {

void addPrefsRoutes(RouteTable& t) {
  t.add("GET", "/prefs", [](const Request&) -> Answer {
    return app::Json{{"ok", true}, {"prefs", app::Prefs::all()}};
  });
  t.add("POST", "/prefs", [](const Request& r) -> Answer {
    const app::Json body = r.json();
    std::optional<std::string> failure;
    if (auto it = body.find("reset"); it != body.end() && it->is_boolean() && it->get<bool>())
      app::Prefs::reset();
    else
      failure = app::Prefs::set(body);
    app::Json reply{{"ok", !failure}, {"prefs", app::Prefs::all()}};
    // A key that could not reach the keyring is a failure the page must
    // show, not a silent success.
    if (failure) reply["msg"] = *failure;
    return reply;
  });
  t.add("GET", "/studio", [](const Request&) -> Answer {
    return app::Json{{"ok", true},
                     {"studio", app::G.STUDIO},
                     {"powerpoint", exchange::Bridge::powerPointInstalled()},
                     {"version", app::G.VERSION}};
  });
  t.add("POST", "/color/convert", [](const Request& r) -> Answer {
    return app::ColorConv::run(r.json());
  });
}

void addScreenColourRoute(RouteTable& t) {
  t.add("POST", "/color/sample", [](const Request&) -> Answer { return app::ScreenColor::sample(); });
}

}  // namespace server
