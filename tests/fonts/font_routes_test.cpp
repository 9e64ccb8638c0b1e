// The font routes on a real server on loopback, with the machine's fonts.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "app/config.h"
#include "app/json.h"
#include "fonts/font_service.h"
#include "platform/fonts/font_system.h"
#include "tests/support/http_client.h"
#include "tests/support/sfnt_tables.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;

namespace {

int port() { return startTestServer(); }

Json post(const std::string& path, const Json& body) {
  Reply r = get(port(), path, {}, "POST", body.dump());
  EXPECT_EQ(r.status, 200) << path;
  return Json::parse(r.body, nullptr, false);
}

const Json* family(const Json& fams, const std::string& name) {
  for (auto& f : fams)
    if (f["name"] == name) return &f;
  return nullptr;
}

std::string fileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// The x (or y) extent of path data: its smallest and largest value.
std::pair<double, double> xRange(const std::string& d, bool wantY = false) {
  double lo = 1e9, hi = -1e9;
  std::string num;
  bool isX = true;
  auto flush = [&] {
    if (num.empty()) return;
    double v = std::stod(num);
    if (isX != wantY) lo = std::min(lo, v), hi = std::max(hi, v);
    isX = !isX;
    num.clear();
  };
  for (char c : d) {
    if (std::isalpha(static_cast<unsigned char>(c))) {
      flush();
      isX = true;
    } else if (c == ' ') {
      flush();
    } else {
      num += c;
    }
  }
  flush();
  return {lo, hi};
}

}  // namespace

