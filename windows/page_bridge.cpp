// The page bridge: script messages from document pages, and the page
// functions the native side calls.
#include "app/config.h"
#include "app/json.h"
#include "app/recent.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "windows/doc_windows.h"
#include "windows/harness.h"
#include "windows/tabs.h"

namespace windows {

namespace {
// The window.QuillDoc test makes the script do nothing on a page that has not defined it yet,
// instead of throwing. The command passes through jsString because it ends up inside script text.
std::string menuCall(const std::string& command) {
  return "window.QuillDoc && QuillDoc.menu(" + jsString(command) + ")";
}
// Gives null when either QuillDoc or its menuState is absent; askMenuState turns that null into an
// empty object.
const char* MENU_STATE = "window.QuillDoc && QuillDoc.menuState ? QuillDoc.menuState() : null";
const char* NOT_RUN = "window.QuillBayDiscover && QuillBayDiscover.notRun()";

// Letters, numbers (in the Unicode sense) and ":" only.
bool plainCommand(const std::string& s) {
  using K = platform::Text::CharKind;
  // This is the filter special() applies before a menu item's text becomes script: "tcase:upper"
  // passes, while an empty string or one with a space, quote or bracket does not.
  return !s.empty() &&
         platform::Text::everyChar(s, [](char32_t c, K k) { return c == ':' || k == K::letter || k == K::number; });
}

}  // namespace

// ---- the document web view ------------------------------------------------------

std::shared_ptr<DocWebView> DocWebView::make() {
  auto v = platform::WebView::make({DocWindows::HANDLER, true});
  if (!v) return nullptr;
  auto d = std::make_shared<DocWebView>(v);
  // The view's menu callbacks hold the wrapper weakly: the wrapper owns the view, so a strong
  // pointer here would form a cycle and neither would be freed.
  std::weak_ptr<DocWebView> weak = d;
  // Messages go to the shared registry, not to this wrapper; the id in each body picks the window.
  v->onMessage([](const std::string& body) { DocWindows::shared().userContentController(body); });
  v->onContextMenu(
      [weak](platform::WebView::ContextMenu& m) {
        if (auto s = weak.lock()) s->willOpenMenu(m);
      },
      [weak](const std::string& represented) {
        if (auto s = weak.lock()) s->special(represented);
      });
  return d;
}

DocWebView::DocWebView(std::shared_ptr<platform::WebView> view) : view_(std::move(view)) {}

// Adds items only to a menu that already offers Paste, found by identifier or else by its English
// title. Chosen items come back through special() with their represented text.
void DocWebView::willOpenMenu(platform::WebView::ContextMenu& menu) {
  bool paste = false;
  for (const auto& e : menu.items)
    if (e.identifier == "paste" || e.title == "Paste") {
      paste = true;
      break;
    }
  if (!paste) return;
  using Item = platform::WebView::ContextMenu::Item;
  auto item = [](const char* title, const char* represented) {
    Item i;
    i.title = title;
    i.represented = represented;
    return i;
  };
  Item sep;
  sep.separator = true;
  menu.added.push_back(sep);
  // The special characters come from the shell's menus, where they exist.
  if (auto& chars = DocWindows::shared().hooks.specialChars)
    for (auto& it : chars()) menu.added.push_back(it);
  menu.added.push_back(item("Glyphs", "glyphs"));
  // The parent entry only opens its submenu, so it carries no command; its four children do.
  Item cc = item("Change Case", "");
  cc.action = false;
  cc.submenu = {item("UPPERCASE", "tcase:upper"), item("lowercase", "tcase:lower"), item("Title Case", "tcase:title"),
                item("Sentence case", "tcase:sentence")};
  menu.added.push_back(cc);
}

void DocWebView::special(const std::string& represented) {
  if (!plainCommand(represented)) return;
  view_->evaluate(menuCall(represented));
}

// ---- script messages --------------------------------------------------------------

void DocWindows::userContentController(const std::string& bodyJson) {
  // Parsing without exceptions turns malformed text into a value that is not an object, which the
  // next test drops.
  app::Json body = app::Json::parse(bodyJson, nullptr, false);
  if (!body.is_object()) return;
  // A missing id is looked up as an empty string, and a message whose window is not found is
  // dropped whatever its type, log lines included.
  auto d = winById(app::field<std::string>(body, "id").value_or(""));
  if (!d) return;
  const std::string type = app::field<std::string>(body, "type").value_or("");
  if (type == "dirty") {
    d->dirty = app::field<bool>(body, "on").value_or(false);
    d->window->setEdited(d->dirty);
  } else if (type == "fullscreen") {
    showFullScreen(*d, app::field<bool>(body, "on").value_or(false));
  } else if (type == "saved") {
    const std::string path = app::field<std::string>(body, "path").value_or("");
    if (path.empty()) return;
    // From here the window stands for the saved file. The dirty mark is not touched: it changes
    // only with a "dirty" message.
    d->url = path;
    d->window->setRepresentedPath(path);
    d->window->setTitle(platform::PathName::last(path));
    app::Recent::note(path);
    styleTabs();
  } else if (type == "close") {
    // Set before performClose, so that anything running during the close already sees it.
    d->forceClose = true;
    d->window->performClose();
  } else if (type == "keep") {
    stopReview();
  } else if (type == "window") {
    windowAction(*d, app::field<std::string>(body, "act").value_or(""));
  } else if (type == "view") {
    // The whole message is kept, its id and type included.
    d->view = body;
  } else if (type == "shapes") {
    const auto s = body.find("sections");
    if (s == body.end() || !s->is_array()) return;
    // One entry that is not an object rejects the whole list, so the hook never gets a partial
    // one.
    for (const auto& e : *s)
      if (!e.is_object()) return;
    if (auto fn = hooks.shapeSections) {
      // Copied because the queued call runs after this message's body is gone.
      app::Json list = *s;
      platform::Main::async([fn, list] { fn(list); });
    }
  } else if (type == "log") {
    const auto m = body.find("msg");
    // A string is logged as it is, any other value as its JSON text, and a missing msg as an empty
    // line.
    app::log(m == body.end() ? std::string() : m->is_string() ? m->get<std::string>() : m->dump());
  } else if (type == "pickColor") {
    if (hooks.pickColor) hooks.pickColor(*d, body, !app::G.TEST_PAGES);
  } else if (type == "menu") {
    const std::vector<std::string> path = app::field<std::vector<std::string>>(body, "path").value_or(std::vector<std::string>{});
    // The shell's menu index runs the item; without it nothing can run.
    if (auto run = hooks.runMenu) {
      // The window may close before the queued call runs; then the menu item still runs, but no
      // page is told of a failure.
      std::weak_ptr<DocWin> weak = d;
      platform::Main::async([run, path, weak] {
        if (run(path)) return;
        if (auto w = weak.lock()) w->web->view().evaluate(NOT_RUN);
      });
    }
  }
  // What the page reports of itself reaches the menus at once.
  if (type == "dirty" || type == "fullscreen" || type == "saved" || type == "view") stateChanged();
}

void DocWindows::windowAction(DocWin& d, const std::string& act) {
  // A full-screen window only leaves full screen.
  if (isFull(d)) {
    toggleFull(d);
    return;
  }
  if (app::G.TEST_PAGES) {
    TestWin::act(d, act);
    return;
  }
  // The area to fill or centre in: the window's own screen, else the main one, else the window's
  // present frame, with which "fill" and "center" change nothing.
  platform::Rect vf;
  if (auto s = d.window->screen()) vf = s->visible;
  else if (auto m = platform::Screens::main()) vf = m->visible;
  else vf = d.window->frame();
  if (act == "minimize") {
    d.window->miniaturize();
  } else if (act == "zoom") {
    d.window->zoom();
  } else if (act == "fill") {
    d.window->setFrame(vf, true);
  } else if (act == "center") {
    platform::Rect f = d.window->frame();
    // The size is cut to the visible area first. For a 1600 by 600 window on a 1440 by 900 area at
    // (0, 0), w is 1440 and h 600, the middle is (720, 450), and the frame starts at (0, 150).
    double w = std::min(f.w, vf.w), h = std::min(f.h, vf.h);
    double mx = vf.x + vf.w / 2, my = vf.y + vf.h / 2;
    d.window->setFrame({mx - w / 2, my - h / 2, w, h}, true);
  }
}

// Calls off a quit under review, as when a page sends "keep". Clearing the flags before the reply
// means a second call returns at once, so one review gets at most one refusal from here.
void DocWindows::stopReview() {
  if (!reviewing) return;
  reviewing = false;
  quitting = false;
  if (hooks.replyToTermination) hooks.replyToTermination(false);
}

// ---- calls into the page -------------------------------------------------------------

void DocWindows::tell(const std::string& command) {
  // Unlike askMenuState, this does not fall back to the front document: without a menu document
  // the command is dropped.
  auto d = menuDoc();
  if (!d) return;
  d->web->view().evaluate(menuCall(command));
}

// Refreshes the stored menu state, then calls done. With no document done runs at once; otherwise
// it waits for the page's answer, so callers must not read menuState before it.
void DocWindows::askMenuState(std::function<void()> done) {
  auto d = menuDoc();
  if (!d) d = frontDoc();
  if (!d) {
    if (done) done();
    return;
  }
  d->web->view().evaluate(MENU_STATE, [d, done](const platform::WebView::Result& r) {
    app::Json v = r.ok ? app::Json::parse(r.json, nullptr, false) : app::Json();
    // A failed script, unreadable JSON or null leaves an empty object, so the state of an earlier
    // call never lingers.
    d->menuState = v.is_object() ? v : app::Json::object();
    if (done) done();
  });
}

}  // namespace windows
