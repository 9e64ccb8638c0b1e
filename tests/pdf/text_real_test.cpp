// Text from real PDFs: pages pango-view makes with Latin, Arabic and Hebrew
// lines, the TeX manuals of Debian's documentation, and hostile pages. Text
// stays text, in logical order; its characters agree with pdftotext's and
// the page drawn from our SVG looks like the renderer's.
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "fonts/font_text.h"
#include "pdf/pdf_to_svg.h"
#include "pdf/text_script.h"
#include "platform/fonts/font_system.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using pdf::PDFToSVG;

namespace {

// Tests that read these manuals skip when a tool they need is missing but fail when the manual
// itself is not installed.
const char* PGF = "/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf";
const char* PGFPLOTS = "/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf";

// A path that cannot be opened yields an empty string, so callers that depend on the file assert
// that the result is not empty.
std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}
// The temporary stream is closed at the end of the statement, so the bytes are on disk before the
// next command opens the file.
void writeAll(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Collects standard output until end of file. A command that prints nothing gives an empty string,
// which agreement() scores 0 against a text that has characters.
std::string run(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// ASSERT macros and GTEST_SKIP return from the middle of a test, so the directory is removed by a
// destructor and not by a last statement.
struct TempDir {
  fs::path path;
  TempDir() : path(testing_support::tempDir("text")) {}
  ~TempDir() { fs::remove_all(path); }
};

// The text elements of a page, whole.
std::vector<std::string> elements(const std::string& svg) {
  std::vector<std::string> v;
  // The blank after the tag name keeps longer names such as textPath from matching. The 7 is the
  // length of the closing tag, which stays part of the element.
  for (size_t a = svg.find("<text "); a != std::string::npos; a = svg.find("<text ", a + 1))
    v.push_back(svg.substr(a, svg.find("</text>", a) + 7 - a));
  return v;
}
// The ampersand is replaced last: done first, "&amp;lt;" would become "&lt;" and then "<", though
// it stands for the four characters "&lt;". Each search resumes one past the character just put
// in, so that character is not read again.
std::string unescape(std::string s) {
  for (auto [from, to] :
       {std::pair<const char*, const char*>{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}})
    for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + 1)) s.replace(p, strlen(from), to);
  return s;
}
std::string content(const std::string& el) {
  // The first '>' is taken as the end of the start tag, so this relies on attribute values holding
  // no bare '>'.
  size_t a = el.find('>'), b = el.rfind("</text>");
  return unescape(el.substr(a + 1, b - a - 1));
}
std::string attr(const std::string& el, const std::string& name) {
  size_t a = el.find(" " + name + "=\"");
  if (a == std::string::npos) return "<none>";
  a += name.size() + 3;
  return el.substr(a, el.find('"', a) - a);
}
std::string allText(const std::string& svg) {
  std::string t;
  for (const auto& e : elements(svg)) t += content(e) + "\n";
  return t;
}

