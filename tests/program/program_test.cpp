// The real program, run from folders of its own under different identities.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sys/stat.h>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {
std::map<std::string, std::string> testEnv(int port, const std::string& tmp) {
  return testing_support::unattendedEnv(port, tmp);
}
bool connects(const char* addr, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr, &a.sin_addr);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}
}  // namespace

TEST(Program, StudioTestRunServesOnLoopbackOnly) {
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test");
  std::string tmp = tempDir("run");
  int port = freePort();
  Child run = start(prog.exe(), {"--convert"}, testEnv(port, tmp));
  ASSERT_TRUE(waitForPort(port, 10)) << "the program did not listen";
  EXPECT_FALSE(connects("127.0.0.2", port));
  Reply ping = get(port, "/ping", {"Origin: http://127.0.0.1:3911"});
  EXPECT_EQ(Json::parse(ping.body), (Json{{"ok", true}, {"version", "1.2.3"}}));
  Reply doc = get(port, "/web/doc.html");
  EXPECT_EQ(doc.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(doc.body, readFile(prog.dir() + "/Resources/web/doc.html"));
  stop(run);
  std::string log = readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log");
  EXPECT_TRUE(
      std::regex_match(log, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  \[files\] NORVANTA 1\.2\.3 started\n)")))
      << log;
}

TEST(Program, TakenPortIsLoggedAndEndsTheRun) {
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test");
  std::string tmp = tempDir("taken");
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  listen(fd, 1);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int port = ntohs(a.sin_port);
  Child run = start(prog.exe(), {}, testEnv(port, tmp));
  EXPECT_TRUE(wait(run, 10)) << "the program kept running";
  EXPECT_EQ(run.exitCode, 0);
  close(fd);
  const std::string line = "Port " + std::to_string(port) + " not available (Address already in use) - quitting.";
  // Said on the terminal too, and the log's last word: the run never started.
  EXPECT_NE(run.err.find(line + "\n"), std::string::npos) << run.err;
  std::string log = readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log");
  EXPECT_TRUE(log.ends_with("Z  [files] " + line + "\n")) << log;
  EXPECT_EQ(log.find("started"), std::string::npos) << log;
}

// A run with windows and no display ends by itself, non-zero, saying why on
// standard error: nothing of it could be seen, and a copy left running would
// hold the port. Unattended runs go on, serving without windows.
TEST(Program, WithoutADisplayARunEndsAndSaysWhy) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool unattended;
  } cases[] = {{"plain", {}, false}, {"help", {"--help"}, false}, {"document", {"/nowhere/a.pdf"}, false},
               {"unattended", {}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramDir prog(ZQ_ID_STUDIO);
    std::string tmp = tempDir("nodisplay");
    int port = freePort();
    auto env = testEnv(port, tmp);
    if (!c.unattended) env.erase("ZQUILL_FILES_TEST_PORT");
    // No X display, and no Wayland socket GTK could find by itself.
    env["DISPLAY"] = "";
    env["XDG_RUNTIME_DIR"] = tmp;
    Child run = start(prog.exe(), c.args, env);
    if (c.unattended) {
      EXPECT_TRUE(waitForPort(port, 15)) << "an unattended run serves without a display";
      EXPECT_EQ(Json::parse(get(port, "/ping").body)["ok"], true);
      stop(run);
      continue;
    }
    ASSERT_TRUE(wait(run, 10)) << "the program kept running";
    EXPECT_NE(run.exitCode, 0);
    const std::string why =
        "There is no display here, so NORVANTA cannot show its windows: start it in a desktop session "
        "(norvanta --convert works without one).";
    EXPECT_EQ(run.err, why + "\n");
    std::string log = readFile(tmp + "/state/ZAR Quill Bay.log");
    EXPECT_NE(log.find("  [files] " + why + "\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("started"), std::string::npos) << log;
  }
}

TEST(Program, CompanionModeWithoutIdentity) {
  ProgramDir prog(std::nullopt, false);
  std::string tmp = tempDir("comp");
  int port = freePort();
  Child run = start(prog.exe(), {}, testEnv(port, tmp));
  ASSERT_TRUE(waitForPort(port, 10));
  EXPECT_EQ(Json::parse(get(port, "/ping").body)["version"], "dev");
  // Not relayed in companion mode; no web folder: 404.
  EXPECT_EQ(Json::parse(get(port, "/api/x").body)["msg"], "unknown request /api/x");
  EXPECT_EQ(get(port, "/web/doc.html").status, 404);
  stop(run);
}

TEST(Program, ConvertWithoutAFile) {
  ProgramDir prog(ZQ_ID_STUDIO, false);
  std::string tmp = tempDir("conv");
  Child run = start(prog.exe(), {"--convert", tmp + "/missing.pdf"}, testEnv(freePort(), tmp));
  ASSERT_TRUE(wait(run, 10));
  EXPECT_EQ(run.out, "no file\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.exitCode, 1);
  // A folder or a FIFO is no file either, and never hangs.
  std::string fifo = tmp + "/fifo.pdf";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  for (const std::string& p : {tmp, fifo}) {
    Child r = start(prog.exe(), {"--convert", p}, testEnv(freePort(), tmp));
    ASSERT_TRUE(wait(r, 10)) << p;
    EXPECT_EQ(r.out, "no file\n");
  }
}

namespace {
Json postJSON(int port, const std::string& path, const std::string& body) {
  return Json::parse(get(port, path, {}, "POST", body).body);
}
std::string slurpTree(const std::string& dir) {
  std::string all;
  std::error_code ec;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir, ec))
    if (e.is_regular_file()) all += readFile(e.path().string());
  return all;
}
std::string secretLookup(const std::string& service, const std::string& account) {
  return sh("secret-tool lookup service '" + service + "' account " + account);
}
}  // namespace

TEST(Program, ApiKeysLiveInTheKeyring) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test");
  std::string tmp = tempDir("keys");
  int port = freePort();
  Child run = start(prog.exe(), {}, testEnv(port, tmp));
  ASSERT_TRUE(waitForPort(port, 10));
  Json r = postJSON(port, "/prefs", R"({"claudeKey":"sk-ant-prog-1","uiScale":2,"recentMax":7.9,"docTabs":"no"})");
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["prefs"]["claudeKeySet"], true);
  EXPECT_EQ(r["prefs"]["uiScale"], 1.5);
  EXPECT_EQ(r["prefs"]["recentMax"], 7);
  EXPECT_EQ(r["prefs"]["docTabs"], true);
  EXPECT_EQ(Json::parse(get(port, "/prefs").body)["prefs"]["claudeKeySet"], true);
  const std::string service = std::string(ZQ_SECRET_SERVICE) + ".test." + std::to_string(port);
  EXPECT_EQ(secretLookup(service, "claudeKey"), "sk-ant-prog-1");
  EXPECT_NE(slurpTree(tmp + "/config").find("uiScale"), std::string::npos);
  EXPECT_EQ(slurpTree(tmp + "/config").find("sk-ant"), std::string::npos);
  // Reset keeps the key.
  r = postJSON(port, "/prefs", R"({"reset":true})");
  EXPECT_EQ(r["prefs"]["uiScale"], 1.0);
  EXPECT_EQ(r["prefs"]["claudeKeySet"], true);
  stop(run);
  EXPECT_EQ(slurpTree(tmp).find("sk-ant"), std::string::npos);  // nor in the log
  EXPECT_EQ(secretLookup(service, "claudeKey"), "sk-ant-prog-1");
  // Leave the session keyring as it was.
  std::system(("secret-tool clear service '" + service + "' account claudeKey").c_str());
}

