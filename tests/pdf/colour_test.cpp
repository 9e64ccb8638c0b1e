// Colour spaces, colour values, PDF functions and transparency, through real
// PDFs built from content-stream text.
#include <cairo.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <regex>
#include <string>
#include <vector>

#include "app/colour.h"
#include "pdf/calculator.h"
#include "pdf/func.h"
#include "pdf/pdf_to_svg.h"
#include "platform/core/colour.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using pdf::PDFToSVG;

namespace {

// An object without a stream.
fixture::Obj D(std::string dict) { return {std::move(dict), std::nullopt}; }

// A rough of -1 means the conversion gave no usable page, so a test that expects a real count,
// even 0, fails on it.
struct Converted {
  std::string svg;  // the page's elements
  int rough = -1;
};

// Keeps what lies between the first '>' and the last closing svg tag. Failures come back as marker
// text without a path, so attrOf then reports "<no path>" and the comparison fails with a readable
// value instead of an exception.
Converted convert(const fixture::Doc& d) {
  auto r = PDFToSVG::convert(fixture::pdf(d), 60);
  if (r.size() != 1 || !r[0].contains("svg")) return {"<none>", -1};
  std::string svg = r[0]["svg"].get<std::string>();
  size_t a = svg.find('>'), b = svg.rfind("</svg>");
  return {a == std::string::npos || b == std::string::npos ? "<bad>" : svg.substr(a + 1, b - a - 1),
          r[0]["rough"].get<int>()};
}

// A 200 by 200 page. An "@name" in the resources or in another object refers to the entry of that
// name in objects, so a test can link streams and dictionaries without numbering them.
fixture::Doc page(const std::string& content, const std::string& resources = "<< >>",
                  std::map<std::string, fixture::Obj> objects = {}) {
  fixture::Doc d;
  d.pages.push_back({content, resources, "", 200, 200});
  d.objects = std::move(objects);
  return d;
}

// The value of one attribute of the first path, or "<no path>".
std::string attrOf(const std::string& svg, const std::string& name) {
  size_t p = svg.find("<path");
  if (p == std::string::npos) return "<no path>";
  std::smatch m;
  // Cutting at the end of this element keeps an attribute of a later path from being taken for one
  // of the first.
  std::string rest = svg.substr(p, svg.find("/>", p) - p);
  if (!std::regex_search(rest, m, std::regex(" " + name + "=\"([^\"]*)\""))) return "<none>";
  return m[1];
}

std::array<int, 3> rgbOf(const std::string& hex) {
  return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
          std::stoi(hex.substr(5, 2), nullptr, 16)};
}

// A lookup table of 256 RGB entries whose entry i is (i, 255 - i, 7).
std::string ramp() {
  std::string t = "<";
  char b[8];
  for (int i = 0; i < 256; ++i) {
    // Writes six hex digits and the terminator, 7 of the 8 bytes in b. Entry 3 becomes 03FC07,
    // which is the colour the row for index 2.5 expects.
    std::snprintf(b, sizeof b, "%02X%02X07", i, 255 - i);
    t += b;
  }
  return t + ">";
}

}  // namespace

// ---------------------------------------------------------------- colours

TEST(PDFColour, ColourTable) {
  // The expected CMYK colours come from the profile, so without it those rows would all fail for
  // one reason; stopping here names that reason.
  ASSERT_TRUE(app::ColorConv::hasCMYK()) << "the CMYK profile is missing from Resources";
  const std::string resources =
      "<< /ColorSpace << "
      "/L [/Lab << /WhitePoint [0.9642 1 0.8249] /Range [-100 100 -100 100] >>] "
      "/I [/Indexed /DeviceRGB 255 " +
      ramp() +
      "] "
      "/Short [/Indexed /DeviceRGB 255 <FF0000 00FF00>] "
      "/IS [/Indexed /DeviceCMYK 1 @lut] "
      "/All [/Separation /All /DeviceCMYK @spot] "
      "/None [/Separation /None /DeviceRGB @spot] "
      "/Spot [/Separation /PANTONE#20Orange /DeviceCMYK @spot] "
      "/DN [/DeviceN [/Cyan /Magenta] /DeviceRGB @calc] "
      "/DN2 [/DeviceN [/A /B] /DeviceRGB @exp] "
      "/ICC4 [/ICCBased @icc4] /ICC1 [/ICCBased @icc1] /ICC2 [/ICCBased @icc2] "
      "/Self /Self "
      "/Arr [/DeviceRGB] "
      ">> >>";
  // The lookup string is built with its length, since a plain C string would end at its first zero
  // byte. None of the ICC streams holds a readable profile, so /N has to decide: 4 is treated as
  // CMYK, 1 as gray, and the unusual 2 as RGB.
  std::map<std::string, fixture::Obj> objects = {
      // tint t -> CMYK (0, 0.62 t, t, 0)
      {"spot", D("<< /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 0.62 1 0] /N 1 >>")},
      // (c, m) -> RGB (1 - c, 1 - m, 1)
      {"calc",
       {"<< /FunctionType 4 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] >>",
        std::string("{ 1 exch sub exch 1 exch sub exch 1 }")}},
      {"exp", D("<< /FunctionType 2 /Domain [0 1] /C0 [1 1 1] /C1 [0 0 1] /N 1 >>")},
      {"lut", {"<< >>", std::string("\x00\x00\x00\xFF\xFF\x00\x00\x00", 8)}},
      {"icc4", {"<< /N 4 >>", std::string("not a profile")}},
      {"icc1", {"<< /N 1 >>", std::string("not a profile")}},
      {"icc2", {"<< /N 2 >>", std::string("not a profile")}},
  };
  // The operators that choose the colour, and the fill expected on the first path. "<no path>" is
  // for the colorant None, which paints nothing at all.
  struct Row {
    std::string set;
    std::string fill;
  };
  // CMYK colours are those of the program's CMYK profile (relative
  // colorimetric with black point compensation), as poppler draws them with
  // the same profile; the plain formula would give #00FFFF for 1 0 0 0 k.
  const std::vector<Row> rows = {
      {"0.5 g", "#808080"},
      {"1 0 0 rg", "#FF0000"},
      {"1.2 0 0 rg", "#FF0000"},
      {"0.2 0.4 rg", "#003366"},  // two operands: [0, a, b]
      {"/L cs 50 0 0 sc", "#777777"},
      {"/L cs 100 0 0 sc", "#FFFFFF"},
      {"/L cs 0 0 0 sc", "#000000"},
      {"/I cs 300 sc", "#FF0007"},  // clamped to entry 255
      {"/I cs 2.5 sc", "#03FC07"},  // halves away from zero
      {"/I cs -4 sc", "#00FF07"},   // clamped to entry 0
      {"/Short cs 1 sc", "#00FF00"},
      {"/Short cs 5 sc", "#000000"},  // the table is too short
      {"/IS cs 1 sc", "#009EE3"},
      {"/All cs 0.25 sc", "#BFBFBF"},
      {"/All cs 1 sc", "#000000"},
      {"/All cs 0 sc", "#FFFFFF"},
      {"/None cs 0.5 sc", "<no path>"},
      {"/Spot cs 1 scn", "#EF7800"},
      {"/Spot cs", "#EF7800"},  // initial tint 1
      {"/DN cs 0.2 0.6 scn", "#CC66FF"},
      {"/DN cs", "#0000FF"},               // initial values [1 1]
      {"/DN2 cs 0.5 0.9 scn", "#8080FF"},  // other kinds take the first value only
      {"0 0 0 1 k", "#181715"},
      {"1 0 0 0 k", "#009EE3"},
      {"0.2 0.3 0.4 0.1 k", "#C4AA91"},
      {"/DeviceCMYK cs 0 1 0 0 sc", "#E5007D"},
      {"/ICC4 cs", "#181715"},
      {"/ICC4 cs 0 0 1 0 sc", "#FFED00"},
      {"/ICC1 cs 0.5 sc", "#808080"},
      {"/ICC2 cs 0 1 0 sc", "#00FF00"},
      {"/CalCMYK cs 0 1 0 sc", "#00FF00"},  // no such space: RGB
      {"/Self cs 0 0 1 sc", "#0000FF"},     // refers to itself: RGB at depth 7
      {"/Arr cs 0 0 1 sc", "#0000FF"},
      {"/Pattern cs", "#808080"},
      {"/Pattern cs /P0 scn", "#808080"},
  };
  // Two rows traced: /DN with 0.2 0.6 runs the calculator to (0.8, 0.4, 1), which is #CC66FF. /DN2
  // with 0.5 0.9 uses just 0.5, halfway from white to blue, which is #8080FF. /All ignores its
  // tint transform and paints gray 1 - 0.25 = 0.75, which is #BFBFBF.
  for (const Row& r : rows) {
    // Each row gets its own document and one rectangle, so no colour state carries over from the
    // row before.
    Converted c = convert(page(r.set + " 0 0 50 50 re f", resources, objects));
    EXPECT_EQ(attrOf(c.svg, "fill"), r.fill) << r.set;
  }
}