// The ranges are the two directional marks, the embeddings and overrides with their terminator,
// and the isolates with theirs.
bool bidiControl(char32_t c) {
  return (c >= 0x200E && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}
// Lets a test compare letters and their order with the typed line, whether or not the SVG carries
// direction controls.
std::string withoutControls(const std::string& s) {
  std::string o;
  for (char32_t c : pdf::script::scalars(s))
    if (!bidiControl(c)) fonts::fonttext::append(o, c);
  return o;
}

// Characters of two texts compared as multisets after NFKC, whitespace and
// bidirectional controls left out: twice the shared count over both sizes.
double agreement(const std::string& a, const std::string& b) {
  // NFKC folds the fi ligature into f and i, and Arabic presentation forms into plain letters, so
  // two tools that spell one glyph differently still match. Order is lost in the bag; tests that
  // care about order compare strings instead.
  auto bag = [](const std::string& s) {
    std::map<char32_t, long> m;
    for (char32_t c : pdf::script::scalars(platform::nfkc(s)))
      if (!bidiControl(c) && c != U' ' && c != U'\n' && c != U'\t' && c != U'\r' && c != U'\f' && c != 0xA0) ++m[c];
    return m;
  };
  auto A = bag(a), B = bag(b);
  long na = 0, nb = 0, both = 0;
  // For "aab" against "abb" the shared count is one a and one b, so both is 2 and the score is 2 *
  // 2 / 6, about 0.67.
  for (auto [c, n] : A) na += n, both += std::min(n, B.count(c) ? B[c] : 0);
  for (auto [c, n] : B) nb += n;
  // Two texts without countable characters agree fully; this also avoids dividing by zero.
  return na + nb == 0 ? 1 : 2.0 * double(both) / double(na + nb);
}

// Mean absolute difference of the RGB channels (0-255) of two renders.
double meanDifference(const fs::path& a, const fs::path& b) {
  // Cairo hands back an error surface and not null when a file cannot be read, so the status is
  // checked before the pixels, and both surfaces are destroyed in either case.
  cairo_surface_t* sa = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* sb = cairo_image_surface_create_from_png(b.c_str());
  double sum = 0;
  long n = 0;
  if (cairo_surface_status(sa) == CAIRO_STATUS_SUCCESS && cairo_surface_status(sb) == CAIRO_STATUS_SUCCESS) {
    // Sizes may differ by a rounded pixel, so the comparison covers the area both pictures have.
    int w = std::min(cairo_image_surface_get_width(sa), cairo_image_surface_get_width(sb));
    int h = std::min(cairo_image_surface_get_height(sa), cairo_image_surface_get_height(sb));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const unsigned char* p = cairo_image_surface_get_data(sa) + y * cairo_image_surface_get_stride(sa) + 4 * x;
        const unsigned char* q = cairo_image_surface_get_data(sb) + y * cairo_image_surface_get_stride(sb) + 4 * x;
        // A pixel takes four bytes; on a little-endian machine the first three are the colours and
        // the fourth, alpha or unused, is left out.
        for (int k = 0; k < 3; ++k) sum += std::abs(int(p[k]) - int(q[k]));
        n += 3;
      }
  }
  cairo_surface_destroy(sa);
  cairo_surface_destroy(sb);
  // If no pixel was compared the result is 255, the largest possible difference, so an unreadable
  // picture cannot pass a limit.
  return n ? sum / double(n) : 255;
}

// Both tools draw at 72 dpi, one pixel to a PDF point, so the pictures line up without scaling. A
// tool that fails returns 255 like an unreadable picture.
double renderDifference(const fs::path& dir, const std::string& pdfBytes, const std::string& svg) {
  fs::path pdfPath = dir / "page.pdf", svgPath = dir / "page.svg";
  writeAll(pdfPath, pdfBytes);
  writeAll(svgPath, svg);
  // pdftoppm adds ".png" to the name it is given, so ref has no extension while ours carries its
  // own.
  std::string ref = (dir / "ref").string(), ours = (dir / "ours.png").string();
  if (std::system(("pdftoppm -r 72 -png -singlefile '" + pdfPath.string() + "' '" + ref + "'").c_str()) != 0)
    return 255;
  if (std::system(("rsvg-convert -d 72 -p 72 -b white -o '" + ours + "' '" + svgPath.string() + "'").c_str()) != 0)
    return 255;
  return meanDifference(ref + ".png", ours);
}

// Tests pick these by index: Latin with the ligature U+FB01, Arabic ending in European digits, and
// Hebrew. The mixed line shows whether a number keeps its order inside right-to-left text.
const std::vector<std::string> LINES = {
    "Plain Latin text, with \xEF\xAC\x81 and 42.",
    "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 \xD8\xA8\xD8\xA7\xD9\x84\xD8\xB9\xD8\xA7\xD9\x84\xD9\x85 2024",
    "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD7\xA2\xD7\x95\xD7\x9C\xD7\x9D",
};

