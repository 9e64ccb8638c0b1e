/*
 * Implements top-level windows on GTK, together with the list of monitors, the front-to-back order
 * of open windows and a modal alert. Each Window owns one GtkWindow through its Impl, whose static
 * functions receive GTK's signals and pass them to the delegate. The list in order() is shared by
 * all windows without a lock, so they belong to one thread; bringing a window forward enters it
 * there, and closing or destroying it takes it out. Closing ends in finishClose(), after which the
 * Window object remains but its GTK window is destroyed.
 */
#include "platform/window.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>

#include "platform/app.h"
#include "platform/detail.h"

namespace platform {

namespace {
Rect toRect(const GdkRectangle& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}
// Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3. The cast cuts towards zero, so
// adding 0.5 to a negative value would turn -2.7 into -2.
int px(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

// Open windows, front first: the stacking order where the desktop reports
// one, else the order in which they were last brought forward.
std::vector<Window*>& order() {
  // These pointers own nothing, so forget() has to run before a Window is gone.
  static std::vector<Window*> v;
  return v;
}
// Also how a window enters the list in the first place. Erasing it first keeps it from being
// listed twice.
void toFront(Window* w) {
  auto& v = order();
  v.erase(std::remove(v.begin(), v.end(), w), v.end());
  v.insert(v.begin(), w);
}
void forget(Window* w) {
  auto& v = order();
  v.erase(std::remove(v.begin(), v.end(), w), v.end());
}
}  // namespace

// ---- screens ---------------------------------------------------------------

namespace Screens {
std::vector<Screen> list() {
  std::vector<Screen> out;
  if (!detail::toolkitReady()) return out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(d);
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    Screen s{toRect(g), toRect(wa)};
    // The primary monitor goes to the front because main() takes the first entry. Where none is
    // reported, the display's own order stands and its first monitor serves as the main one.
    if (m == primary) out.insert(out.begin(), s);
    else out.push_back(s);
  }
  return out;
}
std::optional<Screen> main() {
  auto l = list();
  if (l.empty()) return std::nullopt;
  return l.front();
}
}  // namespace Screens

// ---- windows ---------------------------------------------------------------

struct Window::Impl {
  Window* owner = nullptr;
  // Not reset to null on closing, so after that only `closed` tells that the widget is destroyed.
  GtkWidget* win = nullptr;  // our reference keeps the object, not the window
  bool closed = false;
  bool edited = false;
  bool borderless = false;
  std::string title, represented;
  // Borrowed: it must outlive the window or be cleared with setDelegate(nullptr).
  Delegate* delegate = nullptr;
  std::shared_ptr<WebView> content;
  // The state last passed to the delegate; onActive() compares with it.
  bool wasActive = false;

  void showTitle() {
    if (win) gtk_window_set_title(GTK_WINDOW(win), ((edited ? "*" : "") + title).c_str());
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    // A refusal also returns TRUE, since anything else would let GTK destroy the window by
    // default.
    if (self->delegate && !self->delegate->windowShouldClose(*self->owner)) return TRUE;
    self->finishClose();
    return TRUE;  // we destroy it ourselves
  }
  // The notification can come without a change, so the delegate is called only when the value
  // differs. The order is updated first, so a delegate that asks for the windows finds this one in
  // front.
  static void onActive(GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    if (!self->win) return;
    bool active = gtk_window_is_active(GTK_WINDOW(self->win));
    if (active == self->wasActive) return;
    self->wasActive = active;
    if (active) toFront(self->owner);
    if (!self->delegate) return;
    if (active) self->delegate->windowDidBecomeKey(*self->owner);
    else self->delegate->windowDidResignKey(*self->owner);
  }

