// The real program as the desktop runs it, under the test session's X
// display and D-Bus: one copy per session, the splash and the start window,
// Settings, the colour panel, the idle quit of companion mode and the
// installed program.
#include <gio/gio.h>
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
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Seconds on the steady clock, so a change of the system time during a run cannot bend the
// measured intervals.
double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Visible X windows of a process, with an exact title when one is given.
std::vector<std::string> windowsOf(int pid, const std::string& title = "") {
  // With --all a window must match both the pid and the name. The title goes into a shell-quoted
  // regular expression as it is, so it must be plain text without quotes or pattern characters.
  std::string cmd = "xdotool search --all --onlyvisible --pid " + std::to_string(pid);
  if (!title.empty()) cmd += " --name '^" + title + "$'";
  std::vector<std::string> ids = lines(sh(cmd + " 2>/dev/null"));
  // xdotool matches names ignoring case ("norvanta" is the splash's).
  if (!title.empty())
    std::erase_if(ids, [&](const std::string& id) { return sh("xdotool getwindowname " + id) != title + "\n"; });
  return ids;
}

// A field stays or becomes -1 when its line is absent from xwininfo's answer, for example because
// the window has gone in the meantime.
struct Geometry {
  int x = -1, y = -1, w = -1, h = -1;
};
Geometry geometry(const std::string& id) {
  std::string info = sh("xwininfo -id " + id);
  // Takes the first number after the label, so "Width: 960" gives 960. The sign is optional
  // because a window can start left of or above the screen.
  auto num = [&](const char* label) {
    std::smatch m;
    return std::regex_search(info, m, std::regex(std::string(label) + ": +(-?\\d+)")) ? std::stoi(m[1]) : -1;
  };
  return {num("Absolute upper-left X"), num("Absolute upper-left Y"), num("Width"), num("Height")};
}

bool alive(int pid) {
  // The command name in /proc/PID/stat stands in parentheses and may itself contain spaces or a
  // ")", so the state letter is found from the last ")": in "12 (a) b) S 1" it is the S, two
  // characters on. A zombie has ended but is not yet waited for, and counts as not alive.
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && stat[close + 2] != 'Z';
}

// The bus object path of an application id.
std::string objectPath(std::string id) {
  // For example, com.zarquill.files.test becomes /com/zarquill/files/test.
  for (char& c : id)
    if (c == '.') c = '/';
  return "/" + id;
}

// One copy of the program with a directory, a port and a log of its own, so that several can run
// side by side. Files and steps are put in place first, then the copy is started, and the tests
// follow it through its log and its HTTP routes.
struct ShellRun {
  ProgramDir prog;
  std::string tmp = tempDir("shell");
  int port = freePort();
  Child child;
  explicit ShellRun(std::string identity = std::string(ZQ_ID_STUDIO) + ".test") : prog(identity) {}
  // The port is part of the id, which gives copies on different ports different bus names. The id
  // is built from the studio identity whatever the constructor was given.
  std::string appId() const { return std::string(ZQ_ID_STUDIO) + ".test.port" + std::to_string(port); }
  std::string logPath() const { return tmp + "/mirvo-test-" + std::to_string(port) + ".log"; }
  std::string log() const { return readFile(logPath()); }
  std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) const {
    auto e = unattendedEnv(port, tmp);
    // Extras are written last and replace the unattended defaults, as when a copy is given another
    // bus address.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }
  void start(std::map<std::string, std::string> extra = {}) {
    child = testing_support::start(prog.exe(), {}, env(extra));
    // A failed assertion here returns from this helper only; the calling test is marked failed but
    // carries on.
    ASSERT_TRUE(waitForPort(port, 15)) << "the program did not listen";
  }
  // Written before start() in these tests, so that the steps are there when the page loads.
  void steps(const Json& s) { std::ofstream(prog.dir() + "/Resources/web/steps.json") << s.dump(); }
  Json post(const std::string& path, const Json& body = Json::object()) {
    // Parsing throws when the answer is not JSON, which also fails the test.
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body);
  }
  bool logHas(const std::string& s, double seconds = 20) {
    // The whole log is read again at each try, so a line written before the call counts too. To
    // prove that something happened again, a test needs a text that was not there earlier.
    return until([&] { return log().find(s) != std::string::npos; }, seconds);
  }
  ~ShellRun() {
    // Also runs when an assertion leaves a test early. A copy that has already quit is left alone.
    if (child.pid > 0 && alive(child.pid)) stop(child);
  }
};

