#include "windows/routes.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "app/json.h"
#include "app/recent.h"
#include "platform/queues.h"
#include "server/server.h"
#include "windows/doc_windows.h"

namespace windows {

void addDocumentRoutes(server::RouteTable& t) {
  t.add("POST", "/new", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    const double max = app::G.MAX_PAGE_PT;
    double w = std::clamp(app::field<double>(b, "w").value_or(960), 1.0, max);
    double h = std::clamp(app::field<double>(b, "h").value_or(540), 1.0, max);
    double p = std::clamp(std::trunc(app::field<double>(b, "pages").value_or(1)), 1.0, 999.0);
    std::optional<std::string> name;
    if (auto it = b.find("name"); it != b.end() && it->is_string()) name = it->get<std::string>();
    auto f = b.find("facing");
    bool facing = f != b.end() && f->is_boolean() && f->get<bool>();
    DocWindows::shared().newDoc(w, h, name, static_cast<int>(p), facing);
    return app::Json{{"ok", true}};
  });

  t.add("GET", "/recent", [](const server::Request&) -> server::Answer {
    app::Json files = app::Json::array();
    platform::Main::sync([&files] { files = app::Recent::list(); });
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
