// Shadings, shading patterns, soft masks and blended groups: the fixture
// table through the real --convert command line, the jar's one-page PDFs
// checked and drawn by other tools, and whole pages drawn back from our SVG
// against the renderer.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "platform/core/text.h"
#include "tests/pdf/shading_fixtures.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using namespace testing_support;
using pdf::PDFToSVG;

namespace {

// The temporary stream closes at the end of the statement, so the bytes are written out before a
// tool opens the file. Binary mode keeps PDF and picture data unchanged.
void writeAll(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Counts matches that do not overlap: "aa" is found once in "aaa". The searched text must not be
// empty, or the search would stay in place and not end.
size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + what.size())) ++n;
  return n;
}

std::set<std::string> files(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

struct Converted {
  int exit = -1;
  std::string svg, err;
  std::set<std::string> pictures;
};

Converted convertProgram(const std::string& bytes) {
  static ProgramDir prog(ZQ_ID_STUDIO, false);
  std::string tmp = tempDir("shading");
  // The output gets a directory of its own, apart from the input and the state, so files(out)
  // lists just what the conversion wrote there.
  std::string in = tmp + "/in.pdf", out = tempDir("shading-out");
  writeAll(in, bytes);
  Child c = start(prog.exe(), {"--convert", in, "1", out}, {{"TMPDIR", tmp}, {"XDG_STATE_HOME", tmp + "/state"}});
  EXPECT_TRUE(wait(c, 120));
  return {c.exitCode, c.out, c.err, files(out)};
}

// regex_match has to cover the whole of the error output; the [\s\S]* tail takes further lines, at
// which a dot would stop. Group 7 is the rough count that the table checks.
const std::regex SUMMARY(
    R"(pages (\d+) paths (\d+) text (\d+) images (\d+) pics (\d+) masks (\d+) rough (\d+) [\s\S]*)");

// Premultiplied pixels of a PNG, or none.
struct Png {
  // Owned by this object and released in the destructor, so a Png must not be copied. After a
  // failed load cairo gives an error surface rather than null, which ok() detects.
  cairo_surface_t* s = nullptr;
  explicit Png(const std::string& path) : s(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Png() { cairo_surface_destroy(s); }
  bool ok() const { return cairo_surface_status(s) == CAIRO_STATUS_SUCCESS; }
  int w() const { return cairo_image_surface_get_width(s); }
  int h() const { return cairo_image_surface_get_height(s); }
  // Red, green, blue of a pixel laid over white.
  std::array<int, 3> onWhite(int x, int y) const {
    // The stride is in bytes, so the row offset is added before the cast to 32-bit pixels.
    const uint32_t px =
        reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s))[x];
    int a = int(px >> 24);
    // Without an alpha channel the top byte has no defined value, so the pixel counts as opaque.
    if (cairo_image_surface_get_format(s) != CAIRO_FORMAT_ARGB32) a = 255;
    // The colours are already multiplied by alpha, so white just adds the rest. Pure red at alpha
    // 128 is stored as 128, 0, 0 and becomes 255, 127, 127.
    return {int((px >> 16) & 255) + 255 - a, int((px >> 8) & 255) + 255 - a, int(px & 255) + 255 - a};
  }
};

// Mean absolute difference of red, green and blue (0-255) over the area
// both pictures cover; -1 when either cannot be read.
double meanDiff(const std::string& a, const std::string& b) {
  Png A(a), B(b);
  if (!A.ok() || !B.ok()) return -1;
  // Pictures of different sizes are compared over their common part from the top left corner, so a
  // difference in size does not itself count.
  int w = std::min(A.w(), B.w()), h = std::min(A.h(), B.h());
  if (w <= 0 || h <= 0) return -1;
  // cairo may hold drawing back, and it asks for a flush before the pixels are read directly.
  cairo_surface_flush(A.s), cairo_surface_flush(B.s);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto p = A.onWhite(x, y), q = B.onWhite(x, y);
      for (int k = 0; k < 3; ++k) sum += std::abs(p[k] - q[k]);
    }
  return sum / (3.0 * w * h);
}

