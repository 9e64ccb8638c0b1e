#pragma once
// The real server of this process, started once on a free loopback port in
// studio mode under the test port switch.
#include <map>
#include <string>

#include "app/config.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"

namespace testing_support {

// The server of this process with a test's own switches beside the test
// port; started once, later calls answer the same port.
struct ServerStart {
  std::string identifier = ZQ_ID_STUDIO;
  std::string version = "9.8";
  std::string tempDir{};  // a new one when empty
  std::map<std::string, std::string> env{};
};
inline int startServer(const ServerStart& o) {
  static int port = [&] {
    int p = freePort();
    app::StartInput in;
    in.identifier = o.identifier;
    in.shortVersion = o.version;
    in.tempDir = o.tempDir.empty() ? processTempDir("srv") : o.tempDir;
    in.env = o.env;
    in.env["ZQUILL_FILES_TEST_PORT"] = std::to_string(p);
    app::G = app::makeSettings(in);
    server::installRoutes();
    static server::Server s;
    s.start();
    waitForPort(p, 5);
    return p;
  }();
  return port;
}

inline int startTestServer(const std::string& version = "9.8") { return startServer({.version = version}); }

}  // namespace testing_support
