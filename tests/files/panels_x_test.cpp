// The page's panels on a real display: the program with its windows under
// openbox, its save and open panels answered with xdotool.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/accessibility.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Standard base64 with padding, used for the file contents sent in save requests. Three bytes
// become four letters, and a leftover of one or two bytes is padded to four: "x" is 120, its top
// six bits give 30 ("e"), the remaining two bits give 0 ("A"), so the result is "eA==".
std::string b64(const std::string& s) {
  static const char* A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size because size() - 2 would wrap round for inputs shorter than two bytes.
  // The unsigned char casts keep bytes above 127 from turning negative and spoiling the shifts.
  for (; i + 2 < s.size(); i += 3) {
    unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8 | (unsigned char)s[i + 2];
    out += A[v >> 18], out += A[(v >> 12) & 63], out += A[(v >> 6) & 63], out += A[v & 63];
  }
  if (i + 1 == s.size()) {
    unsigned v = (unsigned char)s[i] << 16;
    out += A[v >> 18], out += A[(v >> 12) & 63], out += "==";
  } else if (i + 2 == s.size()) {
    unsigned v = (unsigned char)s[i] << 16 | (unsigned char)s[i + 1] << 8;
    out += A[v >> 18], out += A[(v >> 12) & 63], out += A[(v >> 6) & 63], out += '=';
  }
  return out;
}

// Cuts the id out of a reply such as "_NET_ACTIVE_WINDOW(WINDOW): window id # 0x1400003", ending
// at a comma or newline. Gives an empty string when the reply has no "# ".
std::string activeWindow() {
  std::string out = sh("xprop -root _NET_ACTIVE_WINDOW");
  auto hash = out.find("# ");
  if (hash == std::string::npos) return "";
  return out.substr(hash + 2, out.find_first_of(",\n", hash) - hash - 2);
}

// Ids are compared as numbers because the same one may be written with or without leading zeros:
// 0x01400003 and 0x1400003 are both 20971523. std::stol throws on empty text.
long windowNumber(const std::string& hex) { return std::stol(hex, nullptr, 16); }

// The text of the first editable field shown below a.
std::string fieldText(const Ax& a, int depth = 0) {
  // The depth limit bounds the walk through another process's tree.
  if (!a || depth > 30) return "";
  if (a.role() == ATSPI_ROLE_TEXT && a.has(ATSPI_STATE_EDITABLE) && a.has(ATSPI_STATE_SHOWING))
    if (AtspiText* t = atspi_accessible_get_text_iface(a.a)) {
      // An end offset of -1 reads to the end of the text.
      std::string s = text(atspi_text_get_text(t, 0, -1, nullptr));
      g_object_unref(t);
      return s;
    }
  // Depth first, in child order. A field that is empty counts as not found, so the search goes on
  // to the next sibling.
  for (int i = 0; i < a.count(); ++i)
    if (std::string s = fieldText(a.child(i), depth + 1); !s.empty()) return s;
  return "";
}

// One test's surroundings: a window manager, the program, its port and its temporary folder. A
// test checks ok first, then calls run(), posts a request, answers the panel by its window title
// and collects the outcome with the ticket from the post.
struct PanelRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("panelsx");
  int port = freePort();
  Child wm, child;
  bool ok = false;

  PanelRun() {
    // A missing tool leaves ok false, which makes the tests skip instead of fail.
    if (sh("command -v openbox").empty() || sh("command -v wmctrl").empty()) return;
    wm = start("/usr/bin/openbox", {"--sm-disable"}, {});
    // The window manager needs a moment to take over the display, so ok waits until wmctrl names
    // it.
    ok = until([] { return sh("wmctrl -m").find("Openbox") != std::string::npos; }, 10);
  }
  void run() {
    child = start(prog.exe(), {}, unattendedEnv(port, tmp));
    ASSERT_TRUE(waitForPort(port, 15));
  }
  Json post(const std::string& path, const Json& body = Json::object()) {
    // Parsing with exceptions off turns a malformed reply into a discarded value instead of a
    // throw.
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body, nullptr, false);
  }
  // Polls the ticket until the reply says done. After the time limit it returns the last reply as
  // it stands, so the caller's comparison fails on real content.
  Json result(const std::string& ticket) {
    Json r;
    until(
        [&] {
          r = Json::parse(get(port, "/result?t=" + ticket).body, nullptr, false);
          // value() throws on anything but an object, hence the type check before it.
          return r.is_object() && r.value("done", false);
        },
        30);
    return r;
  }
  // Waits for the window, brings it forward and types the key into it.
  testing::AssertionResult answer(const std::string& title, const std::string& key) {
    std::vector<std::string> w;
    if (!until([&] { return !(w = managed(title)).empty(); }, 30))
      return testing::AssertionFailure() << "no window \"" << title << "\"; the desktop has:\n" << sh("wmctrl -l");
    // The activation is asked for again on each try, and the key is sent only once the window is
    // really active, since xdotool types into whichever window has the focus.
    const bool front = until(
        [&] {
          sh("wmctrl -i -a " + w[0]);
          // The length check comes first so that an empty reply never reaches std::stol.
          return activeWindow().size() > 2 && windowNumber(activeWindow()) == windowNumber(w[0]);
        },
        10);
    if (!front) return testing::AssertionFailure() << "\"" << title << "\" never came to the front";
    sh("xdotool key --clearmodifiers " + key);
    return testing::AssertionSuccess();
  }
  // The name a save panel offers, as a screen reader reads it.
  std::string offeredName(const std::string& title) {
    atspi_init();
    std::string name;
    // The panel is looked up afresh on every try, as it may not be there yet or its field may
    // still be empty.
    until([&] { return !(name = fieldText(appOf(child.pid).childNamed(title))).empty(); }, 30);
    return name;
  }
  // Reads the remembered folder from the settings file on disk. A missing or unreadable file gives
  // an empty string.
  std::string lastDir() {
    std::ifstream f(tmp + "/config/norvanta/" + std::string(ZQ_ID_STUDIO) + ".test.json");
    Json j = Json::parse(f, nullptr, false);
    return j.is_object() ? j.value("lastDir", "") : "";
  }
  ~PanelRun() {
    // The program goes before the window manager its windows depend on. In a skipped test run()
    // was never called, so there may be no program to stop.
    if (child.pid > 0) stop(child);
    if (wm.pid > 0) stop(wm);
  }
};

}  // namespace

