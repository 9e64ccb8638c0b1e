// Place on Slide, new decks and the slide-design engine through the real
// server of this process (an unattended run with a canned panel answer),
// with a stand-in engine on MOSAICRY_PORT.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "app/config.h"
#include "platform/core/net.h"
#include "platform/core/queues.h"
#include "server/routes.h"
#include "server/server.h"
#include "server/static_web.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/support/standin_http.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;
namespace fs = std::filesystem;

namespace {

// The shared temporary folder of this process is a folder of its own.
const std::string TMP = [] {
  // This runs while the file's globals are set up, before any test starts the server, so whatever
  // asks for the temporary folder later gets this one. The last argument of setenv replaces a
  // value inherited from the shell.
  std::string t = tempDir("slides-tmp");
  ::setenv("TMPDIR", t.c_str(), 1);
  return t;
}();

// The stand-in engine: answers as the test sets it.
struct Engine {
  // The engine's handler reads the answers while a test may be changing them, so both sides take
  // this lock.
  std::mutex m;
  // The bare 2 and the field named extra probe what is passed on: entries of the list go through
  // unchanged, whatever their type, while a field outside the expected ones is left out.
  std::string styles = R"({"styles":[{"name":"Sand"},2],"default":"Sand","extra":1})";
  std::string create = R"({"deck":"UEsDBA==","info":{"slides":3}})";
  int status = 200;
  // Declared after the answers and the lock that its handler uses, so they exist before a request
  // can come in and are still there while it is being destroyed. Any path but /api/create gets the
  // styles.
  std::unique_ptr<StandIn> standIn = std::make_unique<StandIn>([this](const server::Request& r) {
    std::lock_guard lk(m);
    return StandIn::reply(status, r.path == "/api/create" ? create : styles);
  });
  int port = standIn->port();
  // Changes one answer, or none when what is null. The status is set on every call, so leaving it
  // out puts it back to 200.
  void set(std::string* what, std::string v, int s = 200) {
    std::lock_guard lk(m);
    if (what) *what = std::move(v);
    status = s;
  }
};

Engine& engine() {
  // Made on first use and shared by the tests of this process, so changed answers stay changed
  // until set again.
  static Engine e;
  return e;
}

int srv() {
  // The engine's port is part of the settings, so the engine is listening before the server
  // starts. Tests call this for each request and also build folder names from it, so they count on
  // it giving the same port every time.
  return startServer({.tempDir = TMP,
                      .env = {{"ZQUILL_FILES_TEST", TMP + "/pick"}, {"MOSAICRY_PORT", std::to_string(engine().port)}}});
}

Json post(const std::string& target, const std::string& body, const std::string& type = "application/octet-stream") {
  Reply r = get(srv(), target, {"Content-Type: " + type}, "POST", body);
  // Refusals also come with status 200 and say ok false in the body, so any other status means the
  // route itself failed.
  EXPECT_EQ(r.status, 200) << target;
  return Json::parse(r.body);
}

// A job's result once it is done.
Json result(const std::string& ticket) {
  Json j;
  // On a timeout the last answer is still returned, so the caller's comparison shows how far the
  // job got.
  until(
      [&] {
        j = Json::parse(get(srv(), "/result?t=" + ticket).body);
        return j.value("done", false);
      },
      GENEROUS_SECONDS);
  return j;
}

std::vector<std::string> names(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  // A directory is listed in no particular order; sorting makes the result comparable.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

TEST(PlaceOnSlide, StagesOnePackageAtATime) {
  // Four bytes are too few even with the right start, and the five of %PDF- start wrongly. PKxxy,
  // with five bytes and the right start, is accepted below.
  EXPECT_EQ(post("/place/stage", "PKxx"), (Json{{"ok", false}, {"msg", "Nothing to place."}}));
  EXPECT_EQ(post("/place/stage", "%PDF-"), (Json{{"ok", false}, {"msg", "Nothing to place."}}));
  Json a = post("/place/stage", "PKxxy");
  ASSERT_TRUE(a["ok"]) << a;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Json b = post("/place/stage", "PK\x03\x04 second");
  ASSERT_TRUE(b["ok"]) << b;
  const std::string folder = TMP + "/mirvo-place-test";
  EXPECT_EQ(b["path"], folder + "/" + b["name"].get<std::string>());
  // Only the second package is left, so staging removes the one staged before it.
  EXPECT_EQ(names(folder), std::vector<std::string>{b["name"].get<std::string>()});
  EXPECT_EQ(readFile(b["path"]), "PK\x03\x04 second");
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Something that staging did not make must survive the clearing done by /place/done.
  fs::create_directories(folder + "/other");
  EXPECT_EQ(post("/place/done", ""), (Json{{"ok", true}}));
  EXPECT_EQ(names(folder), std::vector<std::string>{"other"});
}

TEST(PlaceOnSlide, ASharedFolderThatIsNotOursIsNotUsed) {
  const std::string folder = TMP + "/mirvo-place-test";
  // The folder is shared by the tests of this process, and a link cannot be made where a folder
  // from an earlier test still stands.
  fs::remove_all(folder);
  fs::create_directories(TMP + "/elsewhere");
  // The link leads to a folder that exists and can be written to, so the stage fails only if the
  // link itself is noticed.
  fs::create_directory_symlink(TMP + "/elsewhere", folder);
  Json j = post("/place/stage", "PKxxxx");
  EXPECT_FALSE(j["ok"]);
  // Searching backwards from position 0 makes this a test of how the message starts; the reason
  // after the colon is left open.
  EXPECT_EQ(j["msg"].get<std::string>().rfind("Could not hand the drawing to PowerPoint: ", 0), 0u) << j;
  EXPECT_TRUE(fs::is_empty(TMP + "/elsewhere"));
  // Removes the link and not the folder it leads to, so a later stage can make a real folder here.
  fs::remove(folder);
}

TEST(NewDeck, KeepsDecksUnderFreeNames) {
  const std::string folder = TMP + "/mirvo-decks-test-" + std::to_string(srv());
  struct Case {
    std::string query, file;
  };
  // The order matters, because all cases share one folder: the third Team finds "Team" and "Team
  // 2" taken and becomes "Team 3". A name of only white space and a missing name both fall back to
  // NORVANTA, so the second of these gets a 2. A name of 150 letters is cut to 100 before the
  // extension.
  const std::vector<Case> cases = {
      {"?name=Team", "Team.pptx"},
      {"?name=Team", "Team 2.pptx"},
      {"?name=Team", "Team 3.pptx"},
      {"?name=Q3%3A%20Plan%2FBudget", "Q3- Plan-Budget.pptx"},
      {"?name=%20%20%0A", "NORVANTA.pptx"},
      {"", "NORVANTA 2.pptx"},
      {"?name=" + std::string(150, 'd'), std::string(100, 'd') + ".pptx"},
      // No file name holds a NUL: it goes as the separators do.
      {"?name=a%00b", "a-b.pptx"},
      {"?name=a%00b", "a-b 2.pptx"},
  };
  for (const auto& c : cases) {
    // The literal is split because d and e are hexadecimal digits: written in one piece, the
    // escape would swallow them.
    Json j = post("/ppt/newdeck" + c.query, "PK\x03\x04" "deck");
    EXPECT_EQ(j, (Json{{"ok", true}, {"path", folder + "/" + c.file}, {"name", c.file}, {"opened", false}})) << c.query;
    EXPECT_EQ(readFile(folder + "/" + c.file), "PK\x03\x04" "deck");
  }
  EXPECT_EQ(post("/ppt/newdeck?name=x", "PKxx"), (Json{{"ok", false}, {"msg", "Nothing to put in the deck."}}));
}

// Decks of one name sent at once each get a file of their own, holding
// their own bytes; nothing already in the folder, a link included, is
// written over or through.
TEST(NewDeck, DecksOfOneNameAtOnceEachKeepTheirOwnFile) {
  const std::string folder = TMP + "/mirvo-decks-test-" + std::to_string(srv());
  fs::create_directories(folder);
  const std::string elsewhere = TMP + "/elsewhere-deck";
  { std::ofstream(elsewhere) << "theirs"; }
  // The link takes the name Same.pptx, so the first free name is "Same 2.pptx".
  fs::create_symlink(elsewhere, folder + "/Same.pptx");
  constexpr int N = 20;
  std::vector<std::string> bodies(N);
  std::vector<Json> answers(N);
  std::vector<std::thread> senders;
  for (int i = 0; i < N; ++i) {
    // One large enough to be written in pieces.
    bodies[i] = "PK\x03\x04 deck " + std::to_string(i) + std::string(i == 7 ? 6u << 20 : 0, 'x');
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own element of a vector that already has its full size, so no lock is needed.
    senders.emplace_back([&, i] { answers[i] = post("/ppt/newdeck?name=Same", bodies[i]); });
  }
  for (auto& t : senders) t.join();
  std::set<std::string> files;
  for (int i = 0; i < N; ++i) {
    ASSERT_EQ(answers[i]["ok"], true) << answers[i];
    const std::string name = answers[i]["name"];
    EXPECT_EQ(answers[i]["path"], folder + "/" + name);
    // The insert reports false for a name seen before, which would mean that two senders were told
    // they own the same file.
    EXPECT_TRUE(files.insert(name).second) << name << " answered twice";
    EXPECT_EQ(readFile(folder + "/" + name), bodies[i]) << name;
  }
  std::set<std::string> want;
  // Twenty decks must fill "Same 2" to "Same 21" without a gap, whichever sender got which number.
  for (int i = 2; i <= N + 1; ++i) want.insert("Same " + std::to_string(i) + ".pptx");
  EXPECT_EQ(files, want);
  EXPECT_EQ(readFile(elsewhere), "theirs");
  EXPECT_TRUE(fs::is_symlink(folder + "/Same.pptx"));
  // No temporary file is left behind.
  const auto all = names(folder);
  auto same = [](const std::string& n) { return n.find("Same") != std::string::npos; };
  // Twenty decks and the link make 21. A leftover with Same anywhere in its name would raise the
  // count, while decks from other tests do not enter it.
  EXPECT_EQ(std::count_if(all.begin(), all.end(), same), N + 1);
}

TEST(SmartDeck, AsksTheEngine) {
  Engine& e = engine();
  Json s = Json::parse(get(srv(), "/smartdeck/styles").body);
  ASSERT_TRUE(s["ok"]);
  // The route answers at once with a ticket, and the engine's answer is collected through /result.
  // The two parts are checked separately throughout this test.
  EXPECT_EQ(result(s["ticket"]), (Json{{"ok", true},
                                       {"done", true},
                                       {"styles", Json::array({Json{{"name", "Sand"}}, 2})},
                                       {"default", "Sand"}}));
  Json c = post("/smartdeck/create", R"({"text":"  Plan\n","style":"Sand","solid":true})", "application/json");
  ASSERT_TRUE(c["ok"]);
  EXPECT_EQ(result(c["ticket"]),
            (Json{{"ok", true}, {"done", true}, {"deck", "UEsDBA=="}, {"info", Json{{"slides", 3}}}}));
  {
    const server::Request r = e.standIn->last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/api/create");
    EXPECT_EQ(r.header("content-type"), "application/json");
    // The text arrives trimmed, and the server adds the design field, which the caller never sent.
    EXPECT_EQ(Json::parse(r.body), (Json{{"design", "zar"}, {"text", "Plan"}, {"style", "Sand"}, {"solid", true}}));
    // The first request ever seen is the styles one above, so this relies on no earlier test
    // having asked the engine.
    EXPECT_EQ(e.standIn->seen().front().method, "GET");
    EXPECT_EQ(e.standIn->seen().front().path, "/api/zarstyles");
  }
  // Defaults of a bare request and of a bare answer.
  e.set(&e.styles, "{}");
  EXPECT_EQ(result(Json::parse(get(srv(), "/smartdeck/styles").body)["ticket"]),
            (Json{{"ok", true}, {"done", true}, {"styles", Json::array()}, {"default", ""}}));
  e.set(&e.create, R"({"deck":"d"})");
  Json bare = post("/smartdeck/create", R"({"text":"x"})", "application/json");
  EXPECT_EQ(result(bare["ticket"]), (Json{{"ok", true}, {"done", true}, {"deck", "d"}, {"info", Json::object()}}));
  EXPECT_EQ(Json::parse(e.standIn->last().body), (Json{{"design", "zar"}, {"text", "x"}, {"style", ""}, {"solid", false}}));

  const Json notThere{{"ok", false},
                      {"done", true},
                      {"msg",
                       "Visualise with Mosaicry uses Mosaicry's engine, which is not running on this computer - "
                       "install Mosaicry (it starts at login), then try again."}};
  // A deck that is not a string is treated like an engine that is not there, and so is a status of
  // 500 with a proper body.
  e.set(&e.create, R"({"deck":12})");
  EXPECT_EQ(result(post("/smartdeck/create", R"({"text":"x"})", "application/json")["ticket"]), notThere);
  e.set(&e.create, R"({"deck":"d"})", 500);
  EXPECT_EQ(result(post("/smartdeck/create", R"({"text":"x"})", "application/json")["ticket"]), notThere);
  // The status of 500 set above still holds, so the styles request fails as well.
  EXPECT_EQ(result(Json::parse(get(srv(), "/smartdeck/styles").body)["ticket"]), notThere);
  e.set(nullptr, "", 200);

  const size_t before = e.standIn->count();
  // Text of only white space is turned down before a job starts, which the unchanged request count
  // confirms.
  EXPECT_EQ(post("/smartdeck/create", "{\"text\":\" \\n\\t \"}", "application/json"),
            (Json{{"ok", false}, {"msg", "Paste some text first."}}));
  EXPECT_EQ(e.standIn->count(), before);

  // Nothing listening: the styles job ends within its 4 s.
  e.standIn.reset();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(result(Json::parse(get(srv(), "/smartdeck/styles").body)["ticket"]), notThere);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 30);
}
