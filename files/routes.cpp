/*
 * Connects request paths to the loading, picking and saving functions, giving missing fields their
 * defaults on the way. Handlers that start a job answer with its ticket, and /pick/cancel takes
 * such a ticket to stop it. Others answer with the result itself: /pick/thumb with a JPEG, /reread
 * with what load returns. The routes come in groups, and a group exists only on a table its
 * function was called with.
 */
#include "files/routes.h"

#include <algorithm>
#include <charconv>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/json.h"
#include "files/dialogs.h"
#include "files/open_panels.h"
#include "files/package.h"
#include "files/page_pick.h"
#include "files/read_doc.h"
#include "files/save.h"
#include "platform/core/files.h"
#include "platform/core/text.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/static_web.h"

namespace files {

namespace {
// A whole decimal integer, or the fallback.
int integer(const std::string& s, int fallback) {
  int v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole string has to be used up: "12" and "-3" are read, while "12px", " 5", "+5" and a
  // number too big for int give the fallback.
  return !s.empty() && r.ec == std::errc() && r.ptr == s.data() + s.size() ? v : fallback;
}

// An array of integers; empty when missing or anything else.
std::vector<int> integers(const app::Json& b, const char* key) {
  std::vector<int> out;
  auto it = b.find(key);
  if (it == b.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    // One wrong entry empties the whole list, so [1, "2"] gives nothing rather than a part of what
    // was asked.
    if (!v.is_number_integer()) return {};
    long long n = v.get<long long>();
    // Clamped before narrowing: 3000000000 becomes 2147483647 instead of wrapping to a negative
    // number.
    out.push_back(static_cast<int>(std::clamp<long long>(n, INT32_MIN, INT32_MAX)));
  }
  return out;
}
}  // namespace

void addFileRoutes(server::RouteTable& t) {
  t.file("/pick/thumb", false, [](const server::Request& r) {
    int n = integer(r.q("n"), 0);
    // A missing or malformed size becomes 320, and one out of range moves to the nearest end: 10
    // gives 48 and 2000 gives 640.
    int px = std::clamp(integer(r.q("px"), 320), 48, 640);
    auto jpeg = PagePick::thumb(r.q("t"), n, px);
    if (!jpeg) return server::StaticWeb::raw(404, "text/plain", "no such page");
    return server::Server::fileReply("image/jpeg", "max-age=600", *jpeg, r.header("origin"));
  });
}

void addHarnessRoutes(server::RouteTable& t) {
  t.add("POST", "/testreplace", [](const server::Request& r) -> server::Answer {
    // Both test settings are needed; otherwise the request is answered as an unknown route.
    if (!app::G.TEST_PAGES || !app::G.TEST_PICK) return server::unknown(r);
    return Dialogs::ReplaceAsk::harness(app::field<std::string>(r.json(), "answer").value_or(""));
  });
}

void addPackageRoutes(server::RouteTable& t) {
  t.add("POST", "/package", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    // The files are taken whole or not at all: if one entry is not an object, the package gets the
    // empty array.
    app::Json files = app::Json::array();
    if (auto it = b.find("files");
        it != b.end() && it->is_array() &&
        std::all_of(it->begin(), it->end(), [](const app::Json& v) { return v.is_object(); }))
      files = *it;
    // The folder stays optional, so savePackage can tell a missing one from an empty one.
    return app::Json{{"ok", true},
                     {"ticket", Dialogs::savePackage(Dialogs::cleanName(b), std::move(files),
                                                     app::field<std::string>(b, "folder"))}};
  });
}

void addLibraryRoutes(server::RouteTable& t) {
  t.add("POST", "/lib/flagsfolder", [](const server::Request& r) -> server::Answer {
    return app::Json{{"ok", true}, {"ticket", Dialogs::chooseFlagsFolder(app::field<bool>(r.json(), "reset").value_or(false))}};
  });
}

void addRoutes(server::RouteTable& t) {
  t.add("POST", "/reread", [](const server::Request& r) -> server::Answer {
    const std::string path = app::field<std::string>(r.json(), "path").value_or("");
    // The grant is asked before the disk, and each failure has the same answer, so the page cannot
    // tell an existing file it was not granted from a missing one.
    if (path.empty() || !app::Dialogs::shared().isGranted(path) || !platform::Files::exists(path))
      return server::failure({"Revert: the saved file is not there any more (moved or deleted)."});
    std::vector<int> pages = integers(r.json(), "pages");
    std::optional<std::vector<int>> only;
    // A missing, empty or malformed list means no choice of pages, not a choice of none.
    if (!pages.empty()) only = pages;
    return Dialogs::load(path, std::nullopt, false, only);
  });

  t.add("POST", "/pick/read", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    std::optional<std::string> doc;
    // An empty id counts as missing, so read gets no document rather than one with an empty name.
    if (auto id = app::field<std::string>(b, "id").value_or(""); !id.empty()) doc = id;
    // The ticket is made first because both the job and the answer need it.
    std::string ticket = app::Dialogs::shared().ticket();
    PagePick::read(app::field<std::string>(b, "t").value_or(""), integers(b, "pages"), ticket, doc);
    return app::Json{{"ok", true}, {"ticket", ticket}};
  });

  t.add("POST", "/pick/cancel", [](const server::Request& r) -> server::Answer {
    // The answer is ok whatever the ticket was. Stopping is cooperative: openPDF, for one, notices
    // it through the stop function it hands to the conversion and by asking once more afterwards.
    app::Dialogs::shared().stop(app::field<std::string>(r.json(), "ticket").value_or(""));
    return app::Json{{"ok", true}};
  });

  t.add("POST", "/openmany", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    return app::Json{
        {"ok", true},
        {"ticket", Dialogs::openFiles(app::field<std::vector<std::string>>(b, "kinds").value_or(std::vector<std::string>{}), app::field<std::string>(b, "prompt").value_or(""))}};
  });
  t.add("POST", "/readdoc", [](const server::Request&) -> server::Answer {
    return app::Json{{"ok", true}, {"ticket", Dialogs::readDoc()}};
  });
  // The three switches are off unless the page sends them.
  t.add("POST", "/open", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    return app::Json{{"ok", true},
                     {"ticket", Dialogs::openFile(app::field<std::vector<std::string>>(b, "kinds").value_or(std::vector<std::string>{}), app::field<std::string>(b, "prompt").value_or(""),
                                                  app::field<bool>(b, "window").value_or(false),
                                                  app::field<bool>(b, "options").value_or(false),
                                                  app::field<bool>(b, "picture").value_or(false))}};
  });
  // Registered with server::Body::bytes like /package. What saveFromPage returns is the whole
  // answer; no ticket is wrapped around it here.
  t.add("POST", "/save", server::Body::bytes,
        [](const server::Request& r) -> server::Answer { return Dialogs::saveFromPage(r.json()); });
}

}  // namespace files