// True when the command exits with 0. A tool that is not installed also gives false, as the shell
// then exits with 127.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A picture's file name: rsvg-convert goes by the name, not the content.
std::string picFile(const std::string& key, const app::Json& pics) {
  // The contains() test comes first, so a key with no entry gets .png instead of a failed lookup.
  bool jpeg = pics.contains(key) && pics[key].value("mime", "") == "image/jpeg";
  return key + (jpeg ? ".jpg" : ".png");
}

// The SVG as the editor shows it: each picture by its file, cut by its clip.
std::string shown(const std::string& svg, const app::Json& pics) {
  static const std::regex IMAGE(R"re(<image data-pic="([0-9a-f]*)"([^>]*)/>)re");
  static const std::regex CBOX(R"re( data-cbox="([^"]*)")re"), CLIP(R"re( data-clip="([^"]*)")re");
  std::string out, defs;
  size_t last = 0;
  int n = 0;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), IMAGE); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    out += svg.substr(last, size_t(m.position()) - last);
    last = size_t(m.position() + m.length());
    std::string rest = m[2].str(), el = "<image href=\"" + picFile(m[1].str(), pics) + "\"" + rest + "/>";
    std::smatch c;
    std::string d;
    if (std::regex_search(rest, c, CLIP)) {
      d = c[1].str();
    } else if (std::regex_search(rest, c, CBOX)) {
      double x, y, w, h;
      // A box "10 20 30 40" becomes M10 20h30v40h-30Z, apart from the six decimals that to_string
      // adds to the numbers.
      if (std::sscanf(c[1].str().c_str(), "%lf %lf %lf %lf", &x, &y, &w, &h) == 4)
        d = "M" + std::to_string(x) + " " + std::to_string(y) + "h" + std::to_string(w) + "v" + std::to_string(h) +
            "h" + std::to_string(-w) + "Z";
    }
    if (d.empty()) {
      out += el;
      continue;
    }
    std::string id = "zqclip" + std::to_string(++n);
    defs += "<clipPath id=\"" + id + "\"><path d=\"" + d + "\"/></clipPath>";
    out += "<g clip-path=\"url(#" + id + ")\">" + el + "</g>";
  }
  out += svg.substr(last);
  // The definitions go in after the first '>', which has to be the end of the svg start tag.
  if (!defs.empty()) out.insert(out.find('>') + 1, "<defs>" + defs + "</defs>");
  return out;
}

// One page drawn from our SVG by rsvg-convert against pdftoppm at 72 dpi.
// Both are laid on white paper afterwards: as in the page group of PDF, the
// blend modes of the page meet a transparent backdrop, not the paper.
double renderDiff(const std::string& bytes) {
  fs::path dir = tempDir("render");
  pictures::Pics::Jar jar;
  auto pages = PDFToSVG::convert(bytes, 1, &jar);
  if (pages.size() != 1) return -1;
  // convert() leaves the pictures in the jar, and finish() hands them over by key. They must be on
  // file under their picFile() names before rsvg-convert runs, since shown() refers to them by
  // those names.
  app::Json pics = jar.finish();
  for (const auto& [key, pic] : pics.items()) {
    std::string data;
    platform::Text::unbase64(pic["b64"].get<std::string>(), data);
    writeAll(dir / picFile(key, pics), data);
  }
  writeAll(dir / "page.svg", shown(pages[0]["svg"].get<std::string>(), pics));
  writeAll(dir / "page.pdf", bytes);
  std::string d = dir.string();
  // At 72 dpi a PDF unit is one pixel in both pictures, so they can be compared without scaling.
  if (!run("rsvg-convert -d 72 -p 72 -o '" + d + "/ours.png' '" + d + "/page.svg'")) return -1;
  if (!run("pdftoppm -r 72 -png -singlefile '" + d + "/page.pdf' '" + d + "/ref'")) return -1;
  double diff = meanDiff(d + "/ours.png", d + "/ref.png");
  // With ZQ_KEEP_RENDERS set, the directory stays and its path is printed, so both pictures can be
  // looked at.
  if (!std::getenv("ZQ_KEEP_RENDERS")) fs::remove_all(dir);
  else std::printf("kept %s\n", d.c_str());
  return diff;
}

}  // namespace

