#include "windows/routes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "platform/queues.h"
#include "server/server.h"
#include "windows/doc_windows.h"
#include "windows/stores.h"

namespace windows {

namespace {
double number(const app::Json& b, const char* key, double fallback) {
  auto it = b.find(key);
  return it != b.end() && it->is_number() ? it->get<double>() : fallback;
}
}  // namespace

void addDocumentRoutes(server::RouteTable& t) {
  t.add("POST", "/new", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    const double max = app::G.MAX_PAGE_PT;
    double w = std::clamp(number(b, "w", 960), 1.0, max);
    double h = std::clamp(number(b, "h", 540), 1.0, max);
    double p = std::clamp(std::trunc(number(b, "pages", 1)), 1.0, 999.0);
    std::optional<std::string> name;
    if (auto it = b.find("name"); it != b.end() && it->is_string()) name = it->get<std::string>();
    auto f = b.find("facing");
    bool facing = f != b.end() && f->is_boolean() && f->get<bool>();
    DocWindows::shared().newDoc(w, h, name, static_cast<int>(p), facing);
    return app::Json{{"ok", true}};
  });

  t.add("GET", "/recent", [](const server::Request&) -> server::Answer {
    app::Json files = app::Json::array();
    platform::Main::sync([&files] { files = Stores::recentList(); });
    return app::Json{{"ok", true}, {"files", files}};
  });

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
    platform::Main::async([path] { DocWindows::shared().open(path); });
    return app::Json{{"ok", true}};
  });

  // The page fetches its document again after a reload; it stays registered.
  t.add("GET", "/doc", [](const server::Request& r) -> server::Answer {
    // Written straight from the table: no copy of the document first.
    std::string out;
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
