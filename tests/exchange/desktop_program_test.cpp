// The program and other desktop programs: the Claude connector and text
// handed to Claude, and Place on Slide starting the companion only while
// PowerPoint has a window up. Stand-in desktop entries of the test's own,
// a stand-in companion server, and xmessage windows under openbox.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A run of the program with its folders under tmp. The constructor only makes the folders; start()
// is separate so that a test can write desktop entries before the program comes up. apps is built
// from tmp, so it must stay declared after it.
struct Desk {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("desk");
  std::string apps = tmp + "/data/applications";
  int port = freePort();
  Child child;
  Desk() {
    fs::create_directories(apps);
    fs::create_directories(tmp + "/config");
  }
  void start() {
    // Qualified because the member start() hides the free function of that name.
    child = testing_support::start(prog.exe(), {}, unattendedEnv(port, tmp));
    // A failed ASSERT returns from start() only; the calling test goes on.
    ASSERT_TRUE(waitForPort(port, 30)) << "the program did not listen";
  }
  ~Desk() {
    if (child.pid > 0) stop(child);
  }
  // The id becomes the file name, so a second call with the same id replaces the entry. Lines in
  // more land in the same [Desktop Entry] group and must bring their own line ends.
  void entry(const std::string& id, const std::string& exec, const std::string& more = "") {
    std::ofstream(apps + "/" + id + ".desktop")
        << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=" << exec << "\n"
        << more;
  }
  // A program that appends its arguments, one line each, to a file.
  std::string recorder(const std::string& name) {
    const std::string path = tmp + "/" + name + ".sh";
    // "$*" joins a run's arguments with spaces, so a run adds one line: "run /a/b" for one path,
    // and "run " with its trailing space when there are no arguments.
    std::ofstream(path) << "#!/bin/sh\nprintf 'run %s\\n' \"$*\" >> '" << tmp << "/" << name << ".args'\n";
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }
  // Before the recorder's first run there is no .args file; the test counts on an empty string
  // then.
  std::string args(const std::string& name) { return readFile(tmp + "/" + name + ".args"); }
  Json post(const std::string& path, const Json& body = Json::object()) {
    // A reply that is not JSON parses to a discarded value instead of throwing, so comparing the
    // whole reply fails the check.
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body, nullptr, false);
  }
};

std::string clipboard() { return sh("xclip -o -selection clipboard 2>/dev/null"); }

const std::string NO_CLAUDE =
    "Claude's desktop app is not on this computer - get it at https://claude.ai/download, sign in, then try again.";
const std::string NO_CONNECTOR = "This NORVANTA has no connector inside - it comes with the NORVANTA installer.";

}  // namespace

TEST(DesktopProgram, TheConnectorIsHandedToClaudeAndTextCopied) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
    GTEST_SKIP() << "run inside scripts/session.sh";
  Desk d;
  d.start();
  // Neither Claude's entry nor the connector exists yet, and both routes name Claude: the app is
  // looked for before the connector.
  for (const char* route : {"/connector/open", "/claude/app"})
    EXPECT_EQ(d.post(route, {{"text", "x"}}), (Json{{"ok", false}, {"msg", NO_CLAUDE}})) << route;

  // The entry appears while the program is already running, so the next line polls until the
  // program sees it.
  d.entry("com.anthropic.claudefordesktop", d.recorder("claude") + " %U");
  ASSERT_TRUE(until([&] { return d.post("/connector/open")["msg"] == NO_CONNECTOR; }, 30));
  EXPECT_EQ(d.post("/claude/app", {{"text", "x"}}), (Json{{"ok", false}, {"msg", NO_CONNECTOR}}));
  // Without a connector Claude is not even started: the recorder has no run.
  EXPECT_EQ(d.args("claude"), "");

  const std::string connector = d.prog.dir() + "/Resources/NORVANTA Connector.mcpb";
  std::ofstream(connector) << "PK";
  // Handed over as a file address, which the desktop gives the entry as its path.
  const std::string uri = connector;
  EXPECT_EQ(d.post("/connector/open"), (Json{{"ok", true}}));
  // The reply does not wait for the launched script to write its line, so the file is polled.
  EXPECT_TRUE(until([&] { return d.args("claude") == "run " + uri + "\n"; }, 30)) << d.args("claude");

  // No extension folder: the text is copied trimmed and the connector handed over.
  EXPECT_EQ(d.post("/claude/app", {{"text", "  hi \n"}}), (Json{{"ok", true}, {"installed", false}, {"copied", true}}));
  EXPECT_TRUE(until([&] { return clipboard() == "hi"; }, 30)) << clipboard();
  EXPECT_TRUE(until([&] { return d.args("claude") == "run " + uri + "\nrun " + uri + "\n"; }, 30));

  // A manifest named with a capital is another extension; the connector's
  // word in any case in a folder's name is ours.
  const std::string ext = d.tmp + "/config/Claude/Claude Extensions";
  // Neither folder name holds the word, so only the manifests could match. The second one is
  // broken JSON, which must count as no match and not fail the request.
  fs::create_directories(ext + "/other");
  std::ofstream(ext + "/other/manifest.json") << R"({"name": "Mirvo"})";
  fs::create_directories(ext + "/broken");
  std::ofstream(ext + "/broken/manifest.json") << "{";
  EXPECT_EQ(d.post("/claude/app", {{"text", " \n\t "}}), (Json{{"ok", true}, {"installed", false}, {"copied", false}}));
  // White space alone copies nothing, but the connector is still handed over a third time. Each
  // line is "run " (4), the path and a line end (1), hence size + 5, three times.
  EXPECT_TRUE(until([&] { return d.args("claude").size() == 3 * (uri.size() + 5); }, 30)) << d.args("claude");
  EXPECT_EQ(clipboard(), "hi");

  fs::create_directories(ext + "/Ant.MIRVO-Connector");
  EXPECT_EQ(d.post("/claude/app", {{"text", "again"}}), (Json{{"ok", true}, {"installed", true}, {"copied", true}}));
  // With the extension installed Claude is started without a file, so the last line is "run " and
  // nothing more.
  EXPECT_TRUE(until([&] { return d.args("claude").ends_with("run \n"); }, 30)) << d.args("claude");
  EXPECT_TRUE(until([&] { return clipboard() == "again"; }, 30));

  // The matching folder goes first, so that only the manifest's name in "x" can give the next
  // answer.
  fs::remove_all(ext + "/Ant.MIRVO-Connector");
  fs::create_directories(ext + "/x");
  std::ofstream(ext + "/x/manifest.json") << R"({"name": "mirvo"})";
  EXPECT_EQ(d.post("/claude/app", {{"text", ""}})["installed"], true);
}

