#include "files/panel_routes.h"

#include "app/json.h"
#include "files/open_panels.h"
#include "files/package.h"
#include "files/read_doc.h"
#include "files/save.h"
#include "server/routes.h"

namespace files {

namespace {
std::vector<std::string> texts(const app::Json& b, const char* key) {
  std::vector<std::string> out;
  auto it = b.find(key);
  if (it == b.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (!v.is_string()) return {};
    out.push_back(v.get<std::string>());
  }
  return out;
}
}  // namespace

void addPanelRoutes(server::RouteTable& t) {
  t.add("POST", "/openmany", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    return app::Json{
        {"ok", true},
        {"ticket", Dialogs::openFiles(texts(b, "kinds"), app::field<std::string>(b, "prompt").value_or(""))}};
  });
  t.add("POST", "/readdoc", [](const server::Request&) -> server::Answer {
    return app::Json{{"ok", true}, {"ticket", Dialogs::readDoc()}};
  });
  t.add("POST", "/open", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    return app::Json{{"ok", true},
                     {"ticket", Dialogs::openFile(texts(b, "kinds"), app::field<std::string>(b, "prompt").value_or(""),
                                                  app::field<bool>(b, "window").value_or(false),
                                                  app::field<bool>(b, "options").value_or(false),
                                                  app::field<bool>(b, "picture").value_or(false))}};
  });
  Dialogs::addSaveRoute(t);
}

void addPackageRoute(server::RouteTable& t) { Dialogs::addPackageRoute(t); }

void addReplaceHarness(server::RouteTable& t) { Dialogs::addReplaceHarness(t); }

}  // namespace files
