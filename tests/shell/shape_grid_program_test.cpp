// The Convert Shape grid of the real program in page-test mode, under the
// test session's X display and D-Bus: its picture, its keys, its
// accessibility tree, and the sections a document page sends.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Each character adds six bits and each full eight give a byte. Characters outside the alphabet,
// such as '=' and line breaks, are skipped, and leftover bits are dropped. "TWE=" gives 19, 22 and
// 4: after two characters 1238 >> 4 is 77, 'M'; after the third the low byte of 79236 >> 2 is 97,
// 'a'; two bits remain unused.
std::string unbase64(const std::string& in) {
  static const std::string A = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (char c : in) {
    auto p = A.find(c);
    if (p == std::string::npos) continue;
    // Old bits are never masked off. They run out at the top of the unsigned value, which is
    // harmless since at most the low 12 bits are still needed.
    v = v << 6 | static_cast<unsigned>(p);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>(v >> bits & 255);
    }
  }
  return out;
}

// The pixel size a PNG's header gives; (-1, -1) for no PNG.
std::pair<int, int> pngSize(const std::string& b64) {
  std::string b = unbase64(b64);
  // The signature takes 8 bytes, then come the length and type of the header chunk with 4 each, so
  // the width is at 16 and the height at 20. Both are read in full only from 24 bytes on.
  if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return {-1, -1};
  // Reads four bytes, highest first: 00 00 02 D4 is 724. The casts to unsigned char keep a byte
  // above 127 from turning negative and setting the higher bits.
  auto be = [&](std::size_t at) {
    return static_cast<int>(static_cast<unsigned char>(b[at]) << 24 | static_cast<unsigned char>(b[at + 1]) << 16 |
                            static_cast<unsigned char>(b[at + 2]) << 8 | static_cast<unsigned char>(b[at + 3]));
  };
  return {be(16), be(20)};
}

// With ZQ_KEEP_PICTURES naming a folder, a drawn grid is kept there for a
// person to look at.
void keepPicture(const std::string& name, const std::string& b64) {
  const char* keep = std::getenv("ZQ_KEEP_PICTURES");
  if (!keep || !*keep) return;
  fs::create_directories(keep);
  std::ofstream(std::string(keep) + "/" + name + ".png", std::ios::binary) << unbase64(b64);
}

// A 2 x 2 opaque PNG, for a page icon.
const char* ICON =
    "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEElEQVR4nGNgYGD4D8UQBgAd9AP9yOH2qAAAAABJRU5ErkJggg==";

// One run of the program with its own folder and port. A test that needs page steps calls steps
// before start and opens the document after that.
struct GridRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("grid");
  int port = freePort();
  Child child;
  std::string log() const { return readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log"); }
  void steps(const Json& s) { std::ofstream(prog.dir() + "/Resources/web/steps.json") << s.dump(); }
  void start() {
    auto env = unattendedEnv(port, tmp);
    env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
    env["ZQUILL_FILES_TEST_PAGES"] = "1";
    child = testing_support::start(prog.exe(), {}, env);
    ASSERT_TRUE(waitForPort(port, 15)) << "the program did not listen";
  }
  // Parsing with exceptions off turns a reply that is not JSON into a discarded value instead of
  // throwing from here.
  Json post(const std::string& path, const Json& body) {
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body, nullptr, false);
  }
  // Searches the whole log at every poll, so a text that was logged earlier matches at once; wait
  // for one that only the awaited step writes.
  bool logHas(const std::string& s, double seconds = 20) {
    return until([&] { return log().find(s) != std::string::npos; }, seconds);
  }
  ~GridRun() {
    if (child.pid > 0) stop(child);
  }
};

}  // namespace

