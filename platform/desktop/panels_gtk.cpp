// The file panels in the window module (GTK): native choosers (the portal
// where one runs, else GTK's own dialog), and the focus handed back to the
// window that was in front, by an EWMH activation request.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cctype>
#include <string>
#include <vector>

#include "platform/core/panels_module.h"
#include "platform/core/path_name.h"
#include "platform/core/text.h"

namespace platform::gtk {
namespace {

// "png" as "*.[pP][nN][gG]": the chooser's patterns match case.
std::string caseFreeGlob(const std::string& ext) {
  // Lowered first, so "PNG" and "png" give the same pattern and the letter branch has one case to
  // handle.
  const std::string lower = Text::lower(ext);
  std::string g = "*.";
  for (char c : lower) {
    if (c >= 'a' && c <= 'z') {
      g += '[';
      g += c;
      // For 'n' the offset is 13, and 'A' + 13 is 'N', giving [nN].
      g += static_cast<char>(c - 'a' + 'A');
      g += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      // A star in an extension becomes [*], which matches a literal star instead of any text.
      g += '[';
      g += c;
      g += ']';
    } else {
      g += c;
    }
  }
  return g;
}

// The program's window to keep the panel above: the active one, else the
// first one shown.
GtkWindow* frontWindow() {
  GList* tops = gtk_window_list_toplevels();
  GtkWindow* best = nullptr;
  for (GList* l = tops; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    // GTK lists popup windows such as menus among its toplevels too; those and hidden windows are
    // no parent for a dialog.
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) || gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
    if (gtk_window_is_active(w)) {
      best = w;
      break;
    }
    if (!best) best = w;
  }
  // Only the list is ours to free; the windows in it belong to GTK.
  g_list_free(tops);
  return best;
}

// On Wayland the GDK display has no X connection behind it, so the methods below that use Xlib or
// window ids ask this first and give up when it is false.
bool isX11() {
  GdkDisplay* d = gdk_display_get_default();
  return d && GDK_IS_X11_DISPLAY(d);
}

std::string textProperty(GdkWindow* w, const char* name) {
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  std::string out;
  if (gdk_property_get(w, gdk_atom_intern(name, FALSE), GDK_NONE, 0, 1024, FALSE, &type, &format, &length, &data) &&
      data) {
    // Assigned by length, not as a C string, so the NUL inside WM_CLASS survives for front() to
    // split on.
    out.assign(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
    g_free(data);
  }
  return out;
}

// A text property of any window of the display; empty when the window has
// none or is gone.
std::string xText(Display* x, Window w, Atom name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  // Xlib counts the length in 32-bit units, so up to 4096 bytes are read. Any property type is
  // taken, since text may be stored as STRING or UTF8_STRING.
  if (XGetWindowProperty(x, w, name, 0, 1024, False, AnyPropertyType, &type, &format, &count, &after, &data) ==
          Success &&
      data) {
    if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return out;
}

// The windows the window manager manages, oldest first.
std::vector<Window> clientList(GdkDisplay* d) {
  Display* x = GDK_DISPLAY_XDISPLAY(d);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> out;
  // Room for 65536 windows. A root window without the property, or with one of another type, gives
  // an empty list.
  if (XGetWindowProperty(x, DefaultRootWindow(x), gdk_x11_get_xatom_by_name_for_display(d, "_NET_CLIENT_LIST"), 0,
                         1 << 16, False, XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data) {
    if (format == 32) {
      auto* ids = reinterpret_cast<unsigned long*>(data);  // format 32 arrives as longs
      out.assign(ids, ids + count);
    }
    XFree(data);
  }
  return out;
}

// Holds no state between calls: the Front that front() or findApp() returns carries the window id
// that stillThere() and activate() work from.
struct Module final : detail::PanelsModule {
  Panels::Answer run(const Panels::Request& req) override {
    Panels::Answer out;
    // Saving wins when both save and folders are set. An empty accept text becomes null, which
    // leaves the button's label to GTK. The chooser is ours until the unref at the end.
    GtkFileChooserNative* native = gtk_file_chooser_native_new(
        req.title.c_str(), frontWindow(),
        req.save      ? GTK_FILE_CHOOSER_ACTION_SAVE
        : req.folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                      : GTK_FILE_CHOOSER_ACTION_OPEN,
        req.accept.empty() ? nullptr : req.accept.c_str(), "_Cancel");
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
    GtkFileChooser* fc = GTK_FILE_CHOOSER(native);
    gtk_file_chooser_set_local_only(fc, TRUE);
    gtk_file_chooser_set_select_multiple(fc, req.many && !req.save);
    if (req.save) {
      gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
      // The name is offered with its extension, as it will be saved. A bare
      // name also lets the entry's completion, once the folder has loaded,
      // stretch it to what the folder's files share ("Deck" beside Deck-1.svg
      // and Deck-2.svg became "Deck-").
      std::string name = req.name;
      // "Deck" with extensions svg and png is offered as "Deck.svg". A name that already has an
      // extension is kept, even one outside the list.
      if (!name.empty() && PathName::extension(name).empty() && !req.extensions.empty())
        name += "." + req.extensions.front();
      gtk_file_chooser_set_current_name(fc, name.c_str());
    }
    if (!req.extensions.empty()) {
      GtkFileFilter* filter = gtk_file_filter_new();
      std::string label;
      for (const std::string& e : req.extensions) {
        gtk_file_filter_add_pattern(filter, caseFreeGlob(e).c_str());
        // The length is tested before adding, so the label may pass 60 by one entry; extensions
        // after that still get their pattern but are not named.
        if (label.size() < 60) label += (label.empty() ? "" : ", ") + e;
      }
      gtk_file_filter_set_name(filter, label.c_str());
      // The chooser takes over the filter's floating reference, so no unref is due here.
      gtk_file_chooser_add_filter(fc, filter);
      if (req.save) {
        GtkFileFilter* any = gtk_file_filter_new();
        gtk_file_filter_add_pattern(any, "*");
        gtk_file_filter_set_name(any, "All files");
        gtk_file_chooser_add_filter(fc, any);
      }
    }
    if (!req.folder.empty()) gtk_file_chooser_set_current_folder(fc, req.folder.c_str());
    if (!req.option.empty()) {
      // Null option lists make this a yes-or-no choice, whose values are the strings "true" and
      // "false". The id "options" must match the one read back after the run.
      gtk_file_chooser_add_choice(fc, "options", req.option.c_str(), nullptr, nullptr);
      gtk_file_chooser_set_choice(fc, "options", req.optionOn ? "true" : "false");
    }
    // Blocks in a nested main loop, so other main-thread events are still handled while the panel
    // is up. Any response but accept leaves the paths empty.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(native)) == GTK_RESPONSE_ACCEPT) {
      GSList* names = gtk_file_chooser_get_filenames(fc);
      for (GSList* l = names; l; l = l->next) {
        out.paths.emplace_back(static_cast<char*>(l->data));
        g_free(l->data);
      }
      g_slist_free(names);
      if (!req.option.empty()) {
        const char* v = gtk_file_chooser_get_choice(fc, "options");
        out.optionOn = v && std::string(v) == "true";
      }
      // Read as soon as the dialog returns, so it tells whether Shift is down at that moment.
      if (GdkDisplay* d = gdk_display_get_default())
        out.shift = (gdk_keymap_get_modifier_state(gdk_keymap_get_for_display(d)) & GDK_SHIFT_MASK) != 0;
    }
    g_object_unref(native);
    return out;
  }

  Panels::Front front() override {
    Panels::Front f;
    if (!isX11()) return f;
    GdkScreen* screen = gdk_screen_get_default();
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkWindow* active = gdk_screen_get_active_window(screen);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!active) return f;
    f.window = gdk_x11_window_get_xid(active);
    std::string app = textProperty(active, "_GTK_APPLICATION_ID");
    if (app.empty()) {
      // WM_CLASS: the instance name, a NUL, the class name.
      std::string cls = textProperty(active, "WM_CLASS");
      // For instance "edit" and class "Edit" the NUL is at 4; the rest is "Edit" with its closing
      // NUL, which the loop below strips.
      auto nul = cls.find('\0');
      app = nul == std::string::npos ? cls : cls.substr(nul + 1);
      while (!app.empty() && app.back() == '\0') app.pop_back();
    }
    f.app = app;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
      // A window not yet realized has no GdkWindow, and so no X id to compare.
      GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(l->data));
      if (g && gdk_x11_window_get_xid(g) == f.window) f.ours = true;
    }
    g_list_free(tops);
    // The active window came with a reference of its own, which would leak without this.
    g_object_unref(active);
    return f;
  }

