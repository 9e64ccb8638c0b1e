// POST /pdf/compose through the real server on loopback; every answer is
// checked with qpdf and drawn or listed with poppler's tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <set>

#include "links/compose.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/core/text.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;

namespace {

std::string b64(const std::string& bytes) { return platform::Text::base64(bytes); }

std::string save(const std::string& name, const std::string& bytes) {
  std::string p = tempDir("compose") + "/" + name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// A refusal also arrives with status 200 and tells its reason in the body, so the same status
// check serves good and bad requests. Parsing runs with exceptions off: a body that is not JSON
// becomes a discarded value, which is not an object.
Json post(const Json& request) {
  int port = startTestServer();
  Reply r = get(port, "/pdf/compose", {"Content-Type: application/json"}, "POST", request.dump());
  EXPECT_EQ(r.status, 200);
  return Json::parse(r.body, nullptr, false);
}

// The composed file, saved, after qpdf has checked it without a warning.
std::string compose(const Json& request, const std::string& password = "") {
  Json a = post(request);
  std::string bytes;
  // The test for an object comes first because value() throws on anything else. A failure is
  // recorded without ending the test, and the caller gets an empty path; tests that draw the
  // result then stop at their check of the picture's width.
  if (!a.is_object() || a.value("ok", false) != true || !platform::Text::unbase64(a.value("b64", ""), bytes)) {
    ADD_FAILURE() << "no PDF: " << a.dump().substr(0, 300);
    return {};
  }
  // The counter lives as long as the process, so files are named out1.pdf, out2.pdf and so on, and
  // a test that composes twice does not write over its first result.
  static int n = 0;
  std::string path = save("out" + std::to_string(++n) + ".pdf", bytes);
  std::string pw = password.empty() ? "" : " --password='" + password + "'";
  // Both output streams are captured and the echo adds qpdf's exit status as text, so the three
  // checks below work on one string. Password and path stand in single quotes for the shell, so
  // neither may contain one.
  std::string check = sh("qpdf --check" + pw + " '" + path + "' 2>&1; echo rc=$?");
  EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  EXPECT_NE(check.find("rc=0"), std::string::npos) << check;
  return path;
}

// An answer without msg gives "(none)", so a PDF delivered where a refusal was wanted shows up as
// a failed comparison and not as an exception.
std::string msg(const Json& request) { return post(request).value("msg", std::string("(none)")); }

// Page 1 drawn by pdftoppm at 72 dpi: RGB of every pixel.
struct Picture {
  // A size of 0 x 0 stands for a picture that could not be used, which is why the drawing tests
  // check the width before they look at pixels.
  int w = 0, h = 0;
  std::string rgb;
  // Rows count from the top, while PDF content counts from the bottom: on a page 792 points high,
  // row 600 shows content near y 192. Pixels lie row after row in three bytes each, so (10, 2) in
  // a picture 612 wide starts at byte (2 * 612 + 10) * 3 = 3702.
  std::array<int, 3> at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return {-1, -1, -1};
    size_t i = (size_t(y) * w + x) * 3;
    // Where char is signed, a full channel would read as -1; the cast to an unsigned byte makes it
    // 255.
    return {uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
  }
};
Picture draw(const std::string& path) {
  // At 72 dpi one point becomes one pixel, so the tests can use page coordinates as pixel
  // positions after turning y over. The picture comes back as binary PPM on standard output.
  std::string ppm = sh("pdftoppm -r 72 -f 1 -l 1 '" + path + "'");
  Picture p;
  int maxv = 0, used = 0;
  // %n stores how many characters the header took and is not counted in sscanf's result, hence 3
  // for four arguments. Exactly one whitespace byte follows the header, skipped below with + 1; a
  // space in the format would also swallow pixel bytes that happen to equal 10 or 32.
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &p.w, &p.h, &maxv, &used) != 3) return p;
  p.rgb = ppm.substr(size_t(used) + 1);
  // A picture cut short is treated as no picture, which keeps at() from reading past the end of
  // the pixel string.
  if (p.rgb.size() < size_t(p.w) * p.h * 3) p.w = p.h = 0;
  return p;
}
using RGB = std::array<int, 3>;
// Each channel may be off by 6, since blending rounds: half of 255 may come out as 127 or 128. The
// colours compared in these tests lie much further apart than that.
void near(const RGB& got, const RGB& want, const std::string& what) {
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(got[i], want[i], 6) << what << ": got " << got[0] << "," << got[1] << "," << got[2];
}
const RGB WHITE{255, 255, 255}, RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, BLACK{0, 0, 0};

