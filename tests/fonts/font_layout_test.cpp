// Line layout on a real server with a small fontTools-made face lent to
// this process: the 'jalt' switch of the body, its runs and small capitals,
// and fallback by grapheme cluster.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/json.h"
#include "fonts/font_service.h"
#include "platform/fonts/font_system.h"
#include "platform/fonts/unicode_text.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;

namespace {

// A: 500 wide, its 'jalt' form A.jalt 800; a: 400; U+0301 a zero-width
// mark. Nothing else, so every other letter falls back.
const char* MAKE_FONT = R"PY(
import sys
from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.feaLib.builder import addOpenTypeFeaturesFromString
names = [".notdef", "space", "A", "A.jalt", "a", "acutecomb"]
wide = {"space": 250, "A": 500, "A.jalt": 800, "a": 400, "acutecomb": 0}
fb = FontBuilder(1000, isTTF=True)
fb.setupGlyphOrder(names)
fb.setupCharacterMap({0x20: "space", 0x41: "A", 0x61: "a", 0x301: "acutecomb"})
glyphs = {}
for i, n in enumerate(names):
    pen = TTGlyphPen(None)
    if n == "acutecomb":
        pen.moveTo((-200, 600)); pen.lineTo((-200, 700)); pen.lineTo((-100, 700)); pen.lineTo((-100, 600))
        pen.closePath()
    elif n not in (".notdef", "space"):
        pen.moveTo((50, 0)); pen.lineTo((50, 100 * i)); pen.lineTo((wide[n] - 50, 100 * i))
        pen.lineTo((wide[n] - 50, 0)); pen.closePath()
    glyphs[n] = pen.glyph()
fb.setupGlyf(glyphs)
fb.setupHorizontalMetrics({n: (wide.get(n, 500), 50) for n in names})
fb.setupHorizontalHeader(ascent=800, descent=-200)
fb.setupNameTable({"familyName": "Probe Layout", "styleName": "Regular", "psName": "ProbeLayout-Regular"})
fb.setupOS2(sTypoAscender=800, usWinAscent=800, usWinDescent=200)
fb.setupPost()
addOpenTypeFeaturesFromString(fb.font, """
feature jalt { sub A by A.jalt; } jalt;
""")
fb.save(sys.argv[1])
)PY";

const char* PROBE = "ProbeLayout-Regular";

std::string madeFont() {
  static std::string path = [] {
    std::string dir = processTempDir("layout");
    std::string script = dir + "/make.py", font = dir + "/ProbeLayout.ttf";
    std::ofstream(script) << MAKE_FONT;
    if (std::system(("/usr/bin/python3 " + script + " " + font + " 2>/dev/null").c_str()) != 0) return std::string();
    if (!platform::lendFontFile(font)) return std::string();
    fonts::Fonts::clearList();
    return font;
  }();
  return path;
}

Json shape(Json body) {
  Reply r = get(startTestServer(), "/shape", {}, "POST", body.dump());
  EXPECT_EQ(r.status, 200);
  return Json::parse(r.body, nullptr, false);
}

std::vector<double> advances(const Json& j) {
  std::vector<double> out;
  for (auto& g : j["glyphs"]) out.push_back(g["a"]);
  return out;
}

}  // namespace

