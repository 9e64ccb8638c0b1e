/*
 * Lets the user pick a colour from the screen through the desktop portal on the session bus.
 * pick() subscribes to the answer signal and then makes the call, with a shared Pending behind
 * both. The colour arrives in onResponse(), while onCalled() deals with a call that fails; both
 * end in Pending::finish(), which reports once. No bus, a failed call or a refusal gives nullopt.
 */
#include "platform/core/color_sampler.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>
#include <string>

// In the session module.
namespace platform::session::ColorSampler {
using platform::ColorSampler::Picked;

namespace {

const char* PORTAL = "org.freedesktop.portal.Desktop";
const char* PORTAL_PATH = "/org/freedesktop/portal/desktop";

// The session bus, opened once on first use; none when there is no bus.
GDBusConnection* bus() {
  static GDBusConnection* c = [] {
    GError* err = nullptr;
    GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (err) g_error_free(err);
    return conn;
  }();
  return c;
}

struct Pending {
  std::function<void(Picked)> done;
  GDBusConnection* conn = nullptr;
  guint sub = 0;
  bool finished = false;

  void finish(Picked p) {
    if (finished) return;
    finished = true;
    // Unsubscribing leads to freeBox() dropping the subscription's share, so whoever calls
    // finish() holds a Box of its own meanwhile.
    if (sub) g_dbus_connection_signal_unsubscribe(conn, sub);
    sub = 0;
    auto fn = std::move(done);
    fn(p);
  }
};
using Box = std::shared_ptr<Pending>;

void onResponse(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer data) {
  // A copy, not a reference: finish() unsubscribes, which releases the Box behind data, and the
  // Pending must outlive that.
  Box p = *static_cast<Box*>(data);
  guint32 response = 1;
  GVariant* results = nullptr;
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return p->finish(std::nullopt);
  g_variant_get(params, "(u@a{sv})", &response, &results);
  Picked picked;
  // 0 is the portal's code for success; with another code picked stays empty and the caller gets
  // nullopt.
  if (response == 0 && results) {
    double r = 0, g = 0, b = 0;
    if (g_variant_lookup(results, "color", "(ddd)", &r, &g, &b)) picked = std::array<double, 3>{r, g, b};
  }
  if (results) g_variant_unref(results);
  p->finish(picked);
}

void freeBox(gpointer data) { delete static_cast<Box*>(data); }

void onCalled(GObject* source, GAsyncResult* res, gpointer data) {
  std::unique_ptr<Box> box(static_cast<Box*>(data));
  GError* err = nullptr;
  GVariant* ret = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
  if (err) {
    g_error_free(err);
    (*box)->finish(std::nullopt);
    return;
  }
  // Success here only says that the request was accepted; the colour comes through onResponse().
  g_variant_unref(ret);
}

}  // namespace

void pick(std::function<void(Picked)> done) {
  GDBusConnection* conn = bus();
  if (!conn) return done(std::nullopt);

  static std::atomic<unsigned> counter{0};
  std::string token = "norvanta" + std::to_string(++counter);
  // The portal answers on a request object whose path it derives from our
  // unique name and the token; listen there before asking, so an early
  // answer is never missed.
  std::string sender = g_dbus_connection_get_unique_name(conn) + 1;
  // Makes the unique name fit for a path: ":1.42" lost its colon above, and its dot becomes an
  // underscore, giving "1_42". With the first token the handle ends in "/request/1_42/norvanta1".
  for (char& ch : sender)
    if (ch == '.') ch = '_';
  std::string handle = std::string(PORTAL_PATH) + "/request/" + sender + "/" + token;

  auto p = std::make_shared<Pending>();
  p->done = std::move(done);
  p->conn = conn;
  p->sub =
      g_dbus_connection_signal_subscribe(conn, PORTAL, "org.freedesktop.portal.Request", "Response", handle.c_str(),
                                         nullptr, G_DBUS_SIGNAL_FLAGS_NONE, onResponse, new Box(p), freeBox);

  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  // The portal must get the same token that the handle above was built from, or it would answer on
  // another path.
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  g_dbus_connection_call(conn, PORTAL, PORTAL_PATH, "org.freedesktop.portal.Screenshot", "PickColor",
                         g_variant_new("(sa{sv})", "", &opts), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, onCalled, new Box(p));
}

}  // namespace platform::session::ColorSampler
