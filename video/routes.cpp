#include "video/routes.h"

#include "app/config.h"
#include "video/film.h"

namespace video {

void addHarnessRoutes(server::RouteTable& t) {
  t.add("POST", "/testvideoframe", [](const server::Request& r) -> server::Answer {
    if (!app::G.TEST_PAGES) return server::failure({"unknown request " + r.path});
    return testFrames(r.json());
  });
}

}  // namespace video
