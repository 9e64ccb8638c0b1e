// The shell's part of the window module (GTK): the application's identity
// on the session bus, alerts with buttons, the colour and file choosers and
// the styles of the small web windows.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>

#include "platform/core/detail.h"
#include "platform/core/path_name.h"
#include "platform/core/shell_module.h"
#include "platform/core/text.h"
#include "platform/core/windows_module.h"

namespace platform::gtk {
namespace {

// Shared by the signal handlers, the event monitor, the module and newApplication. It is built on
// the first call to state(), so setIdentity can fill it before GTK has an application.
struct State {
  Shell::Identity identity;
  // Raised only in newApplication, once this launch has passed its arguments to the copy already
  // running; newApplication then returns null.
  bool handedOver = false;
  bool launched = false;                 // the first activate (the launch) was seen
  std::vector<std::string> early;        // documents handed over before it
  std::function<bool(Window*)> monitor;  // the event monitor, when on
};
State& state() {
  static State s;
  return s;
}

// A path for a local file, the URI text for anything else.
std::string documentText(GFile* f) {
  // g_file_get_path may still give null for a file URI, and then the URI text below is used. A
  // space in a local name comes back as a space here, where the URI would hold %20.
  if (g_file_has_uri_scheme(f, "file")) {
    if (char* p = g_file_get_path(f)) {
      std::string out = p;
      g_free(p);
      return out;
    }
  }
  char* u = g_file_get_uri(f);
  std::string out = u ? u : "";
  g_free(u);
  return out;
}

// Documents that come before the first activate wait in early, in order of arrival, and the idle
// step in onActivate opens them. After it they go straight to identity.open. An empty list never
// reaches the callback.
void deliver(std::vector<std::string> docs) {
  if (docs.empty()) return;
  State& s = state();
  if (!s.launched) {
    s.early.insert(s.early.end(), docs.begin(), docs.end());
    return;
  }
  if (s.identity.open) s.identity.open(docs);
}

void onOpen(GApplication*, GFile** files, gint n, gchar*, gpointer) {
  std::vector<std::string> docs;
  for (gint i = 0; i < n; ++i) docs.push_back(documentText(files[i]));
  deliver(std::move(docs));
}

// Tells the launch from later activations by the launched flag: only the second and later ones
// call identity.activate. newApplication connects this handler before runApplication connects the
// launch sequence, and GObject runs handlers in order of connection. The idle step therefore comes
// after that sequence, unless the sequence runs a main loop of its own.
void onActivate(GApplication*, gpointer) {
  State& s = state();
  if (s.launched) {
    if (s.identity.activate) s.identity.activate();
    return;
  }
  // The launch itself: the launch sequence runs in the next handler; the
  // launch's own documents and any handed over meanwhile follow it.
  s.launched = true;
  g_idle_add(
      +[](gpointer) -> gboolean {
        State& st = state();
        std::vector<std::string> docs = std::move(st.early);
        // A moved-from vector holds unspecified contents, so it is emptied explicitly.
        st.early.clear();
        for (const std::string& a : st.identity.args) {
          // Takes a path or a URI; a relative path is resolved against the current directory.
          GFile* f = g_file_new_for_commandline_arg(a.c_str());
          docs.push_back(documentText(f));
          g_object_unref(f);
        }
        // One call carries everything, early documents first: with a.txt queued and b.txt in args,
        // open gets a.txt then b.txt.
        if (!docs.empty() && st.identity.open) st.identity.open(docs);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

// An action named "quit" on the application is reached as "app.quit", which is how the accelerator
// finds it. The callback looks up identity.quit when the action fires, so an empty one makes the
// key do nothing.
void addQuit(GtkApplication* app) {
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect(quit, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant*, gpointer) {
                     if (state().identity.quit) state().identity.quit();
                   }),
                   nullptr);
  g_action_map_add_action(G_ACTION_MAP(app), G_ACTION(quit));
  // The action map holds its own reference.
  g_object_unref(quit);
  const char* accels[] = {"<Primary>q", nullptr};
  gtk_application_set_accels_for_action(app, "app.quit", accels);
}

GtkApplication* alone() {
  // Without an id and with NON_UNIQUE the application owns no name on the bus, so no other launch
  // can find it. It is registered here so that both kinds of application reach addQuit already
  // registered.
  GtkApplication* app = gtk_application_new(nullptr, G_APPLICATION_NON_UNIQUE);
  g_application_register(G_APPLICATION(app), nullptr, nullptr);
  return app;
}

GtkWindow* gtkWindow(Window* w) { return w ? GTK_WINDOW(windowWidget(*w)) : nullptr; }

// ---- the colour window ------------------------------------------------------------

struct ColourWin {
  GtkWidget* win = nullptr;
  GtkWidget* chooser = nullptr;
  // Raised while set() changes the chooser. The notify::rgba signal fires inside that call, and
  // without the flag the caller's own colour would come back to it through changed.
  bool quiet = false;
  std::function<void(Shell::RGB)> changed;
  std::function<void()> closed;

  void make() {
    // set() and show() both call this first, so the window is built by whichever comes first. A
    // colour set before the panel is ever shown is kept in the hidden chooser.
    if (win) return;
    win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "Colours");
    gtk_window_set_resizable(GTK_WINDOW(win), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_UTILITY);
    chooser = gtk_color_chooser_widget_new();
    gtk_color_chooser_set_use_alpha(GTK_COLOR_CHOOSER(chooser), FALSE);
    gtk_container_set_border_width(GTK_CONTAINER(win), 8);
    gtk_container_add(GTK_CONTAINER(win), chooser);
    gtk_widget_show(chooser);
    g_signal_connect(chooser, "notify::rgba", G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) {
                       auto* self = static_cast<ColourWin*>(p);
                       if (self->quiet || !self->changed) return;
                       GdkRGBA c;
                       gtk_color_chooser_get_rgba(GTK_COLOR_CHOOSER(self->chooser), &c);
                       // Channels run from 0 to 1, so pure red arrives as {1, 0, 0}; alpha is
                       // dropped.
                       self->changed({c.red, c.green, c.blue});
                     }),
                     this);
    // Closing hides it: there is one panel for the whole run.
    g_signal_connect(win, "delete-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer p) -> gboolean {
                       auto* self = static_cast<ColourWin*>(p);
                       // Runs before the hide, so colourPanelVisible still answers true inside
                       // closed.
                       if (self->closed) self->closed();
                       gtk_widget_hide(w);
                       // TRUE stops GTK's default, which would destroy the window and leave win
                       // and chooser pointing at dead widgets.
                       return TRUE;
                     }),
                     this);
  }
  void set(Shell::RGB c) {
    make();
    GdkRGBA rgba{c.r, c.g, c.b, 1.0};
    quiet = true;
    gtk_color_chooser_set_rgba(GTK_COLOR_CHOOSER(chooser), &rgba);
    quiet = false;
  }
  void show(Window* above) {
    make();
    GtkWindow* gw = GTK_WINDOW(win);
    gtk_window_set_transient_for(gw, gtkWindow(above));
    gtk_window_set_keep_above(gw, TRUE);
    // Leaves the keyboard with the window being worked in when the panel appears.
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_widget_show(win);
    // Showing a window that is already visible does nothing, so it is raised as well.
    if (GdkWindow* g = gtk_widget_get_window(win)) gdk_window_raise(g);
  }
};
ColourWin& colourWin() {
  static ColourWin c;
  return c;
}

