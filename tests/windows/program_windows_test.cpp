// The real program with real windows under the test session's X display,
// checked with xdotool, xwininfo, xprop and the program's own log.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The X windows of one process whose title matches the pattern exactly.
std::vector<std::string> windowsOf(int pid, const std::string& title) {
  std::vector<std::string> ids;
  // With --all, xdotool returns windows that meet both the process id and the name condition. The
  // title goes into a regular expression between ^ and $, so callers must escape special
  // characters: "A\\.mirvo" matches A.mirvo but not *A.mirvo.
  std::string out = sh("xdotool search --all --pid " + std::to_string(pid) + " --name '^" + title + "$'");
  std::size_t a = 0;
  while (a < out.size()) {
    std::size_t b = out.find('\n', a);
    // A last line without a newline still counts, and empty lines are skipped, so empty output
    // gives an empty list.
    if (b == std::string::npos) b = out.size();
    if (b > a) ids.push_back(out.substr(a, b - a));
    a = b + 1;
  }
  return ids;
}

// Finds direct children by scanning the numeric directories in /proc and comparing the parent id
// in their stat files; grandchildren are not included.
std::vector<int> childrenOf(int pid) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readFile(e.path().string() + "/stat");
    // The process name stands in parentheses and may itself hold spaces or parentheses, so parsing
    // starts after the last one. From "12 (a) b) S 7 ..." this reads state S and parent 7.
    auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == pid) out.push_back(std::stoi(name));
  }
  return out;
}
// A zombie counts as not alive: it has ended and merely waits for its parent to collect it. The
// state letter stands two characters after the closing parenthesis, past one space.
bool alive(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && stat[close + 2] != 'Z';
}

// One run of the program with its own directory, temporary directory and port. A test prepares
// steps and settings files first, then calls start, then talks to the program over HTTP and reads
// its log.
struct WinRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("win");
  int port = freePort();
  Child child;
  std::string logPath() const { return tmp + "/mirvo-test-" + std::to_string(port) + ".log"; }
  std::string log() const { return readFile(logPath()); }
  // The temporary stream closes at the end of the statement, so the file is complete on disk when
  // this returns.
  void steps(const Json& s) { std::ofstream(prog.dir() + "/Resources/web/steps.json") << s.dump(); }
  // Entries in extra replace defaults of the same name. ASSERT_TRUE needs a function returning
  // void, and on failure it leaves this method, not the test that called it.
  void start(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> env = testing_support::unattendedEnv(port, tmp);
    for (auto& [k, v] : extra) env[k] = v;
    // The qualified name is needed because this method hides the free function of the same name.
    child = testing_support::start(prog.exe(), {}, env);
    ASSERT_TRUE(waitForPort(port, 15)) << "the program did not listen";
  }
  Json post(const std::string& path, const Json& body) {
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body);
  }
  // Reads the whole log again on each poll and looks for literal text, not a pattern.
  bool logHas(const std::string& s, double seconds = 20) {
    return until([&] { return log().find(s) != std::string::npos; }, seconds);
  }
  // Covers tests that end early. A program that was never started, or that a test has already
  // waited for, is left alone.
  ~WinRun() {
    if (child.pid > 0 && alive(child.pid)) stop(child);
  }
};

// Matches upper-case hexadecimal digits only and has no group of its own; patterns that need the
// id put parentheses around it.
const std::string UUID = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";

}  // namespace

