#pragma once
// The registry of open documents: their dictionaries by document id (under
// one lock, any thread) and their windows (main thread only).
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/json.h"
#include "platform/core/window.h"
#include "windows/doc_web_view.h"

namespace windows {

// One open document window. Shared by reference between the registry and
// the callbacks that act on the window.
struct DocWin {
  DocWin(std::string id, std::string url, std::shared_ptr<platform::Window> window, std::shared_ptr<DocWebView> web);
  const std::string id;
  const std::shared_ptr<platform::Window> window;
  const std::shared_ptr<DocWebView> web;
  // The path of the document's file; for a document without one, "/" and
  // its name (a path whose folder is "/" has no file of its own).
  std::string url;
  bool dirty = false;
  bool forceClose = false;
  bool showFull = false, showWant = false;
  app::Json view = app::Json::object();       // the page's last "view" message
  app::Json menuState = app::Json::object();  // the page's last menu state
};

// The completion of open(): (document id, none) or (none, failure message).
using OpenDone = std::function<void(std::optional<std::string>, std::optional<std::string>)>;

class DocWindows : private platform::Window::Delegate {
 public:
  static DocWindows& shared();

  // The areas above the windows (the file loader, the shell), set by the
  // program's start-up wiring; while one is unset (a window test without the
  // shell) the step that needs it is left out (see each use).
  struct Hooks {
    // The file loader (url path, ticket, peek, only pages) -> payload.
    std::function<app::Json(const std::string&, const std::optional<std::string>&, bool,
                            const std::optional<std::vector<int>>&)>
        load;
    // The Convert Shape grid of the shell takes the page's shape groups.
    std::function<void(const app::Json&)> shapeSections;
    // The shell's colour panel for a page.
    std::function<void(DocWin&, const app::Json&, bool show)> pickColor;
    // Runs a menu item by its path of titles; false when none ran.
    std::function<bool(const std::vector<std::string>&)> runMenu;
    // The shell's special-character items for the context menu.
    std::function<std::vector<platform::WebView::ContextMenu::Item>()> specialChars;
    // The shell's answer to a pending quit request.
    std::function<void(bool)> replyToTermination;
    // The application's quit (its review, then will-terminate).
    std::function<void()> quit;
    // A page reported its state, or the focused document changed: what the
    // menus offer follows now, not only when a menu opens (assistive tools
    // read the items without opening them).
    std::function<void()> stateChanged;
  };
  Hooks hooks;  // set on the main thread before windows are made

  static constexpr const char* HANDLER = "zquillfiles";
  static constexpr const char* TAB_ID = "zar-quillbay-drawing";

  // Any thread.
  std::optional<app::Json> doc(const std::string& id);
  void setDoc(const std::string& id, app::Json d);
  // Changes a registered document in place; false (nothing done) when its
  // window has closed meanwhile, so a late change never brings it back.
  bool updateDoc(const std::string& id, const std::function<void(app::Json&)>& change);
  // Hands a registered document to `use` under the lock, not copied (a
  // drawing's document may be tens of megabytes); false when there is none.
  bool readDoc(const std::string& id, const std::function<void(const app::Json&)>& use);
  std::vector<std::string> docIds();

  // Main thread.
  std::shared_ptr<DocWin> keyFront();
  std::shared_ptr<DocWin> frontDoc();
  std::shared_ptr<DocWin> menuDoc();
  void used(const std::string& id);
  std::shared_ptr<DocWin> win(const platform::Window& w);
  std::shared_ptr<DocWin> winById(const std::string& id);
  void show(platform::Window& w);
  void bringForward(DocWin& d);
  void alert(const std::string& message);
  void open(const std::string& path, bool quiet = false, std::optional<app::Json> extra = std::nullopt,
            std::optional<std::string> ticket = std::nullopt, bool trace = false, OpenDone done = nullptr);
  void makeWindow(const std::string& id, const std::string& url, std::optional<std::string> title, bool file);
  void showStart();
  void closeStart();
  platform::Window* startWindow() const { return startWin.get(); }

  // Any thread; the work hops to the right queues. The new document's id,
  // known at once, though its window is made later on the main queue.
  std::string newDoc(double w, double h, std::optional<std::string> name, int pages, bool facing);
  // False, making nothing, when its window would not be shown (the
  // no-window switch) and MAX_HIDDEN such windows are still open: nobody
  // can close them, and each holds a web process.
  bool newVector();
  static constexpr std::size_t MAX_HIDDEN = 1;

  // The page bridge (main thread).
  void userContentController(const std::string& bodyJson);
  void tell(const std::string& command);
  void askMenuState(std::function<void()> done);
  void stopReview();

  // Closing and the quit review (closing.cpp, main thread).
  int dirtyCount();
  void reviewNext();
  // Until the application's quit exists: the copies go, then the loop ends.
  void quitNow();
  // From now on SIGTERM and SIGINT end the program at once, keeping the
  // recovery copies of documents with unsaved changes.
  void endOnSignals();
  // The window harness: the documents in short, and forgetting one.
  app::Json testDocs();
  void testForget(const std::string& id);
  // Key window and full screen (tabs.cpp): full screen is the window's own,
  // or the harness's emulation with off-screen windows.
  bool isFull(DocWin& d);
  void toggleFull(DocWin& d);
  void showFullScreen(DocWin& d, bool want);
  void enteredFull(DocWin& d);
  void leftFull(DocWin& d);
  // The tab probe of unattended runs (harness.cpp).
  app::Json testTabs(int n);

  std::map<std::string, std::shared_ptr<DocWin>> wins;
  std::vector<std::string> lastUsed;
  int untitled = 0;
  bool quitting = false;
  bool testNoFront = false;
  bool reviewing = false;

 private:
  DocWindows() = default;
  bool windowShouldClose(platform::Window& w) override;
  void windowWillClose(platform::Window& w) override;
  void windowDidBecomeKey(platform::Window& w) override;
  void windowDidResignKey(platform::Window& w) override;
  void windowDidEnterFullScreen(platform::Window& w) override;
  void windowDidExitFullScreen(platform::Window& w) override;
  void windowDidFailToEnterFullScreen(platform::Window& w) override;
  void windowAction(DocWin& d, const std::string& act);
  void stateChanged() {
    if (hooks.stateChanged) hooks.stateChanged();
  }
  bool askBeforeClose(DocWin& d);
  void afterClose(const platform::Window& w, const std::string& id);
  std::vector<const platform::Window*> asking;  // windows whose save sheet is up

  std::mutex lock;
  std::map<std::string, app::Json> docs;
  std::shared_ptr<platform::Window> startWin;
  std::map<const platform::Window*, int> scaleSubs;  // interface scale followers
  std::mutex hiddenLock;
  std::set<std::string> hidden;  // ids of AI Vector windows not shown, made or on their way
  void unhide(const std::string& id);
  void followScale(const platform::Window& w, const std::shared_ptr<platform::WebView>& v);
};

// The shared document controller: its recent list is the one Open Recent
// shows, no longer than the recentMax preference.
class KDocs {
 public:
  KDocs();
  static KDocs* shared();
  int maximumRecentDocumentCount() const;
  // Most recent first (main thread).
  std::vector<std::string> recentDocumentURLs() const;
  void noteNewRecentDocumentURL(const std::string& path);
};

// Whether the no-window switch is present.
bool noWindow();
// A text as a JavaScript string literal (JSON), safe inside any script.
std::string jsString(const std::string& text);

}  // namespace windows
