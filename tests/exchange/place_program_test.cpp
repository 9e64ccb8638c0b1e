// The place and agent APIs in the real program, its document windows off
// the screen, with a stand-in page that reads the offered pictures back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct PlaceRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("placeprog");
  int port = freePort();
  Child child;
  PlaceRun() {
    fs::copy_file(std::string(ZQ_FIXTURES) + "/place/doc.html", prog.dir() + "/Resources/web/doc.html",
                  fs::copy_options::overwrite_existing);
    std::map<std::string, std::string> env = unattendedEnv(port, tmp);
    env["ZQUILL_FILES_TEST_NOWINDOW"] = "";
    env["ZQUILL_FILES_TEST_PAGES"] = "1";
    child = start(prog.exe(), {}, env);
    // An ASSERT returns from its function, which a constructor does not allow. A program that
    // never listens is recorded here, and the test body still runs.
    EXPECT_TRUE(waitForPort(port, 15)) << "the program did not listen";
  }
  ~PlaceRun() {
    if (child.pid > 0) stop(child);
  }
  // Reads the file anew on each call, so a caller that polls sees lines written since its last
  // look.
  std::string log() const { return readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log"); }
  // Searches from the start of the log, so a line left by an earlier step also counts. Steps that
  // log much the same need texts that differ, as "Placed 2 pictures" and "Placed 1 picture" do.
  bool logHas(const std::string& s, double seconds = 30) {
    return until([&] { return log().find(s) != std::string::npos; }, seconds);
  }
  Json post(const std::string& path, const Json& body) {
    // With exceptions off, a body that is not JSON becomes a discarded value, so comparing the
    // whole answer fails as an ordinary check. Looking up a key in such a value still throws.
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body, nullptr, false);
  }
  Json getJSON(const std::string& path) { return Json::parse(get(port, path).body, nullptr, false); }
  Json call(const std::string& name, const Json& input) {
    return post("/api/mirvo/call", {{"name", name}, {"input", input}});
  }
  // A new document whose page answers.
  void newDoc() {
    // The answer to /new is not used, because the page loads on its own time; info is polled until
    // the page itself says ok. A failed ASSERT leaves only this method, not the test that called
    // it.
    post("/new", Json::object());
    ASSERT_TRUE(until([&] { return getJSON("/api/place/info").value("ok", false); }, 60)) << log();
  }
  std::string file(const std::string& fixture, const std::string& name) {
    // The copy takes a name of the test's choosing, so awkward names can be tried without a
    // fixture that carries them.
    fs::copy_file(std::string(ZQ_FIXTURES) + "/pictures/" + fixture, tmp + "/" + name,
                  fs::copy_options::overwrite_existing);
    return tmp + "/" + name;
  }
};

// Compared word for word for the page's "again" answer, for tokens read after their call has
// ended, and for a read that names no token at all.
const std::string GONE = "That picture is no longer on offer - send it again.";

}  // namespace

TEST(PlaceProgram, PicturesReachThePageByTokensWhileItsCallRuns) {
  PlaceRun r;
  const std::string a = r.file("split.jpg", "a.jpg");
  // Quotes, a backslash, markup, U+2028 and a line break: arguments, never script text.
  const std::string oddName = "q\"uo'te\\ <script>alert(1)\u2028\nx.png";
  const std::string odd = r.file("split.png", oddName);

  // Asked before newDoc, with a file that does exist, so the refusal can only come from there
  // being no drawing.
  EXPECT_EQ(r.post("/api/place", {{"files", Json::array({a})}}),
            (Json{{"ok", false}, {"error", "No drawing is open"}}));
  r.newDoc();
  Json info = r.getJSON("/api/place/info");
  EXPECT_EQ(info["pages"], 1);
  EXPECT_EQ(info["version"], "1.2.3");

  Json placed = r.post("/api/place", {{"files", {a, odd}}, {"fit", "fit"}, {"activate", true}});
  ASSERT_EQ(placed["ok"], true) << placed.dump();
  // Refers into placed, so it must not be used after placed is assigned again further down.
  const Json& req = placed["req"];
  EXPECT_EQ(req["first"], true);
  EXPECT_EQ(req["fit"], "fit");
  ASSERT_EQ(req["files"].size(), 2u);
  EXPECT_EQ(req["files"][0]["path"], a);
  // The name has to come back character for character, which shows that it was neither cut at the
  // line break nor left with added escapes.
  EXPECT_EQ(req["files"][1]["name"], oddName);
  // The copy was made moments ago, and a present Unix time in seconds is well above 1e9, so a zero
  // or missing time fails.
  EXPECT_GT(req["files"][1]["mtime"].get<double>(), 1e9);
  // One entry for each file, in the order they were sent, so the second must carry the odd name.
  EXPECT_EQ(placed["got"], (Json{{{"ok", true}, {"name", "a.jpg"}, {"kind", "image"}},
                                 {{"ok", true}, {"name", oddName}, {"kind", "image"}}}));
  EXPECT_EQ(placed["again"], (Json{{"ok", false}, {"msg", GONE}}));
  // Once the call has ended none of its tokens can be read.
  for (const auto& f : req["files"]) EXPECT_EQ(r.post("/place/read", {{"t", f["t"]}})["msg"], GONE);
  EXPECT_EQ(r.post("/place/read", Json::object())["msg"], GONE);
  EXPECT_TRUE(r.logHas("Placed 2 pictures from another app into Untitled-1 (/api/place)."));

  // The array is spelled out to keep a single file a list of one; with two files, as above, plain
  // braces already make a list.
  placed = r.post("/api/place", {{"files", Json::array({odd})}});
  EXPECT_EQ(placed["ok"], true);
  EXPECT_TRUE(r.logHas("Placed 1 picture from another app into Untitled-1 (/api/place)."));
}