TEST(ProgramWindows, NewDocumentsOpenTitledWindowsWithTheirPages) {
  WinRun r;
  // Without window tabs, each in a window of its own.
  fs::create_directories(r.tmp + "/config/norvanta");
  std::ofstream(r.tmp + "/config/norvanta/" + ZQ_SUITE_TEST + ".json") << Json{{"docTabs", false}}.dump();
  r.start();
  EXPECT_EQ(r.post("/new", Json::object()), (Json{{"ok", true}}));
  EXPECT_EQ(r.post("/new", {{"name", "Poster"}}), (Json{{"ok", true}}));
  // The named document uses up a number too: Poster is the second document, so this one becomes
  // Untitled-3 and no Untitled-2 appears.
  EXPECT_EQ(r.post("/new", Json::object()), (Json{{"ok", true}}));
  for (const char* title : {"Untitled-1", "Poster", "Untitled-3"})
    EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, title).size() == 1; }, 20)) << title;
  EXPECT_TRUE(windowsOf(r.child.pid, "Untitled-2").empty());

  // Each page loaded from the program's own server, with its document id.
  ASSERT_TRUE(until(
      [&] {
        std::string log = r.log();
        std::ptrdiff_t n = 0;
        // Moving one character past each match lets the next search find the following one.
        for (std::size_t at = 0; (at = log.find("page loaded", at)) != std::string::npos; ++at) ++n;
        return n == 3;
      },
      30))
      << r.log();
  // Group 1 is the document id and group 2 the v parameter, which is compared below with the
  // current time in seconds, give or take 120.
  std::regex page("page loaded /web/doc\\.html\\?id=(" + UUID + ")&studio=1&v=(\\d+)\n");
  std::string log = r.log();
  // A set drops duplicates, so a size of three proves that the three pages had different ids.
  std::set<std::string> ids;
  for (std::sregex_iterator it(log.begin(), log.end(), page), end; it != end; ++it) {
    ids.insert((*it)[1]);
    EXPECT_NEAR(std::stod((*it)[2]), static_cast<double>(time(nullptr)), 120);
  }
  EXPECT_EQ(ids.size(), 3u);
  for (const char* name : {"Untitled-1", "Poster", "Untitled-3"})
    EXPECT_NE(log.find(std::string("Opened ") + name + " in its own window."), std::string::npos);

  // The first fills the screen's work area, the next ones cascade from it.
  std::string first = windowsOf(r.child.pid, "Untitled-1").at(0);
  std::string second = windowsOf(r.child.pid, "Poster").at(0);
  auto geometry = [](const std::string& id) {
    std::string info = sh("xwininfo -id " + id);
    std::smatch m;
    // The two values are on separate lines of the xwininfo output, which \\s+ spans. If nothing
    // matches, the result is (-1, -1), which fails the checks below for either window.
    std::regex re("Absolute upper-left X: +(-?\\d+)\\s+Absolute upper-left Y: +(-?\\d+)");
    return std::regex_search(info, m, re) ? std::make_pair(std::stoi(m[1]), std::stoi(m[2])) : std::make_pair(-1, -1);
  };
  auto [x1, y1] = geometry(first);
  auto [x2, y2] = geometry(second);
  EXPECT_EQ(std::make_pair(x1, y1), std::make_pair(0, 0));
  EXPECT_GT(x2, x1);
  EXPECT_GT(y2, y1);
}

TEST(ProgramWindows, DirtySavedAndLogMessagesChangeTheWindow) {
  WinRun r;
  std::string saved = r.tmp + "/Drawings/A.mirvo";
  // The waits keep each title up for 1.5 seconds, long enough for the polling below to see it
  // before the next message changes it.
  r.steps(Json::array({{{"type", "log"}, {"msg", "hello from the page"}},
                       {{"type", "log"}, {"msg", {{"n", 1}}}},
                       {{"type", "dirty"}, {"on", true}},
                       {{"wait", 1500}},
                       {{"type", "saved"}, {"path", saved}},
                       {{"wait", 1500}},
                       {{"type", "dirty"}, {"on", "yes"}},
                       {{"type", "saved"}, {"path", ""}}}));
  r.start();
  r.post("/new", Json::object());
  // The unsaved mark shows in the title bar, then the saved file names the
  // window, and a non-Boolean "on" clears the mark.
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "\\*Untitled-1").size() == 1; }, 30));
  // The saved message changes the name but leaves the unsaved mark, so the star is still expected
  // here.
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "\\*A\\.mirvo").size() == 1; }, 10));
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "A\\.mirvo").size() == 1; }, 10));
  EXPECT_TRUE(r.logHas("  [files] hello from the page\n"));
  // A message that is not a string is logged as compact JSON.
  EXPECT_TRUE(r.logHas("  [files] {\"n\":1}\n"));
}

TEST(ProgramWindows, QuittingLeavesNoWebProcess) {
  WinRun r;
  r.start();
  r.post("/new", Json::object());
  r.post("/new", Json::object());
  // The first and last match differ only when there are at least two; with none or one, both
  // searches give the same position.
  ASSERT_TRUE(until([&] { return r.log().find("page loaded") != r.log().rfind("page loaded"); }, 30));
  // The children must be collected before the program quits, because orphaned processes get
  // another parent and could no longer be found through this one.
  std::vector<int> kids = childrenOf(r.child.pid);
  std::vector<int> web;
  for (int k : kids)
    if (readFile("/proc/" + std::to_string(k) + "/comm").rfind("WebKit", 0) == 0) web.push_back(k);
  ASSERT_GE(web.size(), 2u) << "no web process to watch";
  kill(r.child.pid, SIGTERM);
  ASSERT_TRUE(wait(r.child, 15)) << "the program did not quit";
  // An exit code of 0 shows that the program handles SIGTERM and quits in order. On failure, up to
  // the last 3000 characters of its error output are shown.
  EXPECT_EQ(r.child.exitCode, 0) << r.child.err.substr(r.child.err.size() > 3000 ? r.child.err.size() - 3000 : 0);
  // The web processes may end a little after their parent, so each gets up to 10 seconds.
  for (int k : web) EXPECT_TRUE(until([&] { return !alive(k); }, 10)) << "web process " << k << " is left";
}