TEST(Program, WithoutAKeyringKeysAreNotSetAndSavingSaysSo) {
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test");
  std::string tmp = tempDir("nokeys");
  int port = freePort();
  auto env = testEnv(port, tmp);
  env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + tmp + "/no-bus";
  Child run = start(prog.exe(), {}, env);
  ASSERT_TRUE(waitForPort(port, 10));
  Json r = postJSON(port, "/prefs", R"({"geminiKey":"gem-nokeyring","uiScale":1.2})");
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["msg"],
            "The Gemini API key could not be saved: no keyring answered. Start or unlock your keyring "
            "(Secret Service) and try again.");
  EXPECT_EQ(r["prefs"]["geminiKeySet"], false);
  EXPECT_EQ(r["prefs"]["uiScale"], 1.2);  // the rest is saved
  stop(run);
  EXPECT_EQ(slurpTree(tmp).find("gem-nokeyring"), std::string::npos);
}

TEST(Program, StudioReportsPowerPointByItsDesktopEntry) {
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test");
  std::string tmp = tempDir("studio");
  int port = freePort();
  Child run = start(prog.exe(), {}, testEnv(port, tmp));
  ASSERT_TRUE(waitForPort(port, 10));
  EXPECT_EQ(Json::parse(get(port, "/studio").body),
            (Json{{"ok", true}, {"studio", true}, {"powerpoint", false}, {"version", "1.2.3"}}));
  stop(run);

  std::filesystem::create_directories(tmp + "/data/applications");
  std::ofstream(tmp + "/data/applications/com.microsoft.Powerpoint.desktop")
      << "[Desktop Entry]\nType=Application\nName=PowerPoint\nExec=true\n";
  port = freePort();
  run = start(prog.exe(), {}, testEnv(port, tmp));
  ASSERT_TRUE(waitForPort(port, 10));
  EXPECT_EQ(Json::parse(get(port, "/studio").body)["powerpoint"], true);
  stop(run);
}

