// The shell's rules that need no window: the URL grammar, Open Recent,
// the colour bridge's token and hex reading, the splash timeline and the
// unattended choice of a panel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/panels.h"
#include "shell/app_delegate.h"
#include "shell/color_pick.h"
#include "shell/opening.h"
#include "shell/splash.h"
#include "shell/url.h"
#include "tests/support/program.h"

using shell::URLAction;

TEST(ShellURL, TheHostDecides) {
  struct Case {
    const char* url;
    URLAction want;
  };
  // A slideTrace needs both slide and shape with a value; with either one absent or empty, the
  // plain trace is expected and carries no ids. The order of the two does not matter, and percent
  // escapes are decoded as UTF-8, so %E2%82%AC becomes the single euro sign.
  const Case cases[] = {
      {"norvanta://open", {URLAction::open}},
      {"norvanta://open?x=1", {URLAction::open}},
      {"other://vector/any/path", {URLAction::vector}},
      {"norvanta://user@vector:8080", {URLAction::vector}},
      {"norvanta://trace", {URLAction::trace}},
      {"norvanta://trace?slide=3", {URLAction::trace}},
      {"norvanta://trace?slide=3&shape=", {URLAction::trace}},
      {"norvanta://trace?slide=3&shape", {URLAction::trace}},
      {"norvanta://trace?slide=3&shape=7", {URLAction::slideTrace, "3", "7"}},
      {"norvanta://trace?shape=a%20b&slide=%E2%82%AC", {URLAction::slideTrace, "\u20ac", "a b"}},
      // A name given twice: the first value counts.
      {"norvanta://trace?slide=1&shape=2&slide=9", {URLAction::slideTrace, "1", "2"}},
      {"norvanta://trace?slide=&shape=2&slide=9", {URLAction::trace}},
      // Case matters; no host or an unknown one does nothing.
      {"norvanta://Open", {}},
      {"norvanta:open", {}},
      {"norvanta://", {}},
      {"norvanta://print", {}},
      {"", {}},
      // Does not parse.
      {"norvanta://vector with space", {}},
      {"norvanta://trace?slide=%zz&shape=1", {}},
      {"norvanta://open#a#b", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::readAppURL(c.url), c.want) << c.url;
}

// The menu is one row per file, then a separator and Clear Menu. With no files a disabled
// placeholder takes the place of the file rows.
TEST(ShellRecent, OpenRecentFillsFromTheListUpToRecentMax) {
  std::vector<std::string> many;
  for (int i = 0; i < 20; ++i) many.push_back("/docs/d" + std::to_string(i) + ".mirvo");
  struct Case {
    std::vector<std::string> list;
    int recentMax;
    std::size_t files;
  };
  // The limits 0 and 41 both give 16 files, while 40 is taken as it stands and shows all 20 of the
  // list. So a limit out of range falls back to 16 rather than to the nearest bound.
  const Case cases[] = {{many, 0, 16}, {many, 3, 3}, {many, 41, 16}, {many, 40, 20}, {{}, 16, 0}};
  for (const Case& c : cases) {
    auto items = shell::recentMenu(c.list, c.recentMax);
    // These checks stop the test at once, because the lines below index up to shown + 1 and would
    // read past the end of a shorter menu.
    ASSERT_GE(items.size(), 3u);
    // An empty list still shows the placeholder, so its menu has 1 + 2 = 3 items; 16 files give
    // 18.
    const std::size_t shown = c.files ? c.files : 1;
    ASSERT_EQ(items.size(), shown + 2) << c.recentMax;
    for (std::size_t i = 0; i < c.files; ++i) {
      EXPECT_EQ(items[i].title, "d" + std::to_string(i) + ".mirvo");
      EXPECT_EQ(items[i].toolTip, c.list[i]);
      EXPECT_EQ(items[i].action, shell::RecentItem::Action::openRecent);
    }
    if (!c.files) {
      EXPECT_EQ(items[0].title, "No Recent Files");
      EXPECT_FALSE(items[0].enabled);
      EXPECT_EQ(items[0].action, shell::RecentItem::Action::none);
    }
    EXPECT_TRUE(items[shown].separator);
    EXPECT_EQ(items[shown + 1].title, "Clear Menu");
    EXPECT_EQ(items[shown + 1].action, shell::RecentItem::Action::clearRecent);
  }
  // Two files of one name differ only in their tool tips.
  auto same = shell::recentMenu({"/a/x.svg", "/b/x.svg"}, 16);
  // The title is only the last part of the path, so the full path in the tool tip is what tells
  // the two rows apart.
  EXPECT_EQ(same[0].title, same[1].title);
  EXPECT_NE(same[0].toolTip, same[1].toolTip);
}

// Anything else is dropped, not replaced: each accented letter goes as a whole, and quotes,
// brackets and semicolons cannot reach the result. The 30 mixed characters are cut after 10
// digits, 10 small letters and KLMN, which makes 24.
TEST(ShellColour, TokensKeepAsciiLettersAndDigitsUpTo24) {
  const std::pair<std::string, std::string> cases[] = {
      {"fill-1", "fill1"},
      {"", ""},
      {"a'b\"c d\\e", "abcde"},
      {"f\u00fcll\u00e9", "fll"},
      {std::string(30, 'x'), std::string(24, 'x')},
      {"0123456789abcdefghijKLMNOPQRST", "0123456789abcdefghijKLMN"},
      {"');alert(1);('", "alert1"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(shell::cleanToken(in), want) << in;
}

// The text is read as one hexadecimal number, not as three pairs. So #abc is 0x000abc and not the
// CSS short form, #FF123456 keeps its low 24 bits as 123456, and #1FFFFFFFF, too big for 32 bits,
// gives black, as unreadable text does. One plus sign or a second # in front is accepted, but two
// plus signs or a minus are not.
TEST(ShellColour, HexReadsOneNumberAndWritesLowerCase) {
  struct Case {
    const char* in;
    const char* back;  // the colour written again
  };
  const Case cases[] = {
      {"#3366CC", "#3366cc"},  {"#FF8000", "#ff8000"},   {"ff8000", "#ff8000"},     {"#abc", "#000abc"},
      {"+#12ab34", "#12ab34"}, {"##12ab34", "#12ab34"},  {"", "#000000"},           {"#", "#000000"},
      {"#GG0000", "#000000"},  {"#12 34 56", "#000000"}, {"#1FFFFFFFF", "#000000"}, {"#FF123456", "#123456"},
      {"++123456", "#000000"}, {"-123456", "#000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::writeHex(shell::readHex(c.in)), c.back) << c.in;
  // Halves round away from zero; out of range is clamped.
  EXPECT_EQ(shell::writeHex({0.5 / 255 + 1e-12, 1.0, 2.0}), "#01ffff");
  // Here -0.2 is clamped to 00, just under half a step rounds down to 00, and 254.5 steps round up
  // to ff.
  EXPECT_EQ(shell::writeHex({-0.2, 0.49999 / 255, 254.5 / 255}), "#0000ff");
}

TEST(ShellSplash, TimelineAndFrame) {
  // The whole list is compared, so a change to a time, the order or the script text fails here.
  // Each script tests window.splashStatus first, so running it before the page has defined the
  // function does nothing instead of raising an error.
  const std::vector<shell::SplashStep> want = {
      {1.3, "window.splashStatus && splashStatus('Opening your workspace\u2026', .62)"},
      {2.4, "window.splashStatus && splashStatus('Ready', 1)"},
      {2.9, "", true, true},
      {6.0, "", true, false},
  };
  EXPECT_EQ(shell::splashTimeline(), want);
  struct Case {
    platform::Rect visible;
    bool about;
    platform::Rect frame;
  };
  // The frame is centred across and sits 40 above the centre in y: 1920 wide gives (1920 - 960) /
  // 2 = 480, and 1080 high gives (1080 - 540) / 2 - 40 = 230. The origin of the visible area is
  // added before rounding, as in 27 + 100.5 - 40 = 87.5, which becomes 88.
  const Case cases[] = {
      {{0, 0, 1920, 1080}, false, {480, 230, 960, 540}},
      {{0, 0, 1920, 1080}, true, {640, 228, 640, 544}},
      // Halves round away from zero: y 87.5, x 2240.5.
      {{0, 27, 1366, 741}, false, {203, 88, 960, 540}},
      {{1920, 0, 1281, 1024}, true, {2241, 200, 640, 544}},
  };
  for (const Case& c : cases) {
    platform::Rect f = shell::splashFrame(c.visible, c.about);
    EXPECT_TRUE(f == c.frame) << c.visible.w << "x" << c.visible.h << ": " << f.x << "," << f.y;
  }
}

// One document gets a text without a number, more get the count in the message. The buttons are
// compared as a list, so their order is fixed too.
TEST(ShellQuit, QuestionTexts) {
  EXPECT_EQ(shell::quitQuestion(1).message, "A document has changes that are not saved.");
  EXPECT_EQ(shell::quitQuestion(1).informative, "Save it before quitting?");
  EXPECT_EQ(shell::quitQuestion(3).message,
            "You have 3 documents with changes that are not saved. Do you want to review them before quitting?");
  EXPECT_EQ(shell::quitQuestion(3).informative, "If you don't review them, all your changes will be lost.");
  EXPECT_EQ(shell::QUIT_BUTTONS, (std::vector<std::string>{"Review Changes\u2026", "Cancel", "Discard Changes"}));
}

TEST(ShellPanels, UnattendedChoiceAndExtensionTables) {
  namespace fs = std::filesystem;
  std::string dir = testing_support::tempDir("pick");
  // The files hold a single byte, so the choice can rest only on their names. They are made out of
  // order and with mixed case to show that the result is sorted and that PNG and Pdf match in any
  // case.
  for (const char* name : {"b.PNG", "a.svg", "c.txt", "d.mirvo", "e.Pdf"}) std::ofstream(dir + "/" + name) << "x";
  // A directory with a matching extension must not be chosen.
  fs::create_directory(dir + "/sub.png");
  EXPECT_EQ(files::Dialogs::unattendedChoice(dir, files::Dialogs::KINDS),
            (std::vector<std::string>{dir + "/a.svg", dir + "/b.PNG", dir + "/d.mirvo", dir + "/e.Pdf"}));
  EXPECT_EQ(files::Dialogs::unattendedChoice(dir, shell::TRACE_EXTENSIONS),
            (std::vector<std::string>{dir + "/a.svg", dir + "/b.PNG", dir + "/e.Pdf"}));
  // A path that names a file is returned as it is, even when its extension is not in the table.
  EXPECT_EQ(files::Dialogs::unattendedChoice(dir + "/c.txt", shell::TRACE_EXTENSIONS),
            (std::vector<std::string>{dir + "/c.txt"}));
  EXPECT_TRUE(files::Dialogs::unattendedChoice(dir + "/missing.png", files::Dialogs::KINDS).empty());
  // This path exists but is not a regular file, so nothing is chosen, as for the missing file
  // above.
  EXPECT_TRUE(files::Dialogs::unattendedChoice("/dev/null", files::Dialogs::KINDS).empty());
  EXPECT_EQ(files::Dialogs::KINDS.size(), 24u);
  EXPECT_EQ(files::Dialogs::IMAGES.size(), 12u);
  // The trace table must be the image extensions followed by these three, in this order, so adding
  // an image kind to one table alone fails here.
  std::vector<std::string> trace = files::Dialogs::IMAGES;
  trace.insert(trace.end(), {"svg", "ai", "pdf"});
  EXPECT_EQ(shell::TRACE_EXTENSIONS, trace);
  fs::remove_all(dir);
}