// The tests that look for visible Settings and Colours windows start without these switches.
const std::map<std::string, std::string> PAGE_TEST = {{"ZQUILL_FILES_TEST_NOWINDOW", "1"},
                                                      {"ZQUILL_FILES_TEST_PAGES", "1"}};

}  // namespace

TEST(ShellProgram, ALaterLaunchHandsItsDocumentsToTheRunningCopy) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  ShellRun r;
  fs::copy_file(std::string(ZQ_FIXTURES) + "/web/Logo.PNG", r.tmp + "/picture.png");
  std::ofstream(r.tmp + "/a.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
  auto env = r.env(PAGE_TEST);
  // The unattended choice: the trace launch below has no picture of its own, and this is the file
  // it ends up tracing.
  env["ZQUILL_FILES_TEST"] = r.tmp + "/picture.png";
  r.child = start(r.prog.exe(), {}, env);
  ASSERT_TRUE(waitForPort(r.port, 15));
  ASSERT_TRUE(r.logHas("NORVANTA 1.2.3 started"));

  // Each later launch ends at once with 0 and starts no server.
  auto launch = [&](std::vector<std::string> args) {
    // The shared environment gives each launch the same port and bus as the running copy, which is
    // how it finds that copy.
    auto t = std::chrono::steady_clock::now();
    Child c = start(r.prog.exe(), args, env);
    EXPECT_TRUE(wait(c, 10)) << args.size();
    EXPECT_EQ(c.exitCode, 0) << c.err;
    EXPECT_LT(since(t), 5.0);
  };
  // A relative path is the launch's own: the running copy gets it whole.
  std::string cwd = fs::current_path();
  // The working directory belongs to the whole test process and is inherited by the child, so it
  // is put back before the next launch.
  fs::current_path(r.tmp);
  launch({"a.svg"});
  fs::current_path(cwd);
  EXPECT_TRUE(r.logHas("Opening a.svg\n"));
  launch({"norvanta://vector"});
  // Off the screen in page-test mode.
  EXPECT_TRUE(until(
      [&] {
        // Searched without --onlyvisible, which windowsOf() would add and which would miss this
        // window.
        return !sh("xdotool search --all --pid " + std::to_string(r.child.pid) + " --name '^AI Vector$'").empty();
      },
      20));
  launch({"norvanta://trace?slide=3"});
  EXPECT_TRUE(r.logHas("Opening picture.png for tracing\n"));
  launch({});  // activate: Reopen

  // Still one listener on the port, the running copy's.
  std::vector<std::string> listeners = lines(sh("ss -Hltnp 'sport = :" + std::to_string(r.port) + "'"));
  // The H option drops the header of ss, so the number of lines is the number of listeners. The
  // comma after the pid below keeps 12 from matching 123.
  ASSERT_EQ(listeners.size(), 1u);
  EXPECT_NE(listeners[0].find("pid=" + std::to_string(r.child.pid) + ","), std::string::npos) << listeners[0];

  // The application's quit action over the bus ends it with 0.
  sh("gdbus call --session --dest " + r.appId() + " --object-path " + objectPath(r.appId()) +
     " --method org.gtk.Actions.Activate quit '[]' '{}'");
  ASSERT_TRUE(wait(r.child, 15));
  EXPECT_EQ(r.child.exitCode, 0);
}

