// Hostile requests through the real program: input nested a million deep
// for the local programs' APIs, bodies of millions of tiny values, bodies
// announced at 1.5 GB from a foreign page or past what their route reads,
// and answers nobody reads. Each is answered (or dropped) soon, in bounded
// memory, and the program serves the next request.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

// Generous bounds: the figures are printed and are far lower. A sanitizer's
// shadow memory and quarantine count in a process's memory, so under one
// only times and answers are held to their bounds.
constexpr double MAX_SECONDS = 10;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool MEMORY_TOLD = false;
#else
constexpr bool MEMORY_TOLD = true;
#endif

const std::string UNREADABLE = "The request could not be read: it nests too deep or holds too many values.";

double mib(long kb) { return static_cast<double>(kb) / 1024.0; }

struct ProgramRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("hostile-requests");
  int port = freePort();
  Child child;
  explicit ProgramRun(const std::map<std::string, std::string>& extra = {}) {
    auto env = unattendedEnv(port, tmp);
    env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
    for (const auto& [k, v] : extra) env[k] = v;
    child = start(prog.exe(), {}, env);
    EXPECT_TRUE(waitForPort(port, 30)) << "the program did not listen";
  }
  ~ProgramRun() {
    if (child.pid > 0) {
      ::kill(child.pid, SIGKILL);
      wait(child, 10);
    }
  }
  // Still running, and answering.
  bool alive() {
    int status = 0;
    return ::waitpid(child.pid, &status, WNOHANG) == 0 && get(port, "/ping").status == 200;
  }
  std::string head(const std::string& request, const std::vector<std::string>& headers,
                   unsigned long long length) const {
    std::string h = request + " HTTP/1.1\r\n";
    bool host = false;
    for (const auto& line : headers) {
      h += line + "\r\n";
      host = host || line.rfind("Host:", 0) == 0;
    }
    if (!host) h += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    return h + "Content-Length: " + std::to_string(length) + "\r\n\r\n";
  }
};

void report(const std::string& row, double seconds, double sentMB, double mb) {
  std::printf("[ hostile  ] %-44s %6.2f s, %8.1f MB sent, %6.1f MiB more at the peak\n", row.c_str(), seconds, sentMB,
              mb);
  std::fflush(stdout);
}

std::string nestedObjects(int depth) {
  std::string s;
  s.reserve(6 * static_cast<std::size_t>(depth) + 1);
  for (int i = 0; i < depth; ++i) s += "{\"a\":";
  s += "1";
  s.append(static_cast<std::size_t>(depth), '}');
  return s;
}

std::string many(const std::string& value, std::size_t times) {
  std::string s = "[";
  s.reserve(times * (value.size() + 1) + 2);
  for (std::size_t i = 0; i < times; ++i) s += value + ",";
  s.back() = ']';
  return s;
}

const std::string JSON = "Content-Type: application/json";
const std::string EVIL = "Origin: http://evil.example";
constexpr unsigned long long ANNOUNCED = 1500000000ull;  // 1.5 GB

struct Row {
  std::string name, request;  // the method and the target
  std::vector<std::string> headers;
  std::function<std::string()> body;  // sent whole; or, when empty, ANNOUNCED bytes of filler
  int status;
  Json answer;
};

}  // namespace

