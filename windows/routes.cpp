/*
 * Binds URL paths to handlers. Each handler takes its arguments from the JSON body, the query or
 * the raw bytes, puts a default in place of missing values, and hands the work to Harness,
 * Recovery or DocWindows. The handlers keep no state of their own; what lasts lives in those
 * classes and in the recent list. The two routes for recent documents go over to the main thread
 * for the list and wait for it before they answer.
 */
#include "windows/routes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "app/json.h"
#include "app/recent.h"
#include "platform/core/queues.h"
#include "server/server.h"
#include "windows/closing.h"
#include "windows/doc_windows.h"
#include "windows/harness.h"
#include "windows/recovery.h"

namespace windows {

namespace {
// The harness of runs with pages under test answers nothing in other runs.
}  // namespace

// The first five routes are put in the table in every run and test their switch per request,
// answering like an unknown path when it is off. The last three are added only if their switch is
// on when this function runs, so app::G must be filled in before the table is built.
void addHarnessRoutes(server::RouteTable& t) {
  t.add("GET", "/testread", [](const server::Request& r) -> server::Answer {
    if (!app::G.TEST_PICK) return server::unknown(r);
    return Harness::read(r.q("dir"), r.q("name"), r.q("list") == "1", r.q("pdf") == "1");
  });
  t.add("POST", "/testwin", [](const server::Request& r) -> server::Answer {
    if (!app::G.TEST_PAGES) return server::unknown(r);
    return Harness::window(r.json());
  });
  t.add("POST", "/testtabs", [](const server::Request& r) -> server::Answer {
    if (!app::G.TEST_PAGES) return server::unknown(r);
    const app::Json& b = r.json();
    auto n = b.find("n");
    // Clamped as a double before the cast, because converting a value outside the range of int is
    // undefined. 2.9 gives 2, 1e9 gives 1000000, and a missing or non-numeric n gives 3.
    const int count = n != b.end() && n->is_number() ? static_cast<int>(std::clamp(n->get<double>(), -1e6, 1e6)) : 3;
    auto dupes = b.find("dupes");
    return Harness::tabs(count, dupes != b.end() && dupes->is_boolean() && dupes->get<bool>());
  });
  t.add("POST", "/testnativekey", [](const server::Request& r) -> server::Answer {
    if (!app::G.TEST_PAGES) return server::unknown(r);
    return Harness::nativeKey(r.json());
  });
  t.add("POST", "/testeval", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    if (!app::G.TEST_PAGES) return server::unknown(r);
    return Harness::eval(r.json());
  });

  const bool noWin = app::G.NO_WINDOW;
  // Either switch brings /testdocs; the two routes after it need NO_WINDOW.
  if (noWin || app::G.TEST_PICK) {
    t.add("GET", "/testdocs", [](const server::Request&) -> server::Answer {
      return app::Json{{"ok", true}, {"docs", DocWindows::shared().testDocs()}};
    });
  }
  if (!noWin) return;
  t.add("POST", "/testclose", [](const server::Request& r) -> server::Answer {
    Harness::close(app::field<std::string>(r.json(), "id").value_or(""));
    return app::Json{{"ok", true}};
  });
  t.add("POST", "/testquit", [](const server::Request&) -> server::Answer {
    Harness::quit();
    return app::Json{{"ok", true}};
  });
}

void addRecoveryRoutes(server::RouteTable& t) {
  t.add("POST", "/recovery/begin", [](const server::Request& r) -> server::Answer { return Recovery::begin(r.json()); });
  // The body is the picture itself, so the id, t and name travel in the query and the type in the
  // content-type header.
  t.add("POST", "/recovery/pic", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    return Recovery::pic(r.q("id"), r.q("t"), r.q("pic"), r.header("content-type").value_or(""), r.body);
  });
  t.add("POST", "/recovery/part", server::Body::bytes,
        [](const server::Request& r) -> server::Answer { return Recovery::part(r.q("id"), r.q("t"), r.body); });
  t.add("POST", "/recovery/end",
        [](const server::Request& r) -> server::Answer { return Recovery::end(r.q("id"), r.q("t")); });
  t.add("POST", "/recovery/drop", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    auto g = b.find("gone");
    // Only a JSON true counts as gone: 1 or "true" is read as false, and the id may still begin
    // again.
    Recovery::drop(app::field<std::string>(b, "id").value_or(""), g != b.end() && g->is_boolean() && g->get<bool>());
    return app::Json{{"ok", true}};
  });
}

void addRoutes(server::RouteTable& t) {
  t.add("POST", "/new", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    const double max = app::G.MAX_PAGE_PT;
    // A missing size becomes 960 by 540, and a zero or negative one is raised to 1.
    double w = std::clamp(app::field<double>(b, "w").value_or(960), 1.0, max);
    double h = std::clamp(app::field<double>(b, "h").value_or(540), 1.0, max);
    // Truncated first, then clamped, so the later cast to int is exact: 2.9 gives 2 pages, 0.5
    // gives 1 and 5000 gives 999.
    double p = std::clamp(std::trunc(app::field<double>(b, "pages").value_or(1)), 1.0, 999.0);
    // Stays empty unless a string was sent, so newDoc can tell no name from an empty one.
    std::optional<std::string> name;
    if (auto it = b.find("name"); it != b.end() && it->is_string()) name = it->get<std::string>();
    auto f = b.find("facing");
    bool facing = f != b.end() && f->is_boolean() && f->get<bool>();
    DocWindows::shared().newDoc(w, h, name, static_cast<int>(p), facing);
    return app::Json{{"ok", true}};
  });

  t.add("GET", "/recent", [](const server::Request&) -> server::Answer {
    app::Json files = app::Json::array();
    // The wait is what makes capturing files by reference valid: the block has finished before the
    // handler returns.
    platform::Main::sync([&files] { files = app::Recent::list(); });
    return app::Json{{"ok", true}, {"files", files}};
  });

  // Opens a path only if it is, character for character, on the recent list and still exists on
  // disk. A missing or non-string path becomes empty and fails the same way.
  t.add("POST", "/openrecent", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    auto it = b.find("path");
    const std::string path = it != b.end() && it->is_string() ? it->get<std::string>() : "";
    bool listed = false;
    platform::Main::sync([&] {
      auto urls = KDocs::shared()->recentDocumentURLs();
      listed = std::find(urls.begin(), urls.end(), path) != urls.end();
    });
    struct stat st {};
    if (!listed || path.empty() || ::stat(path.c_str(), &st) != 0)
      return server::failure({"That file is no longer there."});
    // Queued, not waited for, so path is captured by copy. The answer says that opening was asked
    // for, not that it succeeded.
    platform::Main::async([path] { DocWindows::shared().open(path); });
    return app::Json{{"ok", true}};
  });

  // The page fetches its document again after a reload; it stays registered.
  t.add("GET", "/doc", [](const server::Request& r) -> server::Answer {
    // Written straight from the table: no copy of the document first.
    std::string out;
    // The reply is built inside the callback, while the table's document is at hand; a false
    // result means the id is not registered and out is unused.
    if (DocWindows::shared().readDoc(
            r.q("id"), [&](const app::Json& d) { out = server::Server::reply(200, d, r.header("origin")); }))
      return server::Raw{std::move(out)};
    return server::failure({"This drawing is no longer open."});
  });

  t.add("POST", "/vector", [](const server::Request&) -> server::Answer {
    if (!DocWindows::shared().newVector())
      return server::failure({"AI Vector is already open in a window that is not shown - try again when it closes."});
    return app::Json{{"ok", true}};
  });
}

}  // namespace windows
