#include "shell/app_delegate.h"

#include <exception>

#include "app/config.h"
#include "platform/app.h"
#include "server/routes.h"
#include "server/server.h"
#include "shell/screen_report.h"

namespace shell {

AppDelegate::AppDelegate() : server_(std::make_unique<server::Server>()) {
  server::installRoutes();
  installTabChecks();
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  using P = platform::App::Policy;
  const bool noWindow = app::G.NO_WINDOW;
  if (noWindow) platform::App::setActivationPolicy(app::G.TEST_PAGES ? P::accessory : P::prohibited);
  else platform::App::setActivationPolicy(app::G.STUDIO ? P::regular : P::accessory);
  // The menu bar and its tracking observer come with the menus.
  try {
    server_->start();
  } catch (const std::exception& e) {
    app::log(std::string("Could not start: ") + e.what());
    platform::App::terminate();
  }
  // The 20 s idle timer comes with the drawing engine and the companion
  // idle quit; the splash, recovery copies and the start window with the
  // windows.
  if (!app::G.STUDIO) return;
  app::log("NORVANTA " + app::G.VERSION + " started");
}

}  // namespace shell
