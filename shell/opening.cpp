#include "shell/opening.h"

#include "app/config.h"
#include "app/exts.h"
#include "app/prefs.h"
#include "app/recent.h"
#include "exchange/slide_pic.h"
#include "files/dialogs.h"
#include "files/panels.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "shell/url.h"
#include "windows/doc_windows.h"

namespace shell {

// The pictures, then drawings. From the constant list, since another file's
// table (files::Dialogs::IMAGES) may not be made yet when this one is.
const std::vector<std::string> TRACE_EXTENSIONS = [] {
  std::vector<std::string> out(app::Exts::PICTURES.begin(), app::Exts::PICTURES.end());
  out.insert(out.end(), {"svg", "ai", "pdf"});
  return out;
}();

namespace {
bool g_running = false;
const char* TRACE_MESSAGE = "Trace Picture: choose a picture (logo, icon, drawing) to turn into shapes";
const char* OPEN_MESSAGE = "Open drawings, each in its own window - Shift- or Ctrl-click to open several at once";

void openFile(const std::string& path, bool trace) {
  app::log("Opening " + platform::PathName::last(path) + (trace ? " for tracing" : ""));
  windows::DocWindows::shared().open(path, false, std::nullopt, std::nullopt, trace);
}
}  // namespace

bool delegateRunning() { return g_running; }
void setDelegateRunning(bool running) { g_running = running; }

void openURL(const std::string& text) {
  URLAction a = readAppURL(text);
  switch (a.kind) {
    case URLAction::none: return;
    case URLAction::open: platform::Main::async([] { pickAndOpen(false); }); return;
    case URLAction::vector: windows::DocWindows::shared().newVector(); return;
    case URLAction::trace: platform::Main::async([] { pickAndOpen(true); }); return;
    case URLAction::slideTrace:
      exchange::SlidePic::trace(a.slide, a.shape);
      return;
  }
}

void openDocuments(const std::vector<std::string>& docs) {
  for (const std::string& d : docs) {
    if (!d.empty() && d[0] == '/') openFile(d, false);
    else openURL(d);
  }
}

void pickAndOpen(bool images) {
  const std::vector<std::string>& kinds = images ? TRACE_EXTENSIONS : files::Dialogs::KINDS;
  if (app::G.TEST_PICK) {
    // Unattended: the path stands for the choice, and no panel shows.
    std::vector<std::string> chosen = files::Dialogs::unattendedChoice(*app::G.TEST_PICK, kinds);
    if (images && !chosen.empty()) chosen.resize(1);
    for (const std::string& p : chosen) openFile(p, images);
    return;
  }
  files::Dialogs::present(false, [images] {
    if (images) {
      if (auto p = files::Dialogs::pick(TRACE_EXTENSIONS, TRACE_MESSAGE)) openFile(*p, true);
      return;
    }
    for (const std::string& p : files::Dialogs::pickMany({}, OPEN_MESSAGE)) openFile(p, false);
  });
}

void openDrawings() { pickAndOpen(false); }
void imageTrace() { pickAndOpen(true); }

void newVector() {
  auto& dw = windows::DocWindows::shared();
  if (dw.keyFront()) dw.tell("aivector");
  else dw.newVector();
}

void openRecent(const std::string& path) {
  if (!path.empty() && path[0] == '/') openFile(path, false);
}

void clearRecent() { app::Recent::clear(); }

std::vector<RecentItem> recentMenu(const std::vector<std::string>& recent, int recentMax) {
  const std::size_t max = recentMax >= 1 && recentMax <= 40 ? static_cast<std::size_t>(recentMax) : 16;
  std::vector<RecentItem> items;
  for (std::size_t i = 0; i < recent.size() && i < max; ++i)
    items.push_back(
        {platform::PathName::last(recent[i]), recent[i], recent[i], true, false, RecentItem::Action::openRecent});
  if (items.empty()) items.push_back({"No Recent Files", "", "", false, false, RecentItem::Action::none});
  items.push_back({"", "", "", true, true, RecentItem::Action::none});
  items.push_back({"Clear Menu", "", "", true, false, RecentItem::Action::clearRecent});
  return items;
}

std::vector<RecentItem> recentMenu() {
  return recentMenu(windows::KDocs::shared()->recentDocumentURLs(), app::Prefs::recentMax());
}

bool otherShapesEnabled() {
  auto& dw = windows::DocWindows::shared();
  if (!app::G.TEST_PAGES) return dw.keyFront() != nullptr;
  if (dw.testNoFront) return false;
  return dw.keyFront() || dw.frontDoc();
}

}  // namespace shell
