/*
 * Keeps the open documents and their windows, and carries a document from opening to closing. The
 * contents in docs are guarded by a lock and can be reached from any thread, while wins and
 * lastUsed have no lock, so work done on other threads comes back to the main thread before a
 * window is made. Opening stores the document under a fresh id first and then loads a page that is
 * given only that id. Closing runs through the delegate methods, which may ask about unsaved
 * changes, then undo each registration and hand over to afterClose.
 */
#include "windows/doc_windows.h"

#include <algorithm>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/prefs.h"
#include "app/recent.h"
#include "exchange/bridge.h"
#include "platform/core/ids.h"
#include "platform/core/app.h"
#include "platform/core/menu_bar.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/core/text.h"
#include "platform/core/queues.h"
#include "windows/closing.h"
#include "windows/tabs.h"

namespace windows {

bool noWindow() { return app::G.NO_WINDOW; }

// The result carries its own quotes, so it goes into a script as it is. Invalid UTF-8 is replaced
// instead of making dump throw.
std::string jsString(const std::string& text) {
  // ASCII only: no line or paragraph separator can end the literal early.
  return app::Json(text).dump(-1, ' ', true, app::Json::error_handler_t::replace);
}

DocWin::DocWin(std::string i, std::string u, std::shared_ptr<platform::Window> w, std::shared_ptr<DocWebView> v)
    : id(std::move(i)), window(std::move(w)), web(std::move(v)), url(std::move(u)) {}

DocWindows& DocWindows::shared() {
  // The lambda runs once, so the signal handler is registered once, and on a finished object. As
  // the object is never deleted, callbacks that hold its address stay valid until the process
  // ends.
  static DocWindows* d = [] {
    auto* r = new DocWindows();  // alive for the whole run
    r->endOnSignals();
    return r;
  }();
  return *d;
}

// ---- documents (any thread) ----------------------------------------------------

std::optional<app::Json> DocWindows::doc(const std::string& id) {
  // Hands out a copy: changes to it do not reach the registry, and a large document is copied
  // whole. updateDoc changes the entry in place, and readDoc looks at it without copying.
  std::lock_guard lk(lock);
  auto it = docs.find(id);
  if (it == docs.end()) return std::nullopt;
  return it->second;
}

void DocWindows::setDoc(const std::string& id, app::Json d) {
  std::lock_guard lk(lock);
  docs[id] = std::move(d);
}

bool DocWindows::updateDoc(const std::string& id, const std::function<void(app::Json&)>& change) {
  std::lock_guard lk(lock);
  auto it = docs.find(id);
  if (it == docs.end()) return false;
  // Runs with the lock held, so no other thread sees a half-made change; it should be short, as
  // they all wait meanwhile.
  change(it->second);
  return true;
}

bool DocWindows::readDoc(const std::string& id, const std::function<void(const app::Json&)>& use) {
  std::lock_guard lk(lock);
  auto it = docs.find(id);
  if (it == docs.end()) return false;
  use(it->second);
  return true;
}

std::vector<std::string> DocWindows::docIds() {
  std::lock_guard lk(lock);
  std::vector<std::string> out;
  for (const auto& [id, d] : docs) out.push_back(id);
  return out;
}

// ---- front documents ---------------------------------------------------------------

std::shared_ptr<DocWin> DocWindows::keyFront() {
  for (auto& [id, d] : wins)
    if (d->window->isKey()) return d;
  // The main window is the key window here: a window without the focus is
  // never main.
  return nullptr;
}

// Tries the key window, then the frontmost visible one, then the most recently used, then any. The
// result is null only when no document window is open.
std::shared_ptr<DocWin> DocWindows::frontDoc() {
  if (auto k = keyFront()) return k;
  for (platform::Window* w : platform::App::orderedWindows())
    if (w->isVisible())
      if (auto d = win(*w)) return d;
  // Backwards, because used() puts the newest id at the end.
  for (auto it = lastUsed.rbegin(); it != lastUsed.rend(); ++it)
    if (auto d = winById(*it)) return d;
  if (!wins.empty()) return wins.begin()->second;
  return nullptr;
}

std::shared_ptr<DocWin> DocWindows::menuDoc() {
  // Off-screen test windows are made unable to become key, so only test runs fall back to
  // frontDoc. Otherwise a menu command gets no document unless a document window has the focus.
  if (!app::G.TEST_PAGES) return keyFront();
  if (testNoFront) return nullptr;
  if (auto k = keyFront()) return k;
  return frontDoc();
}

void DocWindows::used(const std::string& id) {
  // Removing the id first keeps it in the list once: with A, B, C, using A gives B, C, A.
  lastUsed.erase(std::remove(lastUsed.begin(), lastUsed.end(), id), lastUsed.end());
  lastUsed.push_back(id);
}

// Compares addresses. The start window is not in wins, so it gives null, which the delegate
// methods rely on to tell it apart.
std::shared_ptr<DocWin> DocWindows::win(const platform::Window& w) {
  for (auto& [id, d] : wins)
    if (d->window.get() == &w) return d;
  return nullptr;
}

std::shared_ptr<DocWin> DocWindows::winById(const std::string& id) {
  auto it = wins.find(id);
  return it == wins.end() ? nullptr : it->second;
}

void DocWindows::show(platform::Window& w) {
  if (noWindow()) return;
  platform::App::activate();
  w.makeKeyAndOrderFront();
}

void DocWindows::bringForward(DocWin& d) {
  if (noWindow()) return;
  if (d.window->isMiniaturized()) d.window->deminiaturize();
  // Selecting the window's tab in its group plugs in with window tabs.
  platform::App::activate();
  d.window->makeKeyAndOrderFront();
}

void DocWindows::alert(const std::string& message) {
  if (noWindow()) {
    app::log("test: alert not shown - " + message);
    return;
  }
  platform::App::activate();
  platform::Alert::run(app::G.APP_NAME, message);
}

// ---- windows ---------------------------------------------------------------------------

void DocWindows::makeWindow(const std::string& id, const std::string& url, std::optional<std::string> title,
                            bool file) {
  const bool offScreen = app::G.TEST_PAGES;
  auto window = offScreen ? platform::Window::make({-8000, -8000, 1400, 900}, true)
                          : platform::Window::make({0, 0, 1180, 780}, false);
  // Nothing is registered until both the window and its view exist, so giving up here leaves no
  // entry behind.
  auto web = window ? DocWebView::make() : nullptr;
  if (!window || !web) {
    app::log("Could not open " + platform::PathName::last(url) + " in a window: there is no display.");
    return;
  }
  window->setTitle(title ? *title : platform::PathName::last(url));
  if (file) window->setRepresentedPath(url);
  window->setMinSize(560, 420);
  const bool tabs = docTabs() && !offScreen;
  tabbable(*window, tabs);
  window->setDelegate(this);
  web->view().setZoom(app::Prefs::uiScale());
  // Set before the load below, so that a failure of the first load is logged too.
  watchPage(web);
  followScale(*window, web->shared());
  window->setContent(web->shared());
  platform::MenuBar::attach(*window);
  const std::string page = app::pageURL("doc.html", "id=" + id);

  // Test windows leave early: they need no placement, tabs or activation, and the start window
  // stays as it is.
  if (offScreen) {
    window->setCanBecomeKey(false);
    wins[id] = std::make_shared<DocWin>(id, url, window, web);
    used(id);
    web->view().load(page, 60);
    window->orderFront();
    app::log("test: new drawing " + id + " - its page in a window off the screen");
    return;
  }

  // Placement: one cascade step down and right of the front document, or
  // the whole work area of the main screen.
  bool joined = false;
  if (tabs) {
    // The new window is not in wins yet, so it cannot be picked as its own host, nor as the
    // reference window below.
    std::vector<platform::Window*> all;
    for (auto& [i, d] : wins) all.push_back(d->window.get());
    if (platform::Window* host = tabHost(all)) joined = joinTabs(*window, *host);
  }
  auto ref = keyFront();
  if (!ref) ref = frontDoc();
  if (!joined && ref) {
    platform::Rect f = ref->window->frame();
    constexpr double CASCADE = 22;
    // The size is kept and only the corner moves: a frame at 100, 80 puts the new one at 122, 102.
    window->setFrame({f.x + CASCADE, f.y + CASCADE, f.w, f.h});
  } else if (auto s = platform::Screens::main(); !joined && s) {
    window->setFrame(s->visible);
  }

  // Entered before the page loads, so that a page ending early is found in wins and gets its
  // recovery copy, not just a plain reload.
  wins[id] = std::make_shared<DocWin>(id, url, window, web);
  used(id);
  web->view().load(page, 60);
  // Undoes the accessory policy that afterClose may have set when the last document window closed.
  platform::App::setActivationPolicy(platform::App::Policy::regular);
  closeStart();
  // The bar first, so that the window shows once, in its group's window.
  if (tabs) showTabBar(*window);
  // A hidden document gets this far without a display of its window: it is built and registered
  // but not brought to the front.
  if (!noWindow()) {
    platform::App::activate();
    window->makeKeyAndOrderFront();
  }
  styleTabs();
  std::size_t n = tabCount(*window);
  app::log(n < 2 ? "Opened " + platform::PathName::last(url) + " in its own window."
                 : "Opened " + platform::PathName::last(url) + " as a tab (" + std::to_string(n) +
                       " tabs in its window).");
}

void DocWindows::showStart() {
  if (noWindow()) return;
  // There is one start window at most; a second call brings it forward. startWin is set only after
  // the window and view were made, so a failed attempt can be repeated.
  if (startWin) {
    platform::App::activate();
    startWin->makeKeyAndOrderFront();
    return;
  }
  auto w = platform::Window::make({0, 0, 980, 660}, false);
  auto v = w ? platform::WebView::make({}) : nullptr;
  if (!w || !v) {
    app::log("Could not show the start window: there is no display.");
    return;
  }
  w->setTitle("NORVANTA");
  w->setMinSize(700, 480);
  w->setDelegate(this);
  v->setZoom(app::Prefs::uiScale());
  followScale(*w, v);
  w->setContent(v);
  platform::MenuBar::attach(*w);
  v->load(app::pageURL("start.html", ""), 60);
  if (auto s = platform::Screens::main()) w->setFrame(s->visible);
  startWin = w;
  platform::App::activate();
  w->makeKeyAndOrderFront();
}

void DocWindows::closeStart() {
  if (!startWin) return;
  // Cleared before the close, so windowWillClose no longer sees a start window; the local pointer
  // keeps the window alive during the call.
  auto w = std::move(startWin);
  startWin = nullptr;
  w->close();
}

// ---- window delegate -------------------------------------------------------------------

bool DocWindows::windowShouldClose(platform::Window& w) {
  auto d = win(w);
  // A false answer only puts the close off: the sheet's answer later leads to another close, by
  // then with forceClose set or the changes saved.
  return !d || askBeforeClose(*d);
}

void DocWindows::followScale(const platform::Window& w, const std::shared_ptr<platform::WebView>& v) {
  std::weak_ptr<platform::WebView> weak = v;
  // Keyed by the window's address, which a later window may reuse, so windowWillClose has to
  // remove the entry. The weak pointer keeps the subscription from holding the view alive.
  scaleSubs[&w] = app::UIScale::subscribe([weak](double z) {
    if (auto s = weak.lock()) s->setZoom(z);
  });
}

void DocWindows::windowWillClose(platform::Window& w) {
  if (auto it = scaleSubs.find(&w); it != scaleSubs.end()) {
    app::UIScale::unsubscribe(it->second);
    scaleSubs.erase(it);
  }
  if (startWin && startWin.get() == &w) {
    startWin = nullptr;
    return;
  }
  // This shared pointer keeps the DocWin alive after it leaves wins, as its id is needed down to
  // afterClose.
  auto d = win(w);
  if (!d) return;
  d->web->view().removeMessageHandler();
  // Must come before afterClose, which tests whether wins is empty to tell that the last document
  // window has gone.
  wins.erase(d->id);
  lastUsed.erase(std::remove(lastUsed.begin(), lastUsed.end(), d->id), lastUsed.end());
  {
    std::lock_guard lk(lock);
    docs.erase(d->id);
  }
  unhide(d->id);
  app::Dialogs::shared().lastUse = app::now();
  styleTabs();
  afterClose(w, d->id);
  stateChanged();
}

void DocWindows::windowDidBecomeKey(platform::Window& w) {
  if (auto d = win(w)) used(d->id);
  styleTabs();
  stateChanged();
}

// ---- opening files and new documents ---------------------------------------------------

namespace {
// True when the text is empty or holds only space separators and tabs.
bool blankName(const std::string& s) {
  using K = platform::Text::CharKind;
  return platform::Text::everyChar(s, [](char32_t c, K k) { return c == '\t' || k == K::space; });
}

std::string standardised(const std::string& path) { return platform::Files::standardPath(path); }
}  // namespace

// Returns before the file is loaded; done later gets either an id or a message. Call it on the
// main thread, since it walks wins without a lock. With extra, the document is treated as having
// no file of its own: its path is emptied and it is not noted as recent.
void DocWindows::open(const std::string& path, bool quiet, std::optional<app::Json> extra,
                      std::optional<std::string> ticket, bool trace, OpenDone done) {
  const std::string name = platform::PathName::last(path);
  // 1. A file already open in a window comes forward, unless that window
  // shows only some of its pages.
  if (!extra) {
    const std::string want = standardised(path);
    for (auto& [id, d] : wins) {
      if (standardised(d->url) != want) continue;
      auto dict = doc(id).value_or(app::Json::object());
      const app::Json& picked = dict.contains("picked") ? dict["picked"] : app::Json();
      int64_t count = dict.contains("count") && dict["count"].is_number() ? dict["count"].get<int64_t>() : 0;
      // With 3 pages picked of 10 the file is loaded afresh into another window. Without a count
      // the number is 0, so the window counts as complete and comes forward.
      if (picked.is_array() && static_cast<int64_t>(picked.size()) < count) break;
      if (!noWindow()) {
        platform::App::activate();
        d->window->makeKeyAndOrderFront();
      }
      if (done) done(id, std::nullopt);
      return;
    }
  }
  // Copied here so that the worker does not read hooks from another thread.
  auto loader = hooks.load;
  platform::Global::async([this, path, name, quiet, extra, ticket, trace, done, loader] {
    // Alerts and done belong on the main thread. quiet holds back only the alert; done still gets
    // the message.
    auto fail = [this, quiet, done](const std::string& msg) {
      platform::Main::async([this, quiet, done, msg] {
        if (!quiet) alert(msg);
        if (done) done(std::nullopt, msg);
      });
    };
    // 2. Loading by kind belongs to the file services; without them no
    // file can be read.
    app::Json d = loader ? loader(path, ticket, !extra, std::nullopt) : app::Json();
    if (!d.is_object() || !d.contains("ok") || d["ok"] != true) {
      std::string msg = d.is_object() && d.contains("msg") && d["msg"].is_string() ? d["msg"].get<std::string>()
                                                                                   : "Could not open " + name + ".";
      fail(msg);
      return;
    }
    const std::string id = platform::uuid();
    d["id"] = id;
    d["path"] = path;
    if (trace) d["trace"] = true;
    if (extra) {
      for (auto it = extra->begin(); it != extra->end(); ++it) d[it.key()] = it.value();
      // Emptied after the merge, so that values in extra cannot bring a path or folder back.
      d["path"] = "";
      d["folder"] = "";
    } else {
      app::Dialogs::shared().grant(path);
    }
    // A drawing's document may be tens of megabytes: moved, not copied.
    setDoc(id, std::move(d));
    if (noWindow()) {
      platform::Main::async([done, id] {
        if (done) done(id, std::nullopt);
      });
      return;
    }
    if (!app::G.STUDIO && !exchange::MainApp::ready()) {
      fail("ZAR Quill Bay Ambrel did not start, so " + name + " can not be shown. Try again in a moment.");
      return;
    }
    std::string title = name;
    if (!extra) {
      app::Recent::note(path);
    } else if (extra->contains("title") && (*extra)["title"].is_string()) {
      title = (*extra)["title"].get<std::string>();
    }
    const bool file = !extra;
    platform::Main::async([this, id, path, title, file, done] {
      makeWindow(id, path, title, file);
      if (done) done(id, std::nullopt);
    });
  });
}

std::string DocWindows::newDoc(double w, double h, std::optional<std::string> name, int pages, bool facing) {
  // The id is returned at once, while the document is stored later on the main thread; until then
  // doc(id) finds nothing.
  const std::string id = platform::uuid();
  platform::Main::async([this, id, w, h, name, pages, facing] {
    // Named documents count too: after one called Logo, the next unnamed one is Untitled-2.
    ++untitled;
    const std::string n = !name || blankName(*name) ? "Untitled-" + std::to_string(untitled) : *name;
    setDoc(id, app::Json{{"ok", true},
                         {"id", id},
                         {"kind", "new"},
                         {"name", n},
                         {"w", w},
                         {"h", h},
                         {"pages", pages},
                         {"facing", facing},
                         {"path", ""},
                         {"folder", ""}});
    if (noWindow() && !app::G.TEST_PAGES) {
      app::log("test: new drawing " + id);
      return;
    }
    std::string file = n;
    // A name like A/B becomes /A-B. With the slash left in, its folder would be /A, and a crashed
    // page's recovery would take it for a real file.
    std::replace(file.begin(), file.end(), '/', '-');
    makeWindow(id, "/" + file, n, false);
  });
  return id;
}

bool DocWindows::newVector() {
  const std::string id = platform::uuid();
  const bool hide = noWindow();
  if (hide) {
    std::lock_guard lk(hiddenLock);
    // Checked and inserted under one lock, before the work is queued, so that quick repeated calls
    // cannot pass the limit together.
    if (hidden.size() >= MAX_HIDDEN) return false;
    hidden.insert(id);
  }
  platform::Global::async([this, id, hide] {
    setDoc(
        id,
        app::Json{{"ok", true}, {"id", id}, {"kind", "aivector"}, {"name", "AI Vector"}, {"path", ""}, {"folder", ""}});
    if (app::G.STUDIO || exchange::MainApp::ready()) {
      platform::Main::async([this, id, hide] {
        makeWindow(id, "/AI Vector", "AI Vector", false);
        // When no window could be made, no close will ever free the place in hidden, so it is
        // freed here.
        if (hide && !winById(id)) unhide(id);
      });
    } else {
      if (hide) unhide(id);
      platform::Main::async(
          [this] { alert("ZAR Quill Bay Ambrel did not start, so AI Vector can not open. Try again in a moment."); });
    }
  });
  return true;
}

void DocWindows::unhide(const std::string& id) {
  std::lock_guard lk(hiddenLock);
  // Erasing an unknown id does nothing, so windowWillClose can call this for documents that were
  // never hidden.
  hidden.erase(id);
}

}  // namespace windows
