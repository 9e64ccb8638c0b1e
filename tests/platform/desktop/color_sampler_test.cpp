// The screen colour sampler, through POST /color/sample of the real program,
// against a stand-in desktop portal on a private D-Bus bus of the test's own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

// Answers PickColor: the first call picks pure red, later ones are dismissed.
struct Portal {
  // A context of its own keeps the portal's calls on its thread, as the test's thread runs no main
  // loop.
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  // Written by the thread before it sets ready and read by the test only after the constructor has
  // seen ready. It stays null when the connection fails.
  GDBusConnection* conn = nullptr;
  // Counted on the portal's thread and read on the test's, hence atomic.
  std::atomic<int> calls{0};
  std::atomic<bool> ready{false};
  std::thread thread;

  explicit Portal(const std::string& address) {
    thread = std::thread([this, address] {
      // GDBus delivers method calls to the context that is the thread's default when the object is
      // registered, so this has to come first.
      g_main_context_push_thread_default(ctx);
      conn =
          g_dbus_connection_new_for_address_sync(address.c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, nullptr);
      if (conn) {
        static const char* xml =
            "<node><interface name='org.freedesktop.portal.Screenshot'>"
            "<method name='PickColor'><arg type='s' direction='in'/><arg type='a{sv}' direction='in'/>"
            "<arg type='o' direction='out'/></method></interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
        static const GDBusInterfaceVTable vtable = {onCall, nullptr, nullptr, {}};
        // The object is registered before the name is requested, so whoever finds the name owned
        // also finds the object. The pointer to this comes back to onCall as self.
        g_dbus_connection_register_object(conn, "/org/freedesktop/portal/desktop", info->interfaces[0], &vtable, this,
                                          nullptr, nullptr);
        g_dbus_node_info_unref(info);
        GVariant* r =
            g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (r) g_variant_unref(r);
      }
      // Set after a failed connection too, or the constructor would wait forever; the test then
      // sees the null conn.
      ready = true;
      g_main_loop_run(loop);
      if (conn) g_object_unref(conn);
      g_main_context_pop_thread_default(ctx);
    });
    while (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~Portal() {
    // The quit is queued in the thread's context instead of being called from here. ready is set
    // just before the loop runs, and a direct quit in that gap would be lost. The join comes
    // before the unrefs because the thread uses both objects to its end.
    g_main_context_invoke(
        ctx,
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        loop);
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(ctx);
  }

  // Answers in the portal's two steps: the method returns the path of a request object, and the
  // result follows as a Response signal on that path.
  static void onCall(GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar*,
                     GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    auto* p = static_cast<Portal*>(self);
    GVariant* opts = g_variant_get_child_value(params, 1);
    const char* token = "t";
    // The &s format lends a pointer into opts, so the handle must be built before opts is
    // released. The t stays when the caller sent no token.
    g_variant_lookup(opts, "handle_token", "&s", &token);
    // A sender of :1.5 with the token t gives a path ending in /1_5/t: the colon is skipped, and
    // dots are not allowed in an object path.
    std::string who = sender + 1;
    for (char& ch : who)
      if (ch == '.') ch = '_';
    std::string handle = "/org/freedesktop/portal/desktop/request/" + who + "/" + token;
    g_variant_unref(opts);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(o)", handle.c_str()));
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE("a{sv}"));
    // Response 1 with no results stands for a dismissal; 0 comes with the colour.
    guint32 response = 1;
    if (p->calls++ == 0) {
      response = 0;
      g_variant_builder_add(&results, "{sv}", "color", g_variant_new("(ddd)", 1.0, 0.0, 0.0));
    }
    // g_variant_new ends the builder and takes its contents, so results needs no clearing. The
    // signal goes to the caller alone.
    g_dbus_connection_emit_signal(c, sender, handle.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", response, &results), nullptr);
  }
};

// Asks up to 200 times, 25 ms apart, about five seconds plus the requests. On giving up it returns
// the last answer, so the caller's comparison fails instead of the test hanging.
Json pollResult(int port, const std::string& ticket) {
  Json r;
  for (int i = 0; i < 200; ++i) {
    r = Json::parse(get(port, "/result?t=" + ticket).body);
    if (r.value("done", false)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return r;
}

std::map<std::string, std::string> env(int port, const std::string& tmp, const std::string& bus) {
  return {{"ZQUILL_FILES_TEST_PORT", std::to_string(port)},
          {"TMPDIR", tmp},
          {"XDG_STATE_HOME", tmp + "/state"},
          {"XDG_CONFIG_HOME", tmp + "/config"},
          {"DBUS_SESSION_BUS_ADDRESS", bus}};
}

}  // namespace

TEST(ScreenColour, PickedDismissedAndNoPortal) {
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test");
  std::string tmp = tempDir("sample");
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  // Declared after the bus, so it is destroyed first and closes its connection while the bus still
  // runs.
  Portal portal(bus.address());
  ASSERT_NE(portal.conn, nullptr);

  int port = freePort();
  Child run = start(prog.exe(), {}, env(port, tmp, bus.address()));
  ASSERT_TRUE(waitForPort(port, 10));
  // Captures port by reference: once port is set anew below, the same lambda talks to the second
  // program.
  auto sample = [&] {
    Json r = Json::parse(get(port, "/color/sample", {}, "POST", "").body);
    EXPECT_EQ(r["ok"], true);
    return pollResult(port, r["ticket"].get<std::string>());
  };
  EXPECT_EQ(sample(), (Json{{"ok", true}, {"done", true}, {"hex", "#FF0000"}}));
  EXPECT_EQ(sample(), (Json{{"ok", true}, {"done", true}, {"cancelled", true}}));
  // A missing portal gives the same cancelled answer as a dismissal, so the count is what shows
  // that the second call did reach the portal.
  EXPECT_EQ(portal.calls, 2);
  stop(run);

  // No bus at all: nothing was picked.
  port = freePort();
  run = start(prog.exe(), {}, env(port, tmp, "unix:path=" + tmp + "/none"));
  ASSERT_TRUE(waitForPort(port, 10));
  EXPECT_EQ(sample(), (Json{{"ok", true}, {"done", true}, {"cancelled", true}}));
  stop(run);
}