TEST(ShellProgram, AfterTwoDashesEveryArgumentIsAFile) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  ShellRun r;
  // Without the two dashes, names like these would read as options.
  std::ofstream(r.tmp + "/-x.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
  std::ofstream(r.tmp + "/--y.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
  std::string cwd = fs::current_path();
  fs::current_path(r.tmp);
  r.child = start(r.prog.exe(), {"--", "-x.svg", "--y.svg"}, r.env(PAGE_TEST));
  // The child got its directory when it started, so the test can return to its own at once.
  fs::current_path(cwd);
  ASSERT_TRUE(waitForPort(r.port, 15));
  EXPECT_TRUE(r.logHas("Opening -x.svg\n", 30)) << r.log();
  EXPECT_TRUE(r.logHas("Opening --y.svg\n", 30)) << r.log();
  // A slide's picture is asked of PowerPoint, which is not there.
  Child c = start(r.prog.exe(), {"norvanta://trace?slide=3&shape=7"}, r.env(PAGE_TEST));
  // The later launch only hands the address over and still ends with 0; the failure is reported in
  // the running copy's log.
  EXPECT_TRUE(wait(c, 30));
  EXPECT_EQ(c.exitCode, 0) << c.err;
  EXPECT_TRUE(r.logHas("test: alert not shown - PowerPoint did not answer. (0)\n", 30)) << r.log();
}

TEST(ShellProgram, StudioLaunchShowsTheSplashThenTheStartWindow) {
  // No test switches: the program's own port, log and bus name.
  ProgramDir prog(ZQ_ID_STUDIO);
  std::string tmp = tempDir("studio");
  // Every user directory points into the temporary one, so the run neither reads nor changes the
  // real settings and log.
  std::map<std::string, std::string> env = {{"TMPDIR", tmp},
                                            {"XDG_STATE_HOME", tmp + "/state"},
                                            {"XDG_CONFIG_HOME", tmp + "/config"},
                                            {"XDG_DATA_HOME", tmp + "/data"},
                                            {"XDG_CACHE_HOME", tmp + "/cache"}};
  // Taken before the start, so the times below include the launch itself.
  auto t0 = std::chrono::steady_clock::now();
  Child c = start(prog.exe(), {}, env);
  // The splash: borderless 960 x 540, 40 points above the centre of 1920 x 1080.
  std::string splash;
  double seen = -1;
  ASSERT_TRUE(until(
      [&] {
        for (const std::string& id : windowsOf(c.pid)) {
          Geometry g = geometry(id);
          if (g.w == 960 && g.h == 540) {
            splash = id;
            seen = since(t0);
            // (1920 - 960) / 2 = 480 across; (1080 - 540) / 2 = 270 down, less 40 is 230.
            EXPECT_EQ(g.x, 480);
            EXPECT_EQ(g.y, 230);
            return true;
          }
        }
        return false;
      },
      10))
      << "no splash";
  // Either sign of a borderless window will do: Motif hints whose decorations field is set to
  // none, or the splash window type.
  EXPECT_TRUE(sh("xprop -id " + splash + " _MOTIF_WM_HINTS").find("0x2, 0x0, 0x0") != std::string::npos ||
              sh("xprop -id " + splash + " _NET_WM_WINDOW_TYPE").find("SPLASH") != std::string::npos);
  ASSERT_TRUE(until([&] { return windowsOf(c.pid, "NORVANTA").size() == 1; }, 10)) << "no start window";
  // Polling can only see the window late, so this lower limit cannot fail through a slow poll.
  EXPECT_GE(since(t0), 1.2);
  // Gone within 3.5 s (of its showing).
  EXPECT_TRUE(until(
      [&] {
        std::vector<std::string> v = windowsOf(c.pid);
        return std::find(v.begin(), v.end(), splash) == v.end();
      },
      6));
  // The wait above is longer than the limit so that this line judges the time. The extra 0.5 s
  // allows for polling and the xdotool calls.
  EXPECT_LT(since(t0) - seen, 3.5 + 0.5);
  EXPECT_NE(readFile(tmp + "/state/ZAR Quill Bay.log").find("  [files] NORVANTA 1.2.3 started\n"), std::string::npos);
  stop(c);
  fs::remove_all(tmp);
}

TEST(ShellProgram, SettingsOpensOneFixedSizeWindow) {
  ShellRun r;
  r.start();
  EXPECT_EQ(r.post("/settings/open"), (Json{{"ok", true}}));
  ASSERT_TRUE(until([&] { return windowsOf(r.child.pid, "Settings").size() == 1; }, 20));
  EXPECT_EQ(r.post("/settings/open"), (Json{{"ok", true}}));
  // A second window would take a moment to appear, and its absence cannot be polled for.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::vector<std::string> w = windowsOf(r.child.pid, "Settings");
  ASSERT_EQ(w.size(), 1u);
  Geometry g = geometry(w[0]);
  EXPECT_EQ(g.w, 760);
  EXPECT_EQ(g.h, 500);
  std::string hints = sh("xprop -id " + w[0] + " WM_NORMAL_HINTS");
  // Equal minimum and maximum sizes are how a window tells the window manager that it cannot be
  // resized.
  EXPECT_NE(hints.find("minimum size: 760 by 500"), std::string::npos) << hints;
  EXPECT_NE(hints.find("maximum size: 760 by 500"), std::string::npos) << hints;
  // Windows carry the application's id.
  EXPECT_NE(sh("xprop -id " + w[0] + " _GTK_APPLICATION_ID").find("\"" + r.appId() + "\""), std::string::npos);
  // Ctrl+Q in any window is the application's Quit.
  sh("xdotool windowfocus " + w[0] + " && sleep 0.3 && xdotool key ctrl+q");
  ASSERT_TRUE(wait(r.child, 15));
  EXPECT_EQ(r.child.exitCode, 0);
}

TEST(ShellProgram, PageTestColourPickAnswersShownThenBack) {
  ShellRun r;
  // The log shows the token without its dash and the colour in lower case: fill-1 and #3366CC come
  // back as fill1 and #3366cc.
  r.steps(Json::array({{{"type", "pickColor"}, {"token", "fill-1"}, {"hex", "#000000"}, {"test", "#3366CC"}}}));
  r.start(PAGE_TEST);
  r.post("/new");
  ASSERT_TRUE(r.logHas("page colour back fill1 #3366cc\n", 30)) << r.log();
  std::string log = r.log();
  auto shown = log.find("page colour shown fill1\n");
  ASSERT_NE(shown, std::string::npos);
  EXPECT_LT(shown, log.find("page colour back fill1 #3366cc\n"));
  // A second search, starting just past the first hit, finds nothing: the colour is sent back
  // once.
  EXPECT_EQ(log.find("page colour back fill1", log.find("page colour back fill1") + 1), std::string::npos);
}

TEST(ShellProgram, InstalledIntoAnEmptyPrefix) {
  std::string prefix = tempDir("prefix");
  // Error output is kept as well, so that a failed install shows its reason in the messages below.
  std::string out = sh("cmake --install '" + std::string(ZQ_BUILD_DIR) + "' --prefix '" + prefix + "' 2>&1");
  const std::string id = ZQ_ID_OF_BUILD;
  for (const std::string& f : std::vector<std::string>{
           "lib/norvanta/norvanta", "lib/norvanta/libnorvanta-windows.so", "lib/norvanta/norvanta.identity",
           "lib/norvanta/Resources", "bin/norvanta", "share/applications/" + id + ".desktop",
           "share/mime/packages/" + id + ".xml", "share/icons/hicolor/scalable/apps/" + id + ".svg"})
    EXPECT_TRUE(fs::exists(prefix + "/" + f)) << f << "\n" << out;
  EXPECT_TRUE(fs::is_symlink(prefix + "/bin/norvanta"));

  std::string desktop = readFile(prefix + "/share/applications/" + id + ".desktop");
  // The line breaks on both sides pin the whole entry, so GenericName=NORVANTA would not pass.
  EXPECT_NE(desktop.find("\nName=NORVANTA\n"), std::string::npos);
  EXPECT_NE(desktop.find("\nExec=" + prefix + "/bin/norvanta %U\n"), std::string::npos) << desktop;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(desktop, m, std::regex("\nMimeType=([^\n]*)\n")));
  // With a semicolon in front, and one after each type in the list, a search for ";image/png;"
  // matches a whole type and not part of a longer one.
  const std::string types = ";" + m[1].str();
  for (const char* t : {"application/pdf", "image/png", "x-scheme-handler/norvanta"})
    EXPECT_NE(types.find(std::string(";") + t + ";"), std::string::npos) << t;

  // The desktop types a drawing by the program's own MIME type.
  sh("update-mime-database '" + prefix + "/share/mime'");
  std::ofstream(prefix + "/drawing.mirvo") << "{\"pages\": []}";
  // The prefix comes first in the data directories, so gio reads the MIME database just built
  // there along with the system's.
  std::string info = sh("XDG_DATA_DIRS='" + prefix + "/share:/usr/share' gio info -a standard::content-type '" +
                        prefix + "/drawing.mirvo'");
  ASSERT_TRUE(std::regex_search(info, m, std::regex("standard::content-type: (\\S+)"))) << info;
  EXPECT_NE(types.find(";" + m[1].str() + ";"), std::string::npos) << m[1].str();

  // The installed program starts (through its link).
  std::string tmp = tempDir("installed");
  int port = freePort();
  Child c = start(prefix + "/bin/norvanta", {}, unattendedEnv(port, tmp));
  EXPECT_TRUE(waitForPort(port, 15));
  EXPECT_EQ(Json::parse(get(port, "/ping").body)["ok"], true);
  stop(c);
  fs::remove_all(prefix);
  fs::remove_all(tmp);
}