TEST(FontList, FamiliesFacesAndClasses) {
  Reply r = get(port(), "/fonts");
  Json j = Json::parse(r.body);
  ASSERT_TRUE(j["ok"]);
  const Json& fams = j["families"];
  const Json* dv = family(fams, "DejaVu Sans");
  ASSERT_TRUE(dv);
  const Json* book = nullptr;
  for (auto& f : (*dv)["faces"])
    if (f["ps"] == "DejaVuSans") book = &f;
  ASSERT_TRUE(book);
  EXPECT_EQ((*book)["style"], "Book");
  EXPECT_EQ((*book)["weight"], 400);
  EXPECT_EQ((*book)["italic"], false);
  EXPECT_EQ((*book)["web"], false);
  EXPECT_EQ((*dv)["cls"], "");  // its OS/2 family class is 0
  const Json* mono = family(fams, "DejaVu Sans Mono");
  ASSERT_TRUE(mono);
  EXPECT_EQ((*mono)["cls"], "mono");
  const Json* amiri = family(fams, "Amiri");
  ASSERT_TRUE(amiri);
  EXPECT_EQ((*amiri)["arabic"], true);
  // DejaVu Sans lists ExtraLight, which has no Arabic, before Book, which
  // has: the upright faces are tried until one passes.
  ASSERT_FALSE((*dv)["faces"].empty());
  EXPECT_EQ((*dv)["faces"][0]["ps"], "DejaVuSans-ExtraLight");
  EXPECT_EQ((*dv)["arabic"], true);
  const Json* serif = family(fams, "DejaVu Serif");
  ASSERT_TRUE(serif);
  EXPECT_EQ((*serif)["arabic"], false);  // no upright face of it draws Arabic
  // Families by name without case; faces by weight, upright first.
  for (size_t i = 1; i < fams.size(); ++i) {
    std::string a = fams[i - 1]["name"], b = fams[i]["name"];
    for (auto* s : {&a, &b})
      for (char& c : *s) c = char(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_LE(a, b);
  }
  for (auto& fam : fams)
    for (size_t i = 1; i < fam["faces"].size(); ++i) {
      auto &p = fam["faces"][i - 1], &q = fam["faces"][i];
      EXPECT_TRUE(p["weight"] < q["weight"] ||
                  (p["weight"] == q["weight"] && (!p["italic"].get<bool>() || q["italic"].get<bool>())))
          << fam["name"];
    }
  // Warm: the same list again.
  EXPECT_EQ(Json::parse(get(port(), "/fonts").body), j);
}

bool haveInter() { return post("/fontglyphs", {{"family", "Inter"}})["family"] == "Inter"; }

TEST(FontList, VariableFontListsItsInstances) {
  if (!haveInter()) GTEST_SKIP() << "fonts-inter-variable is not installed";
  Json fams = Json::parse(get(port(), "/fonts").body)["families"];
  const Json* inter = family(fams, "Inter");
  ASSERT_TRUE(inter);
  EXPECT_TRUE((*inter)["vary"]);
  std::set<int> weights;
  std::set<std::string> names;
  for (auto& f : (*inter)["faces"]) {
    weights.insert(f["weight"].get<int>());
    EXPECT_TRUE(names.insert(f["ps"]).second) << f["ps"];  // one face per PostScript name
  }
  EXPECT_TRUE(weights.count(400) && weights.count(700));
}

// Where fontconfig lists several faces under one PostScript name, the list
// keeps the one the name resolves to: /fontinfo tells the same face.
TEST(FontList, SharedNamesListTheFaceTheyResolveTo) {
  std::map<std::string, int> listed;
  std::istringstream names(run("fc-list -f '%{postscriptname}\\n'"));
  for (std::string n; std::getline(names, n);) ++listed[n];
  Json fams = Json::parse(get(port(), "/fonts").body)["families"];
  Json all = Json::array();
  std::map<std::string, std::pair<std::string, std::string>> faces;  // ps: family, style
  for (auto& fam : fams)
    for (auto& f : fam["faces"]) {
      all.push_back(f["ps"]);
      faces[f["ps"]] = {fam["name"], f["style"]};
    }
  Json info = post("/fontinfo", {{"ps", all}});
  ASSERT_EQ(info["fonts"].size(), all.size());
  int shared = 0;
  for (auto& i : info["fonts"]) {
    auto& [family, style] = faces[i["ps"]];
    EXPECT_EQ(i["family"], family) << i["ps"];
    EXPECT_EQ(i["style"], style) << i["ps"];
    shared += listed[i["ps"]] > 1 ? 1 : 0;
  }
  if (shared == 0) GTEST_SKIP() << "no PostScript name is carried by several installed faces";
}

// The list's text is framed like every JSON answer, cross-origin lines too.
TEST(FontList, FramedLikeEveryJsonAnswer) {
  std::string origin = "Origin: http://127.0.0.1:" + std::to_string(port());
  Reply list = get(port(), "/fonts", {origin});
  Reply info = get(port(), "/fontinfo", {origin}, "POST", "{}");
  ASSERT_EQ(list.status, 200);
  auto withoutLength = [](const std::string& head) {
    std::string out;
    std::istringstream in(head);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Content-Length:", 0) != 0) out += line + "\n";
    return out;
  };
  EXPECT_NE(list.header("Access-Control-Allow-Origin"), "");
  EXPECT_EQ(withoutLength(list.head), withoutLength(info.head));
  EXPECT_EQ(list.header("Content-Length"), std::to_string(list.body.size()));
  EXPECT_EQ(Json::parse(list.body)["ok"], true);
}

TEST(FontInfo, Records) {
  Json j = post("/fontinfo", {{"ps", {"", "NoSuchFace-Bold"}}});
  EXPECT_EQ(j, Json::parse(R"({"ok":true,"fonts":[{"ps":"NoSuchFace-Bold","kind":"missing"}]})"));
  EXPECT_EQ(post("/fontinfo", Json::object()), Json::parse(R"({"ok":true,"fonts":[]})"));
  EXPECT_EQ(post("/fontinfo", {{"ps", "DejaVuSans"}}), Json::parse(R"({"ok":true,"fonts":[]})"));
  Json d = post("/fontinfo", {{"ps", {"DejaVuSans"}}})["fonts"][0];
  EXPECT_EQ(d["kind"], "system");
  EXPECT_EQ(d["file"], "DejaVuSans.ttf");
  EXPECT_EQ(d["path"].get<std::string>().rfind("/usr/share/fonts/", 0), 0u);
  EXPECT_EQ(d["family"], "DejaVu Sans");
  EXPECT_EQ(d["style"], "Book");
  // Wrong method: the chain's last answer.
  Json w = Json::parse(get(port(), "/fontinfo").body);
  EXPECT_EQ(w["ok"], false);
  EXPECT_EQ(w["msg"], "unknown request /fontinfo");
}

TEST(FontReveal, NamesThatResolveAndNamesThatDoNot) {
  Json ok = post("/fontreveal", {{"ps", "DejaVuSans"}});
  EXPECT_EQ(ok["ok"], true);
  EXPECT_EQ(ok["path"].get<std::string>().substr(ok["path"].get<std::string>().rfind('/')), "/DejaVuSans.ttf");
  for (const char* name : {"", "DejaVu Sans", "dejavusans", "NoSuchFace"}) {
    Json j = post("/fontreveal", {{"ps", name}});
    EXPECT_EQ(j, Json::parse(R"({"ok":false,"msg":"That font is not on this computer."})")) << name;
  }
}

TEST(FontFile, EveryTableByteForByte) {
  Reply r = get(port(), "/font/DejaVuSans", {"Origin: http://127.0.0.1:3911"});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.header("Content-Type"), "font/ttf");
  EXPECT_EQ(r.header("Cache-Control"), "max-age=3600");
  std::string path = post("/fontinfo", {{"ps", {"DejaVuSans"}}})["fonts"][0]["path"];
  auto want = tables(fileBytes(path));
  const std::string& f = r.body;
  EXPECT_EQ(u32(f, 0), 0x00010000u);
  auto got = tables(f);
  EXPECT_EQ(got, want);
  unsigned n = uint8_t(f[4]) << 8 | uint8_t(f[5]);
  size_t expectOffset = 12 + 16 * size_t(n);
  for (unsigned i = 0; i < n; ++i) {
    size_t rec = 12 + 16 * size_t(i);
    if (i) {
      EXPECT_LT(u32(f, rec - 16), u32(f, rec));  // tags ascending
    }
    uint32_t off = u32(f, rec + 8), len = u32(f, rec + 12), sum = 0;
    EXPECT_EQ(off, expectOffset);
    for (size_t k = 0; k < len; k += 4) {
      uint32_t w = 0;
      for (size_t b = 0; b < 4; ++b) w = w << 8 | (k + b < len ? uint8_t(f[off + k + b]) : 0u);
      sum += w;
    }
    EXPECT_EQ(u32(f, rec + 4), sum);
    for (size_t k = len; k % 4; ++k) EXPECT_EQ(f[off + k], '\0');
    expectOffset += (len + 3) & ~size_t(3);
  }
  EXPECT_EQ(f.size(), expectOffset);
}

