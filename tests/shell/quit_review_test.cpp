// Quitting with unsaved documents: the question, read and answered through
// the accessibility bus as a screen reader would.
#include <atspi/atspi.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;

namespace {

// The state letter stands two characters after the ')' that closes the command name. The search
// runs from the right because the name may hold a ')' of its own: in "812 (a) b) S 1" the last one
// leads to 'S'. A zombie ('Z') counts as ended, and so does a stat text without any ')'.
bool alive(int pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && stat[close + 2] != 'Z';
}

// Takes over the string and frees it, so a getter's result can be passed straight in; null becomes
// an empty string.
std::string text(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// One alert of a process as the accessibility bus shows it.
struct Alert {
  // buttons[i] and buttonObjects[i] describe the same button: collect appends to both together and
  // press depends on the shared index.
  std::vector<std::string> labels, buttons;
  // Each entry is a reference taken in collect; the destructor drops the ones still held.
  std::vector<AtspiAccessible*> buttonObjects;
  ~Alert() {
    for (auto* b : buttonObjects) g_object_unref(b);
  }
  // Presses the first button of exactly this name. False means that no button has the name, that
  // it offers no action interface, or that the action was refused.
  bool press(const std::string& name) {
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      if (buttons[i] != name) continue;
      AtspiAction* a = atspi_accessible_get_action_iface(buttonObjects[i]);
      if (!a) return false;
      bool ok = atspi_action_do_action(a, 0, nullptr);
      g_object_unref(a);
      return ok;
    }
    return false;
  }
};

// Walks the tree depth first and appends as it goes, so the lists keep the order of the tree and a
// test can compare the buttons as a sequence. The root has depth 0 and nothing below depth 12 is
// read, which bounds the walk.
void collect(AtspiAccessible* a, Alert& out, int depth) {
  if (depth > 12) return;
  AtspiRole role = atspi_accessible_get_role(a, nullptr);
  std::string name = text(atspi_accessible_get_name(a, nullptr));
  if (role == ATSPI_ROLE_LABEL && !name.empty()) out.labels.push_back(name);
  if (role == ATSPI_ROLE_PUSH_BUTTON) {
    out.buttons.push_back(name);
    // The caller releases its own reference once this call returns, so a button that press will
    // need later must get one here.
    out.buttonObjects.push_back(static_cast<AtspiAccessible*>(g_object_ref(a)));
  }
  int n = atspi_accessible_get_child_count(a, nullptr);
  for (int i = 0; i < n; ++i) {
    if (AtspiAccessible* c = atspi_accessible_get_child_at_index(a, i, nullptr)) {
      collect(c, out, depth + 1);
      g_object_unref(c);
    }
  }
}

// The process's alert (its one top-level of role alert or dialog), if shown.
bool findAlert(int pid, Alert& out) {
  // The children of the desktop are the applications on the bus; the process id picks the right
  // one. Found entries are added to out without clearing it, so callers pass an empty Alert.
  AtspiAccessible* desktop = atspi_get_desktop(0);
  bool found = false;
  int apps = atspi_accessible_get_child_count(desktop, nullptr);
  for (int i = 0; i < apps && !found; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
    if (!app) continue;
    if (static_cast<int>(atspi_accessible_get_process_id(app, nullptr)) == pid) {
      int n = atspi_accessible_get_child_count(app, nullptr);
      for (int j = 0; j < n && !found; ++j) {
        AtspiAccessible* w = atspi_accessible_get_child_at_index(app, j, nullptr);
        if (!w) continue;
        AtspiRole r = atspi_accessible_get_role(w, nullptr);
        if (r == ATSPI_ROLE_ALERT || r == ATSPI_ROLE_DIALOG) {
          collect(w, out, 0);
          // A dialog that shows no buttons yet does not count as found, which lets a polling
          // caller try again until its content has arrived.
          found = !out.buttons.empty();
        }
        g_object_unref(w);
      }
    }
    g_object_unref(app);
  }
  g_object_unref(desktop);
  return found;
}

struct Copy {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("quit");
  int port = freePort();
  Child child;
  // The port is part of the id, so the bus name that quit calls belongs to this copy: port 40001
  // gives an id ending in ".test.port40001".
  std::string appId() const { return std::string(ZQ_ID_STUDIO) + ".test.port" + std::to_string(port); }
  std::string log() const { return readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log"); }
  // Both files are written before the program starts. The return type is void because the ASSERT
  // macros return from the function without a value.
  void start(int dirtyWindows) {
    std::ofstream(prog.dir() + "/Resources/web/steps.json") << Json::array({{{"type", "dirty"}, {"on", true}}}).dump();
    // Each document in a window of its own.
    std::filesystem::create_directories(tmp + "/config/norvanta");
    std::ofstream(tmp + "/config/norvanta/" + ZQ_SUITE_TEST + ".json") << Json{{"docTabs", false}}.dump();
    child = testing_support::start(prog.exe(), {}, unattendedEnv(port, tmp));
    ASSERT_TRUE(waitForPort(port, 15));
    for (int i = 0; i < dirtyWindows; ++i) get(port, "/new", {"Content-Type: application/json"}, "POST", "{}");
    // xdotool prints one window id per line, so the line breaks count the windows whose title
    // begins with a literal '*'. The count must match exactly: with 3 asked for, 2 keeps waiting.
    ASSERT_TRUE(until(
        [&] {
          std::string out = sh("xdotool search --all --pid " + std::to_string(child.pid) + " --name '^\\*Untitled'");
          return static_cast<int>(std::count(out.begin(), out.end(), '\n')) == dirtyWindows;
        },
        30));
  }
  // Activates the "quit" action over D-Bus with no parameter and no platform data. The object path
  // is the id with its dots as slashes: "a.b.port5" becomes "/a/b/port5".
  void quit() {
    std::string path = "/" + appId();
    std::replace(path.begin(), path.end(), '.', '/');
    sh("gdbus call --session --dest " + appId() + " --object-path " + path +
       " --method org.gtk.Actions.Activate quit '[]' '{}'");
  }
  ~Copy() {
    // A test that ended the program by quitting leaves nothing to stop here.
    if (child.pid > 0 && alive(child.pid)) stop(child);
  }
};

}  // namespace

TEST(QuitReview, OneUnsavedDocumentAsksInTheSingularAndCancelKeepsTheProgram) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  ASSERT_EQ(atspi_init(), 0);
  Copy c;
  c.start(1);
  c.quit();
  Alert a;
  // Each poll starts from an empty Alert, so names read from a half-built dialog do not pile up
  // and spoil the exact comparison of the buttons.
  ASSERT_TRUE(until([&] { return findAlert(c.child.pid, a = Alert{}); }, 20)) << "no alert";
  EXPECT_NE(std::find(a.labels.begin(), a.labels.end(), "A document has changes that are not saved."), a.labels.end());
  EXPECT_NE(std::find(a.labels.begin(), a.labels.end(), "Save it before quitting?"), a.labels.end());
  EXPECT_EQ(a.buttons, (std::vector<std::string>{"Review Changes\u2026", "Cancel", "Discard Changes"}));
  ASSERT_TRUE(a.press("Cancel"));
  // Quitting takes a moment, so a check right after the press would pass even if Cancel let the
  // program end.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(alive(c.child.pid));
  Alert none;
  EXPECT_FALSE(findAlert(c.child.pid, none));

