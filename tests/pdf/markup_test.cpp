// Names and strings from a hostile file never become markup of their own:
// every element and attribute of the SVG is one PDF import writes, and every
// number is written the same whatever the process locale.
#include <gtest/gtest.h>

#include <clocale>
#include <map>
#include <set>
#include <string>

#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using pdf::PDFToSVG;

namespace {

// A name that closes the attribute and opens another when written raw.
const std::string HOSTILE = "/x#22#20onload#3D#22alert#281#29";
// One that closes the element and opens a script.
const std::string CLOSING = "/y#22#2F#3E#3Cscript#3Ealert#281#29#3C#2Fscript#3E";

// Exact lists of what the scan accepts. When the converter starts to write a new element or
// attribute in these drawings, it has to be added here or the hostile cases report it as stray.
const std::set<std::string> ELEMENTS = {"svg", "defs", "path", "image", "g"};
const std::set<std::string> ATTRIBUTES = {
    "xmlns",          "width",          "height",          "viewBox",          "d",
    "fill",           "fill-rule",      "fill-opacity",    "stroke",           "stroke-width",
    "stroke-opacity", "stroke-linecap", "stroke-linejoin", "stroke-dasharray", "style",
    "opacity",        "transform",      "data-pic",        "data-cbox",        "data-clip",
    "data-mvg",
};

// Reads the SVG as XML strictly enough to see every element and attribute:
// the names it finds outside the lists, and the style values. Markup it
// cannot read counts as a stray "?".
struct Scan {
  std::set<std::string> stray;
  std::set<std::string> styles;
  // Closing tags are counted as well, so a group with a separate end tag counts twice. Use the
  // numbers to tell whether something is there, not as exact totals.
  std::map<std::string, int> elements;
};

// Walks the text once with a single index, which the name reader moves along too. An unknown name
// is noted and reading goes on, but a tag that cannot be parsed adds "?" and ends the scan, since
// nothing after it could be read reliably.
Scan scan(const std::string& svg) {
  Scan r;
  size_t i = 0;
  // Reads letters, digits and hyphens and may return an empty string. A name with a colon stops at
  // the colon, so a prefixed attribute fails the check for =" and counts as unreadable.
  auto name = [&] {
    size_t a = i;
    while (i < svg.size() && (std::isalnum(static_cast<unsigned char>(svg[i])) || svg[i] == '-')) ++i;
    return svg.substr(a, i - a);
  };
  while (i < svg.size()) {
    if (svg[i] != '<') {
      if (svg[i] != '\n') r.stray.insert("text");
      ++i;
      continue;
    }
    ++i;
    bool closing = i < svg.size() && svg[i] == '/';
    if (closing) ++i;
    std::string el = name();
    // A comment or declaration has no name after the angle bracket, so it is caught here as a bare
    // "<". An injected script element shows up as "<script".
    if (!ELEMENTS.count(el)) r.stray.insert("<" + el);
    ++r.elements[el];
    for (;;) {
      while (i < svg.size() && svg[i] == ' ') ++i;
      if (i >= svg.size()) return r.stray.insert("?"), r;
      if (svg.compare(i, 2, "/>") == 0) {
        i += 2;
        break;
      }
      if (svg[i] == '>') {
        ++i;
        break;
      }
      // A closing tag may hold nothing but its name and spaces, so anything else makes it
      // unreadable.
      if (closing) return r.stray.insert("?"), r;
      std::string at = name();
      if (at.empty() || svg.compare(i, 2, "=\"") != 0) return r.stray.insert("?"), r;
      i += 2;
      // The value ends at the next quote, as it would for a browser. A raw quote from a file name
      // therefore ends it early, and what follows, such as onload, is read as an attribute of its
      // own and lands in the stray set.
      size_t end = svg.find('"', i);
      if (end == std::string::npos) return r.stray.insert("?"), r;
      std::string value = svg.substr(i, end - i);
      if (value.find('<') != std::string::npos || value.find('>') != std::string::npos) r.stray.insert("<in value");
      if (!ATTRIBUTES.count(at)) r.stray.insert(at);
      if (at == "style") r.styles.insert(value);
      i = end + 1;
    }
  }
  return r;
}

std::string jpeg() { return testing_support::readFile(std::string(ZQ_FIXTURES) + "/pictures/split.jpg"); }

}  // namespace

