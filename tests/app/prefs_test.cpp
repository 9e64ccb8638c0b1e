// The settings stores: the JSON preference store, the keyring-held API keys,
// the recent documents list and the interface scale.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/config.h"
#include "app/keys.h"
#include "app/prefs.h"
#include "app/recent.h"
#include "platform/prefstore.h"
#include "platform/queues.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"

using app::Json;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

// A test run of its own: test port switch, its own config folder and log.
void unattended() {
  ::setenv("XDG_CONFIG_HOME", tempDir("cfg").c_str(), 1);
  app::StartInput in;
  in.identifier = ZQ_ID_STUDIO;
  in.tempDir = tempDir("prefs");
  in.env = {{"ZQUILL_FILES_TEST_PORT", std::to_string(freePort())}};
  app::G = app::makeSettings(in);
}

std::string secretTool(const std::string& account) {
  return sh("secret-tool lookup service '" + app::Keys::service() + "' account " + account);
}

bool haveSession() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

}  // namespace

TEST(PrefStore, WritesWholeFilesSeenByEveryStore) {
  std::string dir = tempDir("store");
  std::string path = dir + "/sub/s.json";
  platform::PrefStore a(path), b(path);
  EXPECT_FALSE(a.get("x").has_value());
  ASSERT_TRUE(a.set("x", 1));
  EXPECT_EQ(b.get("x").value_or(Json()), 1);  // another process's store follows the file
  ASSERT_TRUE(b.set("y", "two"));
  EXPECT_EQ(a.all(), (Json{{"x", 1}, {"y", "two"}}));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Two stores writing at once from many threads lose nothing.
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([&, t] {
      platform::PrefStore& s = t % 2 ? a : b;
      for (int i = 0; i < 25; ++i) s.set("k" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  for (auto& w : writers) w.join();
  platform::PrefStore fresh(path);
  EXPECT_EQ(fresh.all().size(), 102u);
  EXPECT_EQ(Json::parse(readFile(path)).size(), 102u);
  for (auto& e : fs::directory_iterator(dir + "/sub"))  // no temporary file is left behind
    EXPECT_TRUE(e.path().filename() == "s.json" || e.path().filename() == "s.json.lock") << e.path();

  ASSERT_TRUE(a.remove("x"));
  EXPECT_FALSE(b.get("x").has_value());

  // A damaged file reads as empty and is replaced whole on the next write.
  std::ofstream(path) << "{\"half\": ";
  EXPECT_EQ(a.all(), Json::object());
  ASSERT_TRUE(a.set("z", true));
  EXPECT_EQ(Json::parse(readFile(path)), (Json{{"z", true}}));
}

// A write killed before its rename leaves its temporary file; the next
// write removes it, and nothing that merely looks alike.
TEST(PrefStore, LeftoverTemporaryFilesGoAtTheNextWrite) {
  const std::string dir = tempDir("leftover");
  platform::PrefStore s(dir + "/s.json");
  ASSERT_TRUE(s.set("a", 1));
  const std::vector<std::string> leftovers = {"s.json.Ab3xQ9", "s.json.zzzzzz"};
  const std::vector<std::string> others = {"s.json.lock", "s.json.Ab3xQ", "s.json.Ab-xQ9", "t.json.Ab3xQ9",
                                           "s.json.bak.Ab3xQ9"};
  for (const auto& n : leftovers) std::ofstream(dir + "/" + n) << "{\"half\": ";
  for (const auto& n : others) std::ofstream(dir + "/" + n) << "keep";
  ASSERT_TRUE(s.set("b", 2));
  for (const auto& n : leftovers) EXPECT_FALSE(fs::exists(dir + "/" + n)) << n;
  for (const auto& n : others) EXPECT_TRUE(fs::exists(dir + "/" + n)) << n;
  EXPECT_EQ(s.all(), (Json{{"a", 1}, {"b", 2}}));
}

// Left-overs of writes killed in an earlier run go when the store opens,
// before any write; a fresh one may be another process's write under way
// and stays, as does everything that merely looks alike.
TEST(PrefStore, StaleLeftoversGoWhenTheStoreOpens) {
  const std::string dir = tempDir("stale");
  const std::vector<std::string> stale = {"s.json.Ab3xQ9", "s.json.zzzzzz"};
  const std::vector<std::string> kept = {"s.json.Fresh1", "s.json.lock", "t.json.Ab3xQ9", "s.json.bak.Ab3xQ9"};
  const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& n : stale) std::ofstream(dir + "/" + n) << "{\"half\": ";
  for (const auto& n : kept) std::ofstream(dir + "/" + n) << "keep";
  for (const auto& n : stale) fs::last_write_time(dir + "/" + n, hourAgo);
  for (const auto& n : {"s.json.lock", "t.json.Ab3xQ9", "s.json.bak.Ab3xQ9"}) fs::last_write_time(dir + "/" + n, hourAgo);
  platform::PrefStore s(dir + "/s.json");
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir + "/" + n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir + "/" + n)) << n;
  EXPECT_EQ(s.all(), Json::object());
}