// A line typed backwards and forced left to right: cairo draws it glyph by
// glyph from the left, the order a visual-order producer leaves.
std::string forcedVisual(const std::string& line) {
  auto s = pdf::script::scalars(line);
  // With Latin letters for clarity, "ab 2024" turns into "4202 ba" here, and the loop below turns
  // the digits back to give "2024 ba".
  std::reverse(s.begin(), s.end());
  // Numbers still read left to right.
  for (size_t i = 0; i < s.size();) {
    size_t j = i;
    while (j < s.size() && s[j] >= U'0' && s[j] <= U'9') ++j;
    std::reverse(s.begin() + long(i), s.begin() + long(j));
    // Where no digit stands at i the run is empty, and stepping by one keeps the loop from
    // standing still.
    i = j == i ? i + 1 : j;
  }
  std::string o = "\xE2\x80\xAD";  // U+202D
  for (char32_t c : s) fonts::fonttext::append(o, c);
  // U+202C ends the override opened above, so it does not outlast this line's text.
  return o + "\xE2\x80\xAC";
}

// Returns nothing when pango-view fails, which callers assert on. The PDF stays in dir as
// pango.pdf, where the tests later point pdftotext.
std::string pango(const fs::path& dir, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  writeAll(dir / "lines.txt", text);
  fs::path out = dir / "pango.pdf";
  std::string cmd =
      "pango-view --no-display --font='DejaVu Sans 12' --margin=72 --dpi=72 --hint-metrics=off --output='" +
      out.string() + "' '" + (dir / "lines.txt").string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return readAll(out);
}

}  // namespace

TEST(PDFTextReal, PangoLines) {
  if (!have("pango-view")) GTEST_SKIP() << "pango-view";
  TempDir tmp;
  std::string bytes = pango(tmp.path, LINES);
  ASSERT_FALSE(bytes.empty());
  auto r = PDFToSVG::convert(bytes, 1);
  ASSERT_EQ(r.size(), 1u);
  std::string svg = r[0]["svg"];
  auto els = elements(svg);
  ASSERT_EQ(els.size(), 3u) << svg;
  EXPECT_EQ(r[0]["words"], 3);
  // The whole element has to match, and just the width in data-w is left open. The ligature is
  // expected as the one character typed, not as f and i.
  std::regex first(
      "<text x=\"72\" y=\"84\" font-family=\"DejaVu Sans\" font-size=\"12\" font-weight=\"400\" fill=\"#000000\" "
      "data-ps=\"DejaVuSans\" data-w=\"[0-9.]+\" data-dir=\"ltr\" data-known=\"1\" xml:space=\"preserve\">Plain Latin "
      "text, with \xEF\xAC\x81 and 42.</text>");
  EXPECT_TRUE(std::regex_match(els[0], first)) << els[0];
  EXPECT_EQ(withoutControls(content(els[1])), LINES[1]) << els[1];
  EXPECT_EQ(attr(els[1], "data-dir"), "rtl");
  EXPECT_EQ(withoutControls(content(els[2])), LINES[2]) << els[2];
  EXPECT_EQ(attr(els[2], "data-dir"), "rtl");

  // rsvg-convert 2.54 lays DejaVu Sans out about 1.5 % narrower than the
  // font's advances that pango placed the glyphs by, which alone costs
  // about 2.5 on this small page.
  if (have("pdftoppm") && have("rsvg-convert")) {
    EXPECT_LE(renderDifference(tmp.path, bytes, svg), 3.0);
  }
  if (have("pdftotext")) {
    std::string ref = run("pdftotext -q '" + (tmp.path / "pango.pdf").string() + "' -");
    EXPECT_GE(agreement(allText(svg), ref), 0.98);
  }
}