TEST(Shadings, FixtureTableThroughConvert) {
  struct Row {
    const char* fixture;
    std::vector<std::string> has, hasNot;
    int pictures;  // files written
    int rough;
  };
  // PDF counts y upwards and SVG downwards: the axis at y = 0 lands at 100 on a page 100 high.
  const std::string axialDef =
      "<linearGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" x1=\"0\" y1=\"100\" x2=\"200\" y2=\"100\"><stop "
      "offset=\"0\" stop-color=\"#FF0000\"/><stop offset=\"1\" stop-color=\"#0000FF\"/></linearGradient>";
  // The soft mask sizes follow from 0.24 units a pixel, or 300 dpi: 100 / 0.24 = 416.7 gives 417,
  // and 50 / 0.24 = 208.3 gives 209. The wide and square pages would need 8334 and 6250 pixels
  // across that way, but the rows expect them held to 4096 x 2048 and 4000 x 4000. In the strips
  // row, the absence of g2 shows that both strips share one gradient.
  const Row rows[] = {
      {"axial",
       {"<defs>" + axialDef + "</defs>", "<path d=\"M0 0L200 0L200 100L0 100Z\" fill=\"url(#g1)\"/>"},
       {},
       0,
       0},
      {"strips", {"x1=\"0\" y1=\"100\" x2=\"200\" y2=\"100\"", "stop-color=\"#00FF00\""}, {"id=\"g2\""}, 0, 0},
      {"radial",
       {"<radialGradient id=\"g1\" gradientUnits=\"userSpaceOnUse\" cx=\"100\" cy=\"50\" r=\"40\">"},
       {},
       0,
       0},
      {"pattern", {"fill=\"url(#g1)\"", axialDef}, {"#808080"}, 0, 1},
      {"mesh", {"<image data-pic=\"", "data-name=\"Gradient\""}, {"<path"}, 1, 1},
      {"softImage",
       {"data-name=\"Soft mask\" width=\"417\" height=\"209\" transform=\"matrix(0.24 0 0 0.24 50 25)\""},
       {},
       1,
       1},
      {"softWide", {"data-name=\"Soft mask\" width=\"4096\" height=\"2048\""}, {}, 1, 1},
      {"softSquare", {"data-name=\"Soft mask\" width=\"4000\" height=\"4000\""}, {}, 1, 1},
      {"softThin", {"<image data-pic=\""}, {"data-name"}, 1, 1},
      {"maskedGradient", {"fill=\"url(#g2)\""}, {"<image"}, 0, 2},
      {"blended", {"data-name=\"Blended art\"", "style=\"mix-blend-mode:multiply\"/>"}, {}, 1, 0},
      {"blendedSoft", {"data-name=\"Soft mask\""}, {"Blended art", "mix-blend-mode"}, 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.fixture);
    Converted c = convertProgram(fixture::pdf(shading_fixtures::one(r.fixture)));
    ASSERT_EQ(c.exit, 0) << c.err;
    for (const auto& s : r.has) EXPECT_NE(c.svg.find(s), std::string::npos) << s << "\n" << c.svg;
    for (const auto& s : r.hasNot) EXPECT_EQ(c.svg.find(s), std::string::npos) << s << "\n" << c.svg;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(c.err, m, SUMMARY)) << c.err;
    EXPECT_EQ(std::stoi(m[7]), r.rough);
    EXPECT_EQ(int(c.pictures.size()), r.pictures);
    for (const auto& f : c.pictures) EXPECT_TRUE(std::regex_match(f, std::regex("[0-9a-f]{24}\\.(png|jpg)"))) << f;
    // Shadings and strips: one element, one gradient.
    if (c.svg.find("<linearGradient") != std::string::npos && r.pictures == 0 && r.rough < 2) {
      // Reached by axial, strips and pattern. maskedGradient is left out by its rough count of 2,
      // as it comes with a second gradient, g2.
      EXPECT_EQ(count(c.svg, "<path"), 1u);
      EXPECT_EQ(count(c.svg, "Gradient id="), 1u);
    }
    // The group's two rectangles must come out as a single picture, since multiply applies to
    // their joint result.
    if (std::string(r.fixture) == "blended") {
      EXPECT_EQ(count(c.svg, "<image"), 1u);
    }
  }
}