// ---- the event monitor ---------------------------------------------------------------

Window* windowOf(GdkWindow* g) {
  if (!g) return nullptr;
  // An event may name a child GdkWindow, so the search climbs to the toplevel and compares that.
  // Toplevels that belong to no Window, such as the colour panel and the dialogs here, give null.
  // A widget not yet realized has no GdkWindow and cannot match.
  GdkWindow* top = gdk_window_get_toplevel(g);
  for (Window* w : orderedWindows()) {
    auto* widget = static_cast<GtkWidget*>(windowWidget(*w));
    if (widget && gtk_widget_get_window(widget) == top) return w;
  }
  return nullptr;
}

// Takes the place of GTK's own event handler while the monitor is on, so whatever the monitor
// doesn't consume must go on to gtk_main_do_event, or the windows would stop drawing and reacting.
// A true result from the monitor swallows the event.
void monitorHandler(GdkEvent* e, gpointer) {
  auto& fn = state().monitor;
  // Key presses and presses of the left (1) and right (3) buttons are watched. The extra
  // GDK_2BUTTON_PRESS event of a double click is not, though its two plain presses are.
  bool watched =
      e->type == GDK_KEY_PRESS || (e->type == GDK_BUTTON_PRESS && (e->button.button == 1 || e->button.button == 3));
  if (watched && fn) {
    // monitorEvents assigns to state().monitor, which would destroy the function while it is still
    // running; the copy outlives the call.
    auto keep = fn;  // the monitor may stop itself
    if (keep(windowOf(e->any.window))) return;
  }
  gtk_main_do_event(e);
}

// ---- the module ------------------------------------------------------------------

struct Module final : detail::ShellModule {
  // Must come before newApplication, which reads id and args. The callbacks are looked up at each
  // use.
  void setIdentity(const Shell::Identity& identity) override { state().identity = identity; }
  bool handedOver() override { return state().handedOver; }

