#include <csignal>
#include <cstdio>
#include <string>

#include "ai/drawer.h"
#include "app/config.h"
#include "exchange/place_api.h"
#include "exchange/slide_pic.h"
#include "program/convert.h"
#include "files/dialogs.h"
#include "platform/core/app.h"
#include "shell/app_delegate.h"
#include "shell/opening.h"
#include "windows/doc_windows.h"

int main(int argc, char** argv) {
  app::G = app::makeSettings(app::StartInput::fromProcess(argc, argv));
  const auto& args = app::G.args;
  if (args.size() >= 3 && args[1] == "--convert") app::convertCommand(args);
  // Everything below makes windows; their part of the program is loaded only now.
  if (std::string failed = platform::App::loadWindows(); !failed.empty()) {
    std::fprintf(stderr, "%s\n", failed.c_str());
    app::log(failed);
    return 1;
  }

  std::signal(SIGPIPE, SIG_IGN);
  // Off-screen windows need absolute positions, which only X11 gives.
  if (app::G.TEST_PAGES) platform::App::useX11Only();
  // Without a display no window of this run could ever be seen, and a copy
  // left running would hold the port and the recovery copies for nothing.
  // Unattended runs go on without one (their callers use the server alone).
  if (!app::G.UNATTENDED && !platform::App::openDisplay()) {
    const std::string why = "There is no display here, so " + app::G.APP_NAME +
                            " cannot show its windows: start it in a desktop session "
                            "(norvanta --convert works without one).";
    std::fprintf(stderr, "%s\n", why.c_str());
    app::log(why);
    return 1;
  }
  // The first document controller made becomes the shared one and stays.
  new windows::KDocs();
  files::Dialogs::install();
  // The drawing engine closes when idle, and a drawing keeps the companion up.
  shell::lifecycleSeams().drawerIdle = [] { ai::Drawer::shared().idle(); };
  shell::lifecycleSeams().drawerBusy = [] { return ai::Drawer::shared().busy(); };
  // The slide picture trace: from the application's URL to a document window.
  shell::openingSeams().slideTrace = [](const std::string& slide, const std::string& shape) {
    exchange::SlidePic::trace(slide, shape);
  };
  exchange::SlidePic::seams().open = [](const std::string& path, app::Json extra) {
    windows::DocWindows::shared().open(path, false, std::move(extra));
  };
  exchange::SlidePic::seams().alert = [](const std::string& m) { windows::DocWindows::shared().alert(m); };
  // Local programs' pictures and actions reach the document windows.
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
  shell::AppDelegate delegate;
  platform::App::setActivationPolicy(app::G.POLICY);
  delegate.applicationWillFinishLaunching();
  // A launch that handed its documents to the running copy ends here too.
  platform::App::run([&delegate] { delegate.applicationDidFinishLaunching(); });
  return 0;
}