  void finishClose() {
    if (closed || !win) return;
    // The delegate may drop the last owner of the window.
    std::shared_ptr<Window> keep = owner->weak_from_this().lock();
    // Set before the delegate is told, so a close() from inside windowWillClose() returns at once.
    // The window has left the order by then too.
    closed = true;
    forget(owner);
    if (delegate) delegate->windowWillClose(*owner);
    GtkWidget* w = win;
    // Hiding and destroying can change the active state, which would call onActive() on a window
    // that is going away.
    g_signal_handlers_disconnect_by_data(w, this);
    gtk_widget_hide(w);
    gtk_widget_destroy(w);  // releases the web view and its page
  }
};

Window::Window() : d_(std::make_unique<Impl>()) {}

// A window dropped without being closed is destroyed here without a word to the delegate. One
// already closed only has our reference left to give back.
Window::~Window() {
  if (d_->win) {
    g_signal_handlers_disconnect_by_data(d_->win, d_.get());
    if (!d_->closed) {
      forget(this);
      gtk_widget_destroy(d_->win);
    }
    g_object_unref(d_->win);
  }
}

std::shared_ptr<Window> Window::make(Rect content, bool borderless) {
  if (!detail::toolkitReady()) return nullptr;
  std::shared_ptr<Window> w(new Window());
  Impl* d = w->d_.get();
  d->owner = w.get();
  d->borderless = borderless;
  d->win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // GTK holds the first reference to a top-level window and drops it on destruction; this second
  // one keeps the pointer valid until ~Window().
  g_object_ref(d->win);
  GtkWindow* gw = GTK_WINDOW(d->win);
  gtk_window_set_decorated(gw, !borderless);
  // With this gravity, positions given to gtk_window_move() refer to the top left corner of the
  // frame.
  gtk_window_set_gravity(gw, GDK_GRAVITY_NORTH_WEST);
  gtk_window_set_default_size(gw, px(content.w), px(content.h));
  gtk_window_move(gw, px(content.x), px(content.y));
  // GTK keeps a GtkApplication running while it has windows, so each is attached when there is
  // one.
  if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
    gtk_window_set_application(gw, GTK_APPLICATION(app));
  g_signal_connect(d->win, "delete-event", G_CALLBACK(Impl::onDelete), d);
  g_signal_connect(d->win, "notify::is-active", G_CALLBACK(Impl::onActive), d);
  return w;
}

void Window::setTitle(const std::string& t) {
  d_->title = t;
  d_->showTitle();
}
std::string Window::title() const { return d_->title; }
void Window::setRepresentedPath(const std::string& p) { d_->represented = p; }
std::string Window::representedPath() const { return d_->represented; }
void Window::setEdited(bool e) {
  d_->edited = e;
  d_->showTitle();
}
bool Window::edited() const { return d_->edited; }

void Window::setMinSize(int w, int h) {
  if (!d_->win) return;
  GdkGeometry g{};
  g.min_width = w;
  g.min_height = h;
  // Only the fields named by the hint flag are read; the zeros in the rest of the structure set no
  // limits.
  gtk_window_set_geometry_hints(GTK_WINDOW(d_->win), nullptr, &g, GDK_HINT_MIN_SIZE);
}

// The second setting matters when the window is shown: it asks that mapping the window should not
// give it the focus.
void Window::setCanBecomeKey(bool can) {
  if (!d_->win) return;
  gtk_window_set_accept_focus(GTK_WINDOW(d_->win), can);
  gtk_window_set_focus_on_map(GTK_WINDOW(d_->win), can);
}

void Window::setDelegate(Delegate* del) { d_->delegate = del; }

void Window::setContent(const std::shared_ptr<WebView>& view) {
  if (!d_->win || d_->closed) return;
  // The window takes a single child, so the old view has to leave first. `content` still keeps its
  // WebView alive at this point, and that holds the widget's reference.
  if (GtkWidget* old = gtk_bin_get_child(GTK_BIN(d_->win)))
    gtk_container_remove(GTK_CONTAINER(d_->win), old);
  d_->content = view;
  if (view) {
    // GTK adds only a widget without a parent, so a view shown in another window must be taken out
    // there beforehand.
    auto* w = static_cast<GtkWidget*>(detail::webWidget(*view));
    gtk_container_add(GTK_CONTAINER(d_->win), w);
    gtk_widget_show(w);
  }
}
std::shared_ptr<WebView> Window::content() const { return d_->content; }

void Window::setFrame(Rect f, bool /*animate*/) {
  if (!d_->win || d_->closed) return;
  GtkWindow* gw = GTK_WINDOW(d_->win);
  // A maximized window keeps its size whatever is asked, so that state is ended first. GTK refuses
  // sizes below 1, hence the lower bound.
  if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
  gtk_window_move(gw, px(f.x), px(f.y));
  gtk_window_resize(gw, std::max(1, px(f.w)), std::max(1, px(f.h)));
}

// An empty rectangle once the window is closed. Position and size come from the counterparts of
// the calls in setFrame().
Rect Window::frame() const {
  if (!d_->win || d_->closed) return {};
  GtkWindow* gw = GTK_WINDOW(d_->win);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(gw, &x, &y);
  gtk_window_get_size(gw, &w, &h);
  return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(w),
          static_cast<double>(h)};
}

std::optional<Screens::Screen> Window::screen() const {
  if (!d_->win || d_->closed) return std::nullopt;
  // There is no GDK window until the widget has been realized, so a window not yet shown is on no
  // screen.
  GdkWindow* gdkw = gtk_widget_get_window(d_->win);
  GdkDisplay* disp = gdk_display_get_default();
  if (!gdkw || !disp) return std::nullopt;
  // GDK names a nearby monitor even for a window outside them all, so the overlap is tested below.
  // Touching edges do not count: on a monitor from 0 to 1920, a window at x = 1920 is on none.
  GdkMonitor* m = gdk_display_get_monitor_at_window(disp, gdkw);
  if (!m) return std::nullopt;
  // A window far off every monitor (off-screen test windows) is on none.
  Rect f = frame();
  GdkRectangle g, wa;
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &wa);
  if (f.x + f.w <= g.x || f.y + f.h <= g.y || f.x >= g.x + g.width || f.y >= g.y + g.height)
    return std::nullopt;
  return Screens::Screen{toRect(g), toRect(wa)};
}