// While a local program waits, the session is not suspended: the hold is
// asked of the desktop's session manager and given back with the reply.
TEST(PlaceProgram, TheSessionIsNotSuspendedWhileLocalProgramsWait) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "run inside scripts/session.sh";
  const std::string calls = tempDir("sm") + "/calls";
  Child sm = start("/usr/bin/python3", {std::string(ZQ_FIXTURES) + "/place/session_manager.py", calls}, {});
  ASSERT_TRUE(until([&] { return readFile(calls) == "ready\n"; }, 30));
  {
    // This block ends the run before the manager is stopped, so the record compared at the end
    // also covers the program's closing.
    PlaceRun r;
    EXPECT_EQ(r.getJSON("/api/place/info")["error"], "No drawing is open");
    // The reply may arrive before the release shows in the record, hence the polling. Waiting for
    // it here also keeps the second hold from starting early, which would change the order of the
    // lines compared below.
    EXPECT_TRUE(until([&] { return readFile(calls).find("uninhibit 1\n") != std::string::npos; }, 30))
        << readFile(calls);
    EXPECT_EQ(r.getJSON("/api/mirvo/status")["open"], false);
    EXPECT_TRUE(until([&] { return readFile(calls).find("uninhibit 2\n") != std::string::npos; }, 30));
  }
  stop(sm);
  // The whole record is compared, so an extra hold or a missing release fails. The number after
  // each arrow is the one its uninhibit line gives back: 1 for the first request, 2 for the
  // second.
  EXPECT_EQ(readFile(calls),
            "ready\ninhibit Placing pictures another app sent 4 -> 1\nuninhibit 1\n"
            "inhibit Claude working in NORVANTA 4 -> 2\nuninhibit 2\n");
}

TEST(PlaceProgram, DroppedBytesAreKeptUnderTheirLastNameAndLoaded) {
  PlaceRun r;
  const std::string png = readFile(std::string(ZQ_FIXTURES) + "/pictures/split.png");
  const std::string base = r.tmp + "/mirvo-dropped-test";
  auto drop = [&](const std::string& query, const std::string& body) {
    return Json::parse(get(r.port, "/drop/read" + query, {}, "POST", body).body, nullptr, false);
  };
  // The name decodes to ../x.png and only its last part is kept, so a sent name cannot lead out of
  // the drop folder.
  Json d = drop("?name=..%2Fx.png", png);
  EXPECT_EQ(d["ok"], true) << d.dump();
  EXPECT_EQ(d["name"], "x.png");
  EXPECT_EQ(d["kind"], "image");
  const fs::path kept = d["path"].get<std::string>();
  // The path has the form base/folder/x.png, so two steps up must land on base.
  EXPECT_EQ(kept.parent_path().parent_path(), fs::path(base));
  EXPECT_EQ(readFile(kept), png);
  // The mask leaves just the permission bits, which must be 0700: nobody but the user can list or
  // enter the folder.
  EXPECT_EQ((fs::status(base).permissions() & fs::perms::all), fs::perms::owner_all);

  d = drop("?name=a:b.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>");
  EXPECT_EQ(d["name"], "a_b.svg");
  EXPECT_NE(d["path"].get<std::string>().find(base + "/"), std::string::npos);
  // Each drop has a folder of its own.
  EXPECT_NE(fs::path(d["path"].get<std::string>()).parent_path(), kept.parent_path());

  // A name that begins with a dot, an empty body, an empty name and a name that is only a slash
  // all get the same refusal.
  for (auto [query, body] : std::vector<std::pair<std::string, std::string>>{
           {"?name=.hidden", png}, {"?name=x.png", ""}, {"?name=", png}, {"?name=%2F", png}})
    EXPECT_EQ(drop(query, body), (Json{{"ok", false}, {"msg", "Nothing to read in what was dropped."}})) << query;
}