TEST(PDFColour, StrokeColoursAndSavedState) {
  // The blue set between q and Q must be gone when the first line is stroked, leaving red. Gray
  // 0.25 is 63.75 of 255, rounded to 64, or 40 in hex.
  Converted c = convert(page("1 0 0 RG q 0 0 1 RG Q 0 0 m 10 10 l S 0.25 G 0 10 m 10 0 l S"));
  EXPECT_NE(c.svg.find("stroke=\"#FF0000\""), std::string::npos) << c.svg;
  EXPECT_NE(c.svg.find("stroke=\"#404040\""), std::string::npos) << c.svg;
}

TEST(PDFColour, PatternSpaceCountsRough) {
  Converted c = convert(page("/Pattern cs 0 0 10 10 re f /Pattern CS 0 0 m 5 5 l S"));
  // The fill and the stroke in the Pattern space count once each. Both are still painted, in the
  // mid gray that stands in for a pattern.
  EXPECT_EQ(c.rough, 2);
  EXPECT_EQ(attrOf(c.svg, "fill"), "#808080");
}

TEST(PDFColour, HostileIndexedSpaces) {
  // Index limits and tables that disagree. /Huge claims four billion entries but holds one, so
  // index 0 is red and a huge index, once clamped, still lies past the data and gives black.
  // Entries of /Wide take eight bytes, one for each colorant, so entry 2 would begin at byte 16 of
  // a two-byte table.
  const std::string resources =
      "<< /ColorSpace << /Neg [/Indexed /DeviceRGB -1 <FF0000>] /Missing [/Indexed /DeviceRGB] "
      "/Huge [/Indexed /DeviceRGB 4000000000 <FF0000>] "
      "/Wide [/Indexed [/DeviceN [/a /b /c /d /e /f /g /h] /DeviceRGB @f] 3 <FFFF>] >> >>";
  std::map<std::string, fixture::Obj> objects = {{"f", D("<< /FunctionType 2 /C0 [0 0 0] /C1 [1 1 1] >>")}};
  struct Row {
    std::string set, fill;
  };
  // The same huge index is written once as a real and once as an integer, as neither form fits a
  // 64-bit integer and both must end in the same clamping.
  for (const Row& r : std::vector<Row>{{"/Neg cs 0 sc", "#000000"},
                                       {"/Neg cs 5 sc", "#000000"},
                                       {"/Missing cs 0 sc", "#000000"},
                                       {"/Huge cs 100000000000000000000000.0 sc", "#000000"},
                                       {"/Huge cs 100000000000000000000000 sc", "#000000"},
                                       {"/Huge cs 0 sc", "#FF0000"},
                                       {"/Wide cs 2 sc", "#000000"}}) {
    Converted c = convert(page(r.set + " 0 0 50 50 re f", resources, objects));
    EXPECT_EQ(attrOf(c.svg, "fill"), r.fill) << r.set;
  }
}

// ---------------------------------------------------------------- calculator

