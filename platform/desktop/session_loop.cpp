// The session module's main loop, end signals and bus question, and its one
// exported entry point.
#include <gio/gio.h>
#include <glib-unix.h>

#include <csignal>
#include <memory>
#include <mutex>

#include "platform/core/session_module.h"

namespace platform::session {
namespace ColorSampler {
void pick(std::function<void(platform::ColorSampler::Picked)> done);
}
namespace FileManager {
void showItems(const std::vector<std::string>& paths);
}
namespace Workspace {
bool installed(const std::string& bundleId);
std::string executable(const std::string& bundleId);
bool openURL(const std::string& url);
std::optional<platform::Workspace::App> app(const std::string& bundleId);
std::string startupWMClass(const std::string& bundleId);
std::vector<platform::Workspace::App> appsForFile(const std::string& path);
std::vector<platform::Workspace::App> appsForExtension(const std::string& ext);
bool launch(const std::string& bundleId, const std::vector<std::string>& files, const std::vector<std::string>& uris,
            std::string* why);
bool openFile(const std::string& path, std::string* why);
}  // namespace Workspace
namespace Secrets {
// These repeat the definitions in secrets.cpp with no shared header to compare them. Parameter
// types are part of the linked symbol and have to change in both places; a differing return type
// would pass the linker unnoticed.
platform::Secrets::Lookup lookup(const std::string& service, const std::string& account);
bool store(const std::string& service, const std::string& account, const std::string& label, const std::string& value,
           std::string* reason);
bool remove(const std::string& service, const std::string& account, std::string* reason);
}  // namespace Secrets

namespace {

using Task = std::function<void()>;
using Repeat = std::function<bool()>;

// Returning G_SOURCE_REMOVE destroys the source, and GLib then calls freeOnce on the same pointer,
// so the task must not be deleted here.
gboolean runOnce(gpointer p) {
  (*static_cast<Task*>(p))();
  return G_SOURCE_REMOVE;
}
void freeOnce(gpointer p) { delete static_cast<Task*>(p); }
gboolean runRepeat(gpointer p) { return (*static_cast<Repeat*>(p))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }
void freeRepeat(gpointer p) { delete static_cast<Repeat*>(p); }

struct Call {
  std::function<void(Bus::Reply)> done;
};
// Takes over the Call made in busCallText and sorts the outcome into four: answered with text,
// denied on an access error, silent when nobody is there or answers in time, and failed with a
// message for the rest.
void called(GObject* source, GAsyncResult* res, gpointer p) {
  std::unique_ptr<Call> call(static_cast<Call*>(p));
  GError* err = nullptr;
  GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  Bus::Reply reply;
  if (r) {
    const gchar* text = nullptr;
    // &s lends a pointer into r, so the text has to be copied into reply before r is released.
    g_variant_get(r, "(&s)", &text);
    reply = {Bus::Reply::Is::answered, text ? text : ""};
    g_variant_unref(r);
  } else if (err) {
    // The spawn codes from EXEC_FAILED to FAILED are neighbours in the GDBusError enum, so the
    // range catches a service the bus could not start. Timeouts can come from the D-Bus or the GIO
    // error domain, hence two tests that end in silent.
    if (g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED)) {
      reply.is = Bus::Reply::Is::denied;
    } else if (err->domain == G_DBUS_ERROR &&
               (err->code == G_DBUS_ERROR_SERVICE_UNKNOWN || err->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
                err->code == G_DBUS_ERROR_NO_REPLY || err->code == G_DBUS_ERROR_TIMEOUT ||
                err->code == G_DBUS_ERROR_TIMED_OUT || err->code == G_DBUS_ERROR_DISCONNECTED ||
                (err->code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED && err->code <= G_DBUS_ERROR_SPAWN_FAILED))) {
      reply.is = Bus::Reply::Is::silent;
    } else if (g_error_matches(err, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
               g_error_matches(err, G_IO_ERROR, G_IO_ERROR_CLOSED)) {
      reply.is = Bus::Reply::Is::silent;
    } else {
      // Cuts the prefix GDBus puts before a remote message: "GDBus.Error:org.example.Failed: no
      // file" becomes "no file".
      g_dbus_error_strip_remote_error(err);
      reply = {Bus::Reply::Is::failed, err->message ? err->message : ""};
    }
    g_error_free(err);
  }
  call->done(std::move(reply));
}

std::function<void()>& endFn() {
  static std::function<void()> fn;  // main thread
  return fn;
}
// Called from the main loop and not inside the signal handler, so fn may allocate and take locks.
// CONTINUE keeps the source, so a second SIGTERM or Ctrl+C calls fn again.
gboolean onEndSignal(gpointer) {
  if (auto& fn = endFn()) fn();
  return G_SOURCE_CONTINUE;
}

// loop is set only for the duration of run(); loopLock guards the pointer, not the loop behind it.
struct Module final : detail::SessionModule {
  GMainLoop* loop = nullptr;
  std::mutex loopLock;