TEST(Jalt, TheBodysSwitchAndItsRuns) {
  if (madeFont().empty()) GTEST_SKIP() << "python3-fonttools is not installed";
  struct Case {
    Json body;
    std::vector<double> want;
  } cases[] = {
      {{{"s", "AA"}}, {500, 500}},
      {{{"s", "AA"}, {"jalt", true}}, {800, 800}},
      {{{"s", "AA"}, {"jalt", 1}}, {500, 500}},  // not a Boolean: off
      // Runs do not inherit the body's switch; text past the runs keeps it.
      {{{"s", "AAA"}, {"jalt", true}, {"runs", {{{"n", 1}}}}}, {500, 800, 800}},
      {{{"s", "AAA"}, {"runs", {{{"n", 2}, {"jalt", true}}}}}, {800, 800, 500}},
      {{{"s", "AAA"}, {"jalt", true}, {"runs", {{{"n", 1}, {"jalt", false}}, {{"n", 1}, {"jalt", true}}}}},
       {500, 800, 800}},
      // Small capitals are set without it, in the body and in a run.
      {{{"s", "aA"}, {"jalt", true}, {"small", true}}, {350, 800}},
      {{{"s", "aA"}, {"runs", {{{"n", 2}, {"jalt", true}, {"small", true}}}}}, {350, 800}},
  };
  for (auto& c : cases) {
    Json body = c.body;
    body["ps"] = PROBE;
    body["size"] = 1000;
    Json j = shape(body);
    EXPECT_EQ(advances(j), c.want) << c.body.dump();
    double w = 0;
    for (double a : c.want) w += a;
    EXPECT_DOUBLE_EQ(j["w"].get<double>(), w) << c.body.dump();
  }
}

TEST(Fallback, ByGraphemeCluster) {
  if (madeFont().empty()) GTEST_SKIP() << "python3-fonttools is not installed";
  auto probe = platform::installedFont(PROBE);
  ASSERT_TRUE(probe);
  auto d = [](const Json& j) {
    std::vector<std::string> out;
    for (auto& g : j["glyphs"]) out.push_back(g["d"]);
    return out;
  };
  std::string probeAcute = d(shape({{"s", "a\xCC\x81"}, {"ps", PROBE}}))[1];
  ASSERT_FALSE(probeAcute.empty());

  struct Case {
    const char* text;     // between two As of the probe
    const char* cluster;  // the characters the cluster needs drawn
    bool fallsBack;
  } cases[] = {
      {"a\xCC\x81", "a\xCC\x81", false},                       // a + acute: both in the probe
      {"a\xEF\xB8\x8F", "a", false},                           // a + a variation selector: the selector needs no glyph
      {"e\xCC\x81", "e\xCC\x81", true},                        // e lacking: its acute goes along
      {"a\xCC\x82", "a\xCC\x82", true},                        // circumflex lacking: its base goes along
      {"a\xCC\x81\xCC\xA3", "a\xCC\x81\xCC\xA3", true},        // two marks, one lacking
      {"\xE4\xB8\xAD\xCC\x81", "\xE4\xB8\xAD\xCC\x81", true},  // an ideograph and the acute
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string text = std::string("A") + c.text + "A";
    Json got = shape({{"s", text}, {"ps", PROBE}, {"size", 12}});
    std::vector<std::string> ds = d(got);
    ASSERT_GE(ds.size(), 2u);
    // The probe's own letters around it stay the probe's.
    EXPECT_EQ(ds.front(), d(shape({{"s", "A"}, {"ps", PROBE}, {"size", 12}}))[0]);
    EXPECT_EQ(ds.back(), ds.front());
    std::vector<std::string> inner(ds.begin() + 1, ds.end() - 1);
    if (!c.fallsBack) {
      EXPECT_EQ(inner, d(shape({{"s", c.text}, {"ps", PROBE}, {"size", 12}})));
      continue;
    }
    // The whole cluster as the first face of fontconfig's list that draws
    // all of it sets it alone; no glyph of it is the probe's.
    std::u32string need;
    for (char16_t u : platform::Unicode::utf16(c.cluster)) need += char32_t(u);  // all in the BMP
    auto face = platform::fallbackFont(*probe, need);
    if (!face) GTEST_SKIP() << "no installed face draws " << c.cluster;
    EXPECT_EQ(inner, d(shape({{"s", c.text}, {"ps", face->ps}, {"size", 12}}))) << face->ps;
    for (auto& g : inner) EXPECT_NE(g, probeAcute);
  }
}