TEST(FontFile, CffNamesAndMisses) {
  Reply nimbus = get(port(), "/font/NimbusSans-Regular");
  ASSERT_EQ(nimbus.status, 200);
  EXPECT_EQ(nimbus.body.substr(0, 4), "OTTO");
  EXPECT_EQ(nimbus.header("Content-Type"), "font/otf");
  for (int i = 0; i < 2; ++i) {
    Reply r = get(port(), "/font/Nope");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "no such font");
  }
  for (const char* target : {"/font/", "/font/DejaVu%20Sans", "/font/DejaVuSans%2500", "/font/%25zz"})
    EXPECT_EQ(get(port(), target).status, 404) << target;
  // The name is decoded once more after the request line.
  EXPECT_EQ(get(port(), "/font/DejaVu%2553ans").status, 200);
}

TEST(FontGlyphs, CountsRunsAndNames) {
  Json j = post("/fontglyphs", {{"ps", "DejaVuSans"}});
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["ps"], "DejaVuSans");
  EXPECT_EQ(j["family"], "DejaVu Sans");
  EXPECT_GT(j["glyphs"].get<int>(), 5000);
  size_t count = 0;
  for (auto& r : j["runs"]) count += size_t(r[1].get<int>() - r[0].get<int>() + 1);
  EXPECT_EQ(j["chars"].get<size_t>(), count);
  ASSERT_EQ(j["names"].size(), count);
  EXPECT_EQ(j["runs"][0], Json::parse("[32,126]"));
  EXPECT_EQ(j["names"][1], "EXCLAMATION MARK");
  EXPECT_EQ(j["vary"], false);
}

TEST(FontAxes, InterWeight) {
  if (!haveInter()) GTEST_SKIP() << "fonts-inter-variable is not installed";
  Json j = post("/fontaxes", {{"family", "Inter"}, {"var", {{"wght", 700}}}});
  EXPECT_EQ(j["ok"], true);
  bool found = false;
  for (auto& a : j["axes"])
    if (a["tag"] == "wght") {
      found = true;
      EXPECT_EQ(a["def"], 400);
      EXPECT_EQ(a["min"], 100);
      EXPECT_EQ(a["max"], 900);
    }
  EXPECT_TRUE(found);
  EXPECT_EQ(j["at"]["wght"], 700);
  EXPECT_EQ(post("/fontglyphs", {{"family", "Inter"}})["vary"], true);
}

TEST(GlyphAlternates, ArabicFormsAndMisses) {
  Json j = post("/glyphalts", {{"family", "Amiri"}, {"ch", "\xD8\xA8"}});
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["has"], true);
  std::map<std::string, std::string> forms;
  for (auto& a : j["alts"])
    if (a.contains("s")) forms[a["f"]] = a["s"];
  EXPECT_EQ(forms["Initial"], "\xD8\xA8\xE2\x80\x8D");
  EXPECT_EQ(forms["Medial"], "\xE2\x80\x8D\xD8\xA8\xE2\x80\x8D");
  EXPECT_EQ(forms["Final"], "\xE2\x80\x8D\xD8\xA8");
  EXPECT_FALSE(j["base"]["d"].get<std::string>().empty());
  EXPECT_GT(j["asc"].get<double>(), 0);
  EXPECT_EQ(post("/glyphalts", {{"family", "Amiri"}}), Json::parse(R"({"ok":false,"msg":"No character."})"));
  Json miss = post("/glyphalts", {{"ps", "DejaVuSans"}, {"ch", "\xE4\xB8\xAD"}});
  EXPECT_EQ(miss["has"], false);
  EXPECT_EQ(miss["alts"], Json::array());
}

