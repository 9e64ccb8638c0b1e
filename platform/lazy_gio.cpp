// GIO and GObject are opened when the program first talks to the session
// bus or hands a link to the desktop; command-line jobs never do. GLib
// itself has its own forwarders (lazy_glib.cpp). A GIO or GObject function
// the program starts to use is added here; the link fails until it is.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include "platform/lazy_library.h"

namespace {
platform::detail::LazyLibrary& gio() {
  static platform::detail::LazyLibrary lib(ZQ_LIB_GIO);
  return lib;
}
platform::detail::LazyLibrary& gobject() {
  static platform::detail::LazyLibrary lib(ZQ_LIB_GOBJECT);
  return lib;
}
}  // namespace

extern "C" {
// clang-format off
ZQ_FORWARD(gobject, gpointer, g_object_ref, (gpointer o), (o))
ZQ_FORWARD(gobject, void, g_object_unref, (gpointer o), (o))
ZQ_FORWARD(gobject, GTypeInstance*, g_type_check_instance_cast, (GTypeInstance* i, GType t), (i, t))

ZQ_FORWARD(gio, gboolean, g_app_info_launch_default_for_uri, (const char* u, GAppLaunchContext* c, GError** e), (u, c, e))
ZQ_FORWARD(gio, GDesktopAppInfo*, g_desktop_app_info_new, (const char* id), (id))
ZQ_FORWARD(gio, GFile*, g_file_new_for_path, (const char* path), (path))
ZQ_FORWARD(gio, char*, g_file_get_uri, (GFile* f), (f))
ZQ_FORWARD(gio, GDBusConnection*, g_bus_get_sync, (GBusType t, GCancellable* c, GError** e), (t, c, e))
ZQ_FORWARD(gio, GType, g_dbus_connection_get_type, (void), ())
ZQ_FORWARD(gio, const gchar*, g_dbus_connection_get_unique_name, (GDBusConnection* c), (c))
ZQ_FORWARD(gio, void, g_dbus_connection_call,
           (GDBusConnection* c, const gchar* name, const gchar* path, const gchar* iface, const gchar* method,
            GVariant* params, const GVariantType* reply, GDBusCallFlags flags, gint ms, GCancellable* cancel,
            GAsyncReadyCallback cb, gpointer data),
           (c, name, path, iface, method, params, reply, flags, ms, cancel, cb, data))
ZQ_FORWARD(gio, GVariant*, g_dbus_connection_call_sync,
           (GDBusConnection* c, const gchar* name, const gchar* path, const gchar* iface, const gchar* method,
            GVariant* params, const GVariantType* reply, GDBusCallFlags flags, gint ms, GCancellable* cancel,
            GError** e),
           (c, name, path, iface, method, params, reply, flags, ms, cancel, e))
ZQ_FORWARD(gio, GVariant*, g_dbus_connection_call_finish, (GDBusConnection* c, GAsyncResult* r, GError** e), (c, r, e))
ZQ_FORWARD(gio, guint, g_dbus_connection_signal_subscribe,
           (GDBusConnection* c, const gchar* sender, const gchar* iface, const gchar* member, const gchar* path,
            const gchar* arg0, GDBusSignalFlags flags, GDBusSignalCallback cb, gpointer data, GDestroyNotify free),
           (c, sender, iface, member, path, arg0, flags, cb, data, free))
ZQ_FORWARD(gio, void, g_dbus_connection_signal_unsubscribe, (GDBusConnection* c, guint id), (c, id))
// clang-format on
}
