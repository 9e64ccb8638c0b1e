// The window module's windows, screens and alerts (GTK).
#include "platform/core/window.h"

#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>

#include "platform/core/detail.h"
#include "platform/core/tab_module.h"
#include "platform/core/windows_module.h"

namespace platform {

namespace {
Rect toRect(const GdkRectangle& r) {
  return {static_cast<double>(r.x), static_cast<double>(r.y), static_cast<double>(r.width),
          static_cast<double>(r.height)};
}
// Rounds to the nearest pixel with halves away from zero: 2.5 gives 3 and -2.5 gives -3. A plain
// cast would cut towards zero.
int px(double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); }

// Open windows, front first: the stacking order where the desktop reports
// one, else the order in which they were last brought forward.
std::vector<Window*>& order() {
  // The pointers are borrowed. finishClose and ~GtkWin take a window out, so none stays here after
  // it has closed.
  static std::vector<Window*> v;
  return v;
}
// Erasing before inserting keeps each window in the list once. A new window enters the list when
// it is first brought forward.
void toFront(Window* w) {
  auto& v = order();
  v.erase(std::remove(v.begin(), v.end(), w), v.end());
  v.insert(v.begin(), w);
}
void forget(Window* w) {
  auto& v = order();
  v.erase(std::remove(v.begin(), v.end(), w), v.end());
}

// ---- sheets ----------------------------------------------------------------

struct Ask {
  // Moved out by onSheetResponse, so that it is called at most once.
  std::function<void(int)> done;
  // cancel and key are indexes into the sheet's buttons; a negative key means that there is no
  // shortcut button.
  int buttons = 0, cancel = -1, key = -1;
  GtkWindowGroup* group = nullptr;
  GtkWidget* parent = nullptr;  // referenced while the sheet is up
};

// Runs as the destroy notice of the dialog's "response" connection, so the Ask lasts as long as
// that connection. It undoes what askSheet set up: the parent leaves the private group, then both
// references are dropped.
void freeAsk(gpointer p, GClosure*) {
  auto* a = static_cast<Ask*>(p);
  if (a->group) {
    // A window being destroyed has already left its group.
    if (a->parent && gtk_window_get_group(GTK_WINDOW(a->parent)) == a->group)
      gtk_window_group_remove_window(a->group, GTK_WINDOW(a->parent));
    g_object_unref(a->group);
  }
  if (a->parent) g_object_unref(a->parent);
  delete a;
}

// Lets D or Ctrl+D press the sheet's key button. The press is sent as an ordinary response, so it
// ends in onSheetResponse like a click. Returning FALSE leaves other keys to the dialog.
gboolean onSheetKey(GtkWidget* dlg, GdkEventKey* e, gpointer p) {
  auto* a = static_cast<Ask*>(p);
  if (a->key < 0 || gdk_keyval_to_lower(e->keyval) != GDK_KEY_d) return FALSE;
  // Caps Lock and Num Lock are no modifiers here; Shift, Alt or Super are.
  const guint mods = e->state & gtk_accelerator_get_default_mod_mask();
  if (mods != 0 && mods != GDK_CONTROL_MASK) return FALSE;
  gtk_dialog_response(GTK_DIALOG(dlg), a->key);
  return TRUE;
}

void onSheetResponse(GtkDialog* dlg, gint response, gpointer p) {
  auto* a = static_cast<Ask*>(p);
  // Buttons answer with their index, while GTK's own responses are negative. With three buttons, 2
  // stays 2, but closing the dialog gives GTK_RESPONSE_DELETE_EVENT (-4) and so the cancel index.
  const int index = response >= 0 && response < a->buttons ? response : a->cancel;
  // The callback and the index are taken out before the dialog is destroyed, because the Ask must
  // not be used after that.
  auto done = std::move(a->done);
  a->done = nullptr;
  gtk_widget_destroy(GTK_WIDGET(dlg));  // frees the Ask
  if (done) done(index);                // may close the window itself
}

// ---- windows ---------------------------------------------------------------

struct GtkWin final : Window::Impl {
  // Borrowed: the Window owns this object, not the other way round.
  Window* owner = nullptr;
  GtkWidget* win = nullptr;  // our reference keeps the object, not the window
  // Set once by finishClose and never cleared. From then on the widgets are destroyed, so methods
  // that touch them must test it first.
  bool closed = false;
  bool isEdited = false;
  bool borderless = false;
  std::string titleText, represented;
  // Not owned and may be null.
  Window::Delegate* delegate = nullptr;
  std::shared_ptr<WebView> view;
  // The state last passed on by onActive, kept so that a repeated notification isn't reported
  // twice.
  bool wasActive = false;
  GtkWidget* box = nullptr;  // the menu bar's slot above the content