// A linked file on disk.
std::string linked(const std::string& name, const fixture::Doc& d) { return save(name, fixture::pdf(d)); }
// The fill covers the whole w x h page, so a white pixel means that the page was not placed or was
// clipped there. The text in extra goes into the page's dictionary, as the /Rotate and box entries
// of the tests do.
fixture::Page square(const std::string& rgb, double w = 100, double h = 100, const std::string& extra = "") {
  return fixture::Page{rgb + " rg 0 0 " + std::to_string(w) + " " + std::to_string(h) + " re f", "<< >>", extra, w, h};
}

// The matrix acts in editor coordinates, with y running down: {1, 0, 0, 1, 100, 100} puts the
// page's top left corner 100 right and 100 down. The list is passed on at whatever length it has,
// so that a test can send a matrix of five numbers. Keys in more, such as w0, blend or clips,
// stand beside file and m.
Json vec(const std::string& file, std::vector<double> m, Json more = Json::object()) {
  more["file"] = file;
  more["m"] = m;
  return Json{{"vec", more}};
}

// A rectangle as a clip's subpath, in editor coordinates.
Json box(double x, double y, double w, double h) {
  // Only three segments are needed, as closed supplies the last edge. box(25, 25, 50, 50) starts
  // at (25, 25) and runs through (75, 25), (75, 75) and (25, 75).
  return Json{{"start", {{"x", x}, {"y", y}}}, {"segs", {{x + w, y}, {x + w, y + h}, {x, y + h}}}, {"closed", true}};
}

std::unique_ptr<platform::PDFDocument> openFile(const std::string& path) {
  return platform::PDFDocument::open(readFile(path));
}

// pdfinfo's line for key ("Page size:", "Encrypted:"), trimmed.
std::string info(const std::string& path, const std::string& key, const std::string& args = "") {
  // A file that pdfinfo will not open yields no matching line, so it reads as "(none)" just like a
  // missing field. The password cases rely on this.
  for (const auto& l : lines(sh("pdfinfo " + args + " '" + path + "'")))
    if (l.rfind(key, 0) == 0) {
      std::string v = l.substr(key.size());
      // With nothing but spaces after the key the search returns npos, and substr would throw on
      // it; the smaller value, the string's size, gives an empty string.
      return v.substr(std::min(v.size(), v.find_first_not_of(' ')));
    }
  return "(none)";
}

}  // namespace

TEST(PDFCompose, NoPagesAndABlankPage) {
  EXPECT_EQ(msg(Json::object()), "No pages.");
  EXPECT_EQ(msg(Json{{"pages", Json::array()}}), "No pages.");
  EXPECT_EQ(msg(Json{{"pages", {"x"}}}), "No pages.");
  // One entry that is not an object refuses the whole request, even when a good page stands before
  // it.
  EXPECT_EQ(msg(Json{{"pages", {Json::object(), 3}}}), "No pages.");

  std::string out = compose(Json{{"pages", {Json::object()}}});
  EXPECT_EQ(info(out, "Page size:"), "612 x 792 pts (letter)");
  EXPECT_EQ(info(out, "Pages:"), "1");
  std::string dests = sh("pdfinfo -dests '" + out + "'");
  // Each page gets a named destination, zq and its page number, which links and outline entries
  // point to. It aims at the page's top left corner, here x 0 and y 792.
  EXPECT_TRUE(std::regex_search(dests, std::regex(R"(\n\s*1 \[ XYZ\s+0\s+792 null\s+\]\s+"zq1")"))) << dests;
}

