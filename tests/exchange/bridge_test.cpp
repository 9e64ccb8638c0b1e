// The relay of /api/ requests, through the real frame, to a stand-in
// companion server on its fixed port.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "app/config.h"
#include "exchange/bridge.h"
#include "platform/core/net.h"
#include "platform/core/queues.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/static_web.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;

namespace {

// Plays the companion on port 3911 and records the requests it receives, pings included. The port
// is fixed, so two of these cannot listen at the same time.
struct Companion {
  std::unique_ptr<platform::TcpListener> listener;
  std::mutex m;
  std::vector<server::Request> seen;

  Companion() {
    listener = std::make_unique<platform::TcpListener>(3911);
    listener->start(
        [this](std::unique_ptr<platform::TcpConn> c) {
          // Serving runs outside the listener's callback. The shared pointer keeps the connection
          // alive until serve returns and, unlike a unique one, leaves the lambda copyable.
          platform::Global::async([this, c = std::shared_ptr<platform::TcpConn>(std::move(c))] {
            server::Server::serve(*c, [this](const server::Request& r) { return answer(r); });
          });
        },
        [](std::string) {});
  }
  std::string answer(const server::Request& r) {
    {
      // Requests are answered on other threads than the test's, so seen is touched only under the
      // lock.
      std::lock_guard lk(m);
      seen.push_back(r);
    }
    // The bridge asks this path whether the companion is ready before it relays.
    if (r.path == "/api/ping") return server::StaticWeb::raw(200, "application/json", "{}");
    if (r.path == "/api/missing") return server::StaticWeb::raw(404, "text/plain", "nope");
    if (r.path == "/api/broken") return server::StaticWeb::raw(500, "application/json", "{\"x\":1}");
    return server::StaticWeb::raw(200, "application/json", "{\"relayed\":true}");
  }
  // Returns a copy, which stays valid while more requests arrive. At least one request must have
  // come in, since back() on an empty vector is undefined.
  server::Request last() {
    std::lock_guard lk(m);
    return seen.back();
  }
};

}  // namespace

TEST(Bridge, SilentCompanionGivesLocalAnswers) {
  int port = startTestServer();
  // With nobody on port 3911 the page still gets status 200; the failure is told by ok and msg in
  // the body.
  Reply r = get(port, "/api/export", {"Origin: http://127.0.0.1:3911"});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"msg", "ZAR Quill Bay Ambrel for PowerPoint is not running."}}));
  r = get(port, "/api/slide/add", {}, "POST", "{}");
  EXPECT_EQ(Json::parse(r.body)["msg"], "Place on Slide needs Microsoft PowerPoint, which is not on this computer.");
}

TEST(Bridge, RelaysToTheCompanion) {
  int port = startTestServer();
  Companion companion;
  Reply r = get(port, "/api/missing?k&a=1%202", {"Origin: http://127.0.0.1:3911", "X-Other: 1"});
  // Status, content type and body of the companion's answer come back unchanged, even for an
  // error.
  EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(r.header("Content-Type"), "text/plain");
  EXPECT_EQ(r.body, "nope");
  EXPECT_TRUE(r.header("Access-Control-Allow-Origin").empty());
  server::Request seen = companion.last();
  EXPECT_EQ(seen.method, "GET");
  // The query reaches the companion with the same meaning: %20 arrives as a space and k, sent
  // without "=", as an empty value.
  EXPECT_EQ(seen.query, (std::map<std::string, std::string>{{"a", "1 2"}, {"k", ""}}));
  // The bridge adds a header of its own and does not pass on the page's unknown ones.
  EXPECT_EQ(seen.header("x-zquillbay"), "1");
  EXPECT_FALSE(seen.header("x-other"));

  r = get(port, "/api/broken");
  EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.1 500 Error");
  EXPECT_EQ(r.body, "{\"x\":1}");

  r = get(port, "/api/put", {}, "POST", "{\"a\":1}");
  EXPECT_EQ(Json::parse(r.body)["relayed"], true);
  seen = companion.last();
  EXPECT_EQ(seen.body, "{\"a\":1}");
  EXPECT_EQ(seen.header("content-type"), "application/json");

  r = get(port, "/api/put", {"Content-Type: text/plain"}, "PUT", "body");
  seen = companion.last();
  EXPECT_EQ(seen.method, "PUT");
  // Only the method of a PUT arrives; the body given to the client does not, unlike that of the
  // POST above.
  EXPECT_EQ(seen.body, "");
}

