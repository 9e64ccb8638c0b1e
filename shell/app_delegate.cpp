/*
 * Takes the application from launch to exit. Launch sets the session identity, builds the menus,
 * starts the server and then the idle timer; studio mode goes on to recovered documents and the
 * start window. Quitting goes through quit(), which acts on the verdict of
 * applicationShouldTerminate(): end now, stay, or wait until the document review calls
 * replyToTermination(). The flags pendingQuit_ and asking_ keep a second quit from starting
 * meanwhile, and g_delegate lets callbacks find out whether the delegate still exists.
 */
#include "shell/app_delegate.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "ai/drawer.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "app/keys.h"
#include "app/prefs.h"
#include "exchange/clipboard.h"
#include "platform/core/app.h"
#include "platform/core/bundle.h"
#include "platform/core/queues.h"
#include "platform/core/shell.h"
#include "server/routes.h"
#include "server/server.h"
#include "shell/color_pick.h"
#include "shell/menus.h"
#include "shell/opening.h"
#include "shell/screen_report.h"
#include "shell/shape_grid_wiring.h"
#include "shell/splash.h"
#include "windows/doc_windows.h"
#include "windows/recovery.h"

namespace shell {

// The order matters: applicationShouldTerminate() compares the alert's answer with these
// positions, 0 for the review and 2 for discarding.
const std::vector<std::string> QUIT_BUTTONS = {"Review Changes\u2026", "Cancel", "Discard Changes"};

QuitQuestion quitQuestion(int n) {
  if (n == 1) return {"A document has changes that are not saved.", "Save it before quitting?"};
  return {"You have " + std::to_string(n) +
              " documents with changes that are not saved. Do you want to review them before quitting?",
          "If you don't review them, all your changes will be lost."};
}

namespace {
// Set by the constructor and cleared by the destructor. Callbacks handed to the session test it
// first, as they can run when the delegate is gone.
AppDelegate* g_delegate = nullptr;
using windows::DocWindows;

// Documents and URLs of the command line; options are skipped, and after
// "--" every argument is a file, whatever it starts with.
std::vector<std::string> documentArgs() {
  std::vector<std::string> out;
  const auto& args = app::G.args;
  bool onlyFiles = false;
  // Counting starts at 1 because the first argument is by convention the program's own name.
  // Started in /home/u with "-x a -- -b", the list becomes "a" and "/home/u/-b".
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (onlyFiles) {
      // Absolute, so that nothing reads it as a URL.
      if (a.empty()) continue;
      std::error_code e;
      std::string full = a[0] == '/' ? a : std::filesystem::absolute(a, e).string();
      // If the current folder cannot be had, the argument is passed on as it was typed, not
      // dropped.
      out.push_back(e ? a : full);
    } else if (a == "--") {
      onlyFiles = true;
    } else if (!a.empty() && a[0] != '-') {
      out.push_back(a);
    }
  }
  return out;
}
}  // namespace

AppDelegate* AppDelegate::running() { return g_delegate; }

// The routes are installed here, before applicationDidFinishLaunching() starts listening, so the
// first request already finds them. started_ is where the companion's idle time begins.
AppDelegate::AppDelegate() : server_(std::make_unique<server::Server>()), started_(app::now()) {
  server::installRoutes();
  g_delegate = this;
  setDelegateRunning(true);
  makeShapeGrid();
}

AppDelegate::~AppDelegate() {
  dropShapeGrid();
  // The timer's callback holds this object's address, so it must be cancelled before the object
  // goes.
  if (timer_) platform::Main::cancel(timer_);
  setDelegateRunning(false);
  g_delegate = nullptr;
}

void AppDelegate::applicationWillFinishLaunching() {
  using P = platform::App::Policy;
  if (app::G.STUDIO && !app::G.NO_WINDOW) platform::App::setActivationPolicy(P::regular);
  // One copy per session: a test copy on its own port is a copy of its own.
  platform::Shell::Identity id;
  if (auto identifier = platform::Bundle::identifier()) {
    id.id = *identifier;
    // With port 8123 the identifier org.example.app becomes org.example.app.port8123, so
    // unattended copies on different ports do not answer for one another.
    if (app::G.UNATTENDED) id.id += ".port" + std::to_string(app::G.PORT);
  }
  id.args = documentArgs();
  id.open = [](const std::vector<std::string>& docs) { openDocuments(docs); };
  id.activate = [] {
    if (g_delegate) g_delegate->reopen();
  };
  id.quit = [] {
    // The quit runs in a later turn of the main loop, as it may stop to ask a question. The
    // delegate is looked up at that time, since it can have ended in between.
    platform::Main::async([] {
      if (g_delegate) g_delegate->quit();
    });
  };
  platform::Shell::setIdentity(id);
}