namespace {
// A bus of the test's own, so that owning the companion application's name
// there reaches only the copy started on it.
struct OwnedBus {
  PrivateBus bus;
  // Members are initialised in order of declaration, so the bus must stand before its address.
  std::string address = bus.address();
  GDBusConnection* conn = nullptr;
  bool own(const std::string& name) {
    // A private connection rather than the shared session one: the name lasts as long as this
    // connection, and release() can close it.
    conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (!conn) return false;
    GVariant* r = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    guint32 got = 0;
    if (r) {
      g_variant_get(r, "(u)", &got);
      g_variant_unref(r);
    }
    // Other replies, such as a place in the queue, leave the name with someone else and count as
    // failure, as does a failed call, where got stays 0.
    return got == 1;  // the primary owner
  }
  void release() {
    // Closing the connection makes the bus drop the name. The pointer is cleared afterwards, so
    // the destructor may call this again.
    if (conn) g_dbus_connection_close_sync(conn, nullptr, nullptr);
    if (conn) g_object_unref(conn);
    conn = nullptr;
  }
  ~OwnedBus() { release(); }
};
}  // namespace

// The companion quits on the first idle tick (a third of the idle time) at
// least the idle time after its last request; a request or an owner of the
// companion application's bus name postpones it. Three copies run side by
// side, with the idle time unattended runs may shorten to 6 s.
TEST(ShellProgram, CompanionQuitsAloneAMinuteAfterItsLastRequest) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  const std::string companion = "com.zarquill.files.test";
  // With 6 s idle the ticks come every 2 s, so a copy should quit between 6 and about 8 s after
  // its last request.
  const double idle = 6, tick = idle / 3;
  ShellRun quiet(companion), busy(companion), owned(companion);
  OwnedBus bus;
  ASSERT_FALSE(bus.address.empty());
  ASSERT_TRUE(bus.own(ZQ_ID_MAIN_APP));
  const std::map<std::string, std::string> shortIdle = {{"ZQUILL_FILES_TEST_IDLE", "6"}};
  quiet.start(shortIdle);
  busy.start(shortIdle);
  // Only this copy is on the private bus, so the name owned there does not hold back the other
  // two.
  owned.start({{"ZQUILL_FILES_TEST_IDLE", "6"}, {"DBUS_SESSION_BUS_ADDRESS", bus.address}});
  auto ping = [](ShellRun& r) { return get(r.port, "/ping").status == 200; };
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(ping(quiet));
  ASSERT_TRUE(ping(owned));
  double quietLast = since(t0), busyLast = 0, quietEnd = -1, busyEnd = -1;
  while (since(t0) < 40) {
    // Pings the busy copy about once a second during the first 4 s; the 0.05 makes up for the 50
    // ms sleep of the loop.
    if (since(t0) <= 4 && since(t0) >= busyLast + 1 - 0.05 && alive(busy.child.pid)) {
      ASSERT_TRUE(ping(busy));
      busyLast = since(t0);
    }
    if (quietEnd < 0 && !alive(quiet.child.pid)) quietEnd = since(t0);
    if (busyEnd < 0 && !alive(busy.child.pid)) busyEnd = since(t0);
    // Goes on to 18 s even when both have quit, well past the 8 s or so at which the owned copy
    // would have quit without the name.
    if (quietEnd >= 0 && busyEnd >= 0 && since(t0) > 3 * idle) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_GE(quietEnd, 0) << "the quiet copy never quit";
  EXPECT_GE(quietEnd - quietLast, idle);
  // 6 + 2 + 4 = 12 s at most: the idle time, one full tick and some slack for a loaded machine.
  EXPECT_LE(quietEnd - quietLast, idle + tick + 4);
  ASSERT_GE(busyEnd, 0) << "the busy copy never quit";
  EXPECT_GE(busyEnd - busyLast, idle);
  EXPECT_LE(busyEnd - busyLast, idle + tick + 4);
  ASSERT_TRUE(wait(quiet.child, 5));
  EXPECT_EQ(quiet.child.exitCode, 0);
  // The message keeps its wording when the idle time is shortened.
  EXPECT_NE(quiet.log().find("Nothing has used the program for a minute: quitting."), std::string::npos);

  // While the companion application is on the bus, nothing quits.
  EXPECT_TRUE(alive(owned.child.pid));
  bus.release();
  ASSERT_TRUE(until([&] { return !alive(owned.child.pid); }, 25)) << "the copy did not quit after the name went";
  ASSERT_TRUE(wait(owned.child, 5));
  EXPECT_EQ(owned.child.exitCode, 0);
}

