// Closing a document window: the save sheet, the teardown after it, the
// quit review's steps and the ways the program ends.
#include "windows/closing.h"

#include <algorithm>
#include <set>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/prefs.h"
#include "exchange/clipboard.h"
#include "platform/core/app.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "windows/doc_windows.h"
#include "windows/recovery.h"

namespace windows {

namespace {
enum Answer { SAVE, CANCEL, DONT_SAVE, SAVE_AS };
}

bool DocWindows::askBeforeClose(DocWin& d) {
  if (!d.dirty || d.forceClose) return true;
  const platform::Window* w = d.window.get();
  // Its sheet is already up: that one answers.
  if (std::find(asking.begin(), asking.end(), w) != asking.end()) return false;
  asking.push_back(w);
  platform::Window::Sheet s;
  s.message = "Do you want to save the changes you made to \u201C" + platform::PathName::last(d.url) + "\u201D?";
  s.informative = "Your changes will be lost if you don't save them.";
  s.buttons = {"Save", "Cancel", "Don't Save", "Save As\u2026"};
  s.defaultButton = SAVE;
  s.cancelButton = CANCEL;
  s.keyButton = DONT_SAVE;
  std::weak_ptr<DocWin> weak = winById(d.id);
  d.window->askSheet(s, [this, weak, w](int answer) {
    asking.erase(std::remove(asking.begin(), asking.end(), w), asking.end());
    auto doc = weak.lock();
    if (!doc || doc->window->isClosed()) return;
    switch (answer) {
      case SAVE: doc->web->view().evaluate("QuillDoc.saveThenClose()"); break;
      case SAVE_AS: doc->web->view().evaluate("QuillDoc.saveThenClose(true)"); break;
      case DONT_SAVE:
        doc->forceClose = true;
        doc->window->performClose();
        break;
      default: stopReview();
    }
  });
  return false;
}

void DocWindows::afterClose(const platform::Window& w, const std::string& id) {
  asking.erase(std::remove(asking.begin(), asking.end(), &w), asking.end());
  // On the way out only quit decides which copies stay.
  if (!Recovery::ending()) Recovery::drop(id, true);
  // Whichever window made the copy, its promised PDF will not come now.
  exchange::Clipboard::pageGone();
  app::Dialogs::shared().lastUse = app::now();
  if (reviewing) platform::Main::async([this] { reviewNext(); });
  if (!wins.empty()) return;
  if (!app::G.STUDIO) {
    platform::App::setActivationPolicy(platform::App::Policy::accessory);
  } else if (!quitting && app::Prefs::startWindow()) {
    platform::Main::async([this] {
      if (wins.empty() && !startWin && !quitting) showStart();
    });
  }
}

int DocWindows::dirtyCount() {
  return static_cast<int>(std::count_if(wins.begin(), wins.end(), [](const auto& e) { return e.second->dirty; }));
}

void DocWindows::reviewNext() {
  if (!reviewing) return;
  for (auto& [id, d] : wins) {
    if (!d->dirty || d->forceClose) continue;
    auto doc = d;  // the close may change wins
    bringForward(*doc);
    doc->window->performClose();
    return;
  }
  reviewing = false;
  quitting = true;
  if (hooks.replyToTermination) hooks.replyToTermination(true);
}

void DocWindows::quitNow() {
  if (hooks.quit) {
    hooks.quit();
    return;
  }
  quitting = true;
  std::vector<std::string> ids = docIds();
  for (const auto& [id, d] : wins) ids.push_back(id);
  Recovery::quit(ids);
  exchange::Clipboard::quitting();
  platform::App::terminate();
}

void DocWindows::endOnSignals() {
  platform::App::onEndSignal([this] {
    // Nobody can answer a question now: unsaved documents keep their copies
    // for the next launch, the others' go.
    quitting = true;
    reviewing = false;
    std::set<std::string> unsaved;
    for (const auto& [id, d] : wins)
      if (d->dirty) unsaved.insert(id);
    std::vector<std::string> ids;
    for (const auto& id : docIds())
      if (!unsaved.count(id)) ids.push_back(id);
    for (const auto& [id, d] : wins)
      if (!unsaved.count(id)) ids.push_back(id);
    Recovery::quit(ids);
    // The last copy outlives the program, as at any quit; once, though a
    // second signal may come while the clipboard manager takes it.
    static bool handed = false;
    if (!handed) {
      handed = true;
      exchange::Clipboard::quitting();
    }
  });
}

app::Json DocWindows::testDocs() {
  app::Json list = app::Json::array();
  std::lock_guard lk(lock);
  for (const auto& [id, d] : docs) {
    // An init capture: clang before 16 cannot capture a structured binding.
    auto str = [&doc = d](const char* k) {
      auto it = doc.find(k);
      return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    list.push_back({{"id", id}, {"kind", str("kind")}, {"name", str("name")}, {"recovered", d.contains("recovered")}});
  }
  return list;
}

void DocWindows::testForget(const std::string& id) {
  {
    std::lock_guard lk(lock);
    docs.erase(id);
  }
  bool wasHidden = false;
  {
    std::lock_guard lk(hiddenLock);
    wasHidden = hidden.count(id) > 0;
  }
  // A window nobody sees ends with its document.
  if (wasHidden)
    platform::Main::async([this, id] {
      if (auto d = winById(id)) {
        d->forceClose = true;
        d->window->performClose();
      } else {
        unhide(id);
      }
    });
}

namespace Harness {

void close(const std::string& id) {
  DocWindows::shared().testForget(id);
  Recovery::drop(id, true);
}

void quit() {
  platform::Main::after(0.3, [] { DocWindows::shared().quitNow(); });
}

}  // namespace Harness

}  // namespace windows