TEST(PDFCalculator, Table) {
  // The start stack and the result are listed from the bottom up, so the last number is the top.
  // The result is the whole stack, which also catches values left behind.
  struct Row {
    std::vector<double> start;
    std::string program;
    std::vector<double> result;
  };
  // A missing operand counts as 0: "1 add" leaves 1, and ifelse without a condition takes its
  // second branch. Division by zero gives 0, and idiv treats 0.5 as zero. Logical operators answer
  // 1 or 0. Unknown words are skipped, and a procedure that no operator takes leaves nothing. Roll
  // counts wrap: 4 places among 3 values equals 1 place, so 1 2 3 becomes 3 1 2.
  const std::vector<Row> rows = {
      {{}, "1 2 add", {3}},
      {{0.25}, "360 mul sin", {1}},
      {{2}, "dup 1 gt { pop 1 } if", {1}},
      {{0.5}, "dup 1 gt { pop 1 } if", {0.5}},
      {{}, "0 { 1 } { 2 } ifelse", {2}},
      {{}, "1 { 1 } { 2 } ifelse", {1}},
      {{}, "{ 1 } { 2 } ifelse", {2}},
      {{}, "{ 5 } 7", {7}},
      {{}, "1 { 2 { 3 } if } if", {3}},
      {{}, "7 0 div", {0}},
      {{}, "7 0.5 idiv", {0}},
      {{}, "7 2 idiv", {3}},
      {{}, "-7 2 mod", {-1}},
      {{}, "-7 2 idiv", {-3}},
      {{}, "2 3 and", {1}},
      {{}, "0 3 or", {1}},
      {{}, "5 not", {0}},
      {{}, "1 1 xor", {0}},
      {{}, "1 2 3 3 1 roll", {3, 1, 2}},
      {{}, "1 2 3 3 -1 roll", {2, 3, 1}},
      {{}, "1 2 3 3 4 roll", {3, 1, 2}},
      {{}, "1 2 3 2 copy", {1, 2, 3, 2, 3}},
      {{}, "1 2 3 0 index", {1, 2, 3, 3}},
      {{}, "1 2 3 5 index", {1, 2, 3, 0}},
      {{}, "1 2 3 9 copy", {1, 2, 3}},
      {{}, "1 -1 atan", {135}},
      {{}, "0 -1 atan", {180}},
      {{}, "-1 0 atan", {270}},
      {{}, "1 1 atan", {45}},
      {{}, "0 1 atan", {0}},
      {{}, "-2.5 round", {-3}},
      {{}, "2.5 round", {3}},
      {{}, "1 foo 2 add", {3}},
      {{}, "1 add", {1}},
      {{}, "add", {0}},
      {{}, "dup", {0, 0}},
      {{}, "cos", {1}},
      {{}, "-1 sqrt", {0}},
      {{}, "1 3 bitshift", {8}},
      {{}, "-8 -2 bitshift", {-2}},
      {{}, "1 64 bitshift", {0}},
      {{}, "-5 -70 bitshift", {-1}},
      {{}, "1e300 1e300 mul 2 idiv", {0}},  // not an integer: no conversion
      {{}, "-9223372036854775808 -1 idiv", {9223372036854775808.0}},
      {{}, "-9223372036854775808 -1 mod", {0}},
      {{}, "1 2 3 1e30 1 roll", {1, 2, 3}},
      {{}, "2 3 exp", {8}},
      {{}, "1.5 cvi 2.7 truncate -1.5 floor 1.2 ceiling cvr", {1, 2, -2, 2}},
  };
  // The extreme rows guard operations that C++ leaves undefined: shifts by 64 or more, converting
  // a double too large for an integer, and dividing the lowest 64-bit integer by -1.
  for (const Row& r : rows) {
    std::vector<std::string> toks;
    std::string w;
    // The added blank pushes the last word out. Braces must stand apart from their neighbours in
    // the table, because blanks are the sole separator here.
    for (char ch : r.program + " ")
      if (ch == ' ') {
        if (!w.empty()) toks.push_back(w);
        w.clear();
      } else {
        w += ch;
      }
    // The program works on the stack in place, so it gets a copy of the row's start values.
    std::vector<double> st = r.start;
    pdf::PS::run(toks, st);
    // The sizes must agree before the loop, which indexes both vectors up to the length of the
    // first.
    ASSERT_EQ(st.size(), r.result.size()) << r.program;
    for (size_t i = 0; i < st.size(); ++i) EXPECT_NEAR(st[i], r.result[i], 1e-9) << r.program;
  }
}

TEST(PDFCalculator, HostilePrograms) {
  // A copy that doubles the stack sixty-four times.
  std::string doubling;
  for (int i = 0; i < 64; ++i) doubling += "dup 2 mul copy ";
  // Deep nesting: 1 { 1 { ... } if } if.
  std::string nested;
  // All the openings come first and the closings after, so the blocks really lie 100000 deep. An
  // evaluator that called itself for each level could run out of call stack.
  for (int i = 0; i < 100000; ++i) nested += "1 { ";
  for (int i = 0; i < 100000; ++i) nested += "} if ";
  std::string braces = std::string(100000, '{') + std::string(100000, '}');
  // Here the braces never close, so a search for the matching end reaches the end of the program.
  std::string unbalanced = "1 " + std::string(100000, '{') + " 2 if";

  for (const std::string& prog : {std::string("1 ") + doubling, nested, braces, unbalanced}) {
    // Through a DeviceN colour and through a type 4 function of a Separation.
    std::map<std::string, fixture::Obj> objects = {
        {"f", {"<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >>", "{ " + prog + " }"}}};
    // The check is that the conversion returns and still draws; the colour such a program yields
    // is left open.
    Converted c = convert(page("/D cs 0.5 sc 0 0 10 10 re f /S cs 0.5 sc 0 0 10 10 re f",
                               "<< /ColorSpace << /D [/DeviceN [/a] /DeviceRGB @f] "
                               "/S [/Separation /x /DeviceRGB @f] >> >>",
                               objects));
    EXPECT_NE(c.svg.find("<path"), std::string::npos);
  }
  // The limits hold the stack down.
  std::vector<std::string> toks{"1"};
  for (int i = 0; i < 64; ++i) {
    toks.push_back("dup");
    toks.push_back("copy");
  }
  std::vector<double> st;
  pdf::PS::run(toks, st);
  EXPECT_LE(st.size(), pdf::PS::MAX_STACK);

  // Runs that share a budget stop once it is spent: the first run gets
  // through its first five steps, the next does nothing.
  pdf::PS::Budget budget{5};
  std::vector<double> a, b;
  // Both runs get the same Budget by pointer. The first has eight tokens to push but stops with 1
  // to 5 on its stack; the second finds nothing left, so its one push does not happen.
  pdf::PS::run(std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}, a, &budget);
  pdf::PS::run(std::vector<std::string>{"1"}, b, &budget);
  EXPECT_EQ(a.size(), 5u);
  EXPECT_TRUE(b.empty());
}

