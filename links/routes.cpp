#include "links/routes.h"

#include <algorithm>
#include <charconv>

#include "app/config.h"
#include "links/compose.h"
#include "links/library.h"
#include "links/logos.h"
#include "platform/core/files.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/static_web.h"

namespace links {

void addRoutes(server::RouteTable& t) {
  t.add("POST", "/pdf/compose", [](const server::Request& r) -> server::Answer { return PDFCompose::run(r.json()); });
}

}  // namespace links

namespace links {

namespace {
// A whole decimal number with an optional sign, within int; none otherwise.
std::optional<int> wholeNumber(const std::string& s) {
  std::string_view v = s;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty() || v[0] == '+') return std::nullopt;
  int n = 0;
  auto r = std::from_chars(v.data(), v.data() + v.size(), n);
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

std::string notThere() { return server::StaticWeb::raw(404, "text/plain", "not there"); }

// An SVG shown as a page of the server's own origin could run its scripts
// against every route: it may draw, never act.
constexpr const char* SVG_LINES =
    "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; sandbox\r\n"
    "X-Content-Type-Options: nosniff\r\n";

std::string text(const server::Request& r, const char* key, const std::string& fallback = "") {
  return app::field<std::string>(r.json(), key).value_or(fallback);
}
}  // namespace

void addLibraryFileRoutes(server::RouteTable& t) {
  t.file("/lib/file", false, [](const server::Request& r) {
    auto pic = Library::iconFile(r.q("id"), r.q("kind", "png"));
    if (!pic) return notThere();
    return server::Server::fileReply(pic->type, "max-age=3600", pic->bytes, r.header("origin"),
                                     pic->type == "image/svg+xml" ? SVG_LINES : "");
  });
  t.file("/lib/flag", false, [](const server::Request& r) {
    auto path = Library::flagFile(r.q("style"), r.q("name"));
    if (!path) return notThere();
    std::optional<std::string> bytes;
    if (auto px = wholeNumber(r.q("thumb")); px && *px > 0) {
      bytes = Library::thumb(*path, std::min(*px, 512));
    } else {
      std::string whole;
      if (platform::Files::readRegular(*path, whole, uint64_t(app::G.MAX_BYTES))) bytes = std::move(whole);
    }
    if (!bytes) return notThere();
    return server::Server::fileReply("image/png", "max-age=3600", *bytes, r.header("origin"));
  });
}

void addLibraryRoutes(server::RouteTable& t) {
  t.add("GET", "/lib/icons", [](const server::Request&) -> server::Answer { return Library::icons(); });
  t.add("GET", "/lib/flags", [](const server::Request& r) -> server::Answer {
    return server::Raw{server::frame(200, "application/json", "no-store", Library::flagsBody(), server::Cors::json,
                                     r.header("origin"))};
  });
  t.add("POST", "/lib/logo/add", [](const server::Request& r) -> server::Answer { return Logos::add(r.json()); });
  t.add("POST", "/lib/logo/rename", [](const server::Request& r) -> server::Answer {
    return Logos::rename(text(r, "id"), text(r, "name"));
  });
  t.add("POST", "/lib/logo/delete",
        [](const server::Request& r) -> server::Answer { return Logos::remove(text(r, "id")); });
  t.add("POST", "/lib/logo/restore", [](const server::Request& r) -> server::Answer {
    app::Json entries = Library::entries();
    return Logos::restore(entries, text(r, "kind", "logos"));
  });
}

}  // namespace links
