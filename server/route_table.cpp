// Every route of the program, in the order the frame tries them. Areas add
// their families here as they land.
#include <mutex>

#include "exchange/bridge.h"
#include "server/core_routes.h"
#include "server/routes.h"
#include "server/settings_routes.h"
#include "server/static_web.h"

namespace server {

void installRoutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RouteTable& t = routes();

    // Hand-offs for local programs (studio mode): the place and agent APIs.

    // GET file routes, in order: /web/, /font/, /lib/file, /lib/flag,
    // /videofile, /pick/thumb, /blob/.
    t.file("/web/", true, [](const Request& r) { return StaticWeb::serve(r.path); });
    t.file("/blob/", true, blobFile);

    // The relay of /api/ to the companion application (studio mode).
    t.relay([](const Request& r) {
      exchange::Bridge::Answer a = exchange::Bridge::forward(r);
      return StaticWeb::raw(static_cast<int>(a.status), a.type, a.body);
    });

    // The JSON chain, family by family:
    // harness; recovery; pictures, spreadsheets and Photoshop; clipboard;
    // fonts, video, placing, screen colour and voice:
    addScreenColourRoute(t);
    // documents, windows and settings, with colour conversion:
    addSettingsRoutes(t);
    addPrefsRoutes(t);
    // PDF, kept objects, page picking and document files;
    // AI services and the library; menus;
    // and last the job results.
    addResultRoute(t);
  });
}

}  // namespace server