TEST(DesktopProgram, PlaceOnSlideStartsTheCompanionOnlyWithPowerPointUp) {
  if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS") || sh("command -v openbox").empty())
    GTEST_SKIP() << "needs scripts/session.sh and openbox";
  Child wm = start("/usr/bin/openbox", {"--sm-disable"}, {});
  Desk d;
  // The companion's arguments: seen collects the requests it got, and pidFile is how the test
  // knows that it was started at all.
  const std::string seen = d.tmp + "/companion.seen", pidFile = d.tmp + "/companion.pid";
  d.entry("com.microsoft.Powerpoint", "/usr/bin/true", "StartupWMClass=StandInPoint\n");
  d.entry(ZQ_ID_MAIN_APP, "/usr/bin/true");
  d.entry("standin-companion",
          "/usr/bin/python3 " + std::string(ZQ_FIXTURES) + "/place/companion.py 3911 " + seen + " " + pidFile + " %u",
          "MimeType=x-scheme-handler/zquillbay;\n");
  // Both the handler cache and the default below are written before d.start(), so the program
  // finds the zquillbay scheme registered from its first request.
  std::ofstream(d.apps + "/mimeinfo.cache") << "[MIME Cache]\nx-scheme-handler/zquillbay=standin-companion.desktop;\n";
  std::ofstream(d.tmp + "/config/mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/zquillbay=standin-companion.desktop\n";
  d.start();
  const std::string OPEN_POWERPOINT =
      "Place on Slide puts the drawing on PowerPoint's current slide - open PowerPoint with a presentation first.";
  // Ends a started companion and removes its pid file; without the removal the last check would
  // find the old file. With no pid file there is nothing to do.
  auto companionGone = [&] {
    if (!fs::exists(pidFile)) return;
    const int pid = std::stoi(readFile(pidFile));
    ::kill(pid, SIGTERM);
    // Signal 0 delivers nothing and fails once the process is gone. The companion is not started
    // by this test, so there is no Child to wait on.
    until([&] { return ::kill(pid, 0) != 0; }, 30);
    fs::remove(pidFile);
  };

  // Before PowerPoint has a window: the sentence, and nothing started.
  EXPECT_EQ(d.post("/api/slide/add"), (Json{{"ok", false}, {"msg", OPEN_POWERPOINT}}));
  // A companion started by mistake gets a second to write its pid file; checked at once, its
  // absence would prove little.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(pidFile));

  {
    // A window of the entry's StartupWMClass (its instance name here).
    Child ppt = start("/usr/bin/xmessage", {"-name", "StandInPoint", "PowerPoint"}, {});
    ASSERT_TRUE(until([] { return !sh("xdotool search --classname '^StandInPoint$' 2>/dev/null").empty(); }, 30));
    Reply r = get(d.port, "/api/slide/add?n=1", {"Content-Type: application/json"}, "POST", "{}");
    // This is not the program's own ok/msg shape: the companion's answer comes back as it is.
    EXPECT_EQ(Json::parse(r.body, nullptr, false), (Json{{"relayed", true}})) << r.raw;
    // Method, path and query must all reach the companion unchanged.
    EXPECT_NE(readFile(seen).find("POST /api/slide/add?n=1\n"), std::string::npos) << readFile(seen);
    companionGone();
    stop(ppt);
  }
  // The window must be gone before the next request, which shows that PowerPoint is looked for
  // again and not remembered.
  ASSERT_TRUE(until([] { return sh("xdotool search --classname '^StandInPoint$' 2>/dev/null").empty(); }, 30));
  EXPECT_EQ(d.post("/api/slide/add"), (Json{{"ok", false}, {"msg", OPEN_POWERPOINT}}));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fs::exists(pidFile));
  // Stopped here because ~Desk runs only after stop(wm).
  stop(d.child);
  stop(wm);
}