  // Asked again, "Discard Changes" ends it with 0.
  c.quit();
  Alert again;
  ASSERT_TRUE(until([&] { return findAlert(c.child.pid, again = Alert{}); }, 20));
  ASSERT_TRUE(again.press("Discard Changes"));
  ASSERT_TRUE(wait(c.child, 15));
  EXPECT_EQ(c.child.exitCode, 0);
}

TEST(QuitReview, ThreeUnsavedDocumentsAskInThePlural) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  ASSERT_EQ(atspi_init(), 0);
  Copy c;
  c.start(3);
  c.quit();
  Alert a;
  ASSERT_TRUE(until([&] { return findAlert(c.child.pid, a = Alert{}); }, 20)) << "no alert";
  EXPECT_NE(std::find(a.labels.begin(), a.labels.end(),
                      "You have 3 documents with changes that are not saved. Do you want to review them before "
                      "quitting?"),
            a.labels.end());
  EXPECT_NE(std::find(a.labels.begin(), a.labels.end(), "If you don't review them, all your changes will be lost."),
            a.labels.end());
  EXPECT_EQ(a.buttons.size(), 3u);
  // Review asks the first unsaved window its save question; Cancel there
  // stops the review and the quit.
  ASSERT_TRUE(a.press("Review Changes\u2026"));
  Alert sheet;
  // Waiting for any alert is not enough, as the first question could still be found; "Don't Save"
  // tells the save question apart from it.
  ASSERT_TRUE(until(
      [&] {
        return findAlert(c.child.pid, sheet = Alert{}) &&
               std::find(sheet.buttons.begin(), sheet.buttons.end(), "Don't Save") != sheet.buttons.end();
      },
      20))
      << "no save question";
  ASSERT_TRUE(sheet.press("Cancel"));
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_TRUE(alive(c.child.pid));
  // Quit stays possible afterwards.
  c.quit();
  Alert again;
  ASSERT_TRUE(until([&] { return findAlert(c.child.pid, again = Alert{}); }, 20));
  ASSERT_TRUE(again.press("Discard Changes"));
  ASSERT_TRUE(wait(c.child, 15));
  EXPECT_EQ(c.child.exitCode, 0);
}
