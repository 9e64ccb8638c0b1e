#include "shell/app_delegate.h"

#include <exception>

#include "app/config.h"
#include "platform/app.h"
#include "server/routes.h"
#include "server/server.h"

namespace shell {

AppDelegate::AppDelegate() : server_(std::make_unique<server::Server>()) {
  server::installRoutes();
}

AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
  try {
    server_->start();
  } catch (const std::exception& e) {
    app::log(std::string("Could not start: ") + e.what());
    platform::App::terminate();
  }
}

}  // namespace shell