TEST(Shadings, GradientUnderAUniformHalfMaskKeepsItsStops) {
  auto pages = [] {
    pictures::Pics::Jar jar;
    return PDFToSVG::convert(fixture::pdf(shading_fixtures::one("maskedGradient")), 1, &jar);
  }();
  ASSERT_EQ(pages.size(), 1u);
  std::string svg = pages[0]["svg"];
  size_t at = svg.find("<linearGradient id=\"g2\"");
  ASSERT_NE(at, std::string::npos) << svg;
  // Cut to g2 alone, so that the stops of another gradient do not enter the counts.
  std::string g2 = svg.substr(at, svg.find("</linearGradient>", at) - at);
  EXPECT_EQ(count(g2, "<stop "), 25u);
  std::regex op(R"re(stop-opacity="([0-9.]+)")re");
  int n = 0;
  for (auto it = std::sregex_iterator(g2.begin(), g2.end(), op); it != std::sregex_iterator(); ++it, ++n)
    EXPECT_NEAR(std::stod((*it)[1]), 0.5, 0.02);
  // The loop above would pass with no matches at all; this count makes sure that the 25 stops
  // carry their opacity.
  EXPECT_EQ(n, 25);
  EXPECT_EQ(pages[0]["pics"], 0);
}

TEST(Shadings, OnePagePDFsPassTheCheckerAndDrawAsTheirPictures) {
  for (const auto& f : shading_fixtures::all()) {
    SCOPED_TRACE(f.name);
    pictures::Pics::Jar jar;
    auto pages = PDFToSVG::convert(fixture::pdf(f.doc), 1, &jar);
    ASSERT_EQ(pages.size(), 1u);
    std::string svg = pages[0]["svg"];
    // Copied before finish(), so the loop does not depend on what that call leaves in the jar.
    std::vector<pictures::Pics::Jar::Job> jobs = jar.jobs;
    app::Json pics = jar.finish();
    fs::path dir = tempDir("jar");
    int checked = 0;
    for (const auto& j : jobs) {
      // Raster pieces only (images have pages of their own size); the
      // largest only add time.
      if (!j.pdf || svg.find("data-pic=\"" + j.key + "\" data-name") == std::string::npos || j.w * j.h > 1000000)
        continue;
      ++checked;
      writeAll(dir / "piece.pdf", *j.pdf);
      EXPECT_TRUE(run("qpdf --check '" + (dir / "piece.pdf").string() + "'")) << j.key;
      ASSERT_TRUE(pics.contains(j.key));
      std::string png;
      ASSERT_TRUE(platform::Text::unbase64(pics[j.key]["b64"].get<std::string>(), png));
      writeAll(dir / "jar.png", png);
      // The page reaches 20000 units past the picture on every side.
      ASSERT_TRUE(run("pdftoppm -r 72 -x 20000 -y 20000 -W " + std::to_string(j.w) + " -H " + std::to_string(j.h) +
                      " -png -singlefile '" + (dir / "piece.pdf").string() + "' '" + (dir / "ref").string() + "'"));
      // meanDiff gives -1 for an unreadable picture, which the check for less than 2 would let
      // pass on its own.
      double d = meanDiff((dir / "jar.png").string(), (dir / "ref.png").string());
      EXPECT_GE(d, 0);
      EXPECT_LT(d, 2) << j.key;
    }
    // Keeps the loop from passing by skipping everything. The soft fixtures are exempt: softWide
    // at 4096 x 2048 and softSquare at 4000 x 4000 lie over the limit of 1000000 pixels, and
    // softThin has no raster piece.
    if (svg.find("data-name") != std::string::npos && f.name.rfind("soft", 0) != 0) {
      EXPECT_EQ(checked, 1);
    }
    fs::remove_all(dir);
  }
}