  // Creates the toplevel without showing it. It appears, and joins the front list, when orderFront
  // or makeKeyAndOrderFront is called.
  GtkWin(Window& o, Rect content, bool noBorder) : owner(&o), borderless(noBorder) {
    win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    // GTK holds the toplevel's first reference and drops it on destroy. This second one keeps win
    // a valid object until ~GtkWin.
    g_object_ref(win);
    GtkWindow* gw = GTK_WINDOW(win);
    gtk_window_set_decorated(gw, !borderless);
    // With this gravity, positions refer to the top left corner of the window including its frame.
    gtk_window_set_gravity(gw, GDK_GRAVITY_NORTH_WEST);
    gtk_window_set_default_size(gw, px(content.w), px(content.h));
    gtk_window_move(gw, px(content.x), px(content.y));
    if (GApplication* app = g_application_get_default(); app && GTK_IS_APPLICATION(app))
      gtk_window_set_application(gw, GTK_APPLICATION(app));
    g_signal_connect(win, "delete-event", G_CALLBACK(onDelete), this);
    g_signal_connect(win, "notify::is-active", G_CALLBACK(onActive), this);
    box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_container_add(GTK_CONTAINER(win), box);
    gtk_widget_show(box);
    gtk::menuKeys(win);
    gtk::tabWatch(o, win);
  }

  // The toplevel that shows the window: its tab group's while it has one.
  GtkWidget* top() const {
    // Outside a tab group tabTop gives null and the window's own toplevel is used. Callers compare
    // the result with win to learn whether the window is tabbed.
    if (auto* t = static_cast<GtkWidget*>(gtk::tabTop(*owner))) return t;
    return win;
  }

  // If the window was never closed, this takes it down without asking or telling the delegate.
  // After finishClose only our reference is left to release.
  ~GtkWin() override {
    if (!win) return;
    g_signal_handlers_disconnect_by_data(win, this);
    if (!closed) {
      forget(owner);
      gtk::tabForget(*owner);
      gtk_widget_destroy(win);
    }
    g_object_unref(win);
  }

  // An edited window shows a leading asterisk: "Notes" becomes "*Notes". titleText itself stays
  // unmarked, so title() returns what was set.
  void showTitle() {
    if (win) gtk_window_set_title(GTK_WINDOW(win), ((isEdited ? "*" : "") + titleText).c_str());
    if (win) gtk::tabTitleChanged(*owner);
  }

  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    if (self->delegate && !self->delegate->windowShouldClose(*self->owner)) return TRUE;
    // This may release the window and with it self, so nothing may read self afterwards.
    self->finishClose();
    return TRUE;  // we destroy it ourselves
  }
  // The front list is updated before the delegate is told, so a delegate that asks for the window
  // order already sees this window first.
  static void onActive(GObject*, GParamSpec*, gpointer p) {
    auto* self = static_cast<GtkWin*>(p);
    if (!self->win) return;
    bool active = gtk_window_is_active(GTK_WINDOW(self->win));
    if (active == self->wasActive) return;
    self->wasActive = active;
    if (active) toFront(self->owner);
    if (!self->delegate) return;
    if (active) self->delegate->windowDidBecomeKey(*self->owner);
    else self->delegate->windowDidResignKey(*self->owner);
  }

  // The single way to close, used by the close button, performClose and close(). Repeated calls do
  // nothing.
  void finishClose() {
    if (closed || !win) return;
    // The delegate may drop the last owner of the window.
    std::shared_ptr<Window> keep = owner->weak_from_this().lock();
    // Set before the delegate is called, so a close() made from windowWillClose returns at once.
    closed = true;
    forget(owner);
    if (delegate) delegate->windowWillClose(*owner);
    // The tab group lets go of the window while its widgets still exist.
    gtk::tabForget(*owner);
    GtkWidget* w = win;
    // Without this, hiding and destroying the window could still call onActive.
    g_signal_handlers_disconnect_by_data(w, this);
    gtk_widget_hide(w);
    gtk_widget_destroy(w);  // releases the web view and its page
  }

