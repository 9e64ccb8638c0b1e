#pragma once
// The real server of this process, started once on a free loopback port in
// studio mode under the test port switch.
#include <string>

#include "app/config.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"

namespace testing_support {

inline int startTestServer(const std::string& version = "9.8") {
  static int port = [&] {
    int p = freePort();
    app::StartInput in;
    in.identifier = ZQ_ID_STUDIO;
    in.shortVersion = version;
    in.tempDir = tempDir("srv");
    in.env = {{"ZQUILL_FILES_TEST_PORT", std::to_string(p)}};
    app::G = app::makeSettings(in);
    server::installRoutes();
    static server::Server s;
    s.start();
    waitForPort(p, 5);
    return p;
  }();
  return port;
}

}  // namespace testing_support
