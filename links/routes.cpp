/*
 * Registers the HTTP routes for linked pictures, sheets, PDF pages, saved files and the picture
 * library. Each function adds closures to the caller's table. When a request arrives, its closure
 * picks fields from the JSON body or the query, fills in defaults for absent ones, and hands over
 * to the class that does the work. Most closures return JSON or a failure message, while the two
 * file routes build whole reply strings with their own headers. No state is kept here between
 * requests.
 */
#include "links/routes.h"

#include <algorithm>
#include <charconv>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/exts.h"
#include "links/pdf_objects.h"
#include "links/pdf_pic.h"
#include "links/pic_full.h"
#include "links/pic_links.h"
#include "platform/core/file_manager.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/core/workspace.h"
#include "links/compose.h"
#include "links/library.h"
#include "links/logos.h"
#include "platform/core/files.h"
#include "server/reply.h"
#include "server/server.h"
#include "server/static_web.h"

namespace links {

void addRoutes(server::RouteTable& t) {
  t.add("POST", "/pdf/compose", server::Body::bytes,
        [](const server::Request& r) -> server::Answer { return PDFCompose::run(r.json()); });
}

void addPictureRoutes(server::RouteTable& t) {
  // Turns an absent field into the fallback, so handlers receive a plain string and not an
  // optional. The closures below capture it by value because the table keeps them after this
  // function has returned.
  auto str = [](const server::Request& r, const char* key, const char* fallback = "") {
    return app::field<std::string>(r.json(), key).value_or(fallback);
  };
  t.add("POST", "/picture/edit", server::Body::bytes,
        [](const server::Request& r) -> server::Answer { return PicLinks::edit(r.json()); });
  t.add("POST", "/picture/apps", [str](const server::Request& r) -> server::Answer {
    return PicLinks::apps(str(r, "path"), str(r, "ext", "png"));
  });
  t.add("POST", "/picture/editwith", [str](const server::Request& r) -> server::Answer {
    return PicLinks::editWith(str(r, "path"), str(r, "app", "photoshop"));
  });
  t.add("POST", "/picture/reveal",
        [str](const server::Request& r) -> server::Answer { return PicLinks::reveal(str(r, "path")); });
  t.add("POST", "/picture/applied",
        [](const server::Request& r) -> server::Answer { return PicLinks::applied(r.json()); });
  t.add("GET", "/picture/updates",
        [](const server::Request& r) -> server::Answer { return PicLinks::updates(r.q("doc")); });
  t.add("POST", "/picture/read", [str](const server::Request& r) -> server::Answer {
    // The "psd" value is handed on as raw JSON, whatever its shape; without the key, a
    // default-constructed Json goes in its place.
    auto it = r.json().find("psd");
    return PicLinks::read(str(r, "path"), it != r.json().end() ? *it : app::Json());
  });
  t.add("POST", "/picture/full", [](const server::Request& r) -> server::Answer { return PicFull::read(r.json()); });
  // The body is the picture itself here, so the encoding options travel in the query. An empty
  // body is refused before the encoder sees it.
  t.add("POST", "/picture/encode", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    if (r.body.empty()) return server::failure({"No picture."});
    return PicFull::encode(r.body, r.query);
  });
  t.add("POST", "/picture/stat", [](const server::Request& r) -> server::Answer {
    // A request without a usable list is checked as an empty list and is not refused.
    return PicLinks::stat(app::field<std::vector<std::string>>(r.json(), "paths").value_or(std::vector<std::string>{}));
  });
  t.add("POST", "/sheet/read", [str](const server::Request& r) -> server::Answer { return Sheets::read(str(r, "path")); });
  t.add("POST", "/sheet/open", [str](const server::Request& r) -> server::Answer { return Sheets::open(str(r, "path")); });
}

void addPDFRoutes(server::RouteTable& t) {
  t.add("POST", "/pdfobject", server::Body::bytes,
        [](const server::Request& r) -> server::Answer { return PDFObjects::make(r.json()); });
  t.add("POST", "/pdfpage", [](const server::Request& r) -> server::Answer {
    const app::Json& body = r.json();
    const std::string path = app::field<std::string>(body, "path").value_or("");
    // The suffix has to come off before the extension is tested: "/a/b.pdf#page=3" becomes
    // "/a/b.pdf", whose extension can then be found among PDF_PAGES.
    auto [file, suffixPage] = PDFPic::split(path);
    const std::string ext = platform::PathName::lowerExtension(file);
    if (path.empty() || path[0] != '/' || std::find(app::Exts::PDF_PAGES.begin(), app::Exts::PDF_PAGES.end(), ext) == app::Exts::PDF_PAGES.end())
      return server::failure({"Not a PDF."});
    // A fractional page counts as absent; the path's own suffix does not choose.
    auto page = app::field<long long>(body, "page");
    // Clamped before the cast so that a huge number cannot wrap: 5000000000 becomes 2147483647.
    // Without a page in the body, page 1 is drawn.
    const int n = page ? int(std::clamp<long long>(*page, INT32_MIN, INT32_MAX)) : 1;
    return PDFPic::render(file, n);
  });
}