TEST(PanelsOnScreen, SavePanelWritesCancelsAndAsksBeforeReplacing) {
  PanelRun r;
  if (!r.ok) GTEST_SKIP() << "needs openbox and wmctrl";
  r.run();
  const std::string dir = tempDir("panelsx-save");
  Json t = r.post("/save", {{"name", "Panel"}, {"ext", "svg"}, {"data", b64("<svg/>")}, {"folder", dir}});
  ASSERT_EQ(t["ok"], true);
  ASSERT_TRUE(r.answer("Save the drawing", "Return"));
  Json res = r.result(t["ticket"]);
  EXPECT_EQ(res["path"], dir + "/Panel.svg") << res.dump();
  EXPECT_EQ(readFile(dir + "/Panel.svg"), "<svg/>");
  EXPECT_EQ(r.lastDir(), dir);

  // No folder is sent this time; dir is the one the first save left as remembered.
  t = r.post("/save", {{"name", "Other"}, {"data", b64("x")}});
  ASSERT_TRUE(r.answer("Save the drawing", "Escape"));
  // Comparing the whole object also proves that a cancelled save reports no path.
  EXPECT_EQ(r.result(t["ticket"]), Json({{"ok", true}, {"done", true}, {"cancelled", true}}));
  EXPECT_FALSE(fs::exists(dir + "/Other.svg"));

  // Two side files there already: the plural question, answered Cancel.
  std::ofstream(dir + "/Deck-1.svg") << "one";
  std::ofstream(dir + "/Deck-2.svg") << "two";
  // Each side file is the name plus its suffix, so "Deck" and "-1" meet the existing Deck-1.svg.
  t = r.post("/save",
             {{"name", "Deck"},
              {"folder", dir},
              {"files", {{{"suffix", "-1"}, {"data", b64("new")}}, {{"suffix", "-2"}, {"data", b64("new")}}}}});
  // Offered with its extension: a bare "Deck" could become the "Deck-"
  // its neighbours share once the panel has read the folder.
  EXPECT_EQ(r.offeredName("Save the drawing"), "Deck.svg");
  ASSERT_TRUE(r.answer("Save the drawing", "Return"));
  const std::string folderName = fs::path(dir).filename();
  // Return accepted the panel, and the question then appears as a window of its own, found by its
  // full text as title.
  ASSERT_TRUE(
      r.answer("2 files already exist in \u201c" + folderName + "\u201d. Do you want to replace them?", "Escape"));
  EXPECT_EQ(r.result(t["ticket"])["cancelled"], true);
  EXPECT_EQ(readFile(dir + "/Deck-1.svg"), "one");
}