// ---------------------------------------------------------------- functions

namespace {

// The function object named `f` of a one-page document, evaluated at x.
std::vector<double> evalAt(const std::map<std::string, fixture::Obj>& objects, double x, bool* read = nullptr) {
  // The page has no content and is not converted. Its graphics state resources merely give the
  // function a place from which it can be looked up by name.
  fixture::Doc d = page("", "<< /ExtGState << /F @f >> >>", objects);
  auto doc = platform::PDFDocument::open(fixture::pdf(d));
  // A document that fails to open gives a value the tables do not expect and leaves *read alone.
  // It therefore cannot pass for an unreadable function where the caller set the flag to true.
  if (!doc) return {-999};
  auto p = doc->page(1);
  auto f = pdf::PDFFunc::from(p->resources().get("ExtGState").get("F"));
  // The flag tells a function that could not be read from one that was read but returned no
  // values; both give an empty vector.
  if (read) *read = f.has_value();
  if (!f) return {};
  return f->eval(x);
}

}  // namespace

TEST(PDFFunctions, Table) {
  // The objects must include one named "f", the function under test; the others are those it
  // refers to.
  struct Row {
    std::map<std::string, fixture::Obj> objects;
    double x;
    std::vector<double> out;
  };
  // Returns its input on 0 to 1, so the result of a stitching row shows directly what Encode
  // passed on.
  const std::string half = "<< /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 1 >>";
  // Missing C0, C1 and N default to 0, 1 and 1, and x is first clamped to Domain, so -0.5 gives 0.
  // The shorter of C0 and C1 sets the number of outputs. In the stitching rows 0.5 starts the
  // second part, encoded as 0.2, while 0.4999 is 0.9998 of the way through the first. A calculator
  // that leaves four values for three Range pairs returns the top three.
  const std::vector<Row> rows = {
      {{{"f", D("<< /FunctionType 2 /Domain [0 1] >>")}}, 0.3, {0.3}},
      {{{"f", D("<< /FunctionType 2 /Domain [0 1] /N 2 >>")}}, -0.5, {0}},
      {{{"f", D("<< /FunctionType 2 /C0 [1 0 0] /C1 [0 1] /N 1 >>")}}, 0.25, {0.75, 0.25}},
      // Stitching: a bound belongs to the subdomain that starts there.
      {{{"f", D("<< /FunctionType 3 /Domain [0 1] /Functions [@a @b] /Bounds [0.5] /Encode [0 1 0.2 1] >>")},
        {"a", D(half)},
        {"b", D(half)}},
       0.5,
       {0.2}},
      {{{"f", D("<< /FunctionType 3 /Domain [0 1] /Functions [@a @b] /Bounds [0.5] /Encode [0 1 0.2 1] >>")},
        {"a", D(half)},
        {"b", D(half)}},
       0.4999,
       {0.9998}},
      // One bound too many: the second function sees u past its domain.
      {{{"f", D("<< /FunctionType 3 /Domain [0 1] /Functions [@a @b] /Bounds [0.3 0.6] /Encode [0 1 0 1] >>")},
        {"a", D(half)},
        {"b", D(half)}},
       0.9,
       {1}},
      {{{"f",
         {"<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 /Range [0 1] >>", std::string("\x00\xFF", 2)}}},
       0.5,
       {0.5}},
      {{{"f", {"<< /FunctionType 0 /Domain [0 1] /Size [2] /BitsPerSample 8 /Range [0 1] >>", std::string("\xFF", 1)}}},
       1,
       {0}},
      {{{"f",
         {"<< /FunctionType 0 /Domain [0 1] /Size [3] /BitsPerSample 4 /Range [0 1 0 1] >>",
          std::string("\x0F\xF0\x5A", 3)}}},
       0.5,
       {1, 0}},
      {{{"f", {"<< /FunctionType 4 /Domain [0 1] /Range [-1 1] >>", std::string("{ 360 mul sin }")}}}, 0.25, {1}},
      {{{"f", {"<< /FunctionType 4 /Domain [0 1] /Range [-1 1] >>", std::string("{\r\n360\r\nmul\r\nsin\r\n}")}}},
       0.25,
       {1}},
      {{{"f", {"<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1] >>", std::string("{ 1 2 3 4 }")}}}, 0, {2, 3, 4}},
      // An array of functions: one output from each readable member.
      {{{"f", D("[@x @a]")}, {"x", D("<< /FunctionType 1 >>")}, {"a", D(half)}}, 0.7, {0.7}},
      {{{"f", D("[@a @b @c]")},
        {"a", D("<< /FunctionType 2 /C0 [1] /C1 [0] >>")},
        {"b", D(half)},
        {"c", D("<< /FunctionType 2 /C1 [0.5] >>")}},
       0.5,
       {0.5, 0.5, 0.25}},
  };
  // The rows have no names, so the index is what a failure message reports.
  for (size_t i = 0; i < rows.size(); ++i) {
    auto out = evalAt(rows[i].objects, rows[i].x);
    ASSERT_EQ(out.size(), rows[i].out.size()) << "row " << i;
    for (size_t k = 0; k < out.size(); ++k) EXPECT_NEAR(out[k], rows[i].out[k], 1e-9) << "row " << i;
  }
}

TEST(PDFFunctions, UnreadableAndHostile) {
  // Each of these must be refused when it is read, not when it is evaluated. The one that contains
  // itself would never finish loading without a limit on nesting.
  for (const auto& objects : std::vector<std::map<std::string, fixture::Obj>>{
           {{"f", D("[@x]")}, {"x", D("<< /FunctionType 1 >>")}},
           {{"f", D("<< /FunctionType 0 /Size [2] >>")}},  // not a stream
           {{"f", {"<< /FunctionType 0 /Size [2] /BitsPerSample 64 >>", std::string("x")}}},
           {{"f", D("<< /FunctionType 3 /Functions [] >>")}},
           // A stitching function that contains itself.
           {{"f", D("<< /FunctionType 3 /Functions [@f] /Bounds [] >>")}},
       }) {
    // Starts as true so that the check fails if the document does not open and evalAt returns
    // early.
    bool read = true;
    evalAt(objects, 0.5, &read);
    EXPECT_FALSE(read);
  }
  // A huge Size reads samples past the data as 0 and never indexes outside.
  auto out = evalAt({{"f",
                      {"<< /FunctionType 0 /Size [4000000000000] /BitsPerSample 32 /Range [0 1] >>",
                       std::string("\xFF\xFF\xFF\xFF", 4)}}},
                    0.999);
  // With x at 0.999 the sample wanted lies near index 4e12, while the data holds one 32-bit
  // sample. The one real sample is full scale, so a wrapped offset that landed on it would show up
  // as 1, not 0.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], 0);
  out = evalAt({{"f", {"<< /FunctionType 0 /Size [100000000000000000000.0] /Range [0 1] >>", std::string("x")}}}, 0.5);
  EXPECT_TRUE(out.empty());
}