TEST(Shape, LatinAdvancesEqualHarfBuzz) {
  std::string path = post("/fontinfo", {{"ps", {"DejaVuSans"}}})["fonts"][0]["path"];
  std::string text = "Typography AVATAR office";
  std::string hb =
      run("hb-shape --no-glyph-names --no-clusters --no-positions '" + path + "' '" + text + "' 2>/dev/null");
  if (hb.empty()) {
    hb = run("hb-shape --no-glyph-names --no-clusters '" + path + "' '" + text + "' 2>/dev/null");
  }
  if (hb.empty()) GTEST_SKIP() << "hb-shape is not installed";
  hb = run("hb-shape --no-glyph-names --no-clusters '" + path + "' '" + text + "'");
  // [gid+advance|gid+advance...] in font units; at 2048 pt a point is a unit.
  std::vector<double> want;
  for (size_t p = hb.find('+'); p != std::string::npos; p = hb.find('+', p + 1))
    want.push_back(std::stod(hb.substr(p + 1)));
  Json j = post("/shape", {{"s", text}, {"ps", "DejaVuSans"}, {"size", 2048}});
  ASSERT_EQ(j["glyphs"].size(), want.size());
  double w = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(j["glyphs"][i]["a"].get<double>(), want[i], 1e-6) << i;
    w += want[i];
  }
  EXPECT_NEAR(j["w"].get<double>(), w, 1e-6);
}

TEST(Shape, EdgeCases) {
  // Line feed and tab shape as spaces.
  Json a = post("/shape", {{"s", "a\nb\tc"}, {"ps", "DejaVuSans"}});
  Json b = post("/shape", {{"s", "a b c"}, {"ps", "DejaVuSans"}});
  EXPECT_EQ(a, b);
  EXPECT_EQ(a["glyphs"][1]["sp"], true);
  EXPECT_EQ(a["glyphs"][1]["d"], "");
  EXPECT_EQ(a["glyphs"][0]["sp"], false);
  // Direction: digits then Hebrew is right to left.
  Json he = post("/shape", {{"s", "12 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"}, {"ps", "DejaVuSans"}});
  bool anyR = false;
  for (size_t i = 1; i < he["glyphs"].size(); ++i) {
    EXPECT_LE(he["glyphs"][i - 1]["x"].get<double>(), he["glyphs"][i]["x"].get<double>());
    anyR = anyR || he["glyphs"][i]["r"] == 1;
  }
  EXPECT_TRUE(anyR);
  // The first glyph on the left is the last letter of the Hebrew word.
  EXPECT_EQ(he["glyphs"][0]["i"], 6);
  // Kerning: "0" turns it off; "1" and a number 0 keep it.
  auto width = [](const Json& extra) {
    Json body = {{"s", "AVAVAV"}, {"ps", "DejaVuSans"}, {"size", 100}};
    body.update(extra);
    return post("/shape", body)["w"].get<double>();
  };
  double kerned = width(Json::object());
  EXPECT_GT(width({{"kern", "0"}}), kerned + 1);
  EXPECT_EQ(width({{"kern", "1"}}), kerned);
  EXPECT_EQ(width({{"kern", 0}}), kerned);
  // Tracking 100 at 20 pt adds 2 points per character.
  EXPECT_NEAR(post("/shape", {{"s", "abc"}, {"ps", "DejaVuSans"}, {"size", 20}, {"track", 100}})["w"].get<double>(),
              post("/shape", {{"s", "abc"}, {"ps", "DejaVuSans"}, {"size", 20}})["w"].get<double>() + 6, 1e-9);
  // Small capitals: a and b as capitals at 0.7 of the size; A stays.
  Json sc = post("/shape", {{"s", "abA"}, {"ps", "DejaVuSans"}, {"size", 100}, {"small", true}});
  Json caps = post("/shape", {{"s", "ABA"}, {"ps", "DejaVuSans"}, {"size", 100}});
  ASSERT_EQ(sc["glyphs"].size(), 3u);
  EXPECT_NEAR(sc["glyphs"][0]["a"].get<double>(), caps["glyphs"][0]["a"].get<double>() * 0.7, 1e-9);
  EXPECT_NEAR(sc["glyphs"][2]["a"].get<double>(), caps["glyphs"][2]["a"].get<double>(), 1e-9);
  // Runs: the first two units at 24 pt, the rest at the body's size;
  // no var or track carried into runs.
  Json runs = post("/shape", {{"s", "aaaaa"},
                              {"ps", "DejaVuSans"},
                              {"size", 12},
                              {"track", 100},
                              {"runs", {{{"n", 2}, {"size", 24}}, {{"n", 100}}}}});
  Json plain = post("/shape", {{"s", "a"}, {"ps", "DejaVuSans"}, {"size", 12}});
  double a12 = plain["glyphs"][0]["a"];
  ASSERT_EQ(runs["glyphs"].size(), 5u);
  EXPECT_NEAR(runs["glyphs"][0]["a"].get<double>(), 2 * a12, 1e-9);
  EXPECT_NEAR(runs["glyphs"][4]["a"].get<double>(), a12, 1e-9);
  EXPECT_NEAR(runs["w"].get<double>(), 2 * 2 * a12 + 3 * a12, 1e-9);
  // Empty text.
  Json empty = post("/shape", Json::object());
  EXPECT_EQ(empty["w"], 0);
  EXPECT_EQ(empty["glyphs"], Json::array());
}