TEST(PanelsOnScreen, TheFocusGoesBackToTheWindowInFront) {
  PanelRun r;
  if (!r.ok) GTEST_SKIP() << "needs openbox and wmctrl";
  r.run();
  // The program's own windows first, then another program's in front.
  until([&] { return !managed("NORVANTA").empty(); }, 20);
  Child other = start("/usr/bin/xmessage", {"-title", "Other program", "hello"}, {});
  std::vector<std::string> w;
  ASSERT_TRUE(until([&] { return !(w = managed("Other program")).empty(); }, 20));
  sh("wmctrl -i -a " + w[0]);
  // The other program must hold the focus before the panel is requested, because that is the
  // window the focus should return to.
  ASSERT_TRUE(until([&] { return windowNumber(activeWindow()) == windowNumber(w[0]); }, 10));

  Json t = r.post("/readdoc");
  ASSERT_TRUE(r.answer("Choose a document - its words go into Design from Text", "Escape"));
  EXPECT_EQ(r.result(t["ticket"])["cancelled"], true);
  // The focus can move a little after the result is done, so this waits instead of checking once.
  EXPECT_TRUE(until([&] { return windowNumber(activeWindow()) == windowNumber(w[0]); }, 10))
      << activeWindow() << " " << w[0];
  stop(other);
}

TEST(PanelsOnScreen, WithTheWindowInFrontGoneThePresentationProgramGetsTheFocus) {
  PanelRun r;
  if (!r.ok) GTEST_SKIP() << "needs openbox and wmctrl";
  r.run();
  until([&] { return !managed("NORVANTA").empty(); }, 20);
  // A stand-in for the presentation program, known by its WM_CLASS, behind
  // another program's window; no companion runs.
  Child slides = start("/usr/bin/xmessage", {"-name", "com.microsoft.Powerpoint", "-title", "Slides", "slides"}, {});
  Child other = start("/usr/bin/xmessage", {"-title", "Other program", "hello"}, {});
  std::vector<std::string> s, w;
  // Because of the short circuit, w is filled only after s is, and both hold a window when this
  // succeeds.
  ASSERT_TRUE(until([&] { return !(s = managed("Slides")).empty() && !(w = managed("Other program")).empty(); }, 20));
  sh("wmctrl -i -a " + w[0]);
  ASSERT_TRUE(until([&] { return windowNumber(activeWindow()) == windowNumber(w[0]); }, 10));

  Json t = r.post("/readdoc");
  const std::string panel = "Choose a document - its words go into Design from Text";
  // The panel has to be open before the other window is closed; that way the window in front at
  // the time of the request is the one that disappears.
  ASSERT_TRUE(until([&] { return !managed(panel).empty(); }, 30));
  stop(other);
  // Waits for the window to be really gone, so that answering the panel cannot hand the focus back
  // to it.
  ASSERT_TRUE(until([&] { return managed("Other program").empty(); }, 10));
  ASSERT_TRUE(r.answer(panel, "Escape"));
  EXPECT_EQ(r.result(t["ticket"])["cancelled"], true);
  EXPECT_TRUE(until([&] { return windowNumber(activeWindow()) == windowNumber(s[0]); }, 10))
      << activeWindow() << " " << s[0];
  stop(slides);
}

TEST(PanelsOnScreen, FlagsFolderPanelCancelsChoosesAndKeepsAGoodChoice) {
  PanelRun r;
  if (!r.ok) GTEST_SKIP() << "needs openbox and wmctrl";
  r.run();
  const std::string title = "Flags: choose the folder of flag styles (each style a folder of <Country>.png)";
  const std::string good = tempDir("flags-good"), empty = tempDir("flags-empty");
  fs::create_directories(good + "/Waving");
  std::ofstream(good + "/Waving/France.png") << "png";
  // Asks the program which flags folder is in use; "?" stands for a reply without a root.
  auto root = [&] { return Json::parse(get(r.port, "/lib/flags").body, nullptr, false).value("root", "?"); };
  // Types a folder's path into the panel's location field, takes away what
  // the field's completion adds and chooses it.
  auto choose = [&](const std::string& folder) {
    if (!r.answer(title, "ctrl+l")) return false;
    sh("xdotool type --delay 30 '" + folder + "/'");
    // The pause gives the completion time to appear before Delete removes it; otherwise Return
    // could choose a longer path than the one typed.
    sh("sleep 1; xdotool key --clearmodifiers Delete");
    sh("xdotool key --clearmodifiers Return");
    return true;
  };

  Json t = r.post("/lib/flagsfolder");
  ASSERT_TRUE(r.answer(title, "Escape"));
  EXPECT_EQ(r.result(t["ticket"]), Json({{"ok", true}, {"done", true}, {"cancelled", true}}));

  t = r.post("/lib/flagsfolder");
  ASSERT_TRUE(choose(good));
  EXPECT_EQ(r.result(t["ticket"]), Json({{"ok", true}, {"done", true}}));
  EXPECT_EQ(root(), good);

  // An explicit false for reset still opens the panel, just like a request without it.
  t = r.post("/lib/flagsfolder", {{"reset", false}});
  ASSERT_TRUE(choose(empty));
  EXPECT_EQ(r.result(t["ticket"]), Json({{"ok", false},
                                          {"done", true},
                                          {"msg", "That folder has no folders of flag pictures (.png) in it."}}));
  // The refused folder must not replace the good one chosen before.
  EXPECT_EQ(root(), good);
}