void addRevealRoutes(server::RouteTable& t) {
  t.add("POST", "/reveal", [](const server::Request& r) -> server::Answer {
    const app::Json& body = r.json();
    std::vector<std::string> paths = app::field<std::vector<std::string>>(body, "paths").value_or(std::vector<std::string>{});
    // The cut comes before the grant check, so a path beyond the fiftieth is dropped even when
    // earlier ones are refused.
    if (paths.size() > 50) paths.resize(50);
    const bool open = app::field<bool>(body, "open").value_or(false);
    // Two passes narrow the list, and each has its own message when nothing is left. Of 60 paths,
    // 50 are looked at; if 40 of them are granted and 38 still exist, the reply's n is 38.
    std::vector<std::string> granted;
    for (auto& p : paths)
      if (app::Dialogs::shared().isGranted(p)) granted.push_back(p);
    if (granted.empty()) return server::failure({"NORVANTA only opens or shows files it saved."});
    std::vector<std::string> there;
    for (auto& p : granted)
      if (platform::Files::exists(p)) there.push_back(p);
    if (there.empty()) return server::failure({"The saved file is not there any more."});
    // Without a window nothing is opened or shown, but the reply is the same, so n tells how many
    // files were found, not how many were opened.
    if (!app::G.NO_WINDOW) {
      if (open) {
        // The list is copied into the task, which may run after this handler has returned. For the
        // same reason a file that fails to open is only logged and cannot change the reply.
        platform::Main::async([there] {
          for (const auto& p : there) {
            std::string why;
            if (!platform::Workspace::openFile(p, &why)) app::log("Reveal: " + platform::PathName::last(p) + ": " + why);
          }
        });
      } else {
        platform::FileManager::showItems(there);
      }
    }
    return app::Json{{"ok", true}, {"n", there.size()}};
  });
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
  // Both checks are needed: "64px" parses as 64 but stops before the "p", while "3000000000" is
  // all digits and fails as out of range.
  if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
  return n;
}

std::string notThere() { return server::StaticWeb::raw(404, "text/plain", "not there"); }

// An SVG shown as a page of the server's own origin could run its scripts
// against every route: it may draw, never act.
constexpr const char* SVG_LINES =
    "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'; sandbox\r\n"
    "X-Content-Type-Options: nosniff\r\n";

// The library routes' counterpart of the str closure above; as a free function it needs no
// capture.
std::string text(const server::Request& r, const char* key, const std::string& fallback = "") {
  return app::field<std::string>(r.json(), key).value_or(fallback);
}
}  // namespace

void addLibraryFileRoutes(server::RouteTable& t) {
  t.file("/lib/file", false, [](const server::Request& r) {
    auto pic = Library::iconFile(r.q("id"), r.q("kind", "png"));
    if (!pic) return notThere();
    // The restricting header lines go out with SVG only; other types get no extra lines. Clients
    // may keep the icon for an hour.
    return server::Server::fileReply(pic->type, "max-age=3600", pic->bytes, r.header("origin"),
                                     pic->type == "image/svg+xml" ? SVG_LINES : "");
  });
  t.file("/lib/flag", false, [](const server::Request& r) {
    auto path = Library::flagFile(r.q("style"), r.q("name"));
    if (!path) return notThere();
    std::optional<std::string> bytes;
    // A positive whole number asks for a thumbnail, capped at 512, so thumb=2000 gives 512. Zero,
    // a negative number, text or no value at all leads to the file itself, read with MAX_BYTES as
    // its limit.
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
    // The body is framed by hand as a raw reply, since it arrives as ready text; no-store keeps
    // clients from holding on to an old list.
    return server::Raw{server::frame(200, "application/json", "no-store", Library::flagsBody(), server::Cors::json,
                                     r.header("origin"))};
  });
  t.add("POST", "/lib/logo/add", server::Body::bytes,
        [](const server::Request& r) -> server::Answer { return Logos::add(r.json()); });
  t.add("POST", "/lib/logo/rename", [](const server::Request& r) -> server::Answer {
    return Logos::rename(text(r, "id"), text(r, "name"));
  });
  t.add("POST", "/lib/logo/delete",
        [](const server::Request& r) -> server::Answer { return Logos::remove(text(r, "id")); });
  t.add("POST", "/lib/logo/restore", [](const server::Request& r) -> server::Answer {
    // The entries are fetched afresh for each request, and the kind falls back to "logos".
    app::Json entries = Library::entries();
    return Logos::restore(entries, text(r, "kind", "logos"));
  });
}

}  // namespace links
