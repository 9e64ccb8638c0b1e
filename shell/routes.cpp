#include "shell/routes.h"

#include "app/config.h"
#include "platform/core/queues.h"
#include "shell/menus.h"
#include "shell/opening.h"
#include "shell/settings_win.h"
#include "shell/shape_grid_wiring.h"

namespace shell {

void addShapeGridRoutes(server::RouteTable& t) {
  t.add("POST", "/testshapegrid", [](const server::Request& r) -> server::Answer {
    if (!app::G.TEST_PAGES) return server::unknown(r);
    return testShapeGrid(r.json());
  });
}

void addRoutes(server::RouteTable& t) {
  // The panels come later on the main queue; the reply does not wait.
  for (bool images : {false, true}) {
    t.add("POST", images ? "/tracepick" : "/openpick", [images](const server::Request&) -> server::Answer {
      platform::Main::async([images] {
        if (delegateRunning()) pickAndOpen(images);
      });
      return app::Json{{"ok", true}};
    });
  }
  t.add("POST", "/settings/open", [](const server::Request&) -> server::Answer {
    platform::Main::async([] { SettingsWin::shared().show(); });
    return app::Json{{"ok", true}};
  });
}

void addMenuRoutes(server::RouteTable& t) {
  t.add("GET", "/menus", [](const server::Request& r) -> server::Answer {
    return app::Json{{"ok", true}, {"items", Menus::items(app::G.TEST_PAGES && r.q("front") == "none")}};
  });
}

}  // namespace shell
