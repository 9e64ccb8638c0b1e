/*
 * Maps the page's panel requests to functions in Dialogs. The handlers read optional fields from
 * the JSON body, and a field that yields nothing becomes an empty list, an empty string or false.
 * The answer carries the ticket the called function returns, not the chosen files. The save,
 * package and replace routes are left to Dialogs, which gets the same table.
 */
#include "files/panel_routes.h"

#include "app/json.h"
#include "files/open_panels.h"
#include "files/package.h"
#include "files/read_doc.h"
#include "files/save.h"
#include "server/routes.h"

namespace files {

void addPanelRoutes(server::RouteTable& t) {
  t.add("POST", "/openmany", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    return app::Json{
        {"ok", true},
        {"ticket", Dialogs::openFiles(app::field<std::vector<std::string>>(b, "kinds").value_or(std::vector<std::string>{}), app::field<std::string>(b, "prompt").value_or(""))}};
  });
  // The request is ignored: the panel that readDoc shows offers the fixed DOCS list and its own
  // title.
  t.add("POST", "/readdoc", [](const server::Request&) -> server::Answer {
    return app::Json{{"ok", true}, {"ticket", Dialogs::readDoc()}};
  });
  t.add("POST", "/open", [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    return app::Json{{"ok", true},
                     {"ticket", Dialogs::openFile(app::field<std::vector<std::string>>(b, "kinds").value_or(std::vector<std::string>{}), app::field<std::string>(b, "prompt").value_or(""),
                                                  app::field<bool>(b, "window").value_or(false),
                                                  app::field<bool>(b, "options").value_or(false),
                                                  app::field<bool>(b, "picture").value_or(false))}};
  });
  Dialogs::addSaveRoute(t);
}

void addPackageRoute(server::RouteTable& t) { Dialogs::addPackageRoute(t); }

void addReplaceHarness(server::RouteTable& t) { Dialogs::addReplaceHarness(t); }

}  // namespace files