// ---------------------------------------------------------------- transparency

TEST(PDFTransparency, ExtGStateOnNextPath) {
  // The alphas and line style are set through gs alone. B both fills and strokes the closed
  // triangle, so fill and stroke attributes have to appear on a single path element.
  Converted c =
      convert(page("/E1 gs 1 0 0 RG 0 0 1 rg 10 10 m 100 10 l 100 100 l h B",
                   "<< /ExtGState << /E1 << /ca 0.5 /CA 0.25 /LW 4 /LC 1 /LJ 2 /D [[3 2] 5] /BM /SoftLight >> >> >>"));
  size_t p = c.svg.find("<path");
  ASSERT_NE(p, std::string::npos) << c.svg;
  std::string el = c.svg.substr(p, c.svg.find("/>", p) - p);
  // Compared as one string, so the order of the attributes counts as well: a change in how the
  // converter writes them breaks this test even if the drawing is the same. Cap 1 is round and
  // join 2 is bevel.
  EXPECT_NE(el.find(" fill=\"#0000FF\" fill-opacity=\"0.5\" stroke=\"#FF0000\" stroke-width=\"4\" "
                    "stroke-opacity=\"0.25\" stroke-linecap=\"round\" stroke-linejoin=\"bevel\" "
                    "stroke-dasharray=\"3 2\" style=\"mix-blend-mode:soft-light\""),
            std::string::npos)
      << el;
}

TEST(PDFTransparency, BlendNamesAndMasks) {
  // One graphics state, the style expected on the path, and how many features the converter could
  // only approximate.
  struct Row {
    std::string gs;  // one ExtGState dictionary
    std::string style;
    int rough;
  };
  // From an array the first known name wins, so [/FooBar /Screen] gives screen. A soft mask
  // dictionary counts as rough, but /None, which clears the mask, does not. A string as /LW or a
  // name as /ca is ignored without losing the /BM beside it.
  for (const Row& r : std::vector<Row>{
           {"<< /BM /Multiply >>", "mix-blend-mode:multiply", 0},
           {"<< /BM /ColorDodge >>", "mix-blend-mode:color-dodge", 0},
           {"<< /BM [/Screen /Multiply] >>", "mix-blend-mode:screen", 0},
           // A name outside the format's list is Normal.
           {"<< /BM /FooBar >>", "<none>", 0},
           {"<< /BM [/FooBar /Screen] >>", "mix-blend-mode:screen", 0},
           {"<< /BM /Normal >>", "<none>", 0},
           {"<< /SMask /None >>", "<none>", 0},
           {"<< /SMask << /S /Luminosity /G @g >> >>", "<none>", 1},
           {"<< /LW (wrong) /BM /Darken /ca /x >>", "mix-blend-mode:darken", 0},
       }) {
    Converted c = convert(page("/E gs 0 0 10 10 re f", "<< /ExtGState << /E " + r.gs + " >> >>",
                               {{"g", {"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] >>", std::string("")}}}));
    EXPECT_EQ(attrOf(c.svg, "style"), r.style) << r.gs;
    EXPECT_EQ(c.rough, r.rough) << r.gs;
    // No row holds a usable /ca, so an opacity here would mean that a malformed value got through.
    EXPECT_EQ(attrOf(c.svg, "fill-opacity"), "<none>") << r.gs;
  }
  // q and Q restore the blend; the next gs changes it again.
  Converted c = convert(page("q /M gs Q 0 0 10 10 re f", "<< /ExtGState << /M << /BM /Multiply >> >> >>"));
  EXPECT_EQ(attrOf(c.svg, "style"), "<none>");
}

TEST(PDFTransparency, GroupAlphasAndBlend) {
  // Entered with ca 0.4 and multiply; inside, ca 0.5 and Normal.
  const std::string resources =
      "<< /ExtGState << /Outer << /ca 0.4 /BM /Multiply >> /Inner << /ca 0.5 /BM /Normal >> >> "
      "/XObject << /G @group /P @plain >> >>";
  // The two forms differ only in /Group. Both carry their own /Inner, which sets alpha 0.5 and
  // Normal.
  std::map<std::string, fixture::Obj> objects = {
      {"group",
       {"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency >> "
        "/Resources << /ExtGState << /Inner << /ca 0.5 /BM /Normal >> >> >> >>",
        std::string("/Inner gs 0 0 10 10 re f")}},
      {"plain",
       {"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] "
        "/Resources << /ExtGState << /Inner << /ca 0.5 /BM /Normal >> >> >> >>",
        std::string("/Inner gs 0 0 10 10 re f")}},
  };
  // The group is composited as a whole, so the alpha outside multiplies the one inside: 0.4 * 0.5
  // = 0.2. The multiply in force at Do also applies to the group, and Normal inside does not
  // cancel it.
  Converted g = convert(page("/Outer gs /G Do", resources, objects));
  EXPECT_EQ(attrOf(g.svg, "fill-opacity"), "0.2") << g.svg;
  EXPECT_EQ(attrOf(g.svg, "style"), "mix-blend-mode:multiply") << g.svg;
  // Without a /Group entry the form draws straight into the page, so its gs replaces both values,
  // just as the same two operators do directly on the page below.
  Converted p = convert(page("/Outer gs /P Do", resources, objects));
  EXPECT_EQ(attrOf(p.svg, "fill-opacity"), "0.5") << p.svg;
  EXPECT_EQ(attrOf(p.svg, "style"), "<none>") << p.svg;
  Converted top = convert(page("/Outer gs /Inner gs 0 0 10 10 re f", resources, objects));
  EXPECT_EQ(attrOf(top.svg, "fill-opacity"), "0.5");
  EXPECT_EQ(attrOf(top.svg, "style"), "<none>");
}