// The log is the user's alone, and a link in its place is never followed.
TEST(Log, CreatedPrivateAndNeverThroughALink) {
  const std::string dir = tempDir("log");
  const std::string victim = dir + "/victim.txt";
  std::ofstream(victim) << "keep\n";
  app::G.LOG_FILE = dir + "/made/a.log";
  app::log("first");
  struct stat st {};
  ASSERT_EQ(::stat(app::G.LOG_FILE.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_NE(readFile(app::G.LOG_FILE).find("  [files] first\n"), std::string::npos);
  app::G.LOG_FILE = dir + "/link.log";
  ASSERT_EQ(::symlink(victim.c_str(), app::G.LOG_FILE.c_str()), 0);
  app::log("through the link");
  EXPECT_EQ(readFile(victim), "keep\n");
  app::G.LOG_FILE.clear();
}

TEST(Keys, SavedInTheKeyringNeverInFiles) {
  if (!haveSession()) GTEST_SKIP() << "run inside scripts/session.sh";
  unattended();
  app::G.LOG_FILE = tempDir("log") + "/l.log";
  const std::string cfg = std::getenv("XDG_CONFIG_HOME");
  EXPECT_TRUE(app::Prefs::set({{"claudeKey", "  sk-claude-4711\n"}, {"googleKey", "g-42"}}).ok());
  EXPECT_EQ(app::Keys::claude(), "sk-claude-4711");
  EXPECT_EQ(secretTool("claudeKey"), "sk-claude-4711");
  EXPECT_EQ(secretTool("googleKey"), "g-42");
  Json all = app::Prefs::all();
  EXPECT_EQ(all["claudeKeySet"], true);
  EXPECT_EQ(all["googleKeySet"], true);
  EXPECT_EQ(all["geminiKeySet"], false);
  for (auto& e : fs::recursive_directory_iterator(cfg)) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(readFile(e.path()).find("sk-claude"), std::string::npos) << e.path();
  }
  EXPECT_EQ(readFile(app::G.LOG_FILE).find("sk-claude"), std::string::npos);

  // Blanks delete.
  EXPECT_TRUE(app::Prefs::set({{"claudeKey", " \n\t"}}).ok());
  EXPECT_EQ(app::Keys::claude(), "");
  EXPECT_EQ(secretTool("claudeKey"), "");
  EXPECT_EQ(app::Prefs::all()["claudeKeySet"], false);
}

TEST(Keys, ClearTextKeyMovesIntoTheKeyring) {
  if (!haveSession()) GTEST_SKIP() << "run inside scripts/session.sh";
  unattended();
  app::G.LOG_FILE = tempDir("log") + "/l.log";
  app::Keys::d().set("geminiKey", "gem-clear-1");
  EXPECT_EQ(app::Prefs::all()["geminiKeySet"], true);
  EXPECT_FALSE(app::Keys::d().get("geminiKey").has_value());
  EXPECT_EQ(secretTool("geminiKey"), "gem-clear-1");
  EXPECT_EQ(app::Keys::gemini(), "gem-clear-1");
  std::string log = readFile(app::G.LOG_FILE);
  EXPECT_NE(log.find("moved geminiKey"), std::string::npos);
  EXPECT_EQ(log.find("gem-clear"), std::string::npos);

  // Writing a key replaces the keyring item and drops any clear-text copy.
  app::Keys::d().set("geminiKey", "gem-old");
  EXPECT_TRUE(app::Keys::set("geminiKey", "gem-new").ok());
  EXPECT_FALSE(app::Keys::d().get("geminiKey").has_value());
  EXPECT_EQ(app::Keys::gemini(), "gem-new");
  // The keyring wins over a clear-text copy, which is dropped.
  app::Keys::d().set("geminiKey", "gem-stale");
  EXPECT_EQ(app::Keys::gemini(), "gem-new");
  EXPECT_FALSE(app::Keys::d().get("geminiKey").has_value());
}

TEST(Recent, OwnListFilteredAndTrimmed) {
  unattended();
  std::string dir = tempDir("docs");
  std::vector<std::string> files;
  for (int i = 0; i < 5; ++i) {
    files.push_back(dir + "/d" + std::to_string(i) + ".mirvo");
    std::ofstream(files.back()) << "x";
  }
  // Unattended runs never touch the list.
  app::Recent::note(files[0]);
  platform::Main::drain();
  EXPECT_TRUE(app::Recent::paths().empty());

  app::G.UNATTENDED = false;
  for (int i = 4; i >= 0; --i) app::Recent::note(files[i]);
  app::Recent::note(files[2]);  // again: moves to the front
  for (const char* other : {"https://example.com/a.mirvo", "/", "d1.mirvo", ""}) app::Recent::note(other);
  platform::Main::drain();
  EXPECT_EQ(app::Recent::paths(), (std::vector<std::string>{files[2], files[0], files[1], files[3], files[4]}));

  app::Prefs::set({{"recentMax", 3}});
  app::Prefs::d().set("recentDocuments", Json{files[0], files[1], files[2], files[3], files[4]});
  fs::remove(files[1]);
  Json list = app::Recent::list();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (Json{{"name", "d0.mirvo"}, {"path", files[0]}, {"folder", dir}}));
  EXPECT_EQ(list[1]["path"], files[2]);
  EXPECT_EQ(list[2]["path"], files[3]);
  EXPECT_EQ(app::Recent::paths().size(), 5u);  // a missing file stays on the list

  // The list keeps at most recentMax when a new one comes.
  app::Recent::note(files[4]);
  platform::Main::drain();
  EXPECT_EQ(app::Recent::paths(), (std::vector<std::string>{files[4], files[0], files[1]}));
}

TEST(UIScale, AppliedToEverySubscribedWindow) {
  unattended();
  platform::Main::drain();
  std::vector<std::pair<int, double>> seen;
  int a = app::UIScale::subscribe([&](double z) { seen.push_back({1, z}); });
  int b = app::UIScale::subscribe([&](double z) { seen.push_back({2, z}); });
  app::Prefs::set({{"uiScale", 1.25}});
  EXPECT_TRUE(seen.empty());  // applied later, on the main queue
  platform::Main::drain();
  EXPECT_EQ(seen, (std::vector<std::pair<int, double>>{{1, 1.25}, {2, 1.25}}));
  app::UIScale::unsubscribe(a);
  seen.clear();
  app::Prefs::reset();
  platform::Main::drain();
  EXPECT_EQ(seen, (std::vector<std::pair<int, double>>{{2, 1.0}}));
  app::UIScale::unsubscribe(b);
}