// One table: each request is answered with its sentence within seconds, the
// peak memory grows by little more than the body the program had to take
// (bodies grow down the table, so each row is held to its own), a body
// announced at 1.5 GB is refused after a few MB, and the program serves the
// next request.
TEST(HostileRequests, AnsweredSoonInBoundedMemoryAndTheProgramLives) {
  auto msg = [](const std::string& m) { return Json{{"ok", false}, {"msg", m}}; };
  auto error = [](const std::string& m) { return Json{{"ok", false}, {"error", m}}; };
  auto deepInput = [] { return "{\"name\":\"mirvo_echo\",\"input\":" + nestedObjects(1000000) + "}"; };
  auto deepFiles = [] { return "{\"files\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}"; };
  auto emptyObjects = [] { return "{\"w\":100,\"x\":" + many("{}", 16000000) + "}"; };
  auto zeros = [] { return "{\"x\":" + many("0", 25000000) + "}"; };
  auto bytes = [] { return std::string(70000000, 'x'); };
  const std::string part = "POST /recovery/part?id=x&t=y";
  const std::string TEXT = "Content-Type: text/plain", OWN = "Origin: http://127.0.0.1:3911";
  const Json refused = msg("not allowed"), fromPage = error("Not allowed from a web page (Origin http://evil.example)"),
             notJSON = error("Send the request as JSON, with the header Content-Type: application/json");
  const std::string tooBig = "The request is too big (over 64 MB).";
  const std::vector<Row> rows = {
      {"1.5 GB from a foreign page", "POST /save", {EVIL, TEXT}, {}, 403, refused},
      {"1.5 GB naming a foreign Host", "POST /picture/convert", {"Host: rebind.example"}, {}, 403, refused},
      {"1.5 GB to the agent API from a page", "POST /api/mirvo/call", {EVIL, JSON}, {}, 403, fromPage},
      {"1.5 GB of text to the place API", "POST /api/place", {TEXT}, {}, 403, notJSON},
      {"1.5 GB to a JSON route", "POST /prefs", {OWN, JSON}, {}, 413, msg(tooBig)},
      {"1.5 GB to the agent API", "POST /api/mirvo/call", {JSON}, {}, 413, error(tooBig)},
      {"1.5 GB with a GET", "GET /ping", {}, {}, 413, msg("The request is too big (over 64 KB).")},
      {"agent action, input 1,000,000 deep", "POST /api/mirvo/call", {JSON}, deepInput, 200, error(UNREADABLE)},
      {"place, files 1,000,000 deep", "POST /api/place", {JSON}, deepFiles, 200, error(UNREADABLE)},
      {"a new document, 48 MB of {}", "POST /new", {JSON}, emptyObjects, 200, msg(UNREADABLE)},
      {"settings, 50 MB of 0", "POST /prefs", {JSON}, zeros, 200, msg(UNREADABLE)},
      // A route that takes files reads past the JSON routes' bound.
      {"70 MB to a route that takes files", part, {}, bytes, 200, msg("That recovery copy has stopped.")},
  };
  ProgramRun r;
  ASSERT_TRUE(r.alive());
  const long start = statusOf(r.child.pid, "VmHWM");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string body = row.body ? row.body() : std::string();
    const unsigned long long length = row.body ? body.size() : ANNOUNCED;
    const auto t0 = std::chrono::steady_clock::now();
    Pushed p = push(r.port, r.head(row.request, row.headers, length) + body, row.body ? 0 : ANNOUNCED);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double grown = mib(statusOf(r.child.pid, "VmHWM") - start);
    const double sentMB = static_cast<double>(p.sent) / 1e6;
    report(row.name, seconds, sentMB, grown);
    EXPECT_EQ(p.reply.status, row.status) << p.reply.head;
    EXPECT_EQ(Json::parse(p.reply.body, nullptr, false), row.answer) << p.reply.body.substr(0, 200);
    EXPECT_LT(seconds, MAX_SECONDS);
    if (!row.body) {
      EXPECT_LT(sentMB, 24.0);
    }
    // The body the program had to take, and a little more.
    if (MEMORY_TOLD) {
      EXPECT_LT(grown, 1.5 * static_cast<double>(body.size()) / (1 << 20) + 16);
    }
    ASSERT_TRUE(r.alive());
  }
  // Nothing was made of the refused bodies.
  EXPECT_EQ(Json::parse(get(r.port, "/testdocs").body, nullptr, false)["docs"], Json::array());
}

// Answers nobody reads: six clients ask for a 40 MiB file and never read it.
// The answers are held while the peers might still take them; once they have
// taken nothing for the wait (shortened to 2 s here), each connection is
// closed, its answer freed and its thread gone.
TEST(HostileRequests, AnswersNobodyReadsAreFreedAfterTheWait) {
  ProgramRun r(std::map<std::string, std::string>{{"ZQUILL_FILES_TEST_SENDWAIT", "2"}});
  {
    std::ofstream big(r.prog.dir() + "/Resources/web/big.js", std::ios::binary);
    const std::string mib(1 << 20, 'x');
    for (int i = 0; i < 40; ++i) big << mib;
  }
  ASSERT_TRUE(r.alive());
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // idle accept threads leave
  const long rss = statusOf(r.child.pid, "VmRSS"), threads = statusOf(r.child.pid, "Threads");
  constexpr int CLIENTS = 6;
  std::vector<int> fds;
  for (int i = 0; i < CLIENTS; ++i) {
    const int fd = connectTo(r.port);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string req = r.head("GET /web/big.js", {}, 0);
    ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<long>(req.size()));
    fds.push_back(fd);
  }
  // Held: the answers are made and wait in the program.
  long held = 0;
  EXPECT_TRUE(until(
      [&] {
        held = statusOf(r.child.pid, "VmRSS") - rss;
        return !MEMORY_TOLD || held > CLIENTS * 30 * 1024;
      },
      30))
      << mib(held) << " MiB held";
  const auto t0 = std::chrono::steady_clock::now();
  // Freed: back to the threads and (without a sanitizer) the memory before.
  long extraThreads = 0, extraKB = 0;
  EXPECT_TRUE(until(
      [&] {
        extraThreads = statusOf(r.child.pid, "Threads") - threads;
        extraKB = statusOf(r.child.pid, "VmRSS") - rss;
        return extraThreads <= 2 && (!MEMORY_TOLD || extraKB < 48 * 1024);
      },
      30))
      << extraThreads << " threads, " << mib(extraKB) << " MiB more";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::printf("[ unread   ] %d answers: %.1f MiB held, freed %.1f s later (%.1f MiB, %ld threads more than before)\n",
              CLIENTS, mib(held), seconds, mib(extraKB), extraThreads);
  // Each client finds its connection reset before its answer was whole.
  for (int fd : fds) {
    std::size_t got = 0;
    char buf[1 << 16];
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    long n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) got += static_cast<std::size_t>(n);
    EXPECT_TRUE(n < 0 && errno == ECONNRESET) << n << " " << std::strerror(errno);
    EXPECT_LT(got, 40u << 20);
    ::close(fd);
  }
  EXPECT_TRUE(r.alive());
}