  void setTitle(const std::string& t) override {
    titleText = t;
    showTitle();
  }
  std::string title() const override { return titleText; }
  void setRepresentedPath(const std::string& p) override { represented = p; }
  std::string representedPath() const override { return represented; }
  void setEdited(bool e) override {
    isEdited = e;
    showTitle();
  }
  bool edited() const override { return isEdited; }

  void setMinSize(int w, int h) override {
    if (!win) return;
    GdkGeometry g{};
    g.min_width = w;
    g.min_height = h;
    // The flag tells GTK to read only the minimum fields of the zeroed structure.
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &g, GDK_HINT_MIN_SIZE);
  }

  // The first setting covers focus given by the window manager, the second the focus a window gets
  // when it is first shown.
  void setCanBecomeKey(bool can) override {
    if (!win) return;
    gtk_window_set_accept_focus(GTK_WINDOW(win), can);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), can);
  }

  void setDelegate(Window::Delegate* del) override { delegate = del; }

  void setContent(const std::shared_ptr<WebView>& v) override {
    if (!win || closed) return;
    // The old view is removed only if it still sits in this box, as it may have been placed
    // elsewhere since. This comes before the assignment below, which can release the last owner of
    // the old view.
    if (view)
      if (auto* old = static_cast<GtkWidget*>(gtk::webWidget(*view)); old && gtk_widget_get_parent(old) == box)
        gtk_container_remove(GTK_CONTAINER(box), old);
    view = v;
    if (v) {
      auto* w = static_cast<GtkWidget*>(gtk::webWidget(*v));
      // Makes the view take the height that the menu bar leaves in the box.
      gtk_widget_set_vexpand(w, TRUE);
      gtk_container_add(GTK_CONTAINER(box), w);
      gtk_widget_show(w);
    }
  }
  std::shared_ptr<WebView> content() const override { return view; }

  // For a tabbed window this moves the whole group's toplevel. A maximized window is restored
  // first, since its size and place are otherwise the window manager's. Sizes are held to at least
  // 1 because gtk_window_resize needs positive values: 0.3 rounds to 0 and becomes 1.
  void setFrame(Rect f, bool /*animate*/) override {
    if (!win || closed) return;
    GtkWindow* gw = GTK_WINDOW(top());
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    gtk_window_move(gw, px(f.x), px(f.y));
    gtk_window_resize(gw, std::max(1, px(f.w)), std::max(1, px(f.h)));
  }

  Rect frame() const override {
    if (!win || closed) return {};
    GtkWindow* gw = GTK_WINDOW(top());
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(gw, &x, &y);
    gtk_window_get_size(gw, &w, &h);
    return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
  }

  // Gives nothing for a closed window, or for one whose toplevel has no GdkWindow yet because it
  // was never realized.
  std::optional<Screens::Screen> screen() const override {
    if (!win || closed) return std::nullopt;
    GdkWindow* gdkw = gtk_widget_get_window(top());
    GdkDisplay* disp = gdk_display_get_default();
    if (!gdkw || !disp) return std::nullopt;
    GdkMonitor* m = gdk_display_get_monitor_at_window(disp, gdkw);
    if (!m) return std::nullopt;
    // A window far off every monitor (off-screen test windows) is on none.
    Rect f = frame();
    // GDK names the nearest monitor even when the window lies outside it, so the overlap is tested
    // here. On a monitor that starts at x = 0, a window at -400 with width 400 ends at 0 and is on
    // no screen; with width 401 it overlaps by one pixel.
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    if (f.x + f.w <= g.x || f.y + f.h <= g.y || f.x >= g.x + g.width || f.y >= g.y + g.height) return std::nullopt;
    return Screens::Screen{toRect(g), toRect(wa)};
  }

  // Raises the window without asking for focus, whereas makeKeyAndOrderFront presents it. A tabbed
  // window is selected in its group first, or another tab would come up.
  void orderFront() override {
    if (!win || closed) return;
    if (top() != win) gtk::tabModule().select(*owner);
    gtk_widget_show(top());
    if (GdkWindow* gdkw = gtk_widget_get_window(top())) gdk_window_raise(gdkw);
    toFront(owner);
  }

  void makeKeyAndOrderFront() override {
    if (!win || closed) return;
    if (top() != win) gtk::tabModule().select(*owner);
    gtk_widget_show(top());
    gtk_window_present_with_time(GTK_WINDOW(top()), GDK_CURRENT_TIME);
    toFront(owner);
  }

  void miniaturize() override {
    if (win && !closed) gtk_window_iconify(GTK_WINDOW(top()));
  }
  void deminiaturize() override {
    if (win && !closed) gtk_window_deiconify(GTK_WINDOW(top()));
  }
  bool isMiniaturized() const override {
    if (!win || closed) return false;
    GdkWindow* gdkw = gtk_widget_get_window(top());
    return gdkw && (gdk_window_get_state(gdkw) & GDK_WINDOW_STATE_ICONIFIED);
  }
  void zoom() override {
    if (!win || closed) return;
    GtkWindow* gw = GTK_WINDOW(top());
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    else gtk_window_maximize(gw);
  }
  // A tabbed window counts as visible only while its tab is selected, although the group's
  // toplevel may be showing. isKey applies the same rule.
  bool isVisible() const override {
    return win && !closed && gtk_widget_get_visible(top()) && !isMiniaturized() &&
           (top() == win || gtk::tabSelected(*owner));
  }
  bool isKey() const override {
    return win && !closed && gtk_window_is_active(GTK_WINDOW(top())) && (top() == win || gtk::tabSelected(*owner));
  }

  // Asks the delegate first, just as the close button does; close() skips that question.
  void performClose() override {
    if (!win || closed) return;
    if (delegate && !delegate->windowShouldClose(*owner)) return;
    finishClose();
  }
  void close() override { finishClose(); }
  bool isClosed() const override { return closed; }

  // Shows the sheet and returns at once; the answer comes later through done. On a closed window
  // done is called right away with the cancel index.
  void askSheet(const Window::Sheet& s, std::function<void(int)> done) override {
    if (!win || closed) {
      if (done) done(s.cancelButton);
      return;
    }
    // Tied to the toplevel that shows this window (its tab group's when
    // tabbed), so the window manager keeps the two together.
    GtkWidget* shown = top();
    // The text goes through "%s", so a percent sign in the message is shown as it is.
    GtkWidget* dlg = gtk_message_dialog_new(GTK_WINDOW(shown), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                            GTK_BUTTONS_NONE, "%s", s.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", s.informative.c_str());
    // Each button's index becomes its response id, which onSheetResponse and the D shortcut rely
    // on.
    for (std::size_t i = 0; i < s.buttons.size(); ++i)
      gtk_dialog_add_button(GTK_DIALOG(dlg), s.buttons[i].c_str(), static_cast<gint>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dlg), s.defaultButton);
    gtk_window_set_title(GTK_WINDOW(dlg), s.message.c_str());
    gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_modal(GTK_WINDOW(dlg), TRUE);
    auto* a = new Ask{std::move(done), static_cast<int>(s.buttons.size()), s.cancelButton, s.keyButton};
    // Modal to its own window only: the two form a window group of their own.
    a->group = gtk_window_group_new();
    // Keeps the toplevel's object valid for freeAsk, even if the window is destroyed while the
    // sheet is up.
    a->parent = GTK_WIDGET(g_object_ref(shown));
    gtk_window_group_add_window(a->group, GTK_WINDOW(shown));
    gtk_window_group_add_window(a->group, GTK_WINDOW(dlg));
    g_signal_connect(dlg, "key-press-event", G_CALLBACK(onSheetKey), a);
    // Both handlers share the Ask, but only this connection carries freeAsk, so it is freed once.
    g_signal_connect_data(dlg, "response", G_CALLBACK(onSheetResponse), a, freeAsk, GConnectFlags(0));
    gtk_widget_show(dlg);
    gtk_window_present_with_time(GTK_WINDOW(dlg), GDK_CURRENT_TIME);
  }

  unsigned long nativeId() const override {
#ifdef GDK_WINDOWING_X11
    if (!win || closed) return 0;
    GdkWindow* gdkw = gtk_widget_get_window(top());
    if (gdkw && GDK_IS_X11_WINDOW(gdkw)) return GDK_WINDOW_XID(gdkw);
#endif
    // Zero means no X11 id: the window is closed or not realized, or the display is of another
    // kind.
    return 0;
  }
};
}  // namespace