TEST(PDFCompose, UnitsAndBoxesOfComposedPages) {
  // The item's lower half red, drawn in units: at unit 2 it fills the lower
  // half of a 612 x 792 point page.
  std::string item = fixture::pdf("1 0 0 rg 0 0 1224 792 re f", "<< >>", 1224, 1584);
  // Width and height are given in units and divided by the unit: 1224 / 2 = 612 and 1584 / 2 =
  // 792. The item's own drawing must shrink by the same factor, otherwise red would cover the
  // whole visible page.
  std::string out = compose(Json{{"pages", {{{"unit", 2}, {"w", 1224}, {"h", 1584}, {"items", {{{"pdf", b64(item)}}}}}}}});
  EXPECT_EQ(info(out, "Page size:"), "612 x 792 pts (letter)");
  Picture p = draw(out);
  ASSERT_EQ(p.w, 612);
  near(p.at(300, 600), RED, "lower half");
  near(p.at(300, 200), WHITE, "upper half");

  // A unit below 1 counts as 1.
  out = compose(Json{{"pages", {{{"unit", 0.5}, {"w", 300}, {"h", 200}}}}});
  // Dividing by 0.5 would have given 600 x 400 points.
  EXPECT_EQ(info(out, "Page size:"), "300 x 200 pts");
  // The request gives a box as x, y, width and height, while a PDF box holds two corners: 9 + 594
  // = 603 and 9 + 774 = 783. The art box is written with the trim box's values.
  out = compose(Json{{"pages", {{{"trim", {9, 9, 594, 774}}, {"bleed", {0, 0, 612, 792}}}}}});
  auto doc = openFile(out);
  ASSERT_TRUE(doc);
  auto page = doc->page(1);
  ASSERT_TRUE(page);
  for (const char* key : {"TrimBox", "ArtBox"}) {
    platform::PDFObject b = page->dict().get(key);
    ASSERT_EQ(b.size(), 4u) << key;
    EXPECT_EQ((std::vector<double>{*b.at(0).number(), *b.at(1).number(), *b.at(2).number(), *b.at(3).number()}),
              (std::vector<double>{9, 9, 603, 783}))
        << key;
  }
  // On a composed page a bleed box that was asked for is written even when it equals the whole
  // page; on a copied page such a box is left out.
  EXPECT_EQ(page->dict().get("BleedBox").size(), 4u);
}

TEST(PDFCompose, CopiedPageKeepsContentAndNotRotationOrCrop) {
  fixture::Doc src;
  src.pages.push_back(square("0 0 1", 600, 800, "/Rotate 90 /CropBox [10 10 500 700] /TrimBox [0 0 600 800]"));
  src.pages.push_back(square("1 0 0", 200, 200));
  // The key src at the top holds the source document, and src in a page picks one of its pages,
  // counted from 1. The source has two pages, so page 3 falls back to a composed page of the given
  // width.
  std::string out = compose(Json{{"src", b64(fixture::pdf(src))},
                                 {"pages", {{{"src", 1}}, {{"src", 2}}, {{"src", 3}, {"w", 300}}, {{"w", 400}}}}});
  auto doc = openFile(out);
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pageCount(), 4);
  auto p = doc->page(1);
  EXPECT_EQ(p->rotation(), 0);
  EXPECT_FALSE(p->dict().get("CropBox"));
  EXPECT_FALSE(p->dict().get("TrimBox")) << "the trim box equals the media box";
  // The source gives neither a bleed nor an art box, and PDF then takes the crop box for them. As
  // the crop box itself is dropped, its corners [10 10 500 700] have to be written out, hence the
  // 500 below.
  EXPECT_EQ(p->dict().get("BleedBox").size(), 4u) << "missing: the crop box";
  EXPECT_EQ(p->dict().get("ArtBox").size(), 4u);
  EXPECT_EQ(*p->dict().get("ArtBox").at(2).number(), 500);
  // Boxes equal to the media box are left out; a missing source page is composed.
  auto q = doc->page(2);
  for (const char* key : {"CropBox", "TrimBox", "BleedBox", "ArtBox"}) EXPECT_FALSE(q->dict().get(key)) << key;
  EXPECT_EQ(doc->page(3)->box(platform::PDFPage::Box::Media).w, 300);
  EXPECT_EQ(doc->page(4)->box(platform::PDFPage::Box::Media).w, 400);
  near(draw(out).at(300, 400), BLUE, "the copied content, unrotated");
}

