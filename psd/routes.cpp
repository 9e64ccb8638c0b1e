/*
 * Hooks the dialog's four POST routes up to functions of this namespace, handing over either the
 * whole JSON body or just its "path", with an empty string standing in for an absent one.
 */
#include "psd/routes.h"

#include "psd/held.h"

namespace psd {

void addRoutes(server::RouteTable& t) {
  t.add("POST", "/psd/layers", [](const server::Request& r) -> server::Answer {
    return layers(app::field<std::string>(r.json(), "path").value_or(""));
  });
  t.add("POST", "/psd/preview", [](const server::Request& r) -> server::Answer { return preview(r.json()); });
  t.add("POST", "/psd/done", [](const server::Request& r) -> server::Answer {
    done(app::field<std::string>(r.json(), "path").value_or(""));
    return app::Json{{"ok", true}};
  });
  t.add("POST", "/psd/dropped", [](const server::Request& r) -> server::Answer { return dropped(r.json()); });
}

}  // namespace psd
