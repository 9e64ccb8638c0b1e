// The route frame: the fixed steps every request passes before its route.
#include <cstdint>
#include <utility>

#include "app/config.h"
#include "app/dialogs.h"
#include "platform/core/net.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/static_web.h"

namespace server {

bool RouteTable::Entry::matches(const Request& r) const {
  if (!method.empty() && method != r.method) return false;
  return prefix ? r.path.compare(0, path.size(), path) == 0 : r.path == path;
}

std::uint64_t bodyLimit(Body b) {
  switch (b) {
    case Body::none: return 64 << 10;
    case Body::json: return 64 << 20;
    case Body::bytes: break;
  }
  return 2 * static_cast<std::uint64_t>(app::G.MAX_BYTES);
}

void RouteTable::handOff(std::string path, bool prefix, RawHandler fn, HeadCheck check) {
  handOffs.push_back({"", std::move(path), prefix, nullptr, std::move(fn), Body::json, std::move(check)});
}
void RouteTable::file(std::string path, bool prefix, RawHandler fn) {
  files.push_back({"GET", std::move(path), prefix, nullptr, std::move(fn), Body::none, nullptr});
}
void RouteTable::relay(std::string prefix, RawHandler fn) {
  relayTo = Entry{"", std::move(prefix), true, nullptr, std::move(fn), Body::bytes, nullptr};
}
void RouteTable::outside(std::string path, bool prefix) {
  outsidePaths.push_back({"", std::move(path), prefix, nullptr, nullptr, Body::none, nullptr});
}
void RouteTable::add(std::string method, std::string path, Handler fn) {
  add(std::move(method), std::move(path), Body::json, std::move(fn));
}
void RouteTable::add(std::string method, std::string path, Body body, Handler fn) {
  chain.push_back({std::move(method), std::move(path), false, std::move(fn), nullptr, body, nullptr});
}
void RouteTable::addPrefix(std::string method, std::string prefix, Handler fn) {
  chain.push_back({std::move(method), std::move(prefix), true, std::move(fn), nullptr, Body::json, nullptr});
}

RouteTable& routes() {
  static RouteTable* t = new RouteTable;
  return *t;
}

namespace {

// Only our own address may be named: a page on a rebinding domain that
// resolves to 127.0.0.1 sends its own name as Host.
bool hostAllowed(const Request& r) {
  auto host = r.header("host");
  if (!host) return false;
  const std::string port = std::to_string(app::G.PORT);
  if (*host == "127.0.0.1:" + port || *host == "localhost:" + port) return true;
  return app::G.PORT == 80 && (*host == "127.0.0.1" || *host == "localhost");
}

std::string reply(int status, const app::Json& dict, const std::optional<std::string>& origin) {
  return Server::reply(status, dict, origin);
}

// The studio-mode hand-off that takes the request, if any.
const RouteTable::Entry* handOffFor(const RouteTable& t, const Request& r) {
  if (app::G.STUDIO)
    for (const auto& e : t.handOffs)
      if (e.matches(r)) return &e;
  return nullptr;
}

// Step 0 of the frame: another account's programs reach nothing; the place
// and agent APIs say why, in their own key. Root is let through: it can
// already read this user's files and this process's memory.
std::optional<std::string> foreignUser(const RouteTable& t, const Request& r) {
  if (!r.peerUser || *r.peerUser == platform::ownUser() || *r.peerUser == 0) return std::nullopt;
  if (handOffFor(t, r))
    return reply(403,
                 server::failure(
                     {"Only this user's programs may use NORVANTA (user " + std::to_string(*r.peerUser) + " refused)"},
                     app::Json::object(), "error"),
                 std::nullopt);
  return reply(403, server::failure({"not allowed"}), std::nullopt);
}

// Step 3 of the frame.
bool foreignPage(const Request& r) {
  const std::optional<std::string> origin = r.header("origin");
  return (origin && !app::G.ORIGINS.count(*origin)) || !hostAllowed(r);
}

// Steps 6 to 9 of the frame: which route of which kind takes a request
// that passed the checks before them; none for the fall-through.
enum class Kind { file, guard, relay, chain, none };
std::pair<Kind, const RouteTable::Entry*> taker(const RouteTable& t, const Request& r) {
  if (r.method == "GET")
    for (const auto& e : t.files)
      if (e.matches(r)) return {Kind::file, &e};
  if (app::G.NO_WINDOW)
    for (const auto& e : t.outsidePaths)
      if (e.matches(r)) return {Kind::guard, &e};
  if (app::G.STUDIO && t.relayTo && t.relayTo->matches(r)) return {Kind::relay, &*t.relayTo};
  for (const auto& e : t.chain)
    if (e.matches(r)) return {Kind::chain, &e};
  return {Kind::none, nullptr};
}

// The steps every request passes, in order; the first that answers ends it.
std::string dispatch(const Request& r) {
  const RouteTable& t = routes();
  // 0. Another account's programs.
  if (auto refused = foreignUser(t, r)) return *refused;
  // 1. Origin.
  const std::optional<std::string> origin = r.header("origin");
  // 2. Local programs' APIs check their own Host and Origin.
  if (const RouteTable::Entry* e = handOffFor(t, r)) return e->raw(r);
  // 3. Origin and Host.
  if (foreignPage(r)) return reply(403, server::failure({"not allowed"}), std::nullopt);
  // 4. A pre-flight request gets the cross-origin lines and nothing else.
  if (r.method == "OPTIONS") return reply(204, app::Json::object(), origin);
  // 5. Activity stamp.
  app::Dialogs::shared().lastUse = app::now();
  const auto [kind, e] = taker(t, r);
  switch (kind) {
    // 6. File routes; 8. the relay.
    case Kind::file:
    case Kind::relay: return e->raw(r);
    // 7. Unattended runs never reach other programs.
    case Kind::guard:
      return reply(200, server::failure({"(test copy) nothing outside it is reached"}, {{"test", true}}), origin);
    // 9. JSON routes.
    case Kind::chain: {
      Answer a = e->fn(r);
      if (auto* raw = std::get_if<Raw>(&a)) return std::move(raw->bytes);
      return reply(200, std::get<app::Json>(a), origin);
    }
    // 10. No route took it.
    case Kind::none: break;
  }
  return reply(200, server::unknown(r), origin);
}

// A route that throws fails its own request only: logged once, answered
// with a sentence, and the server goes on serving.
std::string failed(const Request& r, const char* why) {
  app::log("Request " + r.method + " " + r.path + " failed: " + why);
  return Server::reply(500, server::failure({"The request failed."}), r.header("origin"));
}
}  // namespace

std::optional<std::string> Server::screen(const Request& r, std::uint64_t length) {
  const RouteTable& t = routes();
  if (auto refused = foreignUser(t, r)) return *refused;
  // The route that will take it, found as dispatch() finds it: steps 0 to 3
  // answer as there, and OPTIONS (step 4) reads no body.
  Body body = Body::none;
  const char* key = "msg";
  if (const RouteTable::Entry* e = handOffFor(t, r)) {
    if (e->check)
      if (auto refused = e->check(r)) return refused;
    body = e->body;
    key = "error";
  } else {
    if (foreignPage(r)) return reply(403, server::failure({"not allowed"}), std::nullopt);
    if (r.method != "OPTIONS")
      if (const RouteTable::Entry* e = taker(t, r).second) body = e->body;
  }
  // Only a POST's body is read by its route.
  const std::uint64_t most = bodyLimit(r.method == "POST" ? body : Body::none);
  if (length <= most) return std::nullopt;
  const std::string size = most >= (1 << 20) ? std::to_string(most >> 20) + " MB" : std::to_string(most >> 10) + " KB";
  return reply(413, server::failure({"The request is too big (over " + size + ")."}, {}, key), r.header("origin"));
}

std::string Server::handle(const Request& r) {
  try {
    return dispatch(r);
  } catch (const Unreadable&) {
    return Server::reply(200, server::failure({UNREADABLE}), r.header("origin"));
  } catch (const std::exception& e) {
    return failed(r, e.what());
  } catch (...) {
    return failed(r, "an unknown exception");
  }
}

}  // namespace server