TEST(PDFCompose, VectorItemsDrawn) {
  fixture::Doc three;
  three.pages = {square("1 0 0"), square("0 1 0"), square("0 0 1")};
  std::string pages = linked("three.pdf", three);
  // Stored 200 wide and 100 high, left half red; turned a quarter, it shows
  // 100 wide and 200 high with the red half at the top.
  fixture::Doc turned;
  turned.pages.push_back({"1 0 0 rg 0 0 100 100 re f 0 0 1 rg 100 0 100 100 re f", "<< >>", "/Rotate 90", 200, 100});
  std::string turnedFile = linked("turned.pdf", turned);
  // Cyan and magenta squares overlapping, magenta on top.
  std::string cm = linked("cm.pdf", fixture::Doc{{{"0 1 1 rg 0 0 60 60 re f 1 0 1 rg 40 40 60 60 re f", "<< >>", "", 100, 100}}});
  // Multiplying with yellow (255, 255, 0) turns cyan into green and magenta into red. At opacity 1
  // the two squares multiply one after the other, so their overlap becomes black. At 0.5 they form
  // one group first, where magenta hides cyan; the overlap is then red mixed half with yellow,
  // (255, 128, 0), and the cyan part becomes (128, 255, 0).
  const std::string yellow = b64(fixture::pdf("1 1 0 rg 0 0 612 792 re f"));

  // Some numbers behind the table: a page number past the end draws the last page, so 9 of three
  // is blue. With w0 200 the 100 point page covers 100 to 300, so 290 is inside and 310 outside.
  // Clips from 0 to 60 and from 40 to 100 leave only the strip from 40 to 60.
  struct Case {
    std::string name;
    // A cut is given in editor coordinates, not relative to its page, and its size may be
    // negative: {150, 100, -50, -50} spans x 100 to 150 and y 50 to 100. On a page placed at (100,
    // 50) that is its first 50 x 50 pixels.
    Json page;
    std::vector<std::pair<std::array<int, 2>, RGB>> pixels;  // at top-left based pixel positions
  } cases[] = {
      {"page 9 of three draws page 3", {{"items", {vec(pages + "#page=9", {1, 0, 0, 1, 0, 0})}}},
       {{{50, 50}, BLUE}, {{150, 50}, WHITE}}},
      {"page 2, scaled by w0", {{"items", {vec(pages + "#page=2", {1, 0, 0, 1, 100, 100}, {{"w0", 200}})}}},
       {{{290, 290}, GREEN}, {{310, 310}, WHITE}, {{90, 90}, WHITE}}},
      {"turned page by its turned size", {{"items", {vec(turnedFile, {1, 0, 0, 1, 0, 0})}}},
       {{{50, 50}, RED}, {{50, 150}, BLUE}, {{150, 50}, WHITE}}},
      {"cut clips vec items only",
       {{"cut", {0, 0, 50, 50}},
        {"items", {{{"pdf", b64(fixture::pdf("0 1 0 rg 500 0 100 100 re f"))}}, vec(pages, {1, 0, 0, 1, 0, 0})}}},
       {{{25, 25}, RED}, {{75, 75}, WHITE}, {{550, 750}, GREEN}}},
      {"a cut of negative size, moved page",
       {{"x", 100}, {"y", 50}, {"cut", {150, 100, -50, -50}}, {"items", {vec(pages, {1, 0, 0, 1, 100, 50})}}},
       {{{25, 25}, RED}, {{75, 75}, WHITE}}},
      {"two clips intersect",
       {{"items", {vec(pages, {1, 0, 0, 1, 0, 0},
                       {{"clips", {{{"subs", {box(0, 0, 60, 100)}}}, {{"subs", {box(40, 0, 60, 100)}}}}}})}}},
       {{{50, 50}, RED}, {{20, 50}, WHITE}, {{80, 50}, WHITE}}},
      {"even-odd leaves the hole",
       {{"items", {vec(pages, {1, 0, 0, 1, 0, 0},
                       {{"clips", {{{"eo", true}, {"subs", {box(0, 0, 100, 100), box(25, 25, 50, 50)}}}}}})}}},
       {{{10, 10}, RED}, {{50, 50}, WHITE}}},
      {"multiply at opacity 1: each operation",
       {{"items", {{{"pdf", yellow}}, vec(cm, {1, 0, 0, 1, 0, 0}, {{"blend", "multiply"}})}}},
       {{{50, 50}, BLACK}, {{20, 80}, GREEN}, {{80, 20}, RED}, {{200, 200}, {255, 255, 0}}}},
      {"multiply at 0.5: one group",
       {{"items", {{{"pdf", yellow}}, vec(cm, {1, 0, 0, 1, 0, 0}, {{"blend", "multiply"}, {"opacity", 0.5}})}}},
       {{{50, 50}, {255, 128, 0}}, {{20, 80}, {128, 255, 0}}}},
      {"a missing file, a folder, a damaged file and a short matrix are skipped",
       {{"items", {vec("/no/such.pdf", {1, 0, 0, 1, 0, 0}), vec(tempDir("folder.pdf"), {1, 0, 0, 1, 0, 0}),
                   vec(save("damaged.pdf", "%PDF-1.7\n1 0 obj <<"), {1, 0, 0, 1, 0, 0}), vec(pages, {1, 0, 0, 1, 0}),
                   vec(pages, {1, 0, 0, 1, 200, 0})}}},
       {{{50, 50}, WHITE}, {{250, 50}, RED}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p = draw(compose(Json{{"pages", {c.page}}}));
    // Without a picture the pixel checks mean nothing. This also ends the test for the remaining
    // cases, and the trace above names the one that stopped it.
    ASSERT_EQ(p.w, 612);
    for (const auto& [at, rgb] : c.pixels) near(p.at(at[0], at[1]), rgb, c.name);
  }
}

// A linked file that cannot be drawn leaves a blank, and the answer names it
// once, in the order of the request, so that the page can tell the user.
TEST(PDFCompose, SkippedLinkedFilesAreNamed) {
  fixture::Doc one;
  one.pages = {square("1 0 0")};
  const std::string good = linked("good.pdf", one);
  const std::string locked = tempDir("compose") + "/locked.pdf";
  sh("qpdf --encrypt secret secret 256 -- '" + good + "' '" + locked + "'");
  // Proves that qpdf really wrote an encrypted file. If the command had failed, the path would be
  // skipped as missing and the list below would still match.
  ASSERT_NE(info(locked, "Encrypted:", "-upw secret").find("yes"), std::string::npos);
  const std::string damaged = save("broken.pdf", "%PDF-1.7\n1 0 obj <<");
  const std::string gone = tempDir("compose") + "/gone.pdf";
  Json a = post(Json{{"pages",
                      {{{"items", {vec(locked, {1, 0, 0, 1, 0, 0}), vec(good, {1, 0, 0, 1, 200, 0}),
                                   vec(damaged + "#page=2", {1, 0, 0, 1, 0, 0})}}},
                       {{"items", {vec(gone, {1, 0, 0, 1, 0, 0}), vec(locked, {1, 0, 0, 1, 0, 0})}}}}}});
  EXPECT_EQ(a["ok"], true);
  // The names are the paths as sent, without the #page=2 fragment. The locked file is used on both
  // pages but named once, at its first use, and the good file between them is not named.
  EXPECT_EQ(a["skipped"], Json({locked, damaged, gone}));
  // Every file drawn: no such key.
  Json b = post(Json{{"pages", {{{"items", {vec(good, {1, 0, 0, 1, 0, 0})}}}}}});
  EXPECT_EQ(b["ok"], true);
  EXPECT_FALSE(b.contains("skipped"));
}

TEST(PDFCompose, VectorsStayVectors) {
  fixture::Doc d;
  // Objects refer to one another as @name, so the font leads to its descriptor and that to the
  // embedded font file. The test needs DejaVuSans.ttf at the system path below.
  d.objects["font"] = {"<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 65 /LastChar 65 "
                       "/Widths [684] /Encoding /WinAnsiEncoding /FontDescriptor @desc >>"};
  d.objects["desc"] = {"<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [0 0 1000 1000] "
                       "/ItalicAngle 0 /Ascent 900 /Descent -200 /CapHeight 700 /StemV 80 /FontFile2 @file >>"};
  d.objects["file"] = {"<< >>", readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf")};
  d.objects["ink"] = {"[/Separation /Gold /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] "
                      "/C1 [0 0.2 0.9 0.1] /N 1 >>]"};
  d.pages.push_back({"/Ink cs 1 scn 0 0 50 50 re f BT /F1 24 Tf 10 60 Td (A) Tj ET",
                     "<< /Font << /F1 @font >> /ColorSpace << /Ink @ink >> >>", "", 100, 100});
  std::string file = linked("gold.pdf", d);
  ASSERT_FALSE(readFile(file).empty());
  // Placed three times on two pages: written once.
  std::string out = compose(Json{{"pages",
                                  {{{"items", {vec(file, {1, 0, 0, 1, 0, 0}), vec(file, {2, 0, 0, 2, 200, 0})}}},
                                   {{"items", {vec(file, {1, 0, 0, 1, 0, 0})}}}}}});
  // pdfimages prints two header lines even when it finds nothing. A linked page turned into pixels
  // would add a third.
  EXPECT_EQ(lines(sh("pdfimages -list '" + out + "'")).size(), 2u) << "the header alone: no pictures";
  std::string fonts = sh("pdffonts '" + out + "'");
  EXPECT_TRUE(std::regex_search(fonts, std::regex(R"(DejaVuSans\s+TrueType\s+WinAnsi\s+yes)"))) << fonts;
  // Two header lines and one font. Embedding the font again for each placement would add lines.
  EXPECT_EQ(lines(fonts).size(), 3u) << "one font, written once: " << fonts;
  // One form for the linked page, its spot colour kept.
  auto doc = openFile(out);
  ASSERT_TRUE(doc);
  // Object numbers tell a shared form from equal copies: if each page had its own copy, the set
  // would hold two pairs.
  std::set<std::pair<int, int>> forms;
  for (int n : {1, 2}) {
    platform::PDFObject xs = doc->page(n)->resources().get("XObject");
    for (const auto& k : xs.keys()) forms.insert(xs.get(k).objectNumber().value_or(std::pair{0, 0}));
  }
  ASSERT_EQ(forms.size(), 1u);
  platform::PDFObject form = doc->page(2)->resources().get("XObject").get("X1");
  platform::PDFObject ink = form.get("Resources").get("ColorSpace").get("Ink");
  EXPECT_EQ(ink.at(0).name().value_or(""), "Separation");
  EXPECT_EQ(ink.at(1).name().value_or(""), "Gold");
}

TEST(PDFCompose, DocumentOptions) {
  const Json pages = {Json::object(), Json::object()};
  struct Case {
    std::string name;
    Json opts;
    std::string password;  // to open it
    // Pairs of a pdfinfo key and the value it should show, where "(none)" means that the line must
    // be absent. An empty author and a subject that is not a string are both treated as not given.
    std::map<std::string, std::string> lines;
  } cases[] = {
      {"empty", Json::object(), "",
       {{"Creator:", "NORVANTA"}, {"Title:", "(none)"}, {"Encrypted:", "no"}, {"Optimized:", "no"}}},
      {"noinfo and a title", {{"noinfo", true}, {"title", "Bücher ☃"}, {"author", ""}, {"subject", 3}}, "",
       {{"Creator:", "(none)"}, {"Title:", "Bücher ☃"}, {"Author:", "(none)"}, {"Subject:", "(none)"}}},
      {"user only", {{"user", "u1"}}, "u1",
       {{"Encrypted:", "yes (print:yes copy:yes change:yes addNotes:yes algorithm:AES)"}}},
      {"owner only", {{"owner", "o1"}}, "",
       {{"Encrypted:", "yes (print:yes copy:yes change:no addNotes:no algorithm:AES)"}}},
      {"print and copy false", {{"owner", "o1"}, {"print", false}, {"copy", false}}, "",
       {{"Encrypted:", "yes (print:no copy:no change:no addNotes:no algorithm:AES)"}}},
      {"fast", {{"fast", true}}, "", {{"Optimized:", "yes"}}},
      {"fast with a password", {{"fast", true}, {"owner", "o1"}}, "", {{"Optimized:", "no"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out = compose(Json{{"pages", pages}, {"opts", c.opts}}, c.password);
    std::string pw = c.password.empty() ? "" : "-upw '" + c.password + "'";
    for (const auto& [key, value] : c.lines) EXPECT_EQ(info(out, key, pw), value) << key;
    if (!c.password.empty()) {
      // Here pdfinfo runs without the password and must give nothing. The case with only an owner
      // password is different: it opens with an empty password and just limits what may be done.
      EXPECT_EQ(info(out, "Pages:"), "(none)") << "opens only with the password";
    }
    bool encrypted = c.opts.contains("user") || c.opts.contains("owner");
    std::string enc = sh("qpdf --show-encryption --password='" + c.password + "' '" + out + "'");
    // Checked in both directions: a file without user or owner password must not show revision 4
    // either.
    EXPECT_EQ(enc.find("R = 4") != std::string::npos, encrypted) << enc;
    if (encrypted) {
      EXPECT_NE(enc.find("stream encryption method: AESv2"), std::string::npos) << enc;
    }
    // Linearization is checked for this case alone, because a password switches it off even when
    // fast is asked for.
    if (c.name == "fast") {
      std::string lin = sh("qpdf --check-linearization '" + out + "' 2>&1");
      EXPECT_NE(lin.find("no linearization errors"), std::string::npos) << lin;
    }
  }
}

TEST(PDFCompose, LinksAndOutline) {
  // Three of the five survive. A valid url wins over page; an invalid one falls back to page, even
  // to page 7 of a three-page document. A rectangle of three numbers and a link without a target
  // are dropped. The first rectangle, 50 wide to the left of x 100, becomes 25 to 50 at unit 2,
  // and y 100 to 120 becomes 50 to 60.
  Json links = {{{"r", {100, 100, -50, 20}}, {"page", 2}},
                {{"r", {0, 0, 10, 10}}, {"url", "https://example.com/a?b=1"}, {"page", 1}},
                {{"r", {0, 0, 10, 10}}, {"url", "not a url"}, {"page", 7}},
                {{"r", {0, 0, 10}}, {"page", 1}},
                {{"r", {0, 0, 10, 10}}}};
  // Page 2.7 is cut to 2. Page 0, page 4 of a three-page document and the entry without a title
  // are dropped, which leaves "Two" and "One" in the order of the request, not of the pages.
  Json outline = {{{"title", "Zero"}, {"page", 0}}, {{"title", "Two"}, {"page", 2.7}}, {{"title", "Four"}, {"page", 4}},
                  {{"title", "One"}, {"page", 1}}, {{"page", 1}}};
  std::string out = compose(Json{{"pages", {{{"unit", 2}, {"links", links}}, Json::object(), Json::object()}},
                                 {"opts", {{"outline", outline}}}});
  auto doc = openFile(out);
  ASSERT_TRUE(doc);
  platform::PDFObject annots = doc->page(1)->dict().get("Annots");
  ASSERT_EQ(annots.size(), 3u);
  platform::PDFObject first = annots.at(0);
  std::vector<double> rect;
  for (size_t i = 0; i < 4; ++i) rect.push_back(first.get("Rect").at(i).number().value_or(-1));
  EXPECT_EQ(rect, (std::vector<double>{25, 50, 50, 60}));
  EXPECT_EQ(first.get("Dest").bytes().value_or(""), "zq2");
  // 4 is the annotation flag for printing.
  EXPECT_EQ(first.get("F").integer().value_or(0), 4);
  EXPECT_EQ(annots.at(1).get("A").get("URI").bytes().value_or(""), "https://example.com/a?b=1");
  EXPECT_FALSE(annots.at(1).get("Dest"));
  EXPECT_EQ(annots.at(2).get("Dest").bytes().value_or(""), "zq7");

  platform::PDFObject o = doc->catalog().get("Outlines");
  ASSERT_TRUE(o);
  EXPECT_EQ(o.get("Count").integer().value_or(0), 2);
  EXPECT_EQ(o.get("First").get("Title").text().value_or(""), "Two");
  EXPECT_EQ(o.get("First").get("Dest").bytes().value_or(""), "zq2");
  EXPECT_EQ(o.get("First").get("Next").get("Title").text().value_or(""), "One");
  EXPECT_EQ(o.get("Last").get("Dest").bytes().value_or(""), "zq1");
  // Page 3 has its destination although no link or outline entry uses it.
  EXPECT_NE(sh("pdfinfo -dests '" + out + "'").find("\"zq3\""), std::string::npos);

  // When the last entry is dropped too, the catalog gets no outline at all, not an empty one.
  out = compose(Json{{"pages", {Json::object()}}, {"opts", {{"outline", {{{"title", "Gone"}, {"page", 4}}}}}}});
  EXPECT_FALSE(openFile(out)->catalog().get("Outlines"));
}

TEST(PDFCompose, PDFAOnlyWhenItHolds) {
  std::string out = compose(Json{{"pages", {Json::object()}}, {"opts", {{"pdfa", true}, {"title", "Tür & Tor"}}}});
  std::string meta = sh("pdfinfo -meta '" + out + "'");
  EXPECT_NE(meta.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos) << meta;
  EXPECT_NE(meta.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos) << meta;
  // The title is put into XML, so its ampersand has to be escaped there.
  EXPECT_NE(meta.find("Tür &amp; Tor"), std::string::npos) << meta;
  EXPECT_NE(meta.find("<xmp:CreatorTool>NORVANTA</xmp:CreatorTool>"), std::string::npos) << meta;
  EXPECT_EQ(info(out, "PDF version:"), "1.7");
  auto doc = openFile(out);
  ASSERT_TRUE(doc);
  platform::PDFObject intent = doc->catalog().get("OutputIntents").at(0);
  EXPECT_EQ(intent.get("S").name().value_or(""), "GTS_PDFA1");
  auto icc = intent.get("DestOutputProfile").data();
  ASSERT_TRUE(icc);
  // An ICC profile carries this signature at byte 36, so the embedded stream is a real profile and
  // not just any data.
  EXPECT_EQ(icc->bytes.substr(36, 4), "acsp");
  EXPECT_FALSE(doc->encrypted());
  // PDF/A requires a file identifier in the trailer; grep counts the lines that hold one.
  EXPECT_EQ(sh("qpdf --show-object=trailer '" + out + "' | grep -c '/ID \\['"), "1\n");

  EXPECT_EQ(msg(Json{{"pages", {Json::object()}}, {"opts", {{"pdfa", true}, {"user", "x"}}}}),
            "A PDF/A file can not have a password: export it without one, or not as PDF/A.");
  fixture::Doc bare;
  bare.objects["font"] = {"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  bare.pages.push_back({"BT /F1 12 Tf (A) Tj ET", "<< /Font << /F1 @font >> >>", "", 100, 100});
  // The message names the file without its folder, and the space in the name must come through
  // unchanged.
  std::string file = linked("bare fonts.pdf", bare);
  EXPECT_EQ(msg(Json{{"pages", {{{"items", {vec(file, {1, 0, 0, 1, 0, 0})}}}}}, {"opts", {{"pdfa", true}}}}),
            "The PDF can not be PDF/A: bare fonts.pdf uses the font Helvetica without embedding it.");
  // Without PDF/A the same page is fine.
  compose(Json{{"pages", {{{"items", {vec(file, {1, 0, 0, 1, 0, 0})}}}}}});
}

// CSS blend names are turned into PDF ones. An empty result stands for no blend mode, which covers
// normal as well as an unknown name; matching is case sensitive, so "Multiply" is unknown.
TEST(PDFCompose, BlendNames) {
  using links::PDFCompose::blend;
  EXPECT_EQ(blend("multiply"), "Multiply");
  EXPECT_EQ(blend("color-dodge"), "ColorDodge");
  EXPECT_EQ(blend("luminosity"), "Luminosity");
  EXPECT_EQ(blend("normal"), "");
  EXPECT_EQ(blend("Multiply"), "");
}