TEST(Shape, ArabicTrackingAtBreaksAndEnd) {
  std::string bayt = "\xD8\xA8\xD9\x8A\xD8\xAA";
  Json plain = post("/shape", {{"s", bayt}, {"family", "Amiri"}, {"size", 20}});
  Json tracked = post("/shape", {{"s", bayt}, {"family", "Amiri"}, {"size", 20}, {"track", 100}});
  EXPECT_NEAR(tracked["w"].get<double>(), plain["w"].get<double>() + 2, 1e-9);
  ASSERT_EQ(tracked["glyphs"].size(), plain["glyphs"].size());
  for (size_t i = 0; i < plain["glyphs"].size(); ++i) {
    EXPECT_NEAR(tracked["glyphs"][i]["x"].get<double>(), plain["glyphs"][i]["x"].get<double>() + 2, 1e-9);
    EXPECT_EQ(tracked["glyphs"][i]["r"], 1);
  }
  // Two words: a break after alef and around the space, none between joined letters.
  std::string two = "\xD8\xA7\xD8\xA8 " + bayt;  // alef beh, space, beh yeh teh
  Json p2 = post("/shape", {{"s", two}, {"family", "Amiri"}, {"size", 20}});
  Json t2 = post("/shape", {{"s", two}, {"family", "Amiri"}, {"size", 20}, {"track", 100}});
  EXPECT_NEAR(t2["w"].get<double>() - p2["w"].get<double>(), 2 * 4, 1e-9);  // alef|beh, beh|space, space|beh, end
}

TEST(Outline, Items) {
  Json j = post("/outline", {{"items",
                              {{{"lines", {"Hi", "Hi"}}, {"ps", "DejaVuSans"}, {"size", 10}},
                               {{"s", "   "}, {"ps", "DejaVuSans"}},
                               {{"s", "\xD8\xA8\xD9\x8A\xD8\xAA"}, {"family", "Amiri"}, {"w0", 200}, {"size", 20}},
                               {{"s", "Hi"}, {"ps", "DejaVuSans"}, {"align", "center"}, {"size", 10}},
                               {{"s", "Hi"}, {"ps", "DejaVuSans"}, {"size", 10}, {"hs", 2}},
                               {{"s", "Hi"}, {"ps", "DejaVuSans"}, {"size", 10}}}}});
  ASSERT_EQ(j["items"].size(), 6u);
  EXPECT_FALSE(j["items"][0].get<std::string>().empty());
  EXPECT_EQ(j["items"][1], "");
  auto [lo, hi] = xRange(j["items"][2]);
  EXPECT_NEAR(hi, 200, 3);  // right aligned: the line ends near the box edge
  EXPECT_GT(lo, 150);
  auto [clo, chi] = xRange(j["items"][3]);
  EXPECT_LT(clo, 0);
  EXPECT_GT(chi, 0);
  auto [plo, phi] = xRange(j["items"][5]);
  auto [slo, shi] = xRange(j["items"][4]);
  EXPECT_NEAR(shi - slo, 2 * (phi - plo), 0.05);
  EXPECT_EQ(post("/outline", {{"items", Json::array()}}), Json::parse(R"({"ok":true,"items":[]})"));
  EXPECT_EQ(post("/outline", {{"items", {1, 2}}}), Json::parse(R"({"ok":true,"items":[]})"));
  // Tabs outline as spaces.
  EXPECT_EQ(post("/outline", {{"items", {{{"s", "a\tb"}, {"ps", "DejaVuSans"}}}}}),
            post("/outline", {{"items", {{{"s", "a b"}, {"ps", "DejaVuSans"}}}}}));
}