// Shows and raises the window without asking for the focus, unlike makeKeyAndOrderFront().
void Window::orderFront() {
  if (!d_->win || d_->closed) return;
  gtk_widget_show(d_->win);
  if (GdkWindow* gdkw = gtk_widget_get_window(d_->win)) gdk_window_raise(gdkw);
  toFront(this);
}

void Window::makeKeyAndOrderFront() {
  if (!d_->win || d_->closed) return;
  gtk_widget_show(d_->win);
  // This is a request to the window manager; whether the window became active is learned later, in
  // onActive(). The list puts it in front either way.
  gtk_window_present_with_time(GTK_WINDOW(d_->win), GDK_CURRENT_TIME);
  toFront(this);
}

void Window::miniaturize() {
  if (d_->win && !d_->closed) gtk_window_iconify(GTK_WINDOW(d_->win));
}
void Window::deminiaturize() {
  if (d_->win && !d_->closed) gtk_window_deiconify(GTK_WINDOW(d_->win));
}
bool Window::isMiniaturized() const {
  if (!d_->win || d_->closed) return false;
  // The state is the one last reported to GDK, so it may lag behind miniaturize() and
  // deminiaturize().
  GdkWindow* gdkw = gtk_widget_get_window(d_->win);
  return gdkw && (gdk_window_get_state(gdkw) & GDK_WINDOW_STATE_ICONIFIED);
}
void Window::zoom() {
  if (!d_->win || d_->closed) return;
  GtkWindow* gw = GTK_WINDOW(d_->win);
  if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
  else gtk_window_maximize(gw);
}
// A window wholly covered by others still counts as visible.
bool Window::isVisible() const {
  return d_->win && !d_->closed && gtk_widget_get_visible(d_->win) && !isMiniaturized();
}
bool Window::isKey() const {
  return d_->win && !d_->closed && gtk_window_is_active(GTK_WINDOW(d_->win));
}

// Asks the delegate first, as the close button does; close() goes ahead without asking.
void Window::performClose() {
  if (!d_->win || d_->closed) return;
  if (d_->delegate && !d_->delegate->windowShouldClose(*this)) return;
  d_->finishClose();
}
void Window::close() { d_->finishClose(); }
bool Window::isClosed() const { return d_->closed; }

// The X11 window id, or 0 when there is none: closed, not yet realized, or running on another
// display system.
unsigned long Window::nativeId() const {
#ifdef GDK_WINDOWING_X11
  if (!d_->win || d_->closed) return 0;
  GdkWindow* gdkw = gtk_widget_get_window(d_->win);
  if (gdkw && GDK_IS_X11_WINDOW(gdkw)) return GDK_WINDOW_XID(gdkw);
#endif
  return 0;
}

// ---- the application's windows ----------------------------------------------

namespace App {
std::vector<Window*> orderedWindows() {
  std::vector<Window*> known = order();
  std::vector<Window*> out;
  // The desktop's stacking order, when it keeps one, is bottom to top.
  if (GdkScreen* s = detail::toolkitReady() ? gdk_screen_get_default() : nullptr) {
    // Null where the desktop keeps no such list; the windows then stay in their own order. The
    // list and a reference to each entry are ours, so both are released afterwards.
    if (GList* stack = gdk_screen_get_window_stack(s)) {
      for (GList* l = g_list_last(stack); l; l = l->prev) {
        auto* gdkw = static_cast<GdkWindow*>(l->data);
        for (Window* w : known)
          if (w->impl()->win && gtk_widget_get_window(w->impl()->win) == gdkw &&
              std::find(out.begin(), out.end(), w) == out.end())
            out.push_back(w);
      }
      g_list_free_full(stack, g_object_unref);
    }
  }
  // Windows the desktop did not mention follow in their own order. With A, B, C known and a stack
  // of A below B, the result is B, A, C.
  for (Window* w : known)
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  return out;
}

void closeAllWindows() {
  // Works on a copy because close() removes the window from the list being walked. Delegates are
  // told but cannot refuse.
  for (Window* w : std::vector<Window*>(order())) w->close();
}
}  // namespace App

// ---- alerts ------------------------------------------------------------------

namespace Alert {
void run(const std::string& message, const std::string& informative) {
  if (!detail::toolkitReady()) return;
  // The messages are passed through "%s" so that a percent sign in them is not read as a format.
  GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                          GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", informative.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), message.c_str());
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  // Blocks the caller until the dialog is answered, but runs a main loop meanwhile, so timers and
  // other callbacks still fire. It does not destroy the dialog, which is why that follows.
  gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
}
}  // namespace Alert

}  // namespace platform