TEST(ProgramWindows, OffScreenPagesAreBorderlessFarOffTheScreen) {
  WinRun r;
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", ""}, {"ZQUILL_FILES_TEST_PAGES", "1"}});
  r.post("/new", Json::object());
  ASSERT_TRUE(r.logHas("its page in a window off the screen"));
  std::smatch m;
  // The match results point into this string, so it must be a named copy that outlives them.
  std::string log = r.log();
  ASSERT_TRUE(std::regex_search(
      log, m, std::regex("test: new drawing (" + UUID + ") - its page in a window off the screen\n")));
  EXPECT_TRUE(r.logHas("page loaded /web/doc.html?id=" + m[1].str() + "&studio=1&v="));
  std::vector<std::string> w;
  // The assignment inside the condition keeps the window id found by the last poll for the checks
  // below.
  ASSERT_TRUE(until([&] { return (w = windowsOf(r.child.pid, "Untitled-1")).size() == 1; }, 10));
  std::string info = sh("xwininfo -id " + w[0]);
  // With a size of 1400 by 900, the window's right edge is at -6600 and its bottom edge at -7100,
  // so no part reaches the screen although it is mapped.
  EXPECT_NE(info.find("Absolute upper-left X:  -8000"), std::string::npos) << info;
  EXPECT_NE(info.find("Absolute upper-left Y:  -8000"), std::string::npos) << info;
  EXPECT_NE(info.find("Width: 1400"), std::string::npos) << info;
  EXPECT_NE(info.find("Height: 900"), std::string::npos) << info;
  EXPECT_NE(info.find("Map State: IsViewable"), std::string::npos) << info;
  // Motif hints: decorations flag set, no decorations.
  EXPECT_NE(sh("xprop -id " + w[0] + " _MOTIF_WM_HINTS").find("= 0x2, 0x0, 0x0"), std::string::npos);
  // It never takes the keyboard focus.
  EXPECT_NE(sh("xprop -id " + w[0] + " WM_HINTS").find("Client accepts input or input focus: False"),
            std::string::npos);
}

TEST(ProgramWindows, NoWindowSwitchMakesNoWindowAndLogsAlerts) {
  WinRun r;
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", "1"}});
  r.post("/new", Json::object());
  ASSERT_TRUE(r.logHas("test: new drawing "));
  std::string log = r.log();
  // The newline straight after the id rules out the longer message about a page in a window off
  // the screen.
  EXPECT_TRUE(std::regex_search(log, std::regex("\\[files\\] test: new drawing " + UUID + "\n")));
  EXPECT_EQ(log.find("page loaded"), std::string::npos);
  EXPECT_TRUE(windowsOf(r.child.pid, "Untitled-1").empty());

  // The page can fetch its document again and again; unknown ids are closed ones.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(log, m, std::regex("test: new drawing (" + UUID + ")")));
  for (int i = 0; i < 2; ++i) {
    Json d = Json::parse(get(r.port, "/doc?id=" + m[1].str()).body);
    EXPECT_EQ(d["id"], m[1].str());
    EXPECT_EQ(d["name"], "Untitled-1");
    EXPECT_EQ(d["kind"], "new");
  }
  const Json closed = {{"ok", false}, {"msg", "This drawing is no longer open."}};
  for (const char* t : {"/doc", "/doc?id=", "/doc?id=nope"}) EXPECT_EQ(Json::parse(get(r.port, t).body), closed) << t;
}