TEST(Solid, UnitesGroups) {
  Json j = post("/solid", {{"groups", {{"M0 0L10 0L10 10L0 10Z", "M5 0L15 0L15 10L5 10Z"}, Json::array()}}});
  EXPECT_EQ(j["ok"], true);
  ASSERT_EQ(j["d"].size(), 2u);
  EXPECT_FALSE(j["d"][0].get<std::string>().empty());
  EXPECT_EQ(j["d"][1], "");
}

TEST(Shape, ClientsAtOnceGetTheirOwnAnswers) {
  std::vector<Json> bodies;
  const char* fams[] = {"DejaVu Sans",  "DejaVu Serif",     "Amiri", "Nimbus Sans",
                        "Nimbus Roman", "DejaVu Sans Mono", "Inter", "URW Gothic"};
  for (auto* f : fams)
    bodies.push_back({{"s", "Hamburgefonstiv \xD8\xA8\xD9\x8A\xD8\xAA"}, {"family", f}, {"size", 18}});
  std::vector<std::string> alone;
  for (auto& b : bodies) alone.push_back(get(port(), "/shape", {}, "POST", b.dump()).body);
  std::vector<std::string> together(bodies.size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < bodies.size(); ++i)
    threads.emplace_back([&, i] {
      for (int k = 0; k < 5; ++k) {
        std::string got = get(port(), "/shape", {}, "POST", bodies[i].dump()).body;
        if (got != alone[i]) together[i] = got;
      }
    });
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(together[i], "") << fams[i];
}

namespace {

// A small font made with fontTools and lent to this process: A has a
// stylistic set and two 'aalt' alternates (the first the same glyph as the
// set's), B's first 'aalt' alternate is B itself; C maps straight to A's
// second alternate. Its OS/2 family class is 8 (sans serif).
const char* MAKE_FONT = R"PY(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
names = [".notdef", "A", "A.alt1", "A.alt2", "B", "B.alt"]
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x41: "A", 0x42: "B", 0x43: "A.alt2"})
glyphs = {}
for i, n in enumerate(names):
    pen = TTGlyphPen(None)
    if i:
        pen.moveTo((50, 0)); pen.lineTo((50, 100 + 50 * i)); pen.lineTo((400, 100 + 50 * i)); pen.lineTo((400, 0))
        pen.closePath()
    glyphs[n] = pen.glyph()
fb.setupGlyf(glyphs)
fb.setupHorizontalMetrics({n: (700 if n == "B" else 500, 50) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Probe Alternates", "styleName": "Regular", "psName": "ProbeAlternates-Regular"})
fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200, sFamilyClass=8 << 8)
fb.setupPost()
addOpenTypeFeaturesFromString(fb.font, """
feature aalt { sub A from [A.alt1 A.alt2]; sub B from [B B.alt]; } aalt;
feature ss01 { sub A by A.alt1; } ss01;
""")
fb.save(sys.argv[1])
)PY";

std::string madeFont() {
  static std::string path = [] {
    std::string dir = processTempDir("fonts");
    std::string script = dir + "/make.py", font = dir + "/ProbeAlternates.ttf";
    std::ofstream(script) << MAKE_FONT;
    if (std::system(("/usr/bin/python3 " + script + " " + font).c_str()) != 0) return std::string();
    if (!platform::lendFontFile(font)) return std::string();
    fonts::Fonts::clearList();
    return font;
  }();
  return path;
}

}  // namespace

TEST(GlyphAlternates, AaltStopsAndDuplicates) {
  if (madeFont().empty()) GTEST_SKIP() << "python3-fonttools is not installed";
  Json a = post("/glyphalts", {{"ps", "ProbeAlternates-Regular"}, {"ch", "A"}});
  ASSERT_EQ(a["has"], true);
  ASSERT_EQ(a["alts"].size(), 2u);
  // A.alt1 through the set first, then through 'aalt' 1: listed once.
  EXPECT_EQ(a["alts"][0]["n"], "A.alt1");
  EXPECT_EQ(a["alts"][0]["f"], "Stylistic Set 1");
  EXPECT_FALSE(a["alts"][0].contains("s"));
  EXPECT_EQ(a["alts"][1]["n"], "A.alt2");
  EXPECT_EQ(a["alts"][1]["f"], "Alternate 2");
  EXPECT_EQ(a["alts"][1]["s"], "C");
  EXPECT_EQ(a["alts"][1]["a"], 500);
  EXPECT_EQ(a["alts"][1]["d"], "M400 0L50 0L50 -250L400 -250Z");
  EXPECT_EQ(a["features"], Json::parse(R"(["Alternative Stylistic Sets"])"));
  // 'aalt' 1 giving B itself does not stop the trials; 2 finds B.alt.
  Json b = post("/glyphalts", {{"ps", "ProbeAlternates-Regular"}, {"ch", "B"}});
  ASSERT_EQ(b["alts"].size(), 1u);
  EXPECT_EQ(b["alts"][0]["n"], "B.alt");
  EXPECT_EQ(b["alts"][0]["f"], "Alternate 2");
}