TEST(Shadings, FixturesDrawLikeTheRenderer) {
  for (const auto& f : shading_fixtures::all()) {
    double d = renderDiff(fixture::pdf(f.doc));
    std::printf("render %s %.2f\n", f.name.c_str(), d);
    EXPECT_GE(d, 0) << f.name;
    EXPECT_LE(d, 5) << f.name;
  }
}

TEST(Shadings, RealPagesDrawLikeTheRenderer) {
  struct Page {
    const char* file;
    int n;
  } pages[] = {{"/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf", 199},
               {"/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf", 432},
               {"/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf", 67},
               {"/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf", 357},
               {"/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf", 361},
               {"/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf", 1176}};
  for (const Page& p : pages) {
    // GTEST_SKIP returns from the test, so a missing manual also leaves out the pages after it.
    if (!fs::exists(p.file)) GTEST_SKIP() << "texlive-pictures-doc is not installed";
    std::string page = fixture::withoutText(readFile(p.file), p.n);
    ASSERT_FALSE(page.empty());
    double d = renderDiff(page);
    std::printf("render %s page %d: %.2f\n", fs::path(p.file).filename().c_str(), p.n, d);
    EXPECT_GE(d, 0);
    EXPECT_LE(d, 5) << p.file << " page " << p.n;
  }
}

// The distribution of render differences over every page of both manuals
// that has a gradient or a raster piece; a measurement, run on demand:
//   test_pdf_shading --gtest_also_run_disabled_tests --gtest_filter=*Distribution*
TEST(Shadings, DISABLED_DistributionOverTheManuals) {
  for (const char* file : {"/usr/share/doc/texlive-doc/latex/pgfplots/pgfplots.pdf",
                           "/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf"}) {
    if (!fs::exists(file)) GTEST_SKIP() << "texlive-pictures-doc is not installed";
    std::string bytes = readFile(file);
    auto pages = PDFToSVG::convert(bytes, 100000);
    std::vector<std::pair<double, int>> diffs;
    for (const auto& p : pages) {
      const std::string& svg = p["svg"].get_ref<const std::string&>();
      if (svg.find("url(#g") == std::string::npos && svg.find("Gradient id=") == std::string::npos &&
          p["rough"].get<int>() == 0)
        continue;
      int n = p["n"].get<int>();
      diffs.push_back({renderDiff(fixture::withoutText(bytes, n)), n});
    }
    // Ascending by difference, so pages that failed with -1 come first and the worst match comes
    // last.
    std::sort(diffs.begin(), diffs.end());
    int bins[5] = {};
    // The upper edge belongs to the lower bin: 1.0 counts in the first and 5.0 in the third.
    // Negative differences are tested first and go to bin 4, so a failed page does not pass for a
    // good match.
    for (auto [d, n] : diffs) ++bins[d < 0 ? 4 : d <= 1 ? 0 : d <= 2 ? 1 : d <= 5 ? 2 : 3];
    std::printf("%s: %zu shaded or masked pages; <=1: %d, 1-2: %d, 2-5: %d, >5: %d, unreadable: %d\n",
                fs::path(file).filename().c_str(), diffs.size(), bins[0], bins[1], bins[2], bins[3], bins[4]);
    if (!diffs.empty())
      std::printf("  median %.2f, worst %.2f (page %d)\n", diffs[diffs.size() / 2].first, diffs.back().first,
                  diffs.back().second);
    for (auto [d, n] : diffs)
      if (d > 5) std::printf("  page %d: %.2f\n", n, d);
  }
}