namespace gtk {

Window::Delegate* delegateOf(Window& w) { return static_cast<GtkWin*>(w.impl())->delegate; }
// Returns the window's own toplevel even when a tab group shows it, and also after closing;
// windowWidget gives null once the window has closed.
void* ownToplevel(Window& w) { return static_cast<GtkWin*>(w.impl())->win; }
void noteFront(Window& w) { toFront(&w); }

std::unique_ptr<Window::Impl> makeWindow(Window& owner, Rect content, bool borderless) {
  return std::make_unique<GtkWin>(owner, content, borderless);
}

// Null after closing, since the box was destroyed along with the toplevel.
void* contentBox(Window& w) {
  auto* gw = static_cast<GtkWin*>(w.impl());
  return gw && !gw->closed ? gw->box : nullptr;
}

void* windowWidget(Window& w) {
  auto* gw = static_cast<GtkWin*>(w.impl());
  return gw && !gw->closed ? gw->win : nullptr;
}

// ---- screens ---------------------------------------------------------------

std::vector<Screens::Screen> screens() {
  std::vector<Screens::Screen> out;
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return out;
  // Can be null where the desktop names no primary monitor; the list then keeps GDK's order.
  GdkMonitor* primary = gdk_display_get_primary_monitor(d);
  int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g, wa;
    gdk_monitor_get_geometry(m, &g);
    gdk_monitor_get_workarea(m, &wa);
    Screens::Screen s{toRect(g), toRect(wa)};
    if (m == primary) out.insert(out.begin(), s);
    else out.push_back(s);
  }
  return out;
}

