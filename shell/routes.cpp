#include "shell/routes.h"

#include "platform/core/queues.h"
#include "shell/opening.h"
#include "shell/settings_win.h"

namespace shell {

void addShellRoutes(server::RouteTable& t) {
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

}  // namespace shell
