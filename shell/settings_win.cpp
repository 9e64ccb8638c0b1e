#include "shell/settings_win.h"

#include "app/config.h"
#include "app/json.h"
#include "app/prefs.h"
#include "platform/core/app.h"
#include "platform/core/queues.h"
#include "platform/core/shell.h"
#include "shell/color_pick.h"

namespace shell {

namespace {
constexpr double W = 760, H = 500;
}

SettingsWin& SettingsWin::shared() {
  static SettingsWin* s = new SettingsWin();  // the window's delegate for the whole run
  return *s;
}

void SettingsWin::show() {
  if (app::G.NO_WINDOW) return;
  if (win_) {
    platform::App::activate();
    win_->makeKeyAndOrderFront();
    return;
  }
  platform::Rect frame{0, 0, W, H};
  if (auto s = platform::Screens::main())
    frame = {s->visible.x + (s->visible.w - W) / 2, s->visible.y + (s->visible.h - H) / 2, W, H};
  auto w = platform::Window::make(frame, false);
  auto web = w ? platform::WebView::make({"zquillprefs"}) : nullptr;
  if (!w || !web) {
    app::log("Could not show Settings: there is no display.");
    return;
  }
  w->setTitle("Settings");
  platform::Shell::setResizable(*w, false);
  w->setDelegate(this);
  web->onMessage([this](const std::string& body) { message(body); });
  web->setZoom(app::Prefs::uiScale());
  std::weak_ptr<platform::WebView> weak = web;
  scaleSub_ = app::UIScale::subscribe([weak](double z) {
    if (auto v = weak.lock()) v->setZoom(z);
  });
  w->setContent(web);
  web->load(app::pageURL("settings.html", ""), 60);
  win_ = w;
  web_ = web;
  platform::App::activate();
  w->makeKeyAndOrderFront();
}

void SettingsWin::message(const std::string& bodyJson) {
  app::Json body = app::Json::parse(bodyJson, nullptr, false);
  if (!body.is_object()) return;
  auto type = body.find("type");
  if (type == body.end() || !type->is_string()) return;
  if (*type == "close") {
    if (win_) win_->close();
  } else if (*type == "pickColor") {
    ColorPick::shared().open(web_, body, true, win_.get());
  }
}

void SettingsWin::windowWillClose(platform::Window& w) {
  if (!win_ || win_.get() != &w) return;
  if (web_) web_->removeMessageHandler();
  if (scaleSub_ >= 0) app::UIScale::unsubscribe(scaleSub_);
  scaleSub_ = -1;
  web_ = nullptr;
  // The window goes once this call returns; keep it alive until then.
  platform::Main::async([keep = std::move(win_)] {});
  win_ = nullptr;
}

}  // namespace shell