TEST(ShellProgram, PanelRoutesTakeTheUnattendedChoice) {
  ShellRun r;
  std::string pick = r.tmp + "/pick";
  fs::create_directories(pick);
  // Created out of order and with mixed case, to show that the files open sorted by name and that
  // the text file is passed over.
  for (const char* name : {"b.svg", "a.PNG", "c.txt"}) std::ofstream(pick + "/" + name) << "x";
  r.start({{"ZQUILL_FILES_TEST", pick}});
  EXPECT_EQ(r.post("/openpick"), (Json{{"ok", true}}));
  ASSERT_TRUE(r.logHas("Opening b.svg\n")) << r.log();
  std::string log = r.log();
  // A missing a.PNG line would give npos, the largest value, so this proves its presence as well
  // as the order.
  EXPECT_LT(log.find("Opening a.PNG\n"), log.find("Opening b.svg\n"));
  EXPECT_EQ(log.find("c.txt"), std::string::npos);
  EXPECT_EQ(r.post("/tracepick"), (Json{{"ok", true}}));
  // Tracing takes one picture, a.PNG, and not the drawing beside it.
  EXPECT_TRUE(r.logHas("Opening a.PNG for tracing\n"));
  EXPECT_EQ(r.log().find("Opening b.svg for tracing"), std::string::npos);
}

