#pragma once
// What the tab host's three files share inside the window module: the
// tabs (tab_host.cpp), full screen (tab_full_screen.cpp) and the calls
// unattended runs make (tab_harness.cpp). Private to them.
#include <gtk/gtk.h>

#include <map>
#include <string>
#include <vector>

#include "platform/detail.h"
#include "platform/tab_module.h"
#include "platform/windows_module.h"

namespace platform::gtk::tabhost {

inline constexpr const char* WINDOW_KEY = "zq-window";
inline int px(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

struct Group;

// What the tab host keeps about one window.
struct Slot {
  Window* w = nullptr;
  GtkWidget* own = nullptr;  // the window's own toplevel
  Tabs::Mode mode = Tabs::Mode::automatic;
  std::string ident;
  Group* group = nullptr;
  bool hasLook = false;
  Tabs::Look look;
  GtkWidget* tab = nullptr;  // the tab's label (an event box), while in a group
  GtkWidget* title = nullptr;
  GtkWidget* badge = nullptr;
  GtkCssProvider* badgeCss = nullptr;
  bool probe = false;
  GtkWidget* blank = nullptr;  // the page of a window without a web view
};

struct Group {
  GtkWidget* top = nullptr;
  GtkWidget* nb = nullptr;
  // The menu bar's place above the tabs: the selected window's own bar is
  // moved in, and back to its window when another tab is selected.
  GtkWidget* barSlot = nullptr;
  Window* barOwner = nullptr;
  GtkWidget* bar = nullptr;
  std::string ident;
  Window* keyed = nullptr;  // the member told it is key
  bool probe = false;
  bool dead = false;
};

std::map<const Window*, Slot>& slots();
Slot* find(const Window& w);
Slot& slot(const Window& w);
std::vector<Group*>& groups();

// The widget a window's tab page holds: its web view, or an empty box.
GtkWidget* viewOf(const Window& w);
Window* windowOf(GtkWidget* page);
std::vector<Window*> members(const Group* g);
Window* current(const Group* g);
// The toplevel that shows a window.
GtkWidget* topOf(const Window& w);
bool stateHas(GtkWidget* top, GdkWindowState bit);

// Full screen (tab_full_screen.cpp).
void endPending(GtkWidget* top);
gboolean onState(GtkWidget* top, GdkEventWindowState* e, gpointer);
void toggleFullOf(GtkWidget* top);
bool topOnCurrentWorkspace(GtkWidget* top);

// The module's calls, defined across the three files.
struct Module final : detail::TabModule {
  void setMode(Window& w, Tabs::Mode m) override;
  Tabs::Mode mode(const Window& w) override;
  void setIdentifier(Window& w, const std::string& id) override;
  std::string identifier(const Window& w) override;
  std::vector<Window*> group(const Window& w) override;
  Window* selected(const Window& w) override;
  bool add(Window& host, Window& w) override;
  void select(Window& w) override;
  void moveOut(Window& w) override;
  void mergeAll(Window& w) override;
  bool barShown(const Window& w) override;
  void showBar(Window& w) override;
  void setLook(Window& w, const Tabs::Look& look) override;
  void showAll(Window& w) override;
  void setMenu(std::function<std::vector<Tabs::MenuItem>(Window&)> items) override;
  std::vector<std::string> menuTitles(Window& w) override;
  bool runMenuItem(Window& w, const std::string& title) override;
  std::string shownTitle(const Window& w) override;
  bool onCurrentWorkspace(const Window& w) override;
  void toggleFull(Window& w) override;
  bool isFull(const Window& w) override;
  void makeProbe(Window& w) override;
  bool isProbe(const Window& w) override;
  NativeKey::Sent sendKey(Window& w, const NativeKey::Press& p) override;
  unsigned keyvalOf(const std::string& chars) override;
  unsigned keyvalNamed(const std::string& name) override;
  unsigned keycodeOf(unsigned keyval) override;
  void snapshot(WebView& v, std::function<void(std::string)> done) override;
  double scaleOf(const Rect& frame) override;
  void beep() override;
};

}  // namespace platform::gtk::tabhost