TEST(PDFMarkup, HostileNamesMakeNoMarkup) {
  // Resources under hostile names, and objects whose names and strings are
  // hostile; `content` draws paths, an image and a group with them.
  struct Case {
    const char* what;
    std::string content;
    std::string style;  // the one style every painted element gets, or none
  } cases[] = {
      {"blend name on paths and images", "/E1 gs 0 0 10 10 re f 0 0 m 5 5 l S q 10 0 0 10 0 0 cm /Im Do Q", ""},
      {"element-closing blend name", "/E2 gs 0 0 10 10 re f q 10 0 0 10 0 0 cm /Im Do Q", ""},
      {"array: the first known name", "/E3 gs 0 0 10 10 re f q 10 0 0 10 0 0 cm /Im Do Q", "mix-blend-mode:multiply"},
      {"known name after a hostile one", "/E3 gs /E1 gs 0 0 10 10 re f", ""},
      {"colour space names", HOSTILE + " cs 1 sc /CS1 cs 0.5 sc 0 0 10 10 re f " + CLOSING + " CS 1 SC 0 0 m 5 5 l S",
       ""},
      {"pattern names", "/Pattern cs " + HOSTILE + " scn 0 0 10 10 re f /Pattern CS /P1 SCN 0 0 m 5 5 l S", ""},
      {"marked content and optional content",
       HOSTILE + " BMC 0 0 1 1 re f EMC /OC " + HOSTILE + " BDC 1 1 1 1 re f EMC /OC /Oc BDC 2 2 1 1 re f EMC " +
           CLOSING + " << /MCID 0 " + HOSTILE +
           " (\"><script>) >> BDC 3 3 1 1 re f EMC "
           "/MIRVOGroup << " +
           HOSTILE + " (\" onload=\"x) >> BDC /E1 gs 4 4 1 1 re f q 10 0 0 10 0 0 cm /Im Do Q EMC",
       ""},
      {"form and image names", HOSTILE + " Do " + CLOSING + " Do /MIRVOGroup BDC /Fm Do EMC", ""},
      {"state names", HOSTILE + " gs " + CLOSING + " gs 0 0 10 10 re f", ""},
  };
  // Objects shared by all cases. Each case works on its own copy, so the page it adds does not
  // show up in the next one.
  fixture::Doc d;
  d.objects["im"] = {
      "<< /Type /XObject /Subtype /Image /Width 40 /Height 20 /BitsPerComponent 8 "
      "/ColorSpace /DeviceRGB /Filter /DCTDecode /Name " +
          HOSTILE + " >>",
      jpeg()};
  // The form brings its own resources, where E1 again has a hostile blend name, so names met
  // inside a form are tested as well as those of the page.
  d.objects["fm"] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 50 50] /Name " + CLOSING +
                         " /Group << /S /Transparency /CS " + HOSTILE + " >> /Resources << /ExtGState << /E1 << /BM " +
                         HOSTILE + " >> >> /XObject << /Im @im >> >> >>",
                     std::string("/E1 gs 0 0 5 5 re f q 10 0 0 10 0 0 cm /Im Do Q")};
  // This name is a PDF string, not a name object, so its quotes and angle brackets stand raw
  // instead of as #22 and #3E. The inner parentheses are balanced and need no escape.
  d.objects["oc"] = {"<< /Type /OCG /Name (\" onload=\"alert(1)\"><script>) >>", std::nullopt};
  d.catalogExtra = "/OCProperties << /OCGs [@oc] /D << /OFF [] >> >>";
  // Hostile names stand both as keys and as values here. Every case gets the same resources and
  // picks from them by its content, so an entry that is never drawn must do no harm either.
  const std::string resources = "<< /ExtGState << /E1 << /BM " + HOSTILE + " >> /E2 << /BM " + CLOSING +
                                " >> /E3 << /BM [" + HOSTILE + " /Multiply] >> " + HOSTILE + " << /BM " + HOSTILE +
                                " >> >> "
                                "/ColorSpace << /CS1 [/Separation " +
                                HOSTILE +
                                " /DeviceRGB << /FunctionType 2 /Domain [0 1] /C0 [0 0 0] "
                                "/C1 [1 0 0] /N 1 >>] " +
                                HOSTILE + " [/Indexed " + CLOSING +
                                " 0 <00>] >> "
                                "/Pattern << /P1 << /PatternType 2 /Shading << /ShadingType 2 /ColorSpace " +
                                HOSTILE +
                                " >> >> >> "
                                "/XObject << /Im @im /Fm @fm " +
                                HOSTILE + " @im " + CLOSING +
                                " @fm >> "
                                "/Properties << /Oc @oc >> >>";
  for (const auto& c : cases) {
    fixture::Doc doc = d;
    doc.pages.push_back({c.content, resources, "", 100, 100});
    std::string bytes = fixture::pdf(doc);
    for (bool hide : {false, true}) {
      pictures::Pics::Jar jar;
      PDFToSVG::HideMap map;
      // The key must match the optional content group's name string exactly, character for
      // character. Each case runs once with an empty map and once with this group in it.
      if (hide) map["\" onload=\"alert(1)\"><script>"] = true;
      auto r = PDFToSVG::convert(bytes, 60, &jar, std::nullopt, nullptr, map);
      ASSERT_EQ(r.size(), 1u) << c.what;
      std::string svg = r[0]["svg"];
      Scan s = scan(svg);
      // The first stray entry is read only when the check fails, because the message is evaluated
      // only then. On success the set is empty and has no first entry to read.
      EXPECT_TRUE(s.stray.empty()) << c.what << ": " << *s.stray.begin() << "\n" << svg;
      if (c.style.empty()) EXPECT_TRUE(s.styles.empty()) << c.what << "\n" << svg;
      else EXPECT_EQ(s.styles, std::set<std::string>{c.style}) << c.what << "\n" << svg;
      // An empty drawing would pass the checks above, so each case must also paint at least one
      // path or image.
      EXPECT_GT(s.elements["path"] + s.elements["image"], 0) << c.what << "\n" << svg;
    }
  }
}