  bool stillThere(const Panels::Front& f) override {
    if (!isX11() || !f.window) return false;
    // Looked up in the manager's list because asking the server about a destroyed window would
    // raise an X error.
    for (Window w : clientList(gdk_display_get_default()))
      if (w == f.window) return true;
    return false;
  }

  Panels::Front findApp(const std::string& id) override {
    Panels::Front f;
    // A window lacking these properties reads as empty text, so an empty id would match it.
    if (!isX11() || id.empty()) return f;
    GdkDisplay* d = gdk_display_get_default();
    Display* x = GDK_DISPLAY_XDISPLAY(d);
    const Atom appId = gdk_x11_get_xatom_by_name_for_display(d, "_GTK_APPLICATION_ID");
    // A window may go while it is looked at.
    gdk_x11_display_error_trap_push(d);
    for (Window w : clientList(d)) {
      std::string cls = xText(x, w, XA_WM_CLASS);
      const auto nul = cls.find('\0');
      // Without a NUL this is the whole value, and the class name stays empty.
      const std::string instance = cls.substr(0, nul);
      std::string name = nul == std::string::npos ? "" : cls.substr(nul + 1);
      while (!name.empty() && name.back() == '\0') name.pop_back();
      if (xText(x, w, appId) == id || instance == id || name == id) {
        f.window = w;
        f.app = id;
        // Leaves the loop instead of returning, so that the error trap is popped. The list runs
        // oldest first, so the app's oldest window wins.
        break;
      }
    }
    gdk_x11_display_error_trap_pop_ignored(d);
    return f;
  }