TEST(PlaceProgram, AgentActionsOpenDocumentsAndPlacePictures) {
  PlaceRun r;
  const std::string tools = r.prog.dir() + "/Resources/web/agent-tools.json";
  EXPECT_EQ(r.getJSON("/api/mirvo/tools"), (Json{{"ok", false}, {"error", "The actions list is missing"}}));
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // next request. The new list shows without a restart, which means the file is read while the
  // program runs, not only at its start.
  std::ofstream(tools) << R"([{"name": "mirvo_status"}])";
  EXPECT_EQ(r.getJSON("/api/mirvo/tools"),
            (Json{{"ok", true}, {"tools", Json::array({Json{{"name", "mirvo_status"}}})}, {"version", "1.2.3"}}));
  // Any JSON value is passed on as it is, even one that is not a list; text that does not parse is
  // reported like a missing file.
  std::ofstream(tools) << R"({"list": 1})";
  EXPECT_EQ(r.getJSON("/api/mirvo/tools")["tools"], (Json{{"list", 1}}));
  std::ofstream(tools) << "not json";
  EXPECT_EQ(r.getJSON("/api/mirvo/tools")["error"], "The actions list is missing");

  EXPECT_EQ(r.getJSON("/api/mirvo/status")["open"], false);
  EXPECT_EQ(r.call("mirvo_echo", Json::object())["error"],
            "No document is open in NORVANTA - mirvo_new_document opens one");

  // A page that never says ok: the call gives up, the window stays.
  EXPECT_EQ(r.call("mirvo_new_document", {{"name", "Never"}}),
            (Json{{"ok", false}, {"error", "The new document did not open in time"}}));
  Json docs = r.getJSON("/testdocs")["docs"];
  ASSERT_EQ(docs.size(), 1u) << docs.dump();
  EXPECT_EQ(docs[0]["name"], "Never");

  // Values out of range are moved to the nearest limit, not refused: 5000 pages become 999, a
  // width of -5 becomes 1, and a height of 1e9 becomes the upper limit checked below.
  Json s = r.call("mirvo_new_document", {{"name", "Big"}, {"pages", 5000}, {"width", -5}, {"height", 1e9}});
  EXPECT_EQ(s["open"], true) << s.dump();
  EXPECT_EQ(s["name"], "Big");
  EXPECT_EQ(s["pages"], 999);
  EXPECT_EQ(s["width"], 1);
  // This limit is not a whole number, so the check allows the last few bits to differ.
  EXPECT_DOUBLE_EQ(s["height"].get<double>(), 283464.5669291339);
  EXPECT_EQ(s["version"], "1.2.3");

  // A fraction of a page is dropped, not rounded, so 2.7 gives 2. A width that is not a number
  // falls back to 960, and the height left out falls back to 540.
  r.call("mirvo_new_document", {{"name", "Two"}, {"pages", 2.7}, {"width", "wide"}});
  ASSERT_TRUE(until([&] { return r.getJSON("/api/mirvo/status").value("name", "") == "Two"; }, 30));
  s = r.getJSON("/api/mirvo/status");
  EXPECT_EQ(s["pages"], 2);
  EXPECT_EQ(s["width"], 960);
  EXPECT_EQ(s["height"], 540);

  // Any other action is the page's, with its input as sent.
  EXPECT_EQ(r.call("mirvo_echo", {{"a", {1, 2}}}),
            (Json{{"ok", true}, {"name", "mirvo_echo"}, {"input", {{"a", {1, 2}}}}}));
  // Input that is not an object reaches the page as an empty object; the call itself is not
  // refused.
  EXPECT_EQ(r.post("/api/mirvo/call", {{"name", "mirvo_echo"}, {"input", "text"}})["input"], Json::object());
  // Input as deep as requests are read (512 levels, the body's own
  // included) reaches the page and comes back whole; a level more is
  // refused before anything is handed on.
  auto nested = [](int levels) {
    // nested(2) gives {"a":{"a":1}}, so the argument is exactly the number of objects inside one
    // another.
    std::string s;
    for (int i = 0; i < levels; ++i) s += "{\"a\":";
    return s + "1" + std::string(static_cast<std::size_t>(levels), '}');
  };
  auto echo = [&](int levels) {
    // The body's own object adds one level: echo(511) sends 512 and passes, echo(512) sends 513
    // and is refused.
    const std::string body = "{\"name\":\"mirvo_echo\",\"input\":" + nested(levels) + "}";
    return Json::parse(get(r.port, "/api/mirvo/call", {"Content-Type: application/json"}, "POST", body).body, nullptr,
                       false);
  };
  const Json deepest = echo(511);
  EXPECT_EQ(deepest["ok"], true);
  EXPECT_EQ(deepest["input"], Json::parse(nested(511)));
  EXPECT_EQ(echo(512), (Json{{"ok", false},
                             {"error", "The request could not be read: it nests too deep or holds too many values."}}));

  // Placing a picture: the box in fractions of the page, clamped.
  const std::string pic = r.file("split.png", "p.png");
  // Document Two is in front, 960 by 540. An x of -50 is held at 0, y is 270 / 540 = 0.5, and a
  // width of 1920, twice the page, is held at 1. Page 2 exists because Two has two pages.
  Json placed = r.call("mirvo_place_picture", {{"path", pic}, {"x", -50}, {"y", 270}, {"width", 1920}, {"page", 2}});
  ASSERT_EQ(placed["ok"], true) << placed.dump();
  EXPECT_EQ(placed["req"]["first"], false);
  EXPECT_EQ(placed["req"]["boxes"], Json::array({Json::array({0.0, 0.5, 1.0, 1.0})}));
  EXPECT_EQ(r.getJSON("/api/mirvo/status")["page"], 2);
  // With no position or size given, the box covers the whole page.
  placed = r.call("mirvo_place_picture", {{"path", pic}, {"fit", "fill"}});
  EXPECT_EQ(placed["req"]["boxes"], Json::array({Json::array({0.0, 0.0, 1.0, 1.0})}));
  EXPECT_EQ(placed["req"]["fit"], "fill");
  EXPECT_EQ(r.call("mirvo_place_picture", {{"path", 3}})["error"], "path: the picture file's full path");
  EXPECT_EQ(r.call("mirvo_place_picture", {{"path", r.tmp + "/none.png"}})["error"],
            "No such file: " + r.tmp + "/none.png");
}