TEST(FontList, FamilyClassFromTheFont) {
  if (madeFont().empty()) GTEST_SKIP() << "python3-fonttools is not installed";
  Json fams = Json::parse(get(port(), "/fonts").body)["families"];
  const Json* probe = family(fams, "Probe Alternates");
  ASSERT_TRUE(probe);
  EXPECT_EQ((*probe)["cls"], "sans");
  EXPECT_EQ((*probe)["faces"][0]["ps"], "ProbeAlternates-Regular");
  EXPECT_EQ((*probe)["faces"][0]["web"], false);
  // A face lent to this process is served as a file too.
  EXPECT_EQ(get(port(), "/font/ProbeAlternates-Regular").status, 200);
}

// Sanitizer builds run many times slower; the bound is theirs to scale.
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__)
constexpr int HOSTILE_SECONDS = 600;
#elif __has_feature(address_sanitizer)
constexpr int HOSTILE_SECONDS = 600;
#else
constexpr int HOSTILE_SECONDS = 60;
#endif
#else
constexpr int HOSTILE_SECONDS = 60;
#endif

TEST(FontRoutes, HostileBodiesAnswerInBoundedTime) {
  auto timed = [](const std::string& path, const std::string& body) {
    auto t0 = std::chrono::steady_clock::now();
    std::string req = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port()) +
                      "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    Reply r = exchange(port(), {req}, 0, (HOSTILE_SECONDS + 10) * 1000);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("%s: %.1f s, %zu bytes\n", path.c_str(), s, r.body.size());
    EXPECT_EQ(r.status, 200) << path;
    EXPECT_LT(s, HOSTILE_SECONDS) << path;
    Json j = Json::parse(r.body, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << path;
    return j;
  };
  Json solid = timed(
      "/solid",
      Json{{"groups", {{"M1e300 0L-1e300 1e300L0 -1e300Z", "M0 0L1e300 1e300L5 5Z"}}}, {"rule", "winding"}}.dump());
  EXPECT_EQ(solid["ok"], true);
  std::string big(1 << 20, 'a');
  for (size_t i = 0; i < big.size(); i += 7) big[i] = ' ';
  // Longer than any line is laid out: refused with a sentence, never cut.
  Json shaped = timed("/shape", Json{{"s", big}, {"ps", "DejaVuSans"}}.dump());
  EXPECT_EQ(shaped["ok"], false);
  EXPECT_FALSE(shaped.contains("glyphs"));
  EXPECT_EQ(shaped.value("msg", ""),
            "This text is too long to lay out as one line (1048576 UTF-16 units; at most 32768).");
  Json longest = timed("/shape", Json{{"s", big.substr(0, 32768)}, {"ps", "DejaVuSans"}}.dump());
  EXPECT_EQ(longest["ok"], true);
  EXPECT_EQ(longest["glyphs"].size(), 32768u);
  Json outlined = timed("/outline", Json{{"items", {{{"s", big}, {"ps", "DejaVuSans"}}}}}.dump());
  ASSERT_EQ(outlined["items"].size(), 1u);
  EXPECT_FALSE(outlined["items"][0].get<std::string>().empty());
  Json runs = Json::array();
  for (int i = 0; i < 10000; ++i)
    runs.push_back({{"n", 1}, {"size", 8 + i % 5}, {"track", i % 3}, {"small", i % 2 == 0}});
  Json many = timed("/shape", Json{{"s", std::string(5000, 'x')}, {"ps", "DejaVuSans"}, {"runs", runs}}.dump());
  EXPECT_EQ(many["glyphs"].size(), 5000u);
}