TEST(ShapeGridProgram, PictureKeysAndAccessibilityWithoutAWindow) {
  GridRun r;
  r.start();
  Json light = r.post("/testshapegrid", Json::object());
  ASSERT_EQ(light["ok"], true) << light.dump();
  // The width is only bounded from below, so the picture checks use the reported value. The
  // picture has two pixels per unit, which makes a height of 52 into 104.
  EXPECT_GE(light["w"].get<double>(), 362);
  EXPECT_EQ(light["h"], 52);
  EXPECT_EQ(light["cells"], 8);
  EXPECT_EQ(light["groups"], (Json::array({{{"title", "Frame"}, {"n", 8}, {"pics", 8}}})));
  const int w = static_cast<int>(light["w"].get<double>());
  EXPECT_EQ(pngSize(light.value("png", "")), std::make_pair(2 * w, 104));
  Json dark = r.post("/testshapegrid", {{"dark", true}, {"hover", "ellipse"}});
  EXPECT_EQ(pngSize(dark.value("png", "")), std::make_pair(2 * w, 104));
  EXPECT_NE(dark["png"], light["png"]);
  // The dark picture above differs in two ways, theme and highlight; this one changes the
  // highlight alone, to show that it is drawn.
  Json lightHover = r.post("/testshapegrid", {{"hover", "ellipse"}});
  EXPECT_NE(lightHover["png"], light["png"]);
  keepPicture("grid-light", lightHover.value("png", ""));
  keepPicture("grid-dark", dark.value("png", ""));

  // Each case sends its keys in one request and compares the entry at index "at". A request starts
  // without a highlight: a lone "return" only highlights Rectangle, while after "down" it fires
  // "rect". An unknown key yields an entry without position and leaves the next key to start
  // afresh.
  struct KeyCase {
    std::vector<std::string> keys;
    std::size_t at;
    Json entry;
  } cases[] = {
      {{"return"}, 0, {{"key", "return"}, {"used", true}, {"i", 0}, {"hot", "Rectangle"}, {"fired", ""}}},
      {{"down", "return"}, 1, {{"key", "return"}, {"used", true}, {"i", 0}, {"hot", "Rectangle"}, {"fired", "rect"}}},
      {{"end", "down"}, 1, {{"key", "down"}, {"used", false}, {"i", 7}, {"hot", "Star"}, {"fired", ""}}},
      {{"nope", "right"}, 0, {{"key", "nope"}, {"used", false}}},
      {{"nope", "right"}, 1, {{"key", "right"}, {"used", true}, {"i", 0}, {"hot", "Rectangle"}, {"fired", ""}}},
  };
  for (const auto& c : cases) {
    Json out = r.post("/testshapegrid", {{"keys", c.keys}});
    // The length is checked first because the next line indexes into the list.
    ASSERT_EQ(out["keys"].size(), c.keys.size()) << out.dump();
    EXPECT_EQ(out["keys"][c.at], c.entry) << c.keys.front();
  }

  Json ax = r.post("/testshapegrid", {{"keys", Json::array()}, {"axPress", "star"}});
  EXPECT_EQ(ax["rows"], 1);
  EXPECT_EQ(ax["cells"], 8);
  EXPECT_EQ(ax["ax"]["n"], 8);
  EXPECT_EQ(ax["ax"]["role"], "panel");
  EXPECT_EQ(ax["ax"]["label"], "Convert Shape");
  EXPECT_EQ(ax["ax"]["named"], true);
  EXPECT_EQ(ax["ax"]["last"], (Json{{"label", "Star"}, {"help", "Frame"}}));
  ASSERT_EQ(ax["ax"]["kids"].size(), 8u);
  EXPECT_EQ(ax["ax"]["kids"][1], (Json{{"role", "push button"}, {"label", "Rounded Rectangle"}, {"help", "Frame"}}));
  EXPECT_EQ(ax["axPressed"], true);
  EXPECT_EQ(ax["axFired"], "star");
  // An unknown key presses nothing.
  Json none = r.post("/testshapegrid", {{"keys", Json::array()}, {"axPress", "nothing"}});
  // For an unknown key the member is absent altogether, rather than false; an unknown pick below
  // answers with an empty string.
  EXPECT_FALSE(none.contains("axPressed"));
  EXPECT_EQ(r.post("/testshapegrid", {{"pick", "nothing"}})["picked"], "");
}

