/*
 * Checks how start-up input is turned into settings, then the log writer and the page address
 * builder, which both work from the global app::G. The settings tests pass makeSettings an input
 * built in memory, so the expected ports and paths can be written out literally. The later tests
 * assign fields of app::G before calling anything and leave them changed, so a test that depends
 * on such a field has to set it itself.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <thread>

#include "app/config.h"
#include "tests/support/program.h"

using app::makeSettings;
using app::StartInput;
using P = platform::App::Policy;

namespace {

// The fixed values reappear in the expectations: logsDir is the folder of userLog, tempDir that of
// the mirvo-test logs, and "2.0" the expected VERSION. Changing one here means changing the tables
// too.
StartInput input(std::optional<std::string> id, std::map<std::string, std::string> env,
                 std::vector<std::string> args = {"norvanta"}) {
  StartInput in;
  in.identifier = std::move(id);
  in.shortVersion = "2.0";
  in.env = std::move(env);
  in.args = std::move(args);
  in.tempDir = "/tmp/t";
  in.logsDir = "/home/u/.local/state";
  return in;
}

// One row of the table below. UNATTENDED and NO_WINDOW have no column because the loop derives
// them from env.
struct StartCase {
  const char* what;
  std::optional<std::string> id;
  std::map<std::string, std::string> env;
  bool studio;
  const char* appName;
  int port;
  const char* support;
  const char* logFile;
  P policy;
  bool testPages;
};

}  // namespace

TEST(StartUp, TableOfIdentifiersEnvironmentsAndArguments) {
  // T counts as a studio only together with the port variable; alone it gets the same settings as
  // a missing identifier.
  const std::string N = ZQ_ID_NORVANTA, S = ZQ_ID_STUDIO, T = S + ".test", C = ZQ_ID_MAIN_APP;
  const char* userLog = "/home/u/.local/state/ZAR Quill Bay.log";
  // Presence and value of a variable count separately. With "abc" or "70000" the port stays the
  // identifier's own 3913, yet the log still moves to the temporary folder and is named after that
  // port. The no-window switch works even when empty and gives the policy prohibited; adding the
  // pages switch turns that into accessory, while pages alone changes nothing.
  const StartCase cases[] = {
      {"studio, no environment", S, {}, true, "NORVANTA", 3913, "MIRVO", userLog, P::regular, false},
      {"NORVANTA identifier", N, {}, true, "NORVANTA", 3916, "NORVANTA", userLog, P::regular, false},
      {"test identifier alone", T, {}, false, "ZAR Quill Bay Ambrel", 3912, "MIRVO", userLog, P::accessory, false},
      {"test identifier with port",
       T,
       {{"ZQUILL_FILES_TEST_PORT", "4100"}},
       true,
       "NORVANTA",
       4100,
       "MIRVO",
       "/tmp/t/mirvo-test-4100.log",
       P::regular,
       false},
      {"unreadable port",
       S,
       {{"ZQUILL_FILES_TEST_PORT", "abc"}},
       true,
       "NORVANTA",
       3913,
       "MIRVO",
       "/tmp/t/mirvo-test-3913.log",
       P::regular,
       false},
      {"port out of range",
       S,
       {{"ZQUILL_FILES_TEST_PORT", "70000"}},
       true,
       "NORVANTA",
       3913,
       "MIRVO",
       "/tmp/t/mirvo-test-3913.log",
       P::regular,
       false},
      {"port with plus",
       S,
       {{"ZQUILL_FILES_TEST_PORT", "+4101"}},
       true,
       "NORVANTA",
       4101,
       "MIRVO",
       "/tmp/t/mirvo-test-4101.log",
       P::regular,
       false},
      {"empty port",
       N,
       {{"ZQUILL_FILES_TEST_PORT", ""}},
       true,
       "NORVANTA",
       3916,
       "NORVANTA",
       "/tmp/t/mirvo-test-3916.log",
       P::regular,
       false},
      {"no identifier", std::nullopt, {}, false, "ZAR Quill Bay Ambrel", 3912, "MIRVO", userLog, P::accessory, false},
      {"companion identifier", C, {}, false, "ZAR Quill Bay Ambrel", 3912, "MIRVO", userLog, P::accessory, false},
      {"no-window switch alone",
       S,
       {{"ZQUILL_FILES_TEST_NOWINDOW", ""}},
       true,
       "NORVANTA",
       3913,
       "MIRVO",
       userLog,
       P::prohibited,
       false},
      {"no-window with pages",
       S,
       {{"ZQUILL_FILES_TEST_NOWINDOW", "1"}, {"ZQUILL_FILES_TEST_PAGES", ""}},
       true,
       "NORVANTA",
       3913,
       "MIRVO",
       userLog,
       P::accessory,
       true},
      {"pages alone",
       S,
       {{"ZQUILL_FILES_TEST_PAGES", "1"}},
       true,
       "NORVANTA",
       3913,
       "MIRVO",
       userLog,
       P::regular,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = makeSettings(input(c.id, c.env));
    EXPECT_EQ(s.STUDIO, c.studio);
    EXPECT_EQ(s.APP_NAME, c.appName);
    EXPECT_EQ(s.PORT, c.port);
    EXPECT_EQ(s.SUPPORT, c.support);
    EXPECT_EQ(s.LOG_FILE, c.logFile);
    EXPECT_EQ(s.POLICY, c.policy);
    EXPECT_EQ(s.TEST_PAGES, c.testPages);
    // Only the presence of the variable matters, so the rows with "abc" and with an empty port
    // expect true as well.
    EXPECT_EQ(s.UNATTENDED, c.env.count("ZQUILL_FILES_TEST_PORT") > 0);
    EXPECT_EQ(s.NO_WINDOW, c.env.count("ZQUILL_FILES_TEST_NOWINDOW") > 0);
    const std::string p = std::to_string(c.port);
    // Port 3911 is allowed whatever port the row itself uses, each port under both host spellings.
    // The comparison is of the whole set, so an extra origin fails too.
    EXPECT_EQ(s.ORIGINS, (std::set<std::string>{"http://127.0.0.1:3911", "http://localhost:3911",
                                                "http://127.0.0.1:" + p, "http://localhost:" + p}));
    EXPECT_EQ(s.MAIN_APP, ZQ_ID_MAIN_APP);
    EXPECT_EQ(s.VERSION, "2.0");
    EXPECT_EQ(s.MAX_BYTES, 1073741824);
    // 10000 cm at 2.54 cm to the inch and 72 points to the inch, about 283464.57 points.
    EXPECT_DOUBLE_EQ(s.MAX_PAGE_PT, 10000 / 2.54 * 72);
  }
}

TEST(StartUp, SwitchesAndVersion) {
  auto s = makeSettings(
      input(ZQ_ID_STUDIO, {{"ZQUILL_FILES_TEST", ""}, {"ZQUILL_FILES_TEST_ORIGIN", "http://example.test:1"}}));
  // Set but empty is not the same as not set: the variable "" gives a present, empty value, while
  // the input without it gives none. The assertion stops the test before the next line would
  // dereference an empty optional.
  ASSERT_TRUE(s.TEST_PICK.has_value());
  EXPECT_EQ(*s.TEST_PICK, "");
  EXPECT_TRUE(s.ORIGINS.count("http://example.test:1"));
  EXPECT_FALSE(makeSettings(input(ZQ_ID_STUDIO, {})).TEST_PICK.has_value());
  EXPECT_FALSE(makeSettings(input(ZQ_ID_STUDIO, {})).CLAUDE_URL.has_value());
  // An optional compared with a plain value is unequal when it is empty, so this checks presence
  // and text in one step.
  EXPECT_EQ(makeSettings(input(ZQ_ID_STUDIO, {{"ZQUILL_CLAUDE_URL", "http://127.0.0.1:1"}})).CLAUDE_URL,
            "http://127.0.0.1:1");
  // The stand-in addresses exactly as set, untrimmed.
  auto online = makeSettings(
      input(ZQ_ID_STUDIO, {{"ZQUILL_GEMINI_URL", " http://127.0.0.1:2/v1beta"}, {"ZQUILL_TRANSLATE_URL", ""}}));
  EXPECT_EQ(online.GEMINI_URL, " http://127.0.0.1:2/v1beta");
  EXPECT_EQ(online.TRANSLATE_URL, "");
  EXPECT_FALSE(makeSettings(input(ZQ_ID_STUDIO, {})).GEMINI_URL.has_value());
  EXPECT_FALSE(makeSettings(input(ZQ_ID_STUDIO, {})).TRANSLATE_URL.has_value());
  auto in = input(std::nullopt, {});
  in.shortVersion.reset();
  EXPECT_EQ(makeSettings(in).VERSION, "dev");

  // The companion's idle time: shortened only by unattended runs, only to a
  // time between 1 and 60 seconds.
  struct Idle {
    std::map<std::string, std::string> env;
    double seconds;
  };
  const std::string port = "ZQUILL_FILES_TEST_PORT";
  // A value outside the range falls back to 60 and is not moved to the nearest limit: "0" gives
  // 60, not 1. Fractions are read, "6s" is refused for its trailing letter, and "6" without the
  // port variable has no effect.
  for (const Idle& c : std::vector<Idle>{{{{"ZQUILL_FILES_TEST_IDLE", "6"}}, 60},
                                         {{{port, "4100"}, {"ZQUILL_FILES_TEST_IDLE", "6"}}, 6},
                                         {{{port, "4100"}, {"ZQUILL_FILES_TEST_IDLE", "2.5"}}, 2.5},
                                         {{{port, "4100"}, {"ZQUILL_FILES_TEST_IDLE", "0"}}, 60},
                                         {{{port, "4100"}, {"ZQUILL_FILES_TEST_IDLE", "600"}}, 60},
                                         {{{port, "4100"}, {"ZQUILL_FILES_TEST_IDLE", "6s"}}, 60},
                                         {{{port, "4100"}}, 60}})
    EXPECT_EQ(makeSettings(input(ZQ_ID_STUDIO, c.env)).IDLE_QUIT, c.seconds) << c.env.size();

  // The test pasteboard: unattended runs only, never the user's selections;
  // the promised PDF's deadline shortened only by them, to 1 to 120 s.
  struct Board {
    std::map<std::string, std::string> env;
    std::string board;
    double deadline;
  };
  const std::string tb = "ZQUILL_FILES_TEST_PASTEBOARD", cw = "ZQUILL_FILES_TEST_CLIPWAIT";
  // The names CLIPBOARD and PRIMARY give an empty board even in an unattended run. The deadline
  // likewise falls back to 120 instead of being clamped, as 0.5 does not become 1.
  for (const Board& c : std::vector<Board>{{{{tb, "B1"}, {cw, "3"}}, "", 120},
                                           {{{port, "4100"}, {tb, "B1"}, {cw, "3"}}, "B1", 3},
                                           {{{port, "4100"}, {tb, "CLIPBOARD"}, {cw, "0.5"}}, "", 120},
                                           {{{port, "4100"}, {tb, "PRIMARY"}, {cw, "121"}}, "", 120},
                                           {{{port, "4100"}, {tb, ""}}, "", 120}}) {
    const app::Settings s = makeSettings(input(ZQ_ID_STUDIO, c.env));
    EXPECT_EQ(s.TEST_PASTEBOARD, c.board) << c.env.size();
    EXPECT_EQ(s.CLIP_DEADLINE, c.deadline) << c.env.size();
  }
}

TEST(StartUp, LogLineFormatAndConcurrentAppends) {
  std::string dir = testing_support::tempDir("log");
  app::G.LOG_FILE = dir + "/sub/folder/test.log";  // folders made on first write
  app::log("first\nsecond");
  std::string text = testing_support::readFile(app::G.LOG_FILE);
  // The line break inside the message is kept as it is, so one call can fill two lines and only
  // the first carries the time stamp.
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ  \[files\] first\nsecond\n)")))
      << text;
  // Many threads at once: every line whole, none lost.
  std::vector<std::thread> ts;
  // t is captured by value because the loop variable goes on changing while the thread runs.
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([t] {
      for (int i = 0; i < 200; ++i) app::log("t" + std::to_string(t) + " " + std::string(300, 'x'));
    });
  for (auto& t : ts) t.join();
  text = testing_support::readFile(app::G.LOG_FILE);
  std::istringstream lines(text);
  std::string line;
  int whole = 0;
  // The 20 leading characters are the time stamp, from the year to the Z. The whole line has to
  // match, so a line cut short or mixed with another is not counted; nor are the two lines from
  // the first call.
  while (std::getline(lines, line))
    if (std::regex_match(line, std::regex(R"(.{20}  \[files\] t\d x{300})"))) ++whole;
  // 8 threads times 200 lines.
  EXPECT_EQ(whole, 1600);
  // A log in a folder that cannot exist: the line is lost, nothing throws.
  app::G.LOG_FILE = "/proc/nope/x.log";
  app::log("lost");
}

TEST(StartUp, PageURL) {
  app::G.STUDIO = true;
  app::G.PORT = 3913;
  std::string a = app::pageURL("doc.html", "id=X");
  std::string b = app::pageURL("doc.html", "id=X");
  EXPECT_TRUE(std::regex_match(a, std::regex(R"(http://127\.0\.0\.1:3913/web/doc\.html\?id=X&studio=1&v=\d+)"))) << a;
  // Same second, same value (allow the rare second boundary).
  if (a != b) {
    EXPECT_EQ(a.substr(0, a.size() - 2), b.substr(0, b.size() - 2));
  }
  // PORT is still 3913 here, so the expected 3911 shows that the address outside the studio does
  // not use it. The /web folder and the studio mark go as well, and an empty query leaves no stray
  // "&" before v.
  app::G.STUDIO = false;
  EXPECT_TRUE(
      std::regex_match(app::pageURL("start.html", ""), std::regex(R"(http://127\.0\.0\.1:3911/start\.html\?v=\d+)")));
}
