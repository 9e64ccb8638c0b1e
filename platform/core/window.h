#pragma once
// Windows, web views, screens and alerts. The toolkit stays inside the .cpp
// files; the rest of the program speaks only to these small classes.
// Code: platform/desktop/window.cpp, webview.cpp (the window module, loaded only by runs that make windows).
//
// Coordinates are in screen points with the origin at the top left of the
// desktop and y growing downwards; a frame is the window's outer rectangle.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

namespace Screens {
struct Screen {
  Rect frame;    // the whole monitor
  Rect visible;  // its work area (without panels and docks)
};
// Every monitor, the primary one first. Empty without a display.
std::vector<Screen> list();
std::optional<Screen> main();
}  // namespace Screens

class WebView;

class Window : public std::enable_shared_from_this<Window> {
 public:
  struct Delegate {
    virtual ~Delegate() = default;
    // The close button or performClose(); false keeps the window.
    virtual bool windowShouldClose(Window&) { return true; }
    // The window is about to go away (it is then hidden and its content released).
    virtual void windowWillClose(Window&) {}
    virtual void windowDidBecomeKey(Window&) {}
    virtual void windowDidResignKey(Window&) {}
    // Full screen (FullScreen::toggle, the window manager or the user).
    virtual void windowDidEnterFullScreen(Window&) {}
    virtual void windowDidExitFullScreen(Window&) {}
    virtual void windowDidFailToEnterFullScreen(Window&) {}
  };

  // A new, hidden window with the given content rectangle; none when the
  // program has no display. Main thread only, like every call below.
  static std::shared_ptr<Window> make(Rect content, bool borderless);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void setTitle(const std::string& title);
  std::string title() const;
  // The file the window stands for (none: empty).
  void setRepresentedPath(const std::string& path);
  std::string representedPath() const;
  // The unsaved-changes mark; shown as a leading "*" in the title bar.
  void setEdited(bool edited);
  bool edited() const;
  void setMinSize(int w, int h);
  // Off-screen windows never take the keyboard focus.
  void setCanBecomeKey(bool can);
  void setDelegate(Delegate* d);  // not owned; must outlive the window
  void setContent(const std::shared_ptr<WebView>& view);
  std::shared_ptr<WebView> content() const;

  void setFrame(Rect frame, bool animate = false);
  Rect frame() const;
  // The monitor that shows most of the window.
  std::optional<Screens::Screen> screen() const;

  void orderFront();            // shows it, without taking the focus
  void makeKeyAndOrderFront();  // shows it and gives it the focus
  void miniaturize();
  void deminiaturize();
  bool isMiniaturized() const;
  void zoom();  // maximise, or back from maximised
  bool isVisible() const;
  bool isKey() const;
  // As the close button: asks the delegate first.
  void performClose();
  // Closes without asking.
  void close();
  bool isClosed() const;
  // The native window id (X11), 0 when not shown or not on X11.
  unsigned long nativeId() const;

  // A question modal to this window alone, shown without waiting: done gets
  // the index of the button pressed. Return presses defaultButton; Escape
  // and closing the question answer cancelButton; "d" or Ctrl+D with no
  // other modifier presses keyButton (-1: none).
  struct Sheet {
    std::string message, informative;
    std::vector<std::string> buttons;
    int defaultButton = 0, cancelButton = 1, keyButton = -1;
  };
  void askSheet(const Sheet& sheet, std::function<void(int)> done);

  struct Impl;
  Impl* impl() const { return d_.get(); }

 private:
  Window();
  std::unique_ptr<Impl> d_;
};

// A web view for one page, with an optional script message handler.
class WebView {
 public:
  struct Config {
    std::string messageHandler;  // empty: the page can post no messages
    bool recordsDrags = false;   // keep the files of drags that reach it (lastDrag)
  };
  static std::shared_ptr<WebView> make(const Config& c);
  // The file URLs (text/uri-list) of the last drag that reached a web view
  // made with recordsDrags; empty before one or without windows. Any thread.
  static std::vector<std::string> lastDrag();
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // Starts loading; a page that has not begun to arrive after timeoutSeconds is stopped.
  void load(const std::string& url, double timeoutSeconds);
  void reload();
  // The page's process ended by itself (it crashed, or went over its memory
  // limit); the view then shows nothing until it is reloaded.
  void onProcessEnded(std::function<void()> fn);
  // A load that failed before the page began to arrive, with the reason.
  void onLoadFailed(std::function<void(const std::string&)> fn);
  std::string uri() const;
  bool isLoading() const;
  void setZoom(double z);
  double zoom() const;

  struct Result {
    bool ok = false;
    std::string json;   // the value as JSON text ("null" for none)
    std::string error;  // when not ok
  };
  using Done = std::function<void(const Result&)>;
  // Evaluates a script in the page; done (optional) gets its value.
  void evaluate(const std::string& script, Done done = {});
  // Runs an async function body with named arguments (a JSON object whose
  // keys become the parameter names) and gets what it returns or awaits.
  void callAsync(const std::string& body, const std::string& argsJsonObject, Done done);

  // Script messages arrive as JSON text of the posted value.
  void onMessage(std::function<void(const std::string& bodyJson)> fn);
  // Unregisters the handler; the page can post no more.
  void removeMessageHandler();

  struct ContextMenu {
    struct Existing {
      std::string identifier;  // "paste" for the paste item, else empty
      std::string title;       // without mnemonic marks
    };
    struct Item {
      std::string title;
      std::string represented;  // handed to the chosen callback
      bool separator = false;
      bool action = true;  // false: a title only (with a submenu)
      std::vector<Item> submenu;
    };
    std::vector<Existing> items;  // what the engine put in, in order
    std::vector<Item> added;      // appended by the hook, in order
  };
  // willOpen may append items; chosen gets the represented text of the
  // added item the user picks.
  void onContextMenu(std::function<void(ContextMenu&)> willOpen, std::function<void(const std::string&)> chosen);

  // For tests: the titles of the last context menu shown (submenu items as
  // "Parent/Item"), and picking one of our items by that title.
  std::vector<std::string> lastMenuTitles() const;
  bool chooseLastMenuItem(const std::string& title);

  struct Impl;
  Impl* impl() const { return d_.get(); }

 private:
  WebView();
  std::unique_ptr<Impl> d_;
};

namespace Alert {
// A modal message with one OK button; returns when it is dismissed.
void run(const std::string& message, const std::string& informative);
}  // namespace Alert

}  // namespace platform
