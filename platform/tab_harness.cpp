// The window module's calls for unattended runs: probe windows, synthetic
// key presses, page snapshots, the beep and a screen's scale.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "platform/tab_host_private.h"

namespace platform::gtk::tabhost {

// Drives windows without a person at the screen: it turns a window into an invisible one that
// takes no focus, feeds it a made-up key press and release, and hands the visible page back as PNG
// bytes. The probe flag lives in the window's Slot, and a group built around that window copies it
// when it is made, so a window has to be marked before it is adopted for the group to be hidden
// too. keyvalOf, keyvalNamed and keycodeOf give the kind of numbers sendKey puts into its events.
void Module::makeProbe(Window& w) {
  Slot& s = slot(w);
  s.probe = true;
  GtkWidget* own = static_cast<GtkWidget*>(ownToplevel(w));
  if (!own) return;
  gtk_widget_set_opacity(own, 0);
  gtk_window_set_accept_focus(GTK_WINDOW(own), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(own), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(own), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(own), TRUE);
  // An empty input region lets clicks fall through to whatever lies below; at opacity 0 alone the
  // window would still catch them.
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(own, none);
  cairo_region_destroy(none);
}
bool Module::isProbe(const Window& w) {
  Slot* s = find(w);
  return s && s->probe;
}

NativeKey::Sent Module::sendKey(Window& w, const NativeKey::Press& p) {
  NativeKey::Sent out;
  GtkWidget* top = topOf(w);
  GdkWindow* gdkw = top ? gtk_widget_get_window(top) : nullptr;
  // A toplevel that is not realized yet has no GdkWindow, so nothing is sent and the result keeps
  // its defaults.
  if (!gdkw) return out;
  GdkModifierType mods = GdkModifierType(0);
  if (p.control) mods = GdkModifierType(mods | GDK_CONTROL_MASK);
  if (p.super) mods = GdkModifierType(mods | GDK_SUPER_MASK);
  if (p.alt) mods = GdkModifierType(mods | GDK_MOD1_MASK);
  if (p.shift) mods = GdkModifierType(mods | GDK_SHIFT_MASK);
  auto make = [&](GdkEventType type) {
    GdkEvent* e = gdk_event_new(type);
    // gdk_event_free drops the window reference and frees the string, so the event needs a
    // reference and a heap copy of its own.
    e->key.window = GDK_WINDOW(g_object_ref(gdkw));
    e->key.send_event = TRUE;
    e->key.time = GDK_CURRENT_TIME;
    e->key.state = mods;
    e->key.keyval = p.keyval;
    e->key.hardware_keycode = static_cast<guint16>(p.keycode);
    e->key.string = g_strdup("");
    if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(gdkw)))
      if (GdkDevice* kb = gdk_seat_get_keyboard(seat)) gdk_event_set_device(e, kb);
    return e;
  };
  out.made = true;
  out.key = w.impl()->isKey();
  // The focus is read before the events go out, because handling them can move it.
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(top));
  out.first = focus ? G_OBJECT_TYPE_NAME(focus) : "none";
  GdkEvent* down = make(GDK_KEY_PRESS);
  GdkEvent* up = make(GDK_KEY_RELEASE);
  if (out.key) {
    out.how = "sendEvent";
    gtk_main_do_event(down);
    gtk_main_do_event(up);
  } else {
    // A window that is not key gets no toplevel key handlers here: shortcuts try the window's
    // accelerators, then the menu bar, and what is left goes to the focused widget.
    bool shortcut = p.control || p.super;
    if (shortcut && gtk_window_activate_key(GTK_WINDOW(top), &down->key)) {
      out.how = "window";
    } else if (shortcut && menuKeyFor(w, &down->key)) {
      out.how = "menu";
    } else {
      out.how = "keyDown";
      gtk_window_propagate_key_event(GTK_WINDOW(top), &down->key);
      gtk_window_propagate_key_event(GTK_WINDOW(top), &up->key);
    }
  }
  gdk_event_free(down);
  gdk_event_free(up);
  return out;
}
unsigned Module::keyvalOf(const std::string& chars) {
  if (chars.empty()) return 0;
  gunichar c = g_utf8_get_char_validated(chars.c_str(), static_cast<gssize>(chars.size()));
  // -1 means invalid UTF-8 and -2 a sequence cut short. Only the first character counts: "ab"
  // gives the keyval of a, 0x61.
  if (c == static_cast<gunichar>(-1) || c == static_cast<gunichar>(-2) || c == 0) return 0;
  return gdk_unicode_to_keyval(c);
}
unsigned Module::keyvalNamed(const std::string& name) {
  guint k = gdk_keyval_from_name(name.c_str());
  return k == GDK_KEY_VoidSymbol ? 0 : k;
}
unsigned Module::keycodeOf(unsigned keyval) {
  GdkKeymap* km = gdk_keymap_get_for_display(gdk_display_get_default());
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  unsigned code = 0;
  // Several keys can produce one keyval; the first entry wins, and a keyval no key produces gives
  // 0.
  if (km && gdk_keymap_get_entries_for_keyval(km, keyval, &keys, &n) && n > 0) code = keys[0].keycode;
  g_free(keys);
  return code;
}

void Module::snapshot(WebView& v, std::function<void(std::string)> done) {
  // The snapshot finishes after this call has returned, so the callback moves to the heap and the
  // finishing lambda frees it.
  auto* cb = new std::function<void(std::string)>(std::move(done));
  webkit_web_view_get_snapshot(
      WEBKIT_WEB_VIEW(webWidget(v)), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer p) {
        std::unique_ptr<std::function<void(std::string)>> cb(static_cast<std::function<void(std::string)>*>(p));
        std::string png;
        if (cairo_surface_t* s = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(src), res, nullptr)) {
          cairo_surface_write_to_png_stream(
              s,
              [](void* out, const unsigned char* data, unsigned int n) {
                static_cast<std::string*>(out)->append(reinterpret_cast<const char*>(data), n);
                return CAIRO_STATUS_SUCCESS;
              },
              &png);
          cairo_surface_destroy(s);
        }
        // After a failed snapshot png is still empty, and the caller hears of it through that
        // empty string.
        if (*cb) (*cb)(png);
      },
      cb);
}

void Module::beep() {
  if (GdkDisplay* d = gdk_display_get_default()) gdk_display_beep(d);
}

double Module::scaleOf(const Rect& frame) {
  GdkDisplay* d = gdk_display_get_default();
  if (!d) return 1;
  for (int i = 0, n = gdk_display_get_n_monitors(d); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle g;
    gdk_monitor_get_geometry(m, &g);
    // The frame has to be a whole monitor's geometry after rounding: a width of 1919.6 matches
    // 1920, while a frame that just lies on the monitor falls through to 1.
    if (g.x == px(frame.x) && g.y == px(frame.y) && g.width == px(frame.w) && g.height == px(frame.h))
      return gdk_monitor_get_scale_factor(m);
  }
  return 1;
}

}  // namespace platform::gtk::tabhost