// Rows with an empty second column must give no style at all. Names are case-sensitive, so
// "multiply" is unknown, and #20 stands for a space, which makes the last row a different name
// from ColorDodge.
TEST(PDFMarkup, EveryBlendNameOfTheFormat) {
  const std::pair<const char*, const char*> names[] = {
      {"Normal", ""},
      {"Compatible", ""},
      {"Multiply", "multiply"},
      {"Screen", "screen"},
      {"Overlay", "overlay"},
      {"Darken", "darken"},
      {"Lighten", "lighten"},
      {"ColorDodge", "color-dodge"},
      {"ColorBurn", "color-burn"},
      {"HardLight", "hard-light"},
      {"SoftLight", "soft-light"},
      {"Difference", "difference"},
      {"Exclusion", "exclusion"},
      {"Hue", "hue"},
      {"Saturation", "saturation"},
      {"Color", "color"},
      {"Luminosity", "luminosity"},
      {"multiply", ""},
      {"Plus", ""},
      {"ColorDodge#20", ""},
  };
  for (auto [pdfName, css] : names) {
    auto r =
        PDFToSVG::convert(fixture::pdf("/E gs 0 0 10 10 re f",
                                       std::string("<< /ExtGState << /E << /BM /") + pdfName + " >> >> >>", 100, 100),
                          60);
    ASSERT_EQ(r.size(), 1u) << pdfName;
    std::set<std::string> want;
    // Tests the first character, so an empty string leaves the expected set empty.
    if (*css) want.insert(std::string("mix-blend-mode:") + css);
    EXPECT_EQ(scan(r[0]["svg"]).styles, want) << pdfName;
  }
}

TEST(PDFMarkup, NumbersIgnoreTheProcessLocale) {
  fixture::Doc d;
  d.objects["im"] = {
      "<< /Type /XObject /Subtype /Image /Width 40 /Height 20 /BitsPerComponent 8 "
      "/ColorSpace /DeviceRGB /Filter /DCTDecode >>",
      jpeg()};
  d.pages.push_back(
      {"q 0.05 0 0 0.025 1.5 2.5 cm /Im Do Q 0.2 0.3 0.4 0.5 k 0.5 0 0 0.75 1.5 1.5 cm 0 0 m 3.25 1 l "
       "0 0 1.5 1.5 re f",
       "<< /XObject << /Im @im >> >>", "", 100, 100});
  std::string bytes = fixture::pdf(d);
  pictures::Pics::Jar jar;
  std::string inC = PDFToSVG::convert(bytes, 60, &jar)[0]["svg"];

  // A null locale only asks for the current one. The answer is copied because the next setlocale
  // call may overwrite the buffer it points to.
  std::string saved = std::setlocale(LC_ALL, nullptr);
  // German writes a comma for the decimal point, so any number formatted through the process
  // locale would differ. The test fails if this locale is not installed.
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  pictures::Pics::Jar jar2;
  auto r = PDFToSVG::convert(bytes, 60, &jar2);
  // Put back before the checks, since a failing ASSERT returns from the test and would leave the
  // German locale set for later ones.
  std::setlocale(LC_ALL, saved.c_str());
  ASSERT_EQ(r.size(), 1u);
  std::string svg = r[0]["svg"];
  // The image is 40 by 20 pixels, so the scale is 0.05 / 40 = 0.025 / 20 = 0.00125. Its top lies
  // at 100 - 2.5 - 0.025 = 97.475 once y runs downwards.
  EXPECT_NE(svg.find("transform=\"matrix(0.00125 0 0 0.00125 1.5 97.475)\""), std::string::npos) << svg;
  EXPECT_EQ(svg, inC);
}