TEST(PDFTransparency, CMYKBlendingGroup) {
  // The contents passed in never call gs. A blend mode that is merely listed in the page's
  // resources is enough to switch on conversion through the CMYK group.
  auto doc = [](const std::string& bm, const std::string& content) {
    fixture::Doc d;
    d.pages.push_back({content, "<< /ExtGState << /E << /BM /" + bm + " >> >> >>",
                       "/Group << /S /Transparency /CS /DeviceCMYK >>", 200, 200});
    return d;
  };
  // Blending page: RGB red shows as it will after conversion to CMYK.
  Converted m = convert(doc("Multiply", "1 0 0 rg 0 0 10 10 re f"));
  std::string red = attrOf(m.svg, "fill");
  // The exact red depends on the profile, so the test asks just that the colour moved and is still
  // written as #RRGGBB.
  EXPECT_NE(red, "#FF0000");
  EXPECT_EQ(red.size(), 7u);
  // White stays white, CMYK converts as outside groups.
  EXPECT_EQ(attrOf(convert(doc("Multiply", "1 1 1 rg 0 0 10 10 re f")).svg, "fill"), "#FFFFFF");
  EXPECT_EQ(attrOf(convert(doc("Multiply", "0 0 0 1 k 0 0 10 10 re f")).svg, "fill"), "#181715");
  // Lab and gray white too; other Lab and gray colours go through the group.
  auto lab = [&](const std::string& set) {
    fixture::Doc d = doc("Multiply", "/L cs " + set + " sc 0 0 10 10 re f");
    // Replaces the resources made by doc, because the Lab space must be named there; the blend
    // mode has to be repeated or the group would not apply.
    d.pages[0].resources = "<< /ExtGState << /E << /BM /Multiply >> >> /ColorSpace << /L [/Lab << >>] >> >>";
    return attrOf(convert(d).svg, "fill");
  };
  EXPECT_EQ(lab("100 0 0"), "#FFFFFF");
  EXPECT_EQ(attrOf(convert(doc("Multiply", "1 g 0 0 10 10 re f")).svg, "fill"), "#FFFFFF");
  const std::string grey = lab("50 0 0");
  // Must stop here on a marker text, on which rgbOf would throw.
  ASSERT_EQ(grey.size(), 7u);
  auto g = rgbOf(grey);
  // The trip through CMYK and back shifts a neutral gray a little, so each channel may be up to 12
  // away from 119.
  for (int c : g) EXPECT_NEAR(c, 0x77, 12) << grey;  // near the plain conversion's #777777
  EXPECT_NE(attrOf(convert(doc("Multiply", "0 1 0 rg 0 0 10 10 re f")).svg, "fill"), "#00FF00");
  // No blend mode in use: no group conversion.
  EXPECT_EQ(attrOf(convert(doc("Normal", "1 0 0 rg 0 0 10 10 re f")).svg, "fill"), "#FF0000");
}

TEST(PDFTransparency, FormEntryRecolours) {
  // A form that brings a CMYK group converts the colour in force on entry.
  const std::string resources = "<< /XObject << /G @group >> >>";
  // No blend mode appears anywhere in this document. Unlike a page's group, the form's CMYK group
  // converts colours without one.
  std::map<std::string, fixture::Obj> objects = {
      {"group",
       {"<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceCMYK >> >>",
        std::string("0 0 10 10 re f 1 1 1 rg 20 20 10 10 re f")}},
  };
  // The form's first rectangle sets no colour, so it shows the page's green as converted on entry.
  // The last rectangle is painted after the form has ended.
  Converted c = convert(page("0 1 0 rg /G Do 50 50 10 10 re f", resources, objects));
  std::vector<std::string> fills;
  std::regex fill(" fill=\"(#[0-9A-F]{6})\"");
  for (auto it = std::sregex_iterator(c.svg.begin(), c.svg.end(), fill); it != std::sregex_iterator(); ++it)
    fills.push_back((*it)[1]);
  // One fill for each of the three rectangles, in painting order; the indexes below rely on that.
  ASSERT_EQ(fills.size(), 3u) << c.svg;
  EXPECT_NE(fills[0], "#00FF00");
  EXPECT_EQ(fills[1], "#FFFFFF");
  EXPECT_EQ(fills[2], "#00FF00");  // the page's own state again
}

TEST(PDFTransparency, Scans) {
  // blends: nested forms, the blend mode five and six levels down.
  auto nestedDoc = [](int levels) {
    fixture::Doc d;
    d.pages.push_back({"/F0 Do", "<< /XObject << /F0 @f0 >> >>", "", 100, 100});
    for (int i = 0; i < levels; ++i) {
      std::string res = i + 1 < levels
                            ? "/XObject << /F" + std::to_string(i + 1) + " @f" + std::to_string(i + 1) + " >>"
                            : "/ExtGState << /E << /BM /Darken >> >>";
      d.objects["f" + std::to_string(i)] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] " +
                                                std::string(i == 0 ? "/Group << /S /Transparency >> " : "") +
                                                "/Resources << " + res + " >> >>",
                                            std::string("")};
    }
    return d;
  };
  // With 6 levels the blend mode sits five forms below the first and is found; with 7 it sits six
  // below, past the depth the scan goes to. The limit has to stay between these two.
  for (auto [levels, expect] : std::vector<std::pair<int, bool>>{{1, true}, {6, true}, {7, false}}) {
    auto doc = platform::PDFDocument::open(fixture::pdf(nestedDoc(levels)));
    ASSERT_TRUE(doc);
    auto form = doc->page(1)->resources().get("XObject").get("F0");
    EXPECT_EQ(PDFToSVG::blends(form.dict(), 0), expect) << levels;
  }
  // A form that names itself finishes.
  fixture::Doc loop;
  loop.pages.push_back({"", "<< /XObject << /F @f >> >>", "", 100, 100});
  // Two references to itself double the visits at each level, so the scan must stop by depth. With
  // no blend mode anywhere the answer is false.
  loop.objects["f"] = {"<< /Subtype /Form /Group << /S /Transparency >> /Resources << /XObject << /A @f /B @f >> >> >>",
                       std::string("")};
  auto doc = platform::PDFDocument::open(fixture::pdf(loop));
  EXPECT_FALSE(PDFToSVG::blends(doc->page(1)->resources().get("XObject").get("F").dict(), 0));

  // pageBlends climbs to the nearest resources; cmykGroup reads the group space.
  fixture::Doc d;
  d.pages.push_back({"", "<< /ExtGState << /E << /BM /Multiply >> >> >>", "", 100, 100});
  auto bl = platform::PDFDocument::open(fixture::pdf(d));
  EXPECT_TRUE(PDFToSVG::pageBlends(bl->page(1)->dict()));

  fixture::Doc g;
  // Three pages that differ in group colour space: an ICC space with three components, one with
  // four, and plain RGB. Just the four-component one is a CMYK group.
  g.pages.push_back({"", "<< >>", "/Group << /S /Transparency /CS [/ICCBased @rgb] >>", 100, 100});
  g.pages.push_back({"", "<< >>", "/Group << /S /Transparency /CS [/ICCBased @cmyk] >>", 100, 100});
  g.pages.push_back({"", "<< >>", "/Group << /S /Transparency /CS /DeviceRGB >>", 100, 100});
  g.objects["rgb"] = {"<< /N 3 >>", std::string("x")};
  g.objects["cmyk"] = {"<< /N 4 >>", std::string("an RGB or broken profile")};
  auto gd = platform::PDFDocument::open(fixture::pdf(g));
  EXPECT_FALSE(PDFToSVG::cmykGroup(gd->page(1)->dict()));
  auto k = PDFToSVG::cmykGroup(gd->page(2)->dict());
  ASSERT_TRUE(k);
  // The profile data cannot be read, so the group falls back to the generic space instead of being
  // dropped.
  EXPECT_EQ(k->cs, pdf::GroupSpace::generic());
  EXPECT_FALSE(PDFToSVG::cmykGroup(gd->page(3)->dict()));
}

