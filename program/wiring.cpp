#include "program/wiring.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "exchange/clipboard.h"
#include "exchange/place_api.h"
#include "exchange/slide_pic.h"
#include "files/dialogs.h"
#include "links/above.h"
#include "pictures/img.h"
#include "pictures/jar.h"
#include "platform/core/pasteboard.h"
#include "psd/render.h"
#include "shell/app_delegate.h"
#include "shell/color_pick.h"
#include "shell/insert_characters.h"
#include "shell/menus.h"
#include "shell/screen_report.h"
#include "shell/shape_grid_wiring.h"
#include "windows/doc_windows.h"
#include "windows/harness.h"

namespace program {

namespace {

// The document windows ask the file loader and the shell.
void windowsHooks() {
  auto& hooks = windows::DocWindows::shared().hooks;
  hooks.load = [](const std::string& path, const std::optional<std::string>& ticket, bool peek,
                  const std::optional<std::vector<int>>& only) { return files::Dialogs::load(path, ticket, peek, only); };
  hooks.shapeSections = [](const app::Json& s) { shell::shapeSections(s); };
  hooks.pickColor = [](windows::DocWin& d, const app::Json& body, bool show) {
    shell::ColorPick::shared().open(d.web->shared(), body, show, d.window.get());
  };
  hooks.runMenu = [](const std::vector<std::string>& path) { return shell::MenuIndex::run(path); };
  hooks.specialChars = [] { return shell::SpecialChars::contextItems(); };
  hooks.replyToTermination = [](bool yes) {
    if (auto* d = shell::AppDelegate::running()) d->replyToTermination(yes);
  };
  hooks.quit = [] {
    if (auto* d = shell::AppDelegate::running()) d->quit();
  };
  hooks.stateChanged = [] { shell::Menus::stateChanged(); };
  windows::tabDupes = [] { return shell::testTabDupes(); };
}

// Local programs' pictures and actions, and the slide picture trace, reach
// the document windows.
void exchangeHooks() {
  exchange::SlidePic::seams().open = [](const std::string& path, app::Json extra) {
    windows::DocWindows::shared().open(path, false, std::move(extra));
  };
  exchange::SlidePic::seams().alert = [](const std::string& m) { windows::DocWindows::shared().alert(m); };
  exchange::drawings().front = []() -> std::optional<exchange::Drawing> {
    auto d = windows::DocWindows::shared().frontDoc();
    if (!d) return std::nullopt;
    return exchange::Drawing{d->window, d->web->shared()};
  };
  exchange::drawings().bringForward = [](const exchange::Drawing& d) {
    if (auto w = windows::DocWindows::shared().win(*d.window)) windows::DocWindows::shared().bringForward(*w);
  };
  exchange::drawings().newDoc = [](double w, double h, std::optional<std::string> name, int pages) {
    return windows::DocWindows::shared().newDoc(w, h, std::move(name), pages, false);
  };
  exchange::drawings().byId = [](const std::string& id) -> std::optional<exchange::Drawing> {
    auto d = windows::DocWindows::shared().winById(id);
    if (!d) return std::nullopt;
    return exchange::Drawing{d->window, d->web->shared()};
  };
  exchange::drawings().load = [](const std::string& path) { return files::Dialogs::load(path); };
}

void linksHooks() {
  links::Above::Hooks below;
  below.psd = [](std::string_view bytes, int side, const app::Json& shown) -> app::Result<links::Above::PSDPage> {
    try {
      psd::Page page = psd::page(bytes, side, psd::shown(shown));
      return links::Above::PSDPage{std::move(page.png), std::move(page.info)};
    } catch (const psd::Bad& bad) {
      return app::Error{bad.msg};
    }
  };
  below.forPage = [](std::string_view bytes, const std::string& ext) { return pictures::Img::forPage(bytes, ext); };
  below.clipboardPDF = []() -> std::optional<std::string> {
    std::lock_guard lk(exchange::Clipboard::lock());
    platform::Pasteboard* pb = exchange::Clipboard::board();
    if (!pb) return std::nullopt;
    return pb->data(exchange::Clipboard::PDF, uint64_t(app::G.MAX_BYTES), 2.0);
  };
  below.windowTitle = [](const std::string& doc) -> std::optional<std::string> {
    auto& reg = windows::DocWindows::shared();
    auto it = reg.wins.find(doc);
    if (it == reg.wins.end() || !it->second || !it->second->window) return std::nullopt;
    return it->second->window->title();
  };
  links::Above::set(std::move(below));
}

}  // namespace

void wire() {
  windowsHooks();
  exchangeHooks();
  linksHooks();
}

}  // namespace program