TEST(ShellProgram, ThePageColourPanelShowsWithoutSendingTheColourBack) {
  ShellRun r;
  // No "test" colour in this step, so nothing picks one in the panel.
  r.steps(Json::array({{{"type", "pickColor"}, {"token", "stroke-2"}, {"hex", "#FF8000"}}}));
  r.start();
  r.post("/new");
  ASSERT_TRUE(r.logHas("page colour shown stroke2\n", 30)) << r.log();
  EXPECT_TRUE(until([&] { return windowsOf(r.child.pid, "Colours").size() == 1; }, 10));
  // Leaves time for an unwanted answer to reach the log before its absence is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(r.log().find("page colour back"), std::string::npos);
}

TEST(ShellProgram, TheFirstLaunchOpensItsDocumentsAfterTheLaunchSequence) {
  ShellRun r;
  std::ofstream(r.tmp + "/first.svg") << "<svg xmlns='http://www.w3.org/2000/svg'/>";
  // Here no two dashes come first, so the unknown option is dropped instead of being opened as a
  // file.
  r.child = start(r.prog.exe(), {r.tmp + "/first.svg", "--ignored"}, r.env(PAGE_TEST));
  ASSERT_TRUE(waitForPort(r.port, 15));
  ASSERT_TRUE(r.logHas("Opening first.svg\n"));
  std::string log = r.log();
  EXPECT_LT(log.find("NORVANTA 1.2.3 started"), log.find("Opening first.svg\n"));
  EXPECT_EQ(log.find("ignored"), std::string::npos);
}