// With another document in front (holding the focus), a new document is
// answered with its own status once its own page answers, not the front
// one's.
TEST(PlaceProgram, ANewDocumentIsAnsweredWithItsOwnStatus) {
  PlaceRun r;
  r.newDoc();
  const std::string first = r.getJSON("/api/mirvo/status")["id"];
  // The anchors match the exact title only, and the pid keeps out windows of any other copy on the
  // same display.
  const std::string search =
      "xdotool search --onlyvisible --pid " + std::to_string(r.child.pid) + " --name '^Untitled-1$'";
  std::vector<std::string> wins;
  ASSERT_TRUE(until([&] { return !(wins = lines(sh(search))).empty(); }, 30));
  // The first document must really hold the focus before the next call, or the case under test
  // never arises; the focus is therefore read back as well.
  sh("xdotool windowfocus --sync " + wins[0]);
  ASSERT_TRUE(until([&] { return sh("xdotool getwindowfocus") == wins[0] + "\n"; }, 30));

  Json s = r.call("mirvo_new_document", {{"name", "Second"}, {"width", 800}, {"height", 600}, {"pages", 3}});
  std::string second;
  // The id is taken from /testdocs and not from the reply under test, so a reply that describes
  // the front document cannot match it.
  ASSERT_TRUE(until(
      [&] {
        const Json docs = r.getJSON("/testdocs")["docs"];
        for (const Json& d : docs)
          if (d["name"] == "Second") second = d["id"];
        return !second.empty();
      },
      30))
      << r.getJSON("/testdocs").dump();
  EXPECT_NE(second, first);
  EXPECT_EQ(s["open"], true) << s.dump();
  EXPECT_EQ(s["id"], second) << s.dump();
  EXPECT_EQ(s["name"], "Second");
  EXPECT_EQ(s["width"], 800);
  EXPECT_EQ(s["height"], 600);
  EXPECT_EQ(s["pages"], 3);
}