TEST(PDFTextReal, PangoGlyphByGlyph) {
  if (!have("pango-view")) GTEST_SKIP() << "pango-view";
  TempDir tmp;
  // The input is in visual order but the expected text is the typed line, so the converter has to
  // restore logical order and leave 2024 as it reads.
  std::string bytes = pango(tmp.path, {forcedVisual(LINES[1]), forcedVisual(LINES[2])});
  ASSERT_FALSE(bytes.empty());
  auto r = PDFToSVG::convert(bytes, 1);
  ASSERT_EQ(r.size(), 1u);
  auto els = elements(r[0]["svg"]);
  ASSERT_EQ(els.size(), 2u) << r[0]["svg"];
  EXPECT_EQ(withoutControls(content(els[0])), LINES[1]) << els[0];
  EXPECT_EQ(withoutControls(content(els[1])), LINES[2]) << els[1];
  if (have("pdftotext")) {
    std::string ref = run("pdftotext -q '" + (tmp.path / "pango.pdf").string() + "' -");
    EXPECT_GE(agreement(allText(r[0]["svg"]), ref), 0.98);
  }
}

TEST(PDFTextReal, ManualPagesAgreeWithPdftotext) {
  if (!have("pdftotext")) GTEST_SKIP() << "pdftotext";
  struct Case {
    const char* file;
    int page;
  };
  for (const Case& c : {Case{PGF, 33}, Case{PGF, 121}, Case{PGFPLOTS, 12}}) {
    ASSERT_TRUE(fs::exists(c.file)) << "install texlive-pictures-doc";
    std::string bytes = readAll(c.file);
    // The list picks a single page, so one result is expected, and the -f and -l options below
    // hold pdftotext to the same page.
    auto r = PDFToSVG::convert(bytes, 1, nullptr, std::vector<int>{c.page});
    ASSERT_EQ(r.size(), 1u);
    std::string p = std::to_string(c.page);
    std::string ref = run("pdftotext -q -f " + p + " -l " + p + " '" + c.file + "' -");
    double a = agreement(allText(r[0]["svg"]), ref);
    EXPECT_GE(a, 0.98) << c.file << " page " << c.page;
  }
}

namespace {
// Entries of more become objects by name, which the font dictionary can refer to as @name. Null
// means the conversion did not give exactly one page.
std::unique_ptr<PDFToSVG::Result> fontPage(const std::string& content, const std::map<std::string, fixture::Obj>& more,
                                           const std::string& fonts) {
  fixture::Doc d;
  d.objects = more;
  d.pages.push_back({content, "<< /Font << " + fonts + " >> >>", "", 612, 792});
  auto r = PDFToSVG::convert(fixture::pdf(d), 1);
  if (r.size() != 1) return nullptr;
  return std::make_unique<PDFToSVG::Result>(r[0]);
}
const char* HELV = "/F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
}  // namespace

TEST(PDFTextReal, FixturePages) {
  // Mode 2 with a thick stroke is bold; a thin one is not.
  auto bold = fontPage("BT /F 12 Tf 72 700 Td 2 Tr 0.5 w (Bold) Tj ET", {}, HELV);
  ASSERT_TRUE(bold);
  auto els = elements((*bold)["svg"]);
  ASSERT_EQ(els.size(), 1u);
  EXPECT_EQ(attr(els[0], "font-weight"), "700");
  // Measured against the font size of 12, the stroke of 0.5 above is about 4.2 % and this one of
  // 0.1 about 0.8 %.
  auto thin = fontPage("BT /F 12 Tf 72 700 Td 2 Tr 0.1 w (Thin) Tj ET", {}, HELV);
  EXPECT_EQ(attr(elements((*thin)["svg"])[0], "font-weight"), "400");

  // A ToUnicode map to U+0001 and U+FFFF never reaches the SVG.
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange <00> <FF> "
      "endcodespacerange\n3 beginbfchar <41> <0001> <42> <0042> <43> <FFFF> endbfchar\nendcmap end end\n";
  auto mapped = fontPage("BT /F 12 Tf 72 700 Td (ABC) Tj ET", {{"tu", {"<< >>", cmap}}},
                         "/F << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /ToUnicode @tu >>");
  ASSERT_TRUE(mapped);
  std::string svg = (*mapped)["svg"];
  EXPECT_EQ(svg.find('\x01'), std::string::npos);
  EXPECT_EQ(svg.find("\xEF\xBF\xBF"), std::string::npos);
  ASSERT_EQ(elements(svg).size(), 1u);
  // A and C map to characters that XML 1.0 does not allow, so of the three shown just B is left.
  EXPECT_EQ(content(elements(svg)[0]), "B");

  // Text, a rectangle, text: the rectangle stays between the two lines.
  auto order = fontPage("BT /F 12 Tf 72 700 Td (One) Tj ET 0 0 10 10 re f BT /F 12 Tf 72 600 Td (Two) Tj ET", {}, HELV);
  std::string o = (*order)["svg"];
  size_t one = o.find(">One<"), rect = o.find("<path"), two = o.find(">Two<");
  EXPECT_TRUE(one < rect && rect < two) << o;
  // Glyphs after the last ET are written too.
  auto open = fontPage("BT /F 12 Tf 72 700 Td (Open) Tj", {}, HELV);
  EXPECT_EQ(elements((*open)["svg"]).size(), 1u);
}