TEST(Bridge, PathsGoOutEncodedAgainAndNeverLeaveTheAPI) {
  // target takes a decoded path and encodes it again. Left bare, "?" would start a query and "#" a
  // fragment, and the companion would see another path.
  EXPECT_EQ(exchange::Bridge::target("/api/a b"), "/api/a%20b");
  EXPECT_EQ(exchange::Bridge::target("/api/x?y#z"), "/api/x%3Fy%23z");
  EXPECT_EQ(exchange::Bridge::target("/api/slide/1.2"), "/api/slide/1.2");
  // Dots are refused only as a whole segment, so "1.2" above passes. A line break would end the
  // request line early.
  for (const char* bad : {"/api/a/../b", "/api/./b", "/api/..", "/api/x\ny", "/api/x\ry"})
    EXPECT_FALSE(exchange::Bridge::target(bad)) << bad;

  int port = startTestServer();
  Companion companion;
  Reply r = get(port, "/api/a%20b");
  EXPECT_EQ(Json::parse(r.body)["relayed"], true);
  EXPECT_EQ(companion.last().path, "/api/a b");
  // Only the readiness pings arrive, never the requests themselves.
  auto relayed = [&] {
    std::lock_guard lk(companion.m);
    return std::count_if(companion.seen.begin(), companion.seen.end(),
                         [](const server::Request& q) { return q.path != "/api/ping"; });
  };
  // Taken after the one good request, so the count must stay the same through the refused ones.
  const auto seen = relayed();
  // The last path hides its dots as %2E, so it is refused only if the check runs on the decoded
  // form.
  for (const char* bad : {"/api/a/../b", "/api/x%0Ay", "/api/%2E%2E/ping"}) {
    r = get(port, bad);
    EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"msg", "bad request"}})) << bad;
  }
  EXPECT_EQ(relayed(), seen);
}

// Another account on the machine: its requests are refused, and a companion
// it runs on the fixed port is never talked to.
TEST(Bridge, OtherUsersNeitherReachNorStandInForTheCompanion) {
  // Root is needed to start programs as another user, and the lookup to tell who owns a
  // connection.
  if (::getuid() != 0 || !platform::peerLookupWorks()) GTEST_SKIP() << "needs root and the kernel's socket lookup";
  int port = startTestServer();
  const std::string as = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  const std::string url = "http://127.0.0.1:" + std::to_string(port);
  std::string out = sh(as + "curl -s -w ' %{http_code}' " + url + "/api/place/info");
  // curl writes a space and the status after the body. The body contains spaces itself, so the
  // split is at the last one.
  EXPECT_EQ(out.substr(out.rfind(' ') + 1), "403");
  Json j = Json::parse(out.substr(0, out.rfind(' ')));
  EXPECT_EQ(j["error"], "Only this user's programs may use NORVANTA (user 65534 refused)");
  out = sh(as + "curl -s -w ' %{http_code}' " + url + "/clipboard");
  EXPECT_EQ(out.substr(out.rfind(' ') + 1), "403");

  // The folder is opened to everyone so that the other user's process can write its log there.
  const std::string dir = tempDir("nobodycomp");
  ::chmod(dir.c_str(), 0777);
  const std::string log = dir + "/seen";
  // A copy nobody can read wherever the checkout lies (a 0700 folder too).
  const std::string script = dir + "/companion.py";
  std::filesystem::copy_file(std::string(ZQ_FIXTURES) + "/place/companion.py", script);
  ::chmod(script.c_str(), 0644);
  // Listens on the port where the real companion is expected, but belongs to nobody.
  Child theirs = start("/usr/bin/setpriv",
                       {"--reuid=nobody", "--regid=nogroup", "--clear-groups", "/usr/bin/python3", script, "3911", log},
                       {});
  ASSERT_TRUE(waitForPort(3911, 15));
  Reply r = get(port, "/api/export");
  // The same answer as with nothing listening at all.
  EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"msg", "ZAR Quill Bay Ambrel for PowerPoint is not running."}}));
  stop(theirs);
  // Empty means that not even a readiness ping was sent to it. It is read after the process is
  // stopped, when no more can be added.
  EXPECT_EQ(readFile(log), "");
}