TEST(ShapeGridProgram, APagesSectionsArriveOnceAndItsCellsReachThePage) {
  GridRun r;
  // Thirteen items: ten plain ones, one without a name, one with a usable picture, and one whose
  // picture is not base64 and whose key needs escaping.
  Json arrows = Json::array();
  for (int i = 0; i < 10; ++i)
    arrows.push_back({{"k", "arrow" + std::to_string(i)}, {"name", "Arrow " + std::to_string(i)}});
  arrows.push_back({{"k", "bare"}});
  arrows.push_back({{"k", "pic"}, {"name", "With picture"}, {"png", ICON}});
  arrows.push_back({{"k", "q\"uo\nte"}, {"name", "Broken"}, {"png", "%%%"}});
  Json first = {{"type", "shapes"}, {"sections", Json::array({{{"title", "Arrows"}, {"items", arrows}}})}};
  Json second = {{"type", "shapes"},
                 {"sections", Json::array({{{"title", "Later"}, {"items", Json::array({{{"k", "x"}}})}}})}};
  // The empty list comes first to show that it does not use up the page's one turn. "Arrows" is
  // then taken and "Later" ignored, so two groups are expected below. The log step comes last and
  // marks that all lists were sent.
  r.steps(Json::array(
      {{{"type", "shapes"}, {"sections", Json::array()}}, first, second, {{"type", "log"}, {"msg", "steps done"}}}));
  r.start();
  EXPECT_EQ(r.post("/new", Json::object()), (Json{{"ok", true}}));
  ASSERT_TRUE(r.logHas("steps done", 30)) << r.log();

  Json out = r.post("/testshapegrid", Json::object());
  // The 8 own cells and the 13 of the page make 21. Only "pic" counts under pics, since the broken
  // picture is dropped and its cell stays.
  EXPECT_EQ(out["cells"], 21) << out.dump();
  ASSERT_EQ(out["groups"].size(), 2u);
  EXPECT_EQ(out["groups"][1], (Json{{"title", "Arrows"}, {"n", 13}, {"pics", 1}}));
  // Twelve cells fill a row, so thirteen need a second one, 28 lower. It ends at 99 + 26 = 125,
  // and 5 below that gives 130.
  EXPECT_EQ(out["h"], 130);
  EXPECT_EQ(pngSize(out.value("png", "")).second, 260);
  Json hovered = r.post("/testshapegrid", {{"hover", "ppt:pic"}, {"dark", true}});
  keepPicture("grid-sections", hovered.value("png", ""));

  // A press, a key and a pick each send their cell's command to the page;
  // a page key with a quote and a line break arrives as it was.
  Json ax = r.post("/testshapegrid", {{"keys", Json::array()}, {"axPress", "star"}});
  EXPECT_EQ(ax["axFired"], "star");
  EXPECT_TRUE(r.logHas("page menu shape:star")) << r.log();
  // "end" moves to the last cell, which is the one with the quote and line break in its key, and
  // "return" fires it.
  Json keys = r.post("/testshapegrid", {{"keys", {"end", "return"}}});
  EXPECT_EQ(keys["fired"], "ppt:q\"uo\nte");
  EXPECT_TRUE(r.logHas("page menu shape:ppt:q\"uo\nte")) << r.log();
  EXPECT_EQ(r.post("/testshapegrid", {{"pick", "ppt:bare"}})["picked"], "ppt:bare");
  EXPECT_TRUE(r.logHas("page menu shape:ppt:bare")) << r.log();
  Json ax2 = r.post("/testshapegrid", {{"keys", Json::array()}});
  EXPECT_EQ(ax2["ax"]["n"], 21);
  EXPECT_EQ(ax2["ax"]["named"], true);
  EXPECT_EQ(ax2["ax"]["last"], (Json{{"label", "Broken"}, {"help", "Arrows"}}));
  // One row for the own group and two for Arrows, with 12 cells and 1.
  EXPECT_EQ(ax2["rows"], 3);
}