// ---------------------------------------------------------------- real files

namespace {

// A width of 0 stands for a failed load. Pixels are three bytes each, rows from the top, with no
// padding between rows.
struct Pixmap {
  int w = 0, h = 0;
  std::string px;  // RGB
  // Does no range check, so callers must keep x and y inside. With w = 10, pixel (2, 1) starts at
  // byte 36. The casts matter where char is signed: a full channel would otherwise read as -1.
  std::array<int, 3> at(int x, int y) const {
    size_t i = (size_t(y) * size_t(w) + size_t(x)) * 3;
    return {static_cast<unsigned char>(px[i]), static_cast<unsigned char>(px[i + 1]),
            static_cast<unsigned char>(px[i + 2])};
  }
};

// The file's first page drawn by poppler at 72 dpi, CMYK through our profile.
Pixmap render(const std::string& pdfPath) {
  // pdftoppm adds ".ppm" to this prefix itself; with -singlefile it adds no page number.
  std::string prefix = testing_support::tempDir("pdfcolour") + "/page";
  auto child = testing_support::start(
      "/usr/bin/pdftoppm",
      {"-r", "72", "-singlefile", "-defaultcmykprofile", platform::Colour::Profile::cmykFile(), pdfPath, prefix}, {});
  if (!testing_support::wait(child, 60) || child.exitCode != 0) return {};
  std::string data = testing_support::readFile(prefix + ".ppm");
  Pixmap p;
  // P6 w h 255, one blank after each header field.
  std::istringstream in(data);
  std::string magic;
  int maxv = 0;
  in >> magic >> p.w >> p.h >> maxv;
  // Takes the one blank that ends the header. Skipping whitespace in general would also swallow
  // first pixels whose bytes happen to look like blanks, and shift all the colours.
  in.get();
  if (magic != "P6" || maxv != 255) return {};
  p.px = data.substr(size_t(in.tellg()));
  // Short data is refused here so that at() can trust w and h.
  if (p.px.size() < size_t(p.w) * size_t(p.h) * 3) return {};
  return p;
}

}  // namespace

// A print file made by Ghostscript's PDF writer from colours.ps: process
// CMYK, spot colours with PostScript tint transforms, DeviceN, Lab, Indexed.
TEST(PDFColour, RealFileMatchesPopplerRender) {
  const std::string path = std::string(ZQ_FIXTURES) + "/pdf/colours.pdf";
  auto pages = PDFToSVG::convert(testing_support::readFile(path), 1);
  ASSERT_EQ(pages.size(), 1u);
  const std::string svg = pages[0]["svg"].get<std::string>();
  Pixmap img = render(path);
  ASSERT_GT(img.w, 0) << "pdftoppm failed";

  // Matches paths whose fill follows directly after the path data, which leaves out paths without
  // a fill colour in that place.
  std::regex el("<path d=\"([^\"]*)\" fill=\"(#[0-9A-F]{6})\"");
  std::regex number("-?[0-9.]+");
  int compared = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), el); it != std::sregex_iterator(); ++it) {
    std::string d = (*it)[1], fill = (*it)[2];
    // The box starts inverted so that the first point sets all four sides. Path letters are
    // skipped and the numbers are read as x, y pairs.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    std::vector<double> v;
    for (auto n = std::sregex_iterator(d.begin(), d.end(), number); n != std::sregex_iterator(); ++n)
      v.push_back(std::stod((*n)[0]));
    for (size_t i = 0; i + 1 < v.size(); i += 2) {
      x0 = std::min(x0, v[i]), x1 = std::max(x1, v[i]);
      y0 = std::min(y0, v[i + 1]), y1 = std::max(y1, v[i + 1]);
    }
    // The middle of the box is taken as a point inside the shape. At 72 dpi one pixel is one unit,
    // so the same numbers address the rendered image.
    const int cx = int((x0 + x1) / 2), cy = int((y0 + y1) / 2);
    ASSERT_TRUE(cx >= 0 && cy >= 0 && cx < img.w && cy < img.h) << d;
    // This patch is checked against a fixed colour and left out of the count, since poppler
    // follows the tint transform here.
    if (cx == 230 && cy == 80) {
      // The colorant All paints the gray ramp, whatever its tint transform says.
      EXPECT_EQ(fill, "#BFBFBF");
      continue;
    }
    auto want = img.at(cx, cy), got = rgbOf(fill);
    double dist = std::sqrt(double((want[0] - got[0]) * (want[0] - got[0]) + (want[1] - got[1]) * (want[1] - got[1]) +
                                   (want[2] - got[2]) * (want[2] - got[2])));
    // The distance is taken over all three channels: 3 off in each gives about 5.2 and passes, 4
    // off in each gives about 6.9 and fails.
    EXPECT_LE(dist, 6.0) << "at " << cx << "," << cy << ": " << fill << " against rendered " << want[0] << ","
                         << want[1] << "," << want[2];
    ++compared;
  }
  // An exact count keeps the test from passing with little or nothing compared, for instance after
  // a change in how paths are written.
  EXPECT_EQ(compared, 20);
}

