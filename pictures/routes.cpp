/*
 * Registers the picture conversion route, which refuses an empty body and hands any other to
 * Pics::convert.
 */
#include "pictures/routes.h"

#include "pictures/pics.h"

namespace pictures {

void addRoutes(server::RouteTable& t) {
  t.add("POST", "/picture/convert", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    if (r.body.empty()) return server::failure({"No picture."});
    return Pics::convert(r.body);
  });
}

}  // namespace pictures
