// Every route of the program, in the order the frame tries them: each area
// registers its own family from its routes file; this is the index.
#include <mutex>

#include "ai/routes.h"
#include "exchange/routes.h"
#include "files/routes.h"
#include "fonts/routes.h"
#include "links/routes.h"
#include "pdf/routes.h"
#include "pictures/routes.h"
#include "psd/routes.h"
#include "server/core_routes.h"
#include "server/routes.h"
#include "server/settings_routes.h"
#include "shell/routes.h"
#include "video/routes.h"
#include "voice/routes.h"
#include "windows/routes.h"

namespace server {

void installRoutes() {
  static std::once_flag once;
  std::call_once(once, [] {
    RouteTable& t = routes();

    // Hand-offs for local programs (studio mode): the place and agent APIs.
    exchange::addHandOffRoutes(t);

    // GET file routes, in order: /web/, /blob/, /font/, /lib/file,
    // /lib/flag, /videofile, /pick/thumb.
    addFileRoutes(t);
    fonts::addFileRoutes(t);
    links::addLibraryFileRoutes(t);
    video::addFileRoutes(t);
    files::addFileRoutes(t);

    // The relay of /api/ to the companion application (studio mode), and
    // the paths the guard of unattended runs answers.
    exchange::addRelayRoutes(t);

    // The JSON chain, family by family:
    // the harness of unattended runs;
    windows::addHarnessRoutes(t);
    shell::addShapeGridRoutes(t);
    files::addHarnessRoutes(t);
    exchange::addHarnessRoutes(t);
    video::addHarnessRoutes(t);
    // recovery copies;
    windows::addRecoveryRoutes(t);
    // pictures, spreadsheets, Photoshop and PDF import;
    pictures::addRoutes(t);
    links::addPictureRoutes(t);
    psd::addRoutes(t);
    pdf::addRoutes(t);
    links::addRoutes(t);
    // clipboard;
    exchange::addClipboardRoutes(t);
    // fonts, video, placing, screen colour, packages and voice;
    fonts::addRoutes(t);
    video::addSaveRoutes(t);
    links::addRevealRoutes(t);
    exchange::addPlaceRoutes(t);
    addScreenColourRoutes(t);
    video::addRoutes(t);
    files::addPackageRoutes(t);
    // the ping, settings and colour conversion, the mode, and documents;
    addPingRoutes(t);
    addSettingsRoutes(t);
    exchange::addRoutes(t);
    windows::addRoutes(t);
    // the shell's panels and Settings;
    shell::addRoutes(t);
    exchange::addClaudeRoutes(t);
    // PDF, kept objects, page picking, opening and saving files;
    links::addPDFRoutes(t);
    files::addRoutes(t);
    // AI services and the library; voice input after POST /front; the menus;
    links::addLibraryRoutes(t);
    files::addLibraryRoutes(t);
    ai::addRoutes(t);
    exchange::addDeckRoutes(t);
    voice::addRoutes(t);
    shell::addMenuRoutes(t);
    // and last the job results.
    addResultRoutes(t);
  });
}

}  // namespace server