namespace {

// Reads a PNG as RGB through cairo; empty on failure.
Pixmap png(const std::string& path) {
  Pixmap p;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
    // Cairo requires a flush before its pixel memory is read directly.
    cairo_surface_flush(s);
    p.w = cairo_image_surface_get_width(s);
    p.h = cairo_image_surface_get_height(s);
    // Rows may be padded, so the step from one row to the next has to come from cairo, not from 4
    // * w.
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    const cairo_format_t f = cairo_image_surface_get_format(s);
    p.px.resize(size_t(p.w) * size_t(p.h) * 3);
    for (int y = 0; y < p.h; ++y)
      for (int x = 0; x < p.w; ++x) {
        const unsigned char* q = d + y * stride + 4 * x;  // BGRA or BGRX, opaque here
        size_t i = (size_t(y) * size_t(p.w) + size_t(x)) * 3;
        p.px[i] = char(q[2]), p.px[i + 1] = char(q[1]), p.px[i + 2] = char(q[0]);
      }
    (void)f;
  }
  // Runs after a failed load too: cairo then returns an error surface, not a null pointer, and
  // that may be destroyed as well.
  cairo_surface_destroy(s);
  return p;
}

// Whether the 5 x 5 block around (x, y) is one colour.
bool flat(const Pixmap& p, int x, int y) {
  // Reads two pixels to each side, so (x, y) must lie at least 2 from the edges. A channel may
  // differ by 2 from the centre; antialiased edges between colours differ by more and are left
  // out.
  auto c = p.at(x, y);
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      auto o = p.at(x + dx, y + dy);
      for (int k = 0; k < 3; ++k)
        if (std::abs(o[size_t(k)] - c[size_t(k)]) > 2) return false;
    }
  return true;
}

}  // namespace

// CMYK-coloured TikZ pages from Debian's documentation (wheelchart), with
// text, pictures, shadings and patterns taken out: wherever both renders
// paint a flat area, our SVG drawn by rsvg-convert shows the colours poppler
// shows with the same profile.
TEST(PDFColour, RealCMYKPagesMatchPoppler) {
  const std::string manual = "/usr/share/doc/texlive-doc/latex/wheelchart/wheelchart.pdf";
  // A missing manual fails the test rather than skipping it, and the message names the package to
  // install.
  ASSERT_TRUE(std::filesystem::exists(manual)) << "install texlive-pictures-doc";
  const std::string bytes = testing_support::readFile(manual);
  const std::string dir = testing_support::tempDir("pdfcolour_real");
  for (int n : {5, 7, 20, 22, 24, 26}) {
    const std::string page = fixture::vectorOnly(bytes, std::vector<int>{n}, true);
    ASSERT_FALSE(page.empty()) << n;
    const std::string pdfPath = dir + "/page.pdf", svgPath = dir + "/page.svg", ours = dir + "/ours.png";
    // The unnamed stream is destroyed at the end of the statement, so the file is written and
    // closed before another program opens it. The SVG below depends on the same.
    std::ofstream(pdfPath, std::ios::binary) << page;
    auto r = PDFToSVG::convert(page, 1);
    ASSERT_EQ(r.size(), 1u) << n;
    std::ofstream(svgPath, std::ios::binary) << r[0]["svg"].get<std::string>();
    auto a = testing_support::start("/usr/bin/pdftoppm",
                                    {"-r", "72", "-png", "-singlefile", "-defaultcmykprofile",
                                     platform::Colour::Profile::cmykFile(), pdfPath, dir + "/ref"},
                                    {});
    // Both resolutions are set to 72 so that the image has the same scale as poppler's. The white
    // background matches the paper poppler paints; without it, empty areas would be transparent.
    auto b = testing_support::start("/usr/bin/rsvg-convert",
                                    {"-d", "72", "-p", "72", "-b", "white", "-o", ours, svgPath}, {});
    ASSERT_TRUE(testing_support::wait(a, 60) && a.exitCode == 0) << a.err;
    ASSERT_TRUE(testing_support::wait(b, 60) && b.exitCode == 0) << b.err;
    Pixmap ref = png(dir + "/ref.png"), got = png(ours);
    ASSERT_GT(ref.w, 0);
    ASSERT_GT(got.w, 0);
    // The two programs may round the page size differently, so only the area both images cover is
    // compared.
    const int w = std::min(ref.w, got.w), h = std::min(ref.h, got.h);
    long compared = 0, bad = 0;
    // The margin of 2 is the reach of flat(), which would otherwise read outside the image.
    for (int y = 2; y < h - 2; ++y)
      for (int x = 2; x < w - 2; ++x) {
        auto c = ref.at(x, y), o = got.at(x, y);
        // White in the reference is mostly empty paper; counting it would swamp the share of wrong
        // pixels. Requiring both images to be flat leaves out edges that the two programs smooth
        // differently.
        if (c == std::array<int, 3>{255, 255, 255} || !flat(ref, x, y) || !flat(got, x, y)) continue;
        // Tiling patterns paint flat mid grey by design; the stripped page
        // has lost them, so the renderer paints nothing there.
        if (o == std::array<int, 3>{128, 128, 128}) continue;
        ++compared;
        double d = std::sqrt(
            double((c[0] - o[0]) * (c[0] - o[0]) + (c[1] - o[1]) * (c[1] - o[1]) + (c[2] - o[2]) * (c[2] - o[2])));
        if (d > 8) ++bad;
      }
    // Ensures that enough coloured area was compared for the share below to mean something.
    EXPECT_GT(compared, 2000) << "page " << n;
    // A few stray pixels are allowed: with 5000 compared, 49 may be off by more than 8, but 50
    // fail.
    EXPECT_LT(double(bad), 0.01 * double(compared)) << "page " << n << ": " << bad << " of " << compared;
  }
}
