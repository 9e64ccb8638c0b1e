// The window module's full screen (F11 and the menu's call, with its
// delegate's answers) and whether a window shows on the current workspace.
#include <gtk/gtk.h>

#include <map>
#include <optional>

#include "platform/tab_host_private.h"

namespace platform::gtk::tabhost {
namespace {

// ---- workspaces ----------------------------------------------------------------------------

// A whole-number property of an X window (_NET_WM_DESKTOP and the like);
// none when the window manager set none.
std::optional<unsigned long> cardinal(GdkWindow* w, const char* name) {
  GdkAtom type = nullptr;
  gint format = 0, len = 0;
  guchar* data = nullptr;
  std::optional<unsigned long> out;
  if (gdk_property_get(w, gdk_atom_intern_static_string(name), gdk_atom_intern_static_string("CARDINAL"), 0, 1, FALSE,
                       &type, &format, &len, &data) &&
      data && format == 32) {
    // Items of 32 bits come as longs from X11.
    if (len >= static_cast<gint>(sizeof(long))) out = static_cast<unsigned long>(*reinterpret_cast<long*>(data));
    else if (len >= 4) out = *reinterpret_cast<guint32*>(data);
  }
  g_free(data);
  if (out) *out &= 0xFFFFFFFFul;
  return out;
}

}  // namespace

bool topOnCurrentWorkspace(GtkWidget* top) {
  GdkWindow* gdkw = top ? gtk_widget_get_window(top) : nullptr;
  if (!gdkw) return true;
  auto desk = cardinal(gdkw, "_NET_WM_DESKTOP");
  auto now = cardinal(gdk_screen_get_root_window(gdk_window_get_screen(gdkw)), "_NET_CURRENT_DESKTOP");
  // 0xFFFFFFFF: shown on every workspace.
  return !desk || !now || *desk == 0xFFFFFFFFul || *desk == *now;
}

// ---- full screen -------------------------------------------------------------------------

namespace {

struct Pending {
  guint timer = 0;
  bool entering = false;
};
std::map<GtkWidget*, Pending>& pending() {
  static std::map<GtkWidget*, Pending> m;
  return m;
}

std::vector<Window*> shownBy(GtkWidget* top) {
  for (Group* g : groups())
    if (g->top == top) return members(g);
  for (auto& [w, s] : slots())
    if (s.own == top && !s.group) return {s.w};
  return {};
}

}  // namespace

void endPending(GtkWidget* top) {
  auto it = pending().find(top);
  if (it == pending().end()) return;
  if (it->second.timer) g_source_remove(it->second.timer);
  pending().erase(it);
}

gboolean onState(GtkWidget* top, GdkEventWindowState* e, gpointer) {
  if (!(e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN)) return FALSE;
  endPending(top);
  bool on = e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  for (Window* w : shownBy(top)) {
    if (!find(*w)) continue;
    if (auto* d = delegateOf(*w)) on ? d->windowDidEnterFullScreen(*w) : d->windowDidExitFullScreen(*w);
  }
  return FALSE;
}

void toggleFullOf(GtkWidget* top) {
  bool full = stateHas(top, GDK_WINDOW_STATE_FULLSCREEN);
  endPending(top);
  Pending& p = pending()[top];
  p.entering = !full;
  // The window manager reports nothing when it refuses: a request not
  // carried out within 2 s failed.
  p.timer = g_timeout_add(
      2000,
      [](gpointer t) -> gboolean {
        auto* top = static_cast<GtkWidget*>(t);
        auto it = pending().find(top);
        if (it == pending().end()) return G_SOURCE_REMOVE;
        bool entering = it->second.entering;
        pending().erase(it);
        if (entering)
          for (Window* w : shownBy(top))
            if (auto* d = delegateOf(*w)) d->windowDidFailToEnterFullScreen(*w);
        return G_SOURCE_REMOVE;
      },
      top);
  if (full) gtk_window_unfullscreen(GTK_WINDOW(top));
  else gtk_window_fullscreen(GTK_WINDOW(top));
}

// ---- the module's calls ------------------------------------------------------------------

bool Module::onCurrentWorkspace(const Window& w) { return topOnCurrentWorkspace(topOf(w)); }
void Module::toggleFull(Window& w) {
  if (GtkWidget* top = topOf(w)) toggleFullOf(top);
}
bool Module::isFull(const Window& w) { return stateHas(topOf(w), GDK_WINDOW_STATE_FULLSCREEN); }

}  // namespace platform::gtk::tabhost