namespace {


bool waitFor(const std::string& path, int ms) {
  for (int t = 0; t < ms; t += 50) {
    if (std::ifstream(path)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace

TEST(FontReveal, FileManagerShowsTheFileUnlessNoWindows) {
  std::string dir = tempDir("reveal");
  std::string script = std::string(ZQ_FIXTURES) + "/file_manager.py", out = dir + "/shown";
  if (std::system(("/usr/bin/python3 -c 'import gi' 2>/dev/null")) != 0) GTEST_SKIP() << "python3-gi is missing";
  ASSERT_EQ(std::system(("/usr/bin/python3 " + script + " " + out + " ' ' >/dev/null 2>&1 &").c_str()), 0);
  ASSERT_TRUE(waitFor(out + ".ready", 10000));
  // Unattended runs without windows answer the same and show nothing.
  // (A face no other test reveals: tests in parallel share the bus.) The
  // server starts first: starting sets the settings anew.
  port();
  app::G.NO_WINDOW = true;
  Json quiet = post("/fontreveal", {{"ps", "DejaVuSans-Bold"}});
  app::G.NO_WINDOW = false;
  EXPECT_EQ(quiet["ok"], true);
  Json shown = post("/fontreveal", {{"ps", "DejaVuSans-Bold"}});
  ASSERT_EQ(shown["ok"], true);
  ASSERT_TRUE(waitFor(out, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::ifstream in(out);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) lines += line == "file://" + shown["path"].get<std::string>();
  EXPECT_EQ(lines, 1);
}

TEST(Outline, LinesLeadAndMergedContours) {
  auto d = [](const Json& item) { return post("/outline", {{"items", {item}}})["items"][0].get<std::string>(); };
  Json base = {{"ps", "DejaVuSans"}, {"size", 10}};
  Json a = base, b = base;
  a["lines"] = {"H"};
  b["lines"] = {"H", "", "H"};
  auto [top1, bottom1] = xRange(d(a), true);
  auto [top3, bottom3] = xRange(d(b), true);
  EXPECT_NEAR(top3, top1, 1e-6);
  EXPECT_NEAR(bottom3 - bottom1, 2 * 12, 1e-6);  // two line heights of 1.2 x 10
  auto contours = [](const std::string& s) { return std::count(s.begin(), s.end(), 'M'); };
  Json apart = base, over = base;
  apart["s"] = "ll";
  over["s"] = "ll";
  over["track"] = -200;
  EXPECT_EQ(contours(d(apart)), 2);
  EXPECT_EQ(contours(d(over)), 1);
}

TEST(Shape, FallbackDrawsWhatTheFaceLacks) {
  // U+4E2D is not in DejaVu Sans; fontconfig's fallback list finds a face.
  Json j = post("/shape", {{"s", "a\xE4\xB8\xAD"}, {"ps", "DejaVuSans"}, {"size", 20}});
  ASSERT_EQ(j["glyphs"].size(), 2u);
  EXPECT_EQ(j["glyphs"][1]["i"], 1);
  if (run("fc-list ':charset=4e2d' family").empty()) GTEST_SKIP() << "no installed face covers U+4E2D";
  EXPECT_FALSE(j["glyphs"][1]["d"].get<std::string>().empty());
  EXPECT_GT(j["glyphs"][1]["a"].get<double>(), 10);
}

TEST(FontGlyphs, LargeCharacterSetsHaveNoNames) {
  std::string fam = run("fc-list ':charset=4e2d' family | grep -m1 'CJK' | cut -d, -f1 | tr -d '\\n'");
  if (fam.empty()) GTEST_SKIP() << "no Noto CJK face is installed";
  Json j = post("/fontglyphs", {{"family", fam}});
  EXPECT_GT(j["chars"].get<int>(), 12000);
  EXPECT_EQ(j["names"], Json::array());
  size_t count = 0;
  for (auto& r : j["runs"]) count += size_t(r[1].get<int>() - r[0].get<int>() + 1);
  EXPECT_EQ(j["chars"].get<size_t>(), count);
}

TEST(FontFaces, NameThenFamilyCostThenHelvetica) {
  struct Case {
    Json request;
    const char* ps;
  } cases[] = {
      {{{"ps", "DejaVuSans-Bold"}}, "DejaVuSans-Bold"},
      {{{"family", "DejaVu Sans"}, {"weight", 700}}, "DejaVuSans-Bold"},
      {{{"family", "DejaVu Sans"}, {"weight", 650}}, "DejaVuSans-Bold"},
      {{{"family", "DejaVu Sans"}, {"italic", true}}, "DejaVuSans-Oblique"},
      {{{"family", "DejaVu Sans"}, {"weight", "700"}}, "DejaVuSans"},  // a text weight counts as absent
      {{{"ps", "dejavusans-bold"}, {"family", "DejaVu Serif"}}, "DejaVuSerif"},
      {{{"ps", "NoSuchFace"}}, "NimbusSans-Regular"},  // Helvetica, as fontconfig's alias has it
      {Json::object(), "NimbusSans-Regular"},
  };
  for (auto& c : cases) EXPECT_EQ(post("/fontaxes", c.request)["ps"], c.ps) << c.request.dump();
}