// ---- the application's windows ----------------------------------------------

std::vector<Window*> orderedWindows() {
  // Also holds the fallback order. With A, B, C known and a stack of A, C from bottom to top, the
  // result is C, A and then B, which the stack doesn't list.
  std::vector<Window*> known = order();
  std::vector<Window*> out;
  // The desktop's stacking order, when it keeps one, is bottom to top.
  if (GdkScreen* s = gdk_screen_get_default()) {
    if (GList* stack = gdk_screen_get_window_stack(s)) {
      for (GList* l = g_list_last(stack); l; l = l->prev) {
        auto* gdkw = static_cast<GdkWindow*>(l->data);
        // Windows of one tab group share a toplevel, so one stack entry can match several; they
        // keep their order from the known list.
        for (Window* w : known) {
          auto* gw = static_cast<GtkWin*>(w->impl());
          if (gw->win && gtk_widget_get_window(gw->top()) == gdkw && std::find(out.begin(), out.end(), w) == out.end())
            out.push_back(w);
        }
      }
      // The caller owns both the list and a reference to each of its windows.
      g_list_free_full(stack, g_object_unref);
    }
  }
  for (Window* w : known)
    if (std::find(out.begin(), out.end(), w) == out.end()) out.push_back(w);
  return out;
}

void closeAllWindows() {
  // Works on a copy, because each close() takes its window out of order(). Delegates are told of
  // the closing but not asked.
  for (Window* w : std::vector<Window*>(order())) w->impl()->close();
}

// ---- alerts ------------------------------------------------------------------

void alert(const std::string& message, const std::string& informative) {
  // Blocks in a nested main loop until the user answers, so other events are still handled
  // meanwhile. With no parent to stay in front of, the dialog is kept above other windows.
  GtkWidget* dlg =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", message.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", informative.c_str());
  gtk_window_set_title(GTK_WINDOW(dlg), message.c_str());
  gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
  gtk_dialog_run(GTK_DIALOG(dlg));
  gtk_widget_destroy(dlg);
}

}  // namespace gtk
}  // namespace platform