  // Always queues, also from the main thread itself (g_main_context_invoke
  // would run inline there).
  void post(Task fn) override {
    GSource* src = g_idle_source_new();
    // Idle sources start at the lower idle priority; at the default one, tasks take turns with
    // timers and do not wait behind redraws.
    g_source_set_priority(src, G_PRIORITY_DEFAULT);
    g_source_set_callback(src, runOnce, new Task(std::move(fn)), freeOnce);
    g_source_attach(src, nullptr);
    g_source_unref(src);
  }
  // Returns the source id that cancel() takes. GLib ids are above 0, so 0 can mean no timer.
  unsigned every(unsigned ms, Repeat fn) override {
    return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, runRepeat, new Repeat(std::move(fn)), freeRepeat);
  }
  void cancel(unsigned timer) override {
    if (timer) g_source_remove(timer);
  }
  void run() override {
    GMainLoop* l = g_main_loop_new(nullptr, FALSE);
    {
      // The lock covers only the assignment. Held across g_main_loop_run it would deadlock with
      // the task from quit(), which takes it on this thread.
      std::lock_guard lk(loopLock);
      loop = l;
    }
    g_main_loop_run(l);
    {
      // Cleared before the unref below, so a later quit task finds null and not a freed loop.
      std::lock_guard lk(loopLock);
      loop = nullptr;
    }
    g_main_loop_unref(l);
  }
  void quit() override {
    // Queued, so tasks posted earlier run first, and a quit() made before run() ends the loop once
    // it starts.
    post([this] {
      std::lock_guard lk(loopLock);
      if (loop) g_main_loop_quit(loop);
    });
  }
  void drain() override {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  void onEndSignals(std::function<void()> fn) override {
    endFn() = std::move(fn);
    g_unix_signal_add(SIGTERM, onEndSignal, nullptr);
    g_unix_signal_add(SIGINT, onEndSignal, nullptr);
  }

  // Blocks for up to 2000 ms. No bus, a timeout and an error also give false, so false does not
  // prove that the name is free.
  bool busHasOwner(const std::string& name) override {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name.c_str()),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    bool owned = false;
    if (r) {
      gboolean b = FALSE;
      g_variant_get(r, "(b)", &b);
      owned = b;
      g_variant_unref(r);
    }
    g_object_unref(bus);
    return owned;
  }
  void busCallText(const std::string& name, const std::string& object, const std::string& iface,
                   const std::string& method, const std::string& first, const std::vector<std::string>& list,
                   int timeoutMs, std::function<void(Bus::Reply)> done) override {
    // Started from the main loop, so that the answer comes back there.
    post([=, done = std::move(done)]() mutable {
      GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
      if (!bus) return done(Bus::Reply{});
      // g_variant_new takes over the builder's contents, so b needs no clearing. The remote method
      // must accept a string and a string array and answer with one string; another reply type
      // ends up as failed.
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
      for (const auto& s : list) g_variant_builder_add(&b, "s", s.c_str());
      g_dbus_connection_call(bus, name.c_str(), object.c_str(), iface.c_str(), method.c_str(),
                             g_variant_new("(sas)", first.c_str(), &b), G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                             timeoutMs, nullptr, called, new Call{std::move(done)});
      g_object_unref(bus);
    });
  }
  void showItems(const std::vector<std::string>& paths) override { FileManager::showItems(paths); }
  void pickColor(std::function<void(platform::ColorSampler::Picked)> done) override {
    ColorSampler::pick(std::move(done));
  }
  bool appInstalled(const std::string& id) override { return Workspace::installed(id); }
  std::string appExecutable(const std::string& id) override { return Workspace::executable(id); }
  bool openURL(const std::string& url) override { return Workspace::openURL(url); }
  std::optional<platform::Workspace::App> appInfo(const std::string& id) override { return Workspace::app(id); }
  std::string appWMClass(const std::string& id) override { return Workspace::startupWMClass(id); }
  std::vector<platform::Workspace::App> appsForFile(const std::string& path) override {
    return Workspace::appsForFile(path);
  }
  std::vector<platform::Workspace::App> appsForExtension(const std::string& ext) override {
    return Workspace::appsForExtension(ext);
  }
  bool launchApp(const std::string& id, const std::vector<std::string>& files, const std::vector<std::string>& uris,
                 std::string* why) override {
    return Workspace::launch(id, files, uris, why);
  }
  bool openFile(const std::string& path, std::string* why) override { return Workspace::openFile(path, why); }
  // Inside platform::session the name Secrets finds platform::session::Secrets first, so the outer
  // namespace is spelled platform::Secrets.
  platform::Secrets::Lookup secretLookup(const std::string& service, const std::string& account) override {
    return Secrets::lookup(service, account);
  }
  bool secretStore(const std::string& service, const std::string& account, const std::string& label,
                   const std::string& value, std::string* reason) override {
    return Secrets::store(service, account, label, value, reason);
  }
  bool secretRemove(const std::string& service, const std::string& account, std::string* reason) override {
    return Secrets::remove(service, account, reason);
  }
};

}  // namespace
}  // namespace platform::session

// The version must match exactly, else the caller gets null and no Module is built. The Module is
// a static made on first use: callers share it and must not delete it.
extern "C" __attribute__((visibility("default"))) platform::detail::SessionModule* norvanta_session_module(int version) {
  if (version != platform::detail::SESSION_MODULE_VERSION) return nullptr;
  static platform::session::Module m;
  return &m;
}