TEST(PDFTextReal, UntrustedTextIsWrittenAsOutlines) {
  // A two-byte font with an embedded program, no ToUnicode and a name no
  // installed font has: its text cannot be trusted, its outlines can.
  std::string ttf = readAll("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  ASSERT_FALSE(ttf.empty());
  std::map<std::string, fixture::Obj> objs = {
      {"cid",
       {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Mystery /CIDSystemInfo << /Registry (Adobe) "
        "/Ordering (Identity) /Supplement 0 >> /FontDescriptor @fd /DW 600 >>",
        std::nullopt}},
      {"fd", {"<< /Type /FontDescriptor /FontName /ABCDEF+Mystery /Flags 32 /FontFile2 @prog >>", std::nullopt}},
      {"prog", {"<< >>", ttf}},
  };
  auto r = fontPage("BT /F 20 Tf 72 700 Td <002400250026> Tj ET", objs,
                    "/F << /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Mystery /Encoding /Identity-H "
                    "/DescendantFonts [@cid] >>");
  ASSERT_TRUE(r);
  std::string svg = (*r)["svg"];
  EXPECT_TRUE(elements(svg).empty()) << svg;
  EXPECT_NE(svg.find("<path d=\"M"), std::string::npos) << svg;
  // Three two-byte codes are shown, yet they count as one path.
  EXPECT_EQ((*r)["paths"], 1);
}

TEST(PDFTextReal, HugeString) {
  // One 20 MB string: it advances through every code and records at most
  // the page's bound, in seconds and well under a gigabyte. Converted in a
  // child process, whose peak memory is its own.
  std::string s(20u << 20, 'A');
  std::string bytes = fixture::pdf("BT /F 1 Tf 0.001 0 0 0.001 72 700 Tm (" + s + ") Tj ET",
                                   std::string("<< /Font << ") + HELV + " >> >>");
  // Clearing alone keeps the buffer, so shrinking asks for the 20 MB back before the fork; the
  // child would otherwise inherit them and count them in its peak.
  s.clear();
  s.shrink_to_fit();
  auto t0 = std::chrono::steady_clock::now();
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto r = PDFToSVG::convert(bytes, 1);
    bool ok = r.size() == 1 && r[0]["svg"].get_ref<const std::string&>().ends_with("</svg>");
    // An expectation failing in the child would not reach the parent's results, so the verdict
    // travels as the exit status. _exit also skips the exit handlers and output buffers copied
    // from the parent, which could print twice.
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  rusage u{};
  // wait4 reports the usage of this one child, unlike getrusage, which would mix in other children
  // already waited for.
  ASSERT_EQ(wait4(child, &status, 0, &u), child);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal, for
  // instance when out of memory, fails at the first half.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // About 20 s in a debug build, 75 under the address sanitizer on a busy
  // machine.
  EXPECT_LT(secs, 150);
  EXPECT_LT(u.ru_maxrss, 1L << 20) << "KiB";
  std::printf("20 MB string: %.1f s, peak %.0f MB\n", secs, double(u.ru_maxrss) / 1024);
}

namespace {
// Every page of a document, converted whole, as well-formed XML; the
// characters of all its text against pdftotext's.
double wholeDocument(const char* file, const fs::path& dir) {
  std::string bytes = readAll(file);
  auto pages = PDFToSVG::convert(bytes, 100000);
  // ASSERT macros need a function returning void, so this one uses EXPECT and returns 0 by hand, a
  // score that fails the caller's limit as well.
  EXPECT_GT(pages.size(), 0u) << file;
  if (pages.empty()) return 0;
  // The first page states the document's page count; equality shows that neither the limit of
  // 100000 nor a failed page shortened the result.
  EXPECT_EQ(pages.size(), size_t(pages[0]["of"].get<int>())) << file;
  std::string text;
  std::string list;
  for (size_t i = 0; i < pages.size(); ++i) {
    const std::string& svg = pages[i]["svg"].get_ref<const std::string&>();
    text += allText(svg);
    fs::path p = dir / (std::to_string(i + 1) + ".svg");
    writeAll(p, svg);
    list += " '" + p.string() + "'";
    // Checking in batches keeps the command line within the system's limit. With 450 pages xmllint
    // runs after 200, 400 and 450, the last condition catching the remainder.
    if ((i + 1) % 200 == 0 || i + 1 == pages.size()) {
      EXPECT_EQ(std::system(("xmllint --noout" + list).c_str()), 0) << file << " pages up to " << i + 1;
      list.clear();
    }
  }
  return agreement(text, run(std::string("pdftotext -q '") + file + "' -"));
}
}  // namespace

// One test per manual, so that they run side by side.
static void manualWhole(const char* f) {
  // GTEST_SKIP leaves just this helper, which is enough because the tests calling it do nothing
  // afterwards.
  if (!have("xmllint") || !have("pdftotext")) GTEST_SKIP() << "xmllint, pdftotext";
  ASSERT_TRUE(fs::exists(f)) << "install texlive-pictures-doc";
  TempDir tmp;
  double a = wholeDocument(f, tmp.path);
  std::printf("%s: characters agree with pdftotext at %.4f\n", f, a);
  EXPECT_GE(a, 0.98) << f;
}
TEST(PDFTextReal, PgfManualConvertsWhole) { manualWhole(PGF); }
TEST(PDFTextReal, PgfplotsManualConvertsWhole) { manualWhole(PGFPLOTS); }

TEST(PDFTextReal, RightToLeftManuals) {
  if (!have("xmllint") || !have("pdftotext")) GTEST_SKIP() << "xmllint, pdftotext";
  const char* files[] = {
      "/usr/share/doc/texlive-doc/latex/lshort-persian/lshort.pdf",
      "/usr/share/doc/texlive-doc/latex/hvarabic/hvarabic.pdf",
      "/usr/share/doc/texlive-doc/fonts/alkalami/AlkalamiSample.pdf",
      "/usr/share/doc/texlive-doc/latex/arabi/user_guide.pdf",
  };
  for (const char* f : files) {
    // The first missing file ends the test, so the files after it are not tried; failures recorded
    // for earlier ones still stand.
    if (!fs::exists(f)) GTEST_SKIP() << "install texlive-lang-arabic";
    // Page files are numbered from 1 for each document, so a fresh directory keeps one manual's
    // pages from mixing with another's.
    TempDir tmp;
    double a = wholeDocument(f, tmp.path);
    std::printf("%s: characters agree with pdftotext at %.4f\n", f, a);
    // The bar is lower than the 0.98 of the other manuals: 0.5 means that half the characters of
    // both texts, taken together, find a partner.
    EXPECT_GE(a, 0.5) << f;
  }
}