  void activate(const Panels::Front& f) override {
    if (!isX11() || !f.window) return;
    // The EWMH activation request, sent as a pager would: window managers
    // honour it where an application's own request may only ask for attention.
    GdkDisplay* d = gdk_display_get_default();
    Display* x = GDK_DISPLAY_XDISPLAY(d);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = f.window;
    e.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(d, "_NET_ACTIVE_WINDOW");
    e.xclient.format = 32;
    // The source field: 2 stands for a pager, 1 for an ordinary application.
    e.xclient.data.l[0] = 2;
    // The time of the user's last action, by which a window manager can tell a stale request.
    e.xclient.data.l[1] = static_cast<long>(gdk_x11_display_get_user_time(d));
    // Sent to the root window with these masks because that is where the window manager listens;
    // the window to raise is named inside the event.
    XSendEvent(x, DefaultRootWindow(x), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    // Sending only queues the event, which could otherwise sit in Xlib's buffer until later
    // traffic.
    XFlush(x);
  }

  bool activateBusName(const std::string& name) override {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    // Asked first because calling a name nobody owns could make the bus start that program; here
    // only a running one is activated. Each of the two calls may block for 2000 ms, and a failed
    // one counts as no.
    GVariant* owner = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (owner) {
      g_variant_get(owner, "(b)", &has);
      g_variant_unref(owner);
    }
    bool done = false;
    if (has) {
      // The object path follows from the name: "org.example.my-app" becomes "/org/example/my_app",
      // as a path may not hold a dash.
      std::string path = "/" + name;
      for (char& c : path)
        if (c == '.') c = '/';
        else if (c == '-') c = '_';
      GVariantBuilder data;
      g_variant_builder_init(&data, G_VARIANT_TYPE("a{sv}"));
      // Building the argument consumes the empty builder, so it needs no clearing. A null reply
      // means an error or a timeout, and done stays false.
      GVariant* r = g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), "org.freedesktop.Application",
                                                "Activate", g_variant_new("(a{sv})", &data), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
      if (r) {
        done = true;
        g_variant_unref(r);
      }
    }
    // The session bus connection is shared within the process, so only our reference is dropped
    // and it is not closed.
    g_object_unref(bus);
    return done;
  }
};

}  // namespace
}  // namespace platform::gtk

extern "C" __attribute__((visibility("default"))) platform::detail::PanelsModule* norvanta_panels_module(int version) {
  // One instance serves every call and lives until the process ends; the caller must not delete
  // it.
  static platform::gtk::Module module;
  // A caller built against another interface version gets null, since its virtual calls might not
  // match this class.
  return version == platform::detail::PANELS_MODULE_VERSION ? &module : nullptr;
}