  // Blocks in a nested main loop until answered. Each button's response id is its index, so the
  // result can be returned directly.
  int alert(const Shell::AlertRequest& req) override {
    // The text goes through "%s" so that a percent sign in it is shown as written.
    GtkWidget* dlg = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s",
                                            req.message.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dlg), "%s", req.informative.c_str());
    gtk_window_set_title(GTK_WINDOW(dlg), req.message.c_str());
    for (std::size_t i = 0; i < req.buttons.size(); ++i) {
      GtkWidget* b = gtk_dialog_add_button(GTK_DIALOG(dlg), req.buttons[i].c_str(), static_cast<int>(i));
      // Otherwise an underscore in a label would be taken as a mnemonic mark and disappear.
      gtk_button_set_use_underline(GTK_BUTTON(b), FALSE);
      if (static_cast<int>(i) == req.destructiveButton)
        gtk_style_context_add_class(gtk_widget_get_style_context(b), "destructive-action");
    }
    if (req.defaultButton >= 0) gtk_dialog_set_default_response(GTK_DIALOG(dlg), req.defaultButton);
    gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER);
    gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
    int r = gtk_dialog_run(GTK_DIALOG(dlg));
    gtk_widget_destroy(dlg);
    // GTK's own responses are negative: with three buttons, 0 to 2 pass through, while closing the
    // window gives GTK_RESPONSE_DELETE_EVENT (-4) and returns -1.
    return r >= 0 && r < static_cast<int>(req.buttons.size()) ? r : -1;
  }

  // Blocks until the dialog is answered; anything but "Open" gives an empty list.
  std::vector<std::string> chooseFiles(const Shell::ChooserRequest& req) override {
    GtkWidget* dlg = gtk_file_chooser_dialog_new(req.title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
                                                 GTK_RESPONSE_CANCEL, "Open", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(dlg);
    gtk_file_chooser_set_select_multiple(fc, req.many);
    gtk_file_chooser_set_local_only(fc, TRUE);
    if (!req.extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, "Documents");
      // The filter outlives this block, so it gets its own copy of the list, freed by the destroy
      // callback passed along with it.
      auto* exts = new std::vector<std::string>(req.extensions);
      gtk_file_filter_add_custom(
          filter, GTK_FILE_FILTER_DISPLAY_NAME,
          +[](const GtkFileFilterInfo* info, gpointer p) -> gboolean {
            const auto& list = *static_cast<std::vector<std::string>*>(p);
            std::string name = info->display_name ? info->display_name : "";
            // Compared as a whole string, so entries in req.extensions must have the form
            // lowerExtension returns. Files without an extension are hidden.
            const std::string ext = PathName::lowerExtension(name);
            if (ext.empty()) return FALSE;
            return std::find(list.begin(), list.end(), ext) != list.end();
          },
          exts, +[](gpointer p) { delete static_cast<std::vector<std::string>*>(p); });
      gtk_file_chooser_add_filter(fc, filter);
    }
    if (!req.folder.empty()) gtk_file_chooser_set_current_folder(fc, req.folder.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dlg), TRUE);
    std::vector<std::string> out;
    if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(fc);
      // Each name and the list itself are separate allocations, freed separately after the copy.
      for (GSList* l = names; l; l = l->next) {
        out.emplace_back(static_cast<char*>(l->data));
        g_free(l->data);
      }
      g_slist_free(names);
    }
    gtk_widget_destroy(dlg);
    return out;
  }

  void colourPanelHandlers(std::function<void(Shell::RGB)> changed, std::function<void()> closed) override {
    colourWin().changed = std::move(changed);
    colourWin().closed = std::move(closed);
  }
  void colourPanelSet(Shell::RGB c) override { colourWin().set(c); }
  void colourPanelShow(Window* above) override { colourWin().show(above); }
  // Checks win first, so asking never builds the panel.
  bool colourPanelVisible() override { return colourWin().win && gtk_widget_get_visible(colourWin().win); }

  // Call before the window is realized: a GTK widget takes its visual at that point.
  void styleSplash(Window& w, WebView& v) override {
    GtkWindow* gw = gtkWindow(&w);
    if (!gw) return;
    gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_SPLASHSCREEN);
    gtk_window_set_skip_taskbar_hint(gw, TRUE);
    gtk_window_set_skip_pager_hint(gw, TRUE);
    gtk_window_set_keep_above(gw, TRUE);
    gtk_window_set_accept_focus(gw, FALSE);
    gtk_window_set_focus_on_map(gw, FALSE);
    gtk_window_set_resizable(gw, FALSE);
    if (composited()) {
      // See-through only where the screen can blend windows.
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(gw))))
        gtk_widget_set_visual(GTK_WIDGET(gw), rgba);
      // Stops GTK painting the theme's background, which would cover the transparency.
      gtk_widget_set_app_paintable(GTK_WIDGET(gw), TRUE);
    }
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(webWidget(v)), &clear);
  }
  bool composited() override {
    GdkScreen* s = gdk_screen_get_default();
    return s && gdk_screen_is_composited(s);
  }
  void setOpacity(Window& w, double alpha) override {
    if (GtkWindow* gw = gtkWindow(&w)) gtk_widget_set_opacity(GTK_WIDGET(gw), alpha);
  }
  void setResizable(Window& w, bool resizable) override {
    if (GtkWindow* gw = gtkWindow(&w)) gtk_window_set_resizable(gw, resizable);
  }
  void monitorEvents(std::function<bool(Window*)> fn) override {
    // Read before the move, which leaves fn unspecified.
    const bool on = static_cast<bool>(fn);
    state().monitor = std::move(fn);
    // GDK has a single event handler, so this replaces the previous one. An empty fn puts back
    // plain forwarding to GTK.
    if (on) gdk_event_handler_set(monitorHandler, nullptr, nullptr);
    else
      gdk_event_handler_set(
          +[](GdkEvent* e, gpointer) { gtk_main_do_event(e); }, nullptr, nullptr);
  }
  bool anyWindowActive() override {
    // Covers every GTK toplevel of the process, dialogs and the colour panel included. The list is
    // ours to free, the windows in it are not.
    GList* tops = gtk_window_list_toplevels();
    bool any = false;
    for (GList* l = tops; l && !any; l = l->next) any = gtk_window_is_active(GTK_WINDOW(l->data));
    g_list_free(tops);
    return any;
  }
  // Wants a URI, whereas documentText gives a plain path for local files, so such a path must be
  // converted first.
  void noteRecent(const std::string& uri) override {
    gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri.c_str());
  }
};

}  // namespace