// A body nesting 200,000 arrays (400 KB) is unreadable, not a crash: each
// JSON route answers with the reader's sentence (none runs on what it could
// not read) and the next request is served.
TEST(Program, DeeplyNestedBodiesAreUnreadable) {
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test");
  std::string tmp = tempDir("deep");
  int port = freePort();
  Child run = start(prog.exe(), {"--convert"}, testEnv(port, tmp));
  ASSERT_TRUE(waitForPort(port, 10));
  const std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  for (const char* route : {"/prefs", "/color/convert", "/new", "/openrecent"}) {
    Reply r = get(port, route, {}, "POST", deep);
    EXPECT_EQ(r.status, 200) << route;
    EXPECT_TRUE(Json::parse(r.body, nullptr, false).contains("ok")) << route << r.body;
    EXPECT_EQ(Json::parse(r.body, nullptr, false),
              (Json{{"ok", false},
                    {"msg", "The request could not be read: it nests too deep or holds too many values."}}))
        << route;
    EXPECT_EQ(get(port, "/ping").status, 200) << route;
  }
  stop(run);
}

// Without the editor's pages, a window's page says what is missing and where
// it goes (the folder's name as HTML text); other files stay not found.
TEST(Program, WithoutEditorPagesPagesSayWhereTheyGo) {
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test", false);
  std::string tmp = tempDir("nopages");
  const std::string dir = tmp + "/R&D <1>";
  std::filesystem::copy(prog.dir(), dir,
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::create_hard_links);
  int port = freePort();
  Child run = start(dir + "/norvanta", {"--convert"}, testEnv(port, tmp));
  ASSERT_TRUE(waitForPort(port, 10)) << "the program did not listen";
  for (const char* page : {"/web/doc.html?id=1", "/web/start.html", "/web/settings.html"}) {
    Reply r = get(port, page);
    EXPECT_EQ(r.status, 404) << page;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8") << page;
    EXPECT_NE(r.body.find("<h1>The editor's pages are not installed</h1>"), std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<code>" + tmp + "/R&amp;D &lt;1&gt;/Resources/web</code>"), std::string::npos) << r.body;
    EXPECT_EQ(r.body.find("<1>"), std::string::npos) << r.body;
  }
  Reply js = get(port, "/web/app.js");
  EXPECT_EQ(js.status, 404);
  EXPECT_EQ(js.body, "not found");
  stop(run);
  std::filesystem::remove_all(tmp);
}
