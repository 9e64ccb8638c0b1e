#include "links/routes.h"

#include "links/compose.h"

namespace links {

void addRoutes(server::RouteTable& t) {
  t.add("POST", "/pdf/compose", [](const server::Request& r) -> server::Answer { return PDFCompose::run(r.json()); });
}

}  // namespace links
