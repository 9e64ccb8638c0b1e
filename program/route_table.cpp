// Every route of the program, in the order the frame tries them: each area
// registers its own family from its routes file; this is the index.
#include <mutex>

#include "server/settings_routes.h"
#include "exchange/routes.h"
#include "files/panel_routes.h"
#include "files/routes.h"
#include "fonts/font_routes.h"
#include "links/routes.h"
#include "pdf/routes.h"
#include "pictures/routes.h"
#include "psd/routes.h"
#include "server/core_routes.h"
#include "server/routes.h"
#include "shell/menus.h"
#include "shell/routes.h"
#include "shell/shape_grid_wiring.h"
#include "windows/closing.h"
#include "windows/recovery.h"
#include "windows/harness.h"
#include "windows/routes.h"

namespace server {

void installRoutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RouteTable& t = routes();

    // Hand-offs for local programs (studio mode): the place and agent APIs.

    // GET file routes, in order: /web/, /font/, /lib/file, /lib/flag,
    // /videofile, /pick/thumb, /blob/.
    addFileRoutes(t);
    fonts::addFileRoute(t);
    files::addThumbRoute(t);

    // The relay of /api/ to the companion application (studio mode), and
    // the paths the guard of unattended runs answers.
    exchange::addRelay(t);

    // The JSON chain, family by family:
    // harness;
    windows::addHarnessRoutes(t);
    windows::addHarnessDocRoutes(t);
    shell::addShapeGridRoute(t);
    files::addReplaceHarness(t);
    // recovery;
    windows::Recovery::addRoutes(t);
    // pictures, spreadsheets and Photoshop:
    pictures::addRoutes(t);
    psd::addRoutes(t);
    pdf::addRoutes(t);
    links::addRoutes(t);
    // clipboard;
    // fonts, video, placing, screen colour and voice:
    fonts::addRoutes(t);
    addScreenColourRoute(t);
    files::addPackageRoute(t);
    // documents, windows and settings, with colour conversion:
    addPingRoute(t);
    addSettingsRoutes(t);
    exchange::addStudioRoute(t);
    windows::addDocumentRoutes(t);
    // the shell's panels and Settings:
    shell::addShellRoutes(t);
    // PDF, kept objects, page picking and document files;
    files::addRoutes(t);
    files::addPanelRoutes(t);
    // AI services and the library; menus;
    shell::addMenuRoutes(t);
    // and last the job results.
    addResultRoute(t);
  });
}

}  // namespace server