void AppDelegate::applicationDidFinishLaunching() {
  using P = platform::App::Policy;
  const auto& G = app::G;
  if (G.NO_WINDOW) platform::App::setActivationPolicy(G.TEST_PAGES ? P::accessory : P::prohibited);
  else if (G.STUDIO) platform::App::setActivationPolicy(P::regular);
  else if (DocWindows::shared().wins.empty()) platform::App::setActivationPolicy(P::accessory);
  // 2., 3. The menu bar and its refresh.
  Menus::build();
  try {
    // Without its port the run is ending: nothing more starts, and the log
    // never says it started.
    if (!server_->start()) return;
  } catch (const std::exception& e) {
    // A port that cannot be had is reported by start() itself; what it throws is reported here
    // instead, and also ends the application.
    const std::string why = std::string("Could not start: ") + e.what();
    app::log(why);
    std::fprintf(stderr, "%s\n", why.c_str());
    platform::App::terminate();
    return;
  }
  // The stores open now, which clears what killed writes of an earlier run
  // left beside them.
  app::Prefs::d();
  app::Keys::d();
  // 5. The one idle timer (more often when a test shortens the idle time).
  timer_ = platform::Main::every(std::min(20.0, G.IDLE_QUIT / 3), [this] {
    // The interval is the smaller of 20 s and a third of the idle limit: a limit of 60 s gives 20
    // s, one of 6 s gives 2 s. Both branches let the drawer do its idle work, but the companion's
    // may also quit.
    if (app::G.STUDIO) {
      ai::Drawer::shared().idle();
    } else {
      companionIdleTick();
    }
    return true;
  });
  if (!G.STUDIO) return;
  if (!G.NO_WINDOW && !G.UNATTENDED && app::Prefs::splash()) Splash::shared().show(false);
  const int n = windows::Recovery::reopen();
  // The count of reopened documents is taken now, but the windows are looked at when the step
  // runs, so a document opened during the 1.2 s also keeps the start window away.
  platform::Main::after(1.2, [this, n] { startWindowStep(n); });
  app::log("NORVANTA " + G.VERSION + " started");
}

void AppDelegate::startWindowStep(int reopened) {
  auto& dw = DocWindows::shared();
  if (reopened == 0 && dw.wins.empty() && dw.docIds().empty() && app::Prefs::startWindow()) dw.showStart();
  if (!app::G.NO_WINDOW) platform::App::activate();
}

void AppDelegate::reopen() {
  if (!app::G.STUDIO) return;
  platform::Window* visible = nullptr;
  for (platform::Window* w : platform::App::orderedWindows()) {
    if (w->isVisible()) {
      visible = w;
      break;
    }
  }
  // A visible window: the desktop brings the application forward with it.
  if (visible) {
    if (!app::G.NO_WINDOW) visible->makeKeyAndOrderFront();
    return;
  }
  auto& dw = DocWindows::shared();
  if (auto d = dw.frontDoc()) dw.bringForward(*d);
  else dw.showStart();
}

bool AppDelegate::companionIdleTick() {
  ai::Drawer::shared().idle();
  auto& dialogs = app::Dialogs::shared();
  if (dialogs.open > 0) return false;
  if (!DocWindows::shared().wins.empty()) return false;
  if (ai::Drawer::shared().busy()) return false;
  // Both the launch and the last dialog must be at least IDLE_QUIT ago. With a limit of 60, a
  // launch at 100 and a dialog last used at 150, the first tick that can quit is at 210.
  const double t = app::now();
  if (t - started_ < app::G.IDLE_QUIT) return false;
  if (t - dialogs.lastUse < app::G.IDLE_QUIT) return false;
  if (platform::Bus::hasOwner(app::G.MAIN_APP)) return false;
  app::log("Nothing has used the program for a minute: quitting.");
  quit();
  return true;
}

AppDelegate::Reply AppDelegate::applicationShouldTerminate() {
  auto& dw = DocWindows::shared();
  const int dirty = dw.dirtyCount();
  if (dirty == 0 || app::G.NO_WINDOW) {
    dw.quitting = true;
    return Reply::now;
  }
  QuitQuestion q = quitQuestion(dirty);
  platform::App::activate();
  const int answer = platform::Shell::alert({q.message, q.informative, QUIT_BUTTONS, 0, 2});
  if (answer == 2) {
    dw.quitting = true;
    return Reply::now;
  }
  // Any answer but review or discard keeps the application running and leaves both flags as they
  // were.
  if (answer != 0) return Reply::cancel;
  dw.reviewing = true;
  dw.quitting = true;
  // The review must wait for a later turn: quit() sets pendingQuit_ after this method returns, and
  // a reply that came sooner would be ignored by replyToTermination().
  platform::Main::async([] { DocWindows::shared().reviewNext(); });
  return Reply::later;
}

void AppDelegate::quit() {
  if (pendingQuit_ || asking_) return;  // a review or the question is under way
  // Set around the question because its alert can let other events run; another Quit arriving then
  // would put up a second alert.
  asking_ = true;
  const Reply reply = applicationShouldTerminate();
  asking_ = false;
  switch (reply) {
    case Reply::now: terminateNow(); break;
    case Reply::cancel: break;
    case Reply::later: pendingQuit_ = true; break;
  }
}

void AppDelegate::replyToTermination(bool yes) {
  if (!pendingQuit_) return;
  // Cleared for a refusal too, so that the next Quit asks afresh.
  pendingQuit_ = false;
  if (yes) terminateNow();
}

void AppDelegate::terminateNow() {
  applicationWillTerminate();
  platform::App::terminate();
}

void AppDelegate::applicationWillTerminate() {
  auto& dw = DocWindows::shared();
  // Documents known by id and those with windows are joined without removing duplicates, so an id
  // in both reaches Recovery::quit() twice.
  std::vector<std::string> ids = dw.docIds();
  for (auto& [id, d] : dw.wins) ids.push_back(id);
  windows::Recovery::quit(ids);
  exchange::Clipboard::quitting();
}

}  // namespace shell