TEST(ProgramWindows, RecentDocumentsListAndReopen) {
  WinRun r;
  std::string docs = r.tmp + "/Docs";
  fs::create_directories(docs);
  // Each file holds one byte, which explains "(1 bytes)" below and why A.mirvo is refused as a
  // document. Elsewhere.pdf exists but is not listed; B.pdf is listed but removed before the
  // start.
  for (const char* n : {"A.mirvo", "B.pdf", "C D.svg", "Elsewhere.pdf"}) std::ofstream(docs + "/" + n) << "x";
  std::vector<std::string> listed = {docs + "/A.mirvo", docs + "/B.pdf", docs + "/C D.svg"};
  fs::create_directories(r.tmp + "/config/norvanta");
  std::ofstream(r.tmp + "/config/norvanta/" + ZQ_SUITE_TEST + ".json") << Json{{"recentDocuments", listed}}.dump();
  fs::remove(docs + "/B.pdf");
  r.start({{"ZQUILL_FILES_TEST_NOWINDOW", "1"}});

  // Files that still exist, most recent first.
  EXPECT_EQ(Json::parse(get(r.port, "/recent").body),
            (Json{{"ok", true},
                  {"files",
                   {{{"name", "A.mirvo"}, {"path", docs + "/A.mirvo"}, {"folder", docs}},
                    {{"name", "C D.svg"}, {"path", docs + "/C D.svg"}, {"folder", docs}}}}}));

  // Only listed files that still exist are opened.
  const Json gone = {{"ok", false}, {"msg", "That file is no longer there."}};
  // In order: a listed file that is gone, an existing file not listed, a listed file spelled
  // differently, an empty path, a number and no path. The third shows that paths are compared as
  // text, without resolving "./".
  for (const Json& body : {Json{{"path", docs + "/B.pdf"}}, Json{{"path", docs + "/Elsewhere.pdf"}},
                           Json{{"path", docs + "/./A.mirvo"}}, Json{{"path", ""}}, Json{{"path", 7}}, Json::object()})
    EXPECT_EQ(r.post("/openrecent", body), gone) << body;
  EXPECT_EQ(r.post("/openrecent", {{"path", docs + "/C D.svg"}}), (Json{{"ok", true}}));
  EXPECT_TRUE(r.logHas("  [files] Opened C D.svg (1 bytes).\n"));
  // A file that does not read is refused; under the no-window switch its
  // alert is only logged.
  EXPECT_EQ(r.post("/openrecent", {{"path", docs + "/A.mirvo"}}), (Json{{"ok", true}}));
  EXPECT_TRUE(r.logHas("  [files] test: alert not shown - A.mirvo is not a NORVANTA document.\n"));
}

TEST(ProgramWindows, AiVectorWindow) {
  WinRun r;
  r.start();
  EXPECT_EQ(r.post("/vector", Json::object()), (Json{{"ok", true}}));
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "AI Vector").size() == 1; }, 20));
  EXPECT_TRUE(r.logHas("Opened AI Vector in its own window."));
  EXPECT_TRUE(r.logHas("page loaded /web/doc.html?id="));
}

// A user's run (no unattended switches): a file opened from the command line
// is listed by GET /recent and joins the desktop's recently used files.
TEST(ProgramWindows, OpenedFilesAreRecentHereAndOnTheDesktop) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  const int port = 3913;  // a studio run's own
  // A brief probe: if something already listens on this fixed port, the requests below would reach
  // that program instead.
  if (waitForPort(port, 0.1)) GTEST_SKIP() << "port " << port << " is taken";
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  ProgramDir prog{std::string(ZQ_ID_STUDIO)};
  const std::string tmp = tempDir("recent");
  // The space and the # are deliberate: both must be percent-encoded in the desktop's list, as %20
  // and %23, while GET /recent returns the plain path.
  const std::string docs = tmp + "/My Docs", file = docs + "/Plan #1.svg";
  fs::create_directories(docs);
  std::ofstream(file) << R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10"><rect width="5" height="5"/></svg>)";
  // The private bus and the directories under tmp keep the run away from the user's own settings
  // and recent files.
  std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                            {"TMPDIR", tmp},
                                            {"XDG_STATE_HOME", tmp + "/state"},
                                            {"XDG_CONFIG_HOME", tmp + "/config"},
                                            {"XDG_DATA_HOME", tmp + "/data"},
                                            {"XDG_CACHE_HOME", tmp + "/cache"}};
  Child c = start(prog.exe(), {file}, env);
  ASSERT_TRUE(waitForPort(port, 20)) << "the program did not listen";
  const Json want = {{"ok", true}, {"files", {{{"name", "Plan #1.svg"}, {"path", file}, {"folder", docs}}}}};
  Json got;
  // With exceptions turned off, a reply that is not valid JSON gives a discarded value that
  // differs from the wanted one, so polling goes on instead of ending the test.
  EXPECT_TRUE(until([&] { return (got = Json::parse(get(port, "/recent").body, nullptr, false)) == want; }, 60))
      << got << readFile(tmp + "/state/ZAR Quill Bay.log");
  const std::string xbel = tmp + "/data/recently-used.xbel";
  EXPECT_TRUE(until([&] { return readFile(xbel).find("href=\"file://" + tmp + "/My%20Docs/Plan%20%231.svg\"") !=
                                                 std::string::npos; },
                    60))
      << readFile(xbel);
  // The program is stopped before its directories are removed, so it cannot write into them during
  // the removal.
  stop(c);
  fs::remove_all(tmp);
}
