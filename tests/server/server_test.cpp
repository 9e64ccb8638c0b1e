/*
 * Tests the server through real loopback sockets, and its reply writers by calling them directly.
 * The ServerTest cases share one running server, reached through g_port, and add their own routes
 * to its table, where they stay for later tests. The ServerLimits cases start a separate OwnServer
 * each, so that timeouts and connection caps can be set without touching the shared one. Settings
 * in app::G belong to the whole process, so tests that change the port, the log file or the
 * unattended flag put them back before they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <thread>

#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/blobs.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "app/safe_json.h"
#include "server/reply.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/static_web.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;

namespace {

int g_port = 0;

// Blocks requests to GET /test/block until released.
std::mutex g_blockLock;
std::condition_variable g_blockCv;
// Goes from false to true once and is not reset, so after the starvation test this route answers
// immediately.
bool g_release = false;

// The suite setup runs once, before the first of these tests, so they all talk to the same server
// and see the routes, tickets and log lines left by earlier ones.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g_port = startTestServer();
    server::routes().add("GET", "/test/block", [](const server::Request&) -> server::Answer {
      std::unique_lock lk(g_blockLock);
      // Waiting gives up the lock, so many requests can be parked here together, each holding the
      // thread that serves it.
      g_blockCv.wait(lk, [] { return g_release; });
      return Json{{"ok", true}};
    });
  }
  std::string allowed() const { return "Origin: http://127.0.0.1:3911"; }
};

// An absent header reads as an empty text, so this tells whether the origin line was written at
// all.
bool hasCors(const Reply& r) { return !r.header("Access-Control-Allow-Origin").empty(); }

}  // namespace

TEST_F(ServerTest, PingWithAllowedAndForeignOrigins) {
  Reply r = get(g_port, "/ping", {allowed()});
  EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.1 200 OK");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  EXPECT_EQ(r.header("Connection"), "close");
  EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://127.0.0.1:3911");
  EXPECT_EQ(r.header("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");
  EXPECT_EQ(r.header("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(r.header("Vary"), "Origin");
  EXPECT_EQ(Json::parse(r.body), (Json{{"ok", true}, {"version", "9.8"}}));
  EXPECT_EQ(std::stoul(r.header("Content-Length")), r.body.size());

  // A refused request must not count as use of the program. The short sleep lets the clock move
  // on, so a stamp taken by mistake would differ from the saved one. The request without an Origin
  // is served, gets no cross-origin lines, and does move the stamp.
  double before = app::Dialogs::shared().lastUse;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  r = get(g_port, "/ping", {"Origin: http://127.0.0.1:9999"});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(r.body, R"({"msg":"not allowed","ok":false})");
  EXPECT_FALSE(hasCors(r));
  EXPECT_EQ(app::Dialogs::shared().lastUse, before);

  r = get(g_port, "/ping");
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(hasCors(r));
  EXPECT_GT(app::Dialogs::shared().lastUse, before);
}

TEST_F(ServerTest, OptionsAndHostCheck) {
  // The path has no route: OPTIONS is answered before routes are looked up, though the origin
  // check still applies.
  Reply r = get(g_port, "/anything", {allowed()}, "OPTIONS");
  EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.1 204 No Content");
  EXPECT_EQ(r.header("Content-Length"), "0");
  EXPECT_TRUE(hasCors(r));
  EXPECT_EQ(r.body, "");
  EXPECT_EQ(get(g_port, "/x", {"Origin: http://evil.test"}, "OPTIONS").status, 403);

  std::string p = std::to_string(g_port);
  // Builds the request by hand to control the Host line; an empty host leaves the line out
  // altogether. The name must be a local one and the port must be this server's, so plain
  // "localhost" without a port is refused as well.
  auto withHost = [&](const std::string& host) {
    std::string req = "GET /ping HTTP/1.1\r\n" + (host.empty() ? "" : "Host: " + host + "\r\n") + "\r\n";
    return exchange(g_port, {req});
  };
  EXPECT_EQ(withHost("localhost:" + p).status, 200);
  EXPECT_EQ(withHost("127.0.0.1:" + p).status, 200);
  for (const std::string& bad : std::vector<std::string>{"rebind.example:" + p, "127.0.0.1:1", "", "localhost"}) {
    Reply b = withHost(bad);
    EXPECT_EQ(b.status, 403) << bad;
    EXPECT_EQ(b.body, R"({"msg":"not allowed","ok":false})");
  }
}

TEST_F(ServerTest, StaticWebFiles) {
  Reply r = get(g_port, "/web/doc.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
  EXPECT_EQ(r.body, readFile(std::string(ZQ_FIXTURES) + "/web/doc.html"));
  // The extension is matched without regard to case.
  EXPECT_EQ(get(g_port, "/web/Logo.PNG").header("Content-Type"), "image/png");
  EXPECT_EQ(get(g_port, "/web/app.js").header("Content-Type"), "text/javascript; charset=utf-8");
  // Escapes are decoded before the name is judged, so %2F acts as a slash and %00 as a NUL byte.
  // Hidden names, climbing paths, the folder itself, a subfolder and a missing file get the same
  // reply, which does not tell a refused name from an absent one.
  for (const char* bad : {"/web/.env", "/web/a%2Fb.js", "/web/../x", "/web/..%2Fdoc.html", "/web/doc.html%00",
                          "/web/doc%00.html", "/web/", "/web/missing.html", "/web/a..b.js", "/web/sub/page.html"}) {
    Reply b = get(g_port, bad);
    EXPECT_EQ(b.head.substr(0, b.head.find("\r\n")), "HTTP/1.1 404 Not Found") << bad;
    EXPECT_EQ(b.body, "not found") << bad;
    EXPECT_EQ(b.header("Content-Type"), "text/plain");
  }
  // Links in the web folder: to a file inside, served; to one outside, or
  // through a folder outside, not found.
  const std::string web = *server::StaticWeb::dir(), outside = tempDir("outside");
  { std::ofstream(outside + "/secret.txt") << "secret"; }
  // The relative link climbs more levels than the web folder is expected to have. Going up from
  // the root stays at the root, so it still lands on the outside file wherever the fixtures are.
  const std::vector<std::pair<std::string, std::string>> links = {
      {"zz-inside.html", web + "/doc.html"},
      {"zz-outside.txt", outside + "/secret.txt"},
      {"zz-relative.txt", "../../../../../../../../../../.." + outside + "/secret.txt"},
      {"zz-dir", outside}};
  for (const auto& [name, target] : links) {
    ::unlink((web + "/" + name).c_str());
    // Any link left by an interrupted run has just been removed, since symlink fails when the name
    // exists.
    ASSERT_EQ(::symlink(target.c_str(), (web + "/" + name).c_str()), 0);
  }
  EXPECT_EQ(get(g_port, "/web/zz-inside.html").body, r.body);
  for (const char* bad : {"/web/zz-outside.txt", "/web/zz-relative.txt", "/web/zz-dir"})
    EXPECT_EQ(get(g_port, bad).status, 404) << bad;
  for (const auto& link : links) ::unlink((web + "/" + link.first).c_str());
  // Files are served for GET only; a POST to the same path goes on to the routes and gets their
  // JSON answer.
  Reply post = get(g_port, "/web/doc.html", {}, "POST");
  EXPECT_EQ(Json::parse(post.body)["msg"], "unknown request /web/doc.html");
  EXPECT_EQ(server::StaticWeb::typeFor("font.woff2"), "application/octet-stream");
  EXPECT_EQ(server::StaticWeb::typeFor("README"), "application/octet-stream");
}

TEST_F(ServerTest, UnknownRequestResultAndBlobs) {
  EXPECT_EQ(Json::parse(get(g_port, "/nope").body), (Json{{"ok", false}, {"msg", "unknown request /nope"}}));
  // The broken escape makes the parser fall back to the path "/", which is the name the answer
  // reports.
  EXPECT_EQ(Json::parse(get(g_port, "/bad%zz").body)["msg"], "unknown request /");
  EXPECT_EQ(Json::parse(get(g_port, "/result?t=x").body),
            (Json{{"ok", false},
                  {"done", true},
                  {"msg", "The file dialog was closed before it answered - please try again."}}));
  // A finished ticket can be fetched once: the first read returns the stored answer and removes
  // it, so the second gets the answer for an unknown ticket. That answer also has done set, so a
  // page that polls knows to stop.
  std::string t = app::Dialogs::shared().ticket();
  app::Dialogs::shared().finish(t, {{"ok", true}, {"done", true}, {"v", 7}});
  EXPECT_EQ(Json::parse(get(g_port, "/result?t=" + t).body)["v"], 7);
  EXPECT_EQ(Json::parse(get(g_port, "/result?t=" + t).body)["ok"], false);

  // The length is given because the data starts with a NUL byte, which would otherwise end the
  // string at once. A blob is handed out a single time; the same path then answers 404. Its reply
  // names the allowed origin but leaves out the methods line that JSON replies carry.
  std::string path = app::Blobs::put(std::string("\0\x01zz", 4));
  Reply b = get(g_port, path, {allowed()});
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(b.body, std::string("\0\x01zz", 4));
  EXPECT_EQ(b.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(b.header("Cache-Control"), "no-store");
  EXPECT_EQ(b.header("Access-Control-Allow-Origin"), "http://127.0.0.1:3911");
  EXPECT_TRUE(b.header("Access-Control-Allow-Methods").empty());
  Reply gone = get(g_port, path);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.body, "gone");
}

TEST_F(ServerTest, UnattendedRunsReachNothingOutside) {
  // The flag is seen by the running server, so it must be cleared again for the tests that follow.
  // The checks are expectations and not assertions, so a mismatch does not return before that
  // happens.
  app::G.NO_WINDOW = true;
  const Json guard = {{"ok", false}, {"test", true}, {"msg", "(test copy) nothing outside it is reached"}};
  EXPECT_EQ(Json::parse(get(g_port, "/front", {}, "POST").body), guard);
  EXPECT_EQ(Json::parse(get(g_port, "/api/export").body), guard);
  app::G.NO_WINDOW = false;
}

TEST_F(ServerTest, ThrowingRouteAnswers500AndTheServerGoesOn) {
  server::routes().add("GET", "/test/throw",
                       [](const server::Request&) -> server::Answer { throw std::runtime_error("boom"); });
  // An int is not a std::exception, so the server has to catch more than the standard exceptions
  // here.
  server::routes().add("POST", "/test/throw", [](const server::Request&) -> server::Answer { throw 7; });
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    // The log only grows, so cutting off its earlier length leaves what this request added. The
    // first and last position of the line being equal proves it was written exactly once.
    const std::string before = readFile(app::G.LOG_FILE);
    Reply r = get(g_port, "/test/throw", {allowed()}, method);
    EXPECT_EQ(r.head.substr(0, r.head.find("\r\n")), "HTTP/1.1 500 Error");
    EXPECT_EQ(Json::parse(r.body), (Json{{"ok", false}, {"msg", "The request failed."}}));
    EXPECT_EQ(r.header("Access-Control-Allow-Origin"), "http://127.0.0.1:3911");
    // Logged once, then the next request is served.
    const std::string added = readFile(app::G.LOG_FILE).substr(before.size());
    const std::string line = std::string("Request ") + method + " /test/throw failed: ";
    EXPECT_NE(added.find(line), std::string::npos) << added;
    EXPECT_EQ(added.find(line), added.rfind(line)) << added;
    EXPECT_EQ(get(g_port, "/ping").status, 200);
  }
}

TEST_F(ServerTest, BodiesArriveLateOrNever) {
  std::string p = std::to_string(g_port);
  // The body comes a second after the head: answered once it is whole.
  auto t0 = std::chrono::steady_clock::now();
  // The two pieces are sent a second apart: four of ten bytes, then the other six. The lower bound
  // of 900 ms leaves some slack for the timer. The path is unknown, but that answer too has status
  // 200.
  Reply late = exchange(
      g_port, {"POST /nope HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: 10\r\n\r\n1234", "567890"}, 1000);
  EXPECT_EQ(late.status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(900));
  // A one-word request line is never answered.
  Reply oneWord = exchange(g_port, {"GET\r\nHost: 127.0.0.1:" + p + "\r\n\r\n"}, 0, 1500);
  EXPECT_FALSE(oneWord.answered);
  // Negative or oversized lengths are refused at once, without a reply.
  for (const char* len : {"-1", "4294967297", "99999999999999999999999"}) {
    auto s = std::chrono::steady_clock::now();
    Reply r = exchange(
        g_port, {"POST /nope HTTP/1.1\r\nHost: 127.0.0.1:" + p + "\r\nContent-Length: " + len + "\r\n\r\n"}, 0, 5000);
    EXPECT_FALSE(r.answered) << len;
    EXPECT_LT(std::chrono::steady_clock::now() - s, std::chrono::seconds(2)) << len;
  }
  // A head that grows past 64 KiB is dropped.
  Reply huge = exchange(g_port, {"GET /ping HTTP/1.1\r\nX-Big: " + std::string(70000, 'a')}, 0, 5000);
  EXPECT_FALSE(huge.answered);
}

TEST_F(ServerTest, BlockedRoutesNeverStarveOthers) {
  std::vector<std::future<Reply>> blocked;
  // The async policy matters: a deferred task would not start until its result is asked for, and
  // nothing would be blocked. The pause then gives the requests time to reach the handler before
  // the ping is tried.
  for (int i = 0; i < 48; ++i)
    blocked.push_back(std::async(std::launch::async, [] { return get(g_port, "/test/block"); }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(get(g_port, "/ping").status, 200);
  {
    // Setting the flag under the lock keeps a waiter from checking it, missing the notification
    // and sleeping on. The futures are read afterwards because they finish only once the route is
    // released.
    std::lock_guard lk(g_blockLock);
    g_release = true;
  }
  g_blockCv.notify_all();
  for (auto& f : blocked) EXPECT_EQ(f.get().status, 200);
}

// A debug build on a busy machine may take many seconds over what it answers
// at once alone: the test client waits for such an answer.
TEST_F(ServerTest, TheTestClientWaitsForASlowAnswer) {
  server::routes().add("GET", "/test/slow", [](const server::Request&) -> server::Answer {
    std::this_thread::sleep_for(std::chrono::seconds(12));
    return Json{{"ok", true}};
  });
  Reply r = get(g_port, "/test/slow");
  EXPECT_EQ(r.status, 200);
  // Parsing without exceptions turns an empty or cut body into a failed comparison instead of
  // ending the test with a throw.
  EXPECT_EQ(Json::parse(r.body, nullptr, false), Json({{"ok", true}}));
}

TEST(Reply, Framing) {
  // The reply writer names an origin only if it is in this list. It is set here because this suite
  // does not use the ServerTest setup.
  app::G.ORIGINS = {"http://127.0.0.1:3911"};
  // Status 204 drops the body it is given: the empty object would be two bytes, yet the length is
  // 0 and nothing follows the blank line.
  EXPECT_EQ(server::Server::reply(204, Json::object(), "http://127.0.0.1:3911"),
            "HTTP/1.1 204 No Content\r\nContent-Type: application/json\r\nContent-Length: 0\r\n"
            "Cache-Control: no-store\r\nAccess-Control-Allow-Origin: http://127.0.0.1:3911\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\nAccess-Control-Allow-Headers: "
            "Content-Type\r\nVary: Origin\r\nConnection: close\r\n\r\n");
  // A bare text is not accepted as an answer, so a fixed error text takes its place. Checking its
  // length of 62 first makes sure the comparison covers the whole body.
  std::string fallback = server::Server::reply(200, Json("bare"), "http://127.0.0.1:9999");
  const std::string body = R"({"ok":false,"error":"The answer could not be written as JSON"})";
  EXPECT_EQ(body.size(), 62u);
  EXPECT_EQ(fallback.substr(fallback.size() - 62), body);
  EXPECT_EQ(fallback.find("Access-Control"), std::string::npos);
  EXPECT_EQ(server::Server::reply(403, Json::object(), std::nullopt).substr(0, 24), "HTTP/1.1 403 Forbidden\r\n");
  EXPECT_EQ(server::StaticWeb::raw(500, "application/json", "{}").substr(0, 20), "HTTP/1.1 500 Error\r\n");
  // A JSON reply is the file framing of the same body, origin lines aside.
  const Json dict = {{"ok", true}, {"text", std::string(100000, 'x') + "\n\"q\""}};
  const std::string json = app::SafeJSON::data(dict);
  const std::string framed = server::Server::reply(200, dict, std::nullopt);
  EXPECT_EQ(framed, server::frame(200, "application/json", "no-store", std::string_view(json)));
  EXPECT_EQ(framed.substr(framed.size() - json.size()), json);
  // One table of status texts for every writer.
  for (auto [status, text] : {std::pair{200, "OK"},
                              {204, "No Content"},
                              {403, "Forbidden"},
                              {404, "Not Found"},
                              {411, "Length Required"},
                              {500, "Error"},
                              {302, "Error"}}) {
    const std::string line = "HTTP/1.1 " + std::to_string(status) + " " + text + "\r\n";
    EXPECT_EQ(server::StaticWeb::raw(status, "text/plain", "").substr(0, line.size()), line);
    EXPECT_EQ(server::Server::reply(status, Json::object(), std::nullopt).substr(0, line.size()), line);
  }
}

namespace {
// Takes the second number in statm, the resident pages, and converts it with the page size: 2,500
// pages of 4,096 bytes are 10,000 KB. Gives 0 if the file cannot be read.
long residentKB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}
// Each thread of the process has an entry in this folder; the two dot entries are skipped. Gives 0
// if the folder cannot be opened.
int threadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}
// Whether fd's peer closed within ms, without a byte of answer.
bool droppedWithin(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  char c;
  // A timeout makes poll return 0, so it counts as still open. A closed or reset connection is
  // readable too, but recv then gives 0 or -1, while a byte of answer gives 1 and the result is
  // false.
  return ::poll(&p, 1, ms) == 1 && ::recv(fd, &c, 1, 0) <= 0;
}
// A server of its own with the limits a test sets; it answers every request
// it reads with the body's size, or as `h` answers.
struct OwnServer {
  server::Server s;
  int port;
  explicit OwnServer(server::Limits limits, server::Server::Handler h = nullptr)
      : s(h ? std::move(h) : [](const server::Request& r) {
          return server::Server::reply(200, {{"ok", true}, {"size", r.body.size()}}, std::nullopt);
        }) {
    // The limits are in place before the server starts, so they hold from the first connection on.
    s.limits = limits;
    // The listening port comes from the shared setting, so it is swapped for a free one only while
    // starting. The real port is kept in this object, and the old value returns for the ServerTest
    // server.
    const uint16_t saved = app::G.PORT;
    app::G.PORT = static_cast<uint16_t>(freePort());
    s.start();
    port = s.port();
    app::G.PORT = saved;
  }
};
// The Host line carries the server's own port, as another one would be refused. The length is text
// so that a test can announce more than it sends.
std::string head(int port, const std::string& length) {
  return "POST /x HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: " + length + "\r\n\r\n";
}
}  // namespace

TEST(ServerLimits, BodiesGrowWithWhatArrivesAndSilenceEndsThem) {
  EXPECT_EQ(server::Limits{}.bodySeconds, 60);
  server::Limits limits;
  // One second in place of the default 60 keeps the test short.
  limits.bodySeconds = 1;
  OwnServer own(limits);
  // Announcing 2 GiB and sending nothing costs no memory.
  const long idle = residentKB();
  std::vector<int> held;
  // Four connections announce 8 GiB together and send five bytes each. The allowed growth is 8 MB
  // for the whole process, so even a small part of the announced size set aside in memory would
  // show.
  for (int i = 0; i < 4; ++i) {
    held.push_back(connectTo(own.port));
    const std::string h = head(own.port, "2147483648") + "12345";
    // MSG_NOSIGNAL makes a send to a closed connection fail with an error instead of killing the
    // test process with SIGPIPE.
    ASSERT_EQ(::send(held.back(), h.data(), h.size(), MSG_NOSIGNAL), long(h.size()));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LT(residentKB() - idle, 8 * 1024);
  // A second of silence drops them, unanswered.
  const auto t0 = std::chrono::steady_clock::now();
  for (int fd : held) {
    EXPECT_TRUE(droppedWithin(fd, 5000));
    ::close(fd);
  }
  // The clock was started after the 300 ms pause, so about 700 ms of the second are left. The
  // bound of 600 ms checks that the server did not drop them early, with some slack.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(600));
}

// A client that asks before sending its body hears "100 Continue" at once,
// then the answer; one that does not ask hears only the answer.
TEST(ServerLimits, AClientThatAsksFirstIsToldToContinue) {
  OwnServer own(server::Limits{});
  // Both spellings must work, so the value is compared without regard to case.
  for (const std::string expect : {"100-continue", "100-Continue"}) {
    const int fd = connectTo(own.port);
    ASSERT_GE(fd, 0);
    std::string h = head(own.port, "3");
    // The head ends with two line breaks; inserting before the last one puts the new header above
    // the blank line that closes the head.
    h.insert(h.size() - 2, "Expect: " + expect + "\r\n");
    ASSERT_EQ(::send(fd, h.data(), h.size(), MSG_NOSIGNAL), long(h.size()));
    std::string got;
    char buf[256];
    // A receive timeout makes a missing answer fail the test instead of hanging it.
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    while (got.find("\r\n\r\n") == std::string::npos) {
      long n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
    // The whole text must match: no part of the final answer may come before the body is sent.
    EXPECT_EQ(got, "HTTP/1.1 100 Continue\r\n\r\n") << expect;
    ASSERT_EQ(::send(fd, "abc", 3, MSG_NOSIGNAL), 3);
    got.clear();
    // The server closes the connection after its answer, so reading until recv gives 0 collects
    // the full reply.
    for (long n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    EXPECT_EQ(got.substr(0, got.find("\r\n")), "HTTP/1.1 200 OK");
    EXPECT_NE(got.find(R"({"ok":true,"size":3})"), std::string::npos) << got;
  }
  Reply plain = exchange(own.port, {head(own.port, "2") + "ab"});
  EXPECT_EQ(plain.head.substr(0, plain.head.find("\r\n")), "HTTP/1.1 200 OK");
}

TEST(ServerLimits, TheBodyHasItsTimeForAllOfIt) {
  server::Limits limits;
  limits.bodySeconds = 2;
  OwnServer own(limits);
  // Slow but whole within its time: read and answered.
  Reply slow = exchange(own.port, {head(own.port, "6") + "ab", "cd", "ef"}, 300);
  EXPECT_EQ(Json::parse(slow.body), (Json{{"ok", true}, {"size", 6}}));
  // A byte every half second is never silent for the body's time, yet the
  // body is far from whole when its time is up: dropped unanswered.
  const int fd = connectTo(own.port);
  ASSERT_GE(fd, 0);
  const std::string h = head(own.port, "1000") + "x";
  ASSERT_EQ(::send(fd, h.data(), h.size(), MSG_NOSIGNAL), long(h.size()));
  bool dropped = false;
  // Each round waits half a second and then sends a byte, so the loop ends after about 30 seconds
  // at most. By then 60 of the 1,000 bytes are sent, so the body cannot become whole. A failed
  // send also counts as dropped, since the other end is gone.
  for (int sent = 1; sent < 60 && !dropped; ++sent) {
    dropped = droppedWithin(fd, 500);
    if (!dropped && ::send(fd, "x", 1, MSG_NOSIGNAL) != 1) dropped = true;
  }
  EXPECT_TRUE(dropped);
  ::close(fd);
}

TEST(ServerLimits, HeldConnectionsNeverLockOthersOutAndThreadsLeave) {
  // Client and server ends are in one process and share its descriptor limit. The soft limit may
  // be raised as far as the hard one without extra rights.
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 4096 && lim.rlim_max >= 4096) {
    lim.rlim_cur = 4096;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  OwnServer own(server::Limits{});
  // The accepting threads need a moment to start; counting too soon would set the baseline too low
  // for the last check.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int idleThreads = threadCount();
  std::vector<int> held;
  for (int i = 0; i < 2000; ++i) {
    int fd = connectTo(own.port);
    ASSERT_GE(fd, 0) << i;
    held.push_back(fd);
  }
  // Once the server has taken them all in, at most 256 are open, each on a
  // thread; those made to room have left.
  const int bound = idleThreads + 256 + 20;
  // Waits until two counts 300 ms apart agree and are within the bound, for 30 seconds at most.
  // One count alone could fall in the middle of the intake.
  for (int last = -1, i = 0; i < 100 && (threadCount() != last || last > bound); ++i) {
    last = threadCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  EXPECT_LT(threadCount(), bound);
  // The oldest silent connection makes room for a new one.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get(own.port, "/ping").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  for (int fd : held) ::close(fd);
  // Back to the few that wait in accept.
  for (int i = 0; i < 100 && threadCount() > idleThreads; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Closing the client ends must let the serving threads finish; otherwise the count would stay
  // above the baseline.
  EXPECT_LE(threadCount(), idleThreads);
}

// A flood of silent connections never starts more threads than the
// listener's cap, however fast they come, and a request still gets through.
TEST(ServerLimits, AFloodOfHalfOpenConnectionsStartsBoundedThreads) {
  rlimit lim{};
  ::getrlimit(RLIMIT_NOFILE, &lim);
  if (lim.rlim_cur < 9000 && lim.rlim_max >= 9000) {
    lim.rlim_cur = 9000;
    ::setrlimit(RLIMIT_NOFILE, &lim);
  }
  // Each connection takes two descriptors here, so 4,000 need 8,000 and the rest is for the
  // process itself.
  if (lim.rlim_cur < 9000) GTEST_SKIP() << "descriptors for 4,000 connections and their ends";
  OwnServer own(server::Limits{});
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const int idleThreads = threadCount();
  std::atomic<bool> flooding{true};
  std::atomic<int> peak{0};
  // Samples the thread count every 2 ms during the flood. Only this thread writes the peak, so
  // reading and then storing it needs no further locking.
  std::thread watch([&] {
    while (flooding) {
      peak = std::max(peak.load(), threadCount());
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  std::vector<int> held;
  for (int i = 0; i < 4000; ++i) {
    int fd = connectTo(own.port);
    // A failed connection is counted later and not asserted here: leaving the test while the
    // watcher is still joinable would terminate the program.
    if (fd >= 0) held.push_back(fd);
  }
  // Settled: what remains open are the server's 256 at most.
  for (int last = -1, i = 0; i < 100 && threadCount() != last; ++i) {
    last = threadCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  // The watcher is stopped and joined before the peak is read, so the value is final.
  flooding = false;
  watch.join();
  std::printf("[ flood    ] %zu connections, %d threads idle, %d at the peak\n", held.size(), idleThreads, peak.load());
  EXPECT_EQ(held.size(), 4000u);
  // The listener's cap (384), the watcher and a few of the test's own.
  EXPECT_LE(peak.load(), idleThreads + 384 + 8);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(get(own.port, "/ping").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  for (int fd : held) ::close(fd);
}

TEST(ServerLimits, BeyondTheLimitWhileAllAreAnsweredNewOnesAreClosed) {
  // These are declared before the server, and so are destroyed after it, because its handler uses
  // them by reference.
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> inside{0};
  server::Limits limits;
  limits.maxOpen = 2;
  OwnServer own(limits, [&](const server::Request&) {
    ++inside;
    std::unique_lock lk(m);
    cv.wait(lk, [&] { return release; });
    return server::Server::reply(200, {{"ok", true}}, std::nullopt);
  });
  std::vector<std::future<Reply>> busy;
  for (int i = 0; i < 2; ++i) busy.push_back(std::async(std::launch::async, [&] { return get(own.port, "/x"); }));
  // Waits up to two seconds until both requests are inside the handler. From then on neither
  // connection is silent, so neither can be closed to make room for a third.
  for (int i = 0; i < 100 && inside < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::string savedLog = app::G.LOG_FILE;
  // A log file of its own makes sure that the single line found comes from this test. It is read
  // before the old path is put back.
  app::G.LOG_FILE = tempDir("limitlog") + "/a.log";
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(get(own.port, "/x").answered);
  EXPECT_FALSE(get(own.port, "/x").answered);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  // Logged once, not once a connection.
  const std::string log = readFile(app::G.LOG_FILE);
  app::G.LOG_FILE = savedLog;
  EXPECT_NE(log.find("Connections: 2 open already - new ones are closed.\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("Connections:"), log.rfind("Connections:")) << log;
  {
    std::lock_guard lk(m);
    release = true;
  }
  cv.notify_all();
  for (auto& f : busy) EXPECT_EQ(f.get().status, 200);
  // The release flag stays set, so this request passes straight through; it shows that the two
  // places are free again.
  EXPECT_EQ(get(own.port, "/x").status, 200);
}

TEST(Reply, FailureShapes) {
  // The third argument names the key for the message. The ok flag and the message are written over
  // the extra fields, so an extra ok of true or a msg of "kept?" does not survive. Keys are
  // printed in alphabetical order, which makes the expected texts fixed.
  const std::pair<Json, std::string> cases[] = {
      {server::failure({"Not a PDF."}), R"({"msg":"Not a PDF.","ok":false})"},
      {server::failure({"x.pdf could not be drawn."}, {{"done", true}}),
       R"({"done":true,"msg":"x.pdf could not be drawn.","ok":false})"},
      {server::failure({"no event"}, {}, "error"), R"({"error":"no event","ok":false})"},
      {server::failure({"late"}, {{"ok", true}, {"msg", "kept?"}}), R"({"msg":"late","ok":false})"},
  };
  for (const auto& [reply, text] : cases) EXPECT_EQ(reply.dump(), text);
}

// A connection from another account's program is refused before any route:
// the local programs' hand-offs say why, everything else gets the frame's 403.
TEST_F(ServerTest, AnotherUsersConnectionsAreRefused) {
  server::routes().handOff("/test/handoff", false, [](const server::Request& r) {
    return server::Server::reply(200, Json{{"ok", true}}, r.header("origin"));
  });
  const std::string base = "http://127.0.0.1:" + std::to_string(g_port);
  // Body, then the status on a line of its own.
  auto curl = [&](const std::string& path, bool nobody) {
    // The single quotes keep the shell from touching the format, so curl itself turns \n into a
    // line break and fills in the status.
    std::string cmd = "curl -s -w '\\n%{http_code}' '" + base + path + "'";
    // Runs curl under user and group 65534 with no other groups. It changes to the root folder
    // first, as that user may not be allowed into the current one.
    if (nobody) cmd = "cd / && setpriv --reuid=65534 --regid=65534 --clear-groups -- " + cmd;
    return sh(cmd);
  };
  // The same calls succeed for the test's own user first, so the later refusals come from the
  // change of user and not from the routes.
  EXPECT_EQ(curl("/ping", false), R"({"ok":true,"version":"9.8"})" "\n200");
  EXPECT_EQ(curl("/test/handoff", false), R"({"ok":true})" "\n200");
  if (::geteuid() != 0) GTEST_SKIP() << "running a client as another user needs root";
  EXPECT_EQ(curl("/ping", true), R"({"msg":"not allowed","ok":false})" "\n403");
  // A hand-off route names the refused user in its error field, while the other paths get the
  // general answer.
  const std::string refused =
      "{\"error\":\"Only this user's programs may use NORVANTA (user 65534 refused)\",\"ok\":false}\n403";
  EXPECT_EQ(curl("/test/handoff", true), refused);
  EXPECT_EQ(curl("/clipboard", true), R"({"msg":"not allowed","ok":false})" "\n403");
}