// Ends in one of three ways: a lone application, the session's first copy, or null when a running
// copy took the arguments. The caller owns the returned reference.
void* newApplication() {
  State& s = state();
  const std::string& id = s.identity.id;
  // A valid id needs at least one dot, so "editor" runs alone.
  if (id.empty() || !g_application_id_is_valid(id.c_str())) {
    GtkApplication* app = alone();
    g_signal_connect(app, "activate", G_CALLBACK(onActivate), nullptr);
    addQuit(app);
    return app;
  }
  GtkApplication* app = gtk_application_new(id.c_str(), G_APPLICATION_HANDLES_OPEN);
  GError* err = nullptr;
  // Registering tries to claim the id on the bus. Success doesn't mean it was won: is_remote below
  // tells whether another copy already holds it.
  if (!g_application_register(G_APPLICATION(app), nullptr, &err)) {
    // No bus to meet on: this copy runs alone.
    g_clear_error(&err);
    g_object_unref(app);
    app = alone();
  } else if (g_application_get_is_remote(G_APPLICATION(app))) {
    std::vector<GFile*> files;
    // Made into GFiles here so that relative names resolve against this process's directory, not
    // the running copy's. That copy receives them in onOpen, or a bare activate in onActivate if
    // there are none.
    for (const std::string& a : s.identity.args) files.push_back(g_file_new_for_commandline_arg(a.c_str()));
    if (files.empty()) g_application_activate(G_APPLICATION(app));
    else g_application_open(G_APPLICATION(app), files.data(), static_cast<gint>(files.size()), "");
    for (GFile* f : files) g_object_unref(f);
    // The message may still be queued, and the process is about to end; the flush waits until it
    // is sent.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(app)))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    s.handedOver = true;
    // Kept: this process ends now, and a registered application that goes
    // away without running only complains.
    return nullptr;
  } else {
    // Only the copy that owns the id can be handed documents, so only it listens for "open". Its
    // own launch arguments come through onActivate.
    g_signal_connect(app, "open", G_CALLBACK(onOpen), nullptr);
  }
  g_signal_connect(app, "activate", G_CALLBACK(onActivate), nullptr);
  addQuit(app);
  return app;
}

}  // namespace platform::gtk

// C linkage keeps the symbol name plain for lookup at run time. A version mismatch gives null; the
// module itself is static and must not be deleted by the caller.
extern "C" __attribute__((visibility("default"))) platform::detail::ShellModule* norvanta_shell_module(int version) {
  static platform::gtk::Module module;
  return version == platform::detail::SHELL_MODULE_VERSION ? &module : nullptr;
}
