// Real PDFs from Debian's documentation: the pgf/TikZ manual converts whole,
// and its vector pages, drawn from our SVG by rsvg-convert, look like the
// same pages drawn by pdftoppm.
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdf/pdf_to_svg.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using pdf::PDFToSVG;

namespace {

const char* MANUAL = "/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf";

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void writeAll(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

struct TempDir {
  fs::path path;
  TempDir() : path(testing_support::tempDir("pdf")) {}
  ~TempDir() { fs::remove_all(path); }
};

struct Compare {
  long ink = 0, bad = 0;
};

// Averages k x k blocks of both renders and counts blocks whose grey differs
// by more than a quarter of the range, among blocks where either has ink.
Compare compare(const fs::path& a, const fs::path& b, int k) {
  Compare c;
  cairo_surface_t* sa = cairo_image_surface_create_from_png(a.c_str());
  cairo_surface_t* sb = cairo_image_surface_create_from_png(b.c_str());
  if (cairo_surface_status(sa) == CAIRO_STATUS_SUCCESS && cairo_surface_status(sb) == CAIRO_STATUS_SUCCESS) {
    int w = std::min(cairo_image_surface_get_width(sa), cairo_image_surface_get_width(sb));
    int h = std::min(cairo_image_surface_get_height(sa), cairo_image_surface_get_height(sb));
    auto grey = [](cairo_surface_t* s, int x, int y) {
      const unsigned char* d = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s) + 4 * x;
      return (d[0] + d[1] + d[2]) / 3.0;
    };
    for (int by = 0; by + k <= h; by += k)
      for (int bx = 0; bx + k <= w; bx += k) {
        double ga = 0, gb = 0;
        for (int y = by; y < by + k; ++y)
          for (int x = bx; x < bx + k; ++x) ga += grey(sa, x, y), gb += grey(sb, x, y);
        ga /= k * k, gb /= k * k;
        if (ga < 250 || gb < 250) ++c.ink;
        if (std::fabs(ga - gb) > 64) ++c.bad;
      }
  }
  cairo_surface_destroy(sa);
  cairo_surface_destroy(sb);
  return c;
}

}  // namespace

TEST(RealPDF, WholeManualConverts) {
  ASSERT_TRUE(fs::exists(MANUAL)) << "install texlive-pictures-doc";
  std::string bytes = readAll(MANUAL);
  auto pages = PDFToSVG::convert(bytes, 100000);
  ASSERT_GT(pages.size(), 1000u);
  EXPECT_EQ(pages.size(), size_t(pages[0]["of"].get<int>()));
  long paths = 0;
  for (const auto& p : pages) {
    const std::string& svg = p["svg"].get_ref<const std::string&>();
    ASSERT_EQ(svg.rfind("<svg xmlns=", 0), 0u);
    ASSERT_EQ(svg.substr(svg.size() - 6), "</svg>");
    paths += p["paths"].get<long>();
  }
  EXPECT_GT(paths, 50000);
}

// The fonts of a document are read once for all the pages a reader converts:
// every page comes out as it does converted alone.
TEST(RealPDF, PagesReadTogetherComeOutAsPagesReadAlone) {
  ASSERT_TRUE(fs::exists(MANUAL)) << "install texlive-pictures-doc";
  std::string bytes = readAll(MANUAL);
  const int N = 40;
  auto together = PDFToSVG::convert(bytes, N);
  ASSERT_EQ(together.size(), size_t(N));
  for (int n = 1; n <= N; ++n) {
    auto alone = PDFToSVG::convert(bytes, 1, nullptr, std::vector<int>{n});
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_TRUE(alone[0] == together[size_t(n - 1)]) << "page " << n;
  }
}

TEST(RealPDF, VectorPagesMatchTheRenderer) {
  ASSERT_TRUE(fs::exists(MANUAL)) << "install texlive-pictures-doc";
  std::string bytes = readAll(MANUAL);
  TempDir tmp;
  // Pages full of strokes, fills, curves, forms and clips.
  for (int n : {85, 88, 94, 563, 721, 728, 748, 831, 835, 892, 938, 968, 1026, 1218}) {
    std::string page = fixture::vectorOnly(bytes, n);
    ASSERT_FALSE(page.empty()) << n;
    fs::path pdfPath = tmp.path / "page.pdf", svgPath = tmp.path / "page.svg";
    writeAll(pdfPath, page);
    auto r = PDFToSVG::convert(page, 1);
    ASSERT_EQ(r.size(), 1u) << n;
    writeAll(svgPath, r[0]["svg"].get<std::string>());
    std::string ref = (tmp.path / "ref").string(), ours = (tmp.path / "ours.png").string();
    ASSERT_EQ(std::system(("pdftoppm -r 288 -png -singlefile '" + pdfPath.string() + "' '" + ref + "'").c_str()), 0);
    ASSERT_EQ(std::system(("rsvg-convert -d 288 -p 288 -b white -o '" + ours + "' '" + svgPath.string() + "'").c_str()),
              0);
    Compare c = compare(ref + ".png", ours, 4);
    EXPECT_GT(c.ink, 1000) << n;
    EXPECT_LT(double(c.bad), 0.002 * double(c.ink)) << "page " << n << ": " << c.bad << " of " << c.ink;
  }
}
