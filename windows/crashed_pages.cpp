// A document window whose page process ended gets its page back, with the
// document from its last complete recovery copy where there is one.
#include <algorithm>
#include <map>

#include "app/config.h"
#include "exchange/clipboard.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "windows/closing.h"
#include "windows/doc_windows.h"
#include "windows/recovery.h"
#include "windows/tabs.h"

namespace windows {

namespace {

// A page that ends again within this long after its reload waits before the
// next one, twice as long each time, so a page that crashes while loading
// cannot spin the processor or flood the log.
constexpr double QUICK_END = 10, FIRST_PAUSE = 1, LONGEST_PAUSE = 60;

struct Backoff {
  double reloaded = 0;  // when its page was last reloaded
  double pause = 0;
};
std::map<const DocWebView*, Backoff>& backoffs() {  // main thread
  static std::map<const DocWebView*, Backoff> m;
  return m;
}

void reloadSoon(const std::shared_ptr<DocWebView>& web) {
  Backoff& b = backoffs()[web.get()];
  const double now = app::now();
  if (b.reloaded > 0 && now - b.reloaded < QUICK_END)
    b.pause = b.pause == 0 ? FIRST_PAUSE : std::min(b.pause * 2, LONGEST_PAUSE);
  else b.pause = 0;
  std::weak_ptr<DocWebView> weak = web;
  auto go = [weak] {
    if (auto w = weak.lock()) {
      backoffs()[w.get()].reloaded = app::now();
      w->view().reload();
    }
  };
  if (b.pause == 0) go();
  else platform::Main::after(b.pause, go);
}

// A path whose folder is "/" names a document without a file of its own.
std::optional<std::string> ownFile(const std::string& url) {
  const std::string folder = platform::PathName::folder(url);
  if (folder.empty() || folder == "/") return std::nullopt;
  return url;
}

void pageEnded(const std::shared_ptr<DocWebView>& web) {
  app::log("A drawing window's page stopped - reloading it.");
  exchange::Clipboard::pageGone();
  auto& reg = DocWindows::shared();
  auto it = std::find_if(reg.wins.begin(), reg.wins.end(), [&](const auto& e) { return e.second->web == web; });
  if (it == reg.wins.end()) {
    reloadSoon(web);
    return;
  }
  std::shared_ptr<DocWin> d = it->second;
  std::weak_ptr<DocWin> weak = d;
  Recovery::reload(d->id, ownFile(d->url), [weak] {
    auto doc = weak.lock();
    if (!doc || doc->window->isClosed()) return;
    if (auto dict = DocWindows::shared().doc(doc->id)) {
      auto rec = dict->find("recovered");
      if (rec != dict->end() && rec->is_object() && rec->contains("name") && (*rec)["name"].is_string()) {
        doc->window->setTitle((*rec)["name"].get<std::string>() + " (Recovered)");
        styleTabs();
      }
    }
    reloadSoon(doc->web);
  });
}

}  // namespace

void watchPage(const std::shared_ptr<DocWebView>& web) {
  std::weak_ptr<DocWebView> weak = web;
  web->view().onProcessEnded([weak] {
    if (auto w = weak.lock()) pageEnded(w);
  });
  web->view().onLoadFailed([](const std::string& why) { app::log("A drawing window's page did not load: " + why); });
}

}  // namespace windows
