// POST /pdf/compose through the real server on loopback; every answer is
// checked with qpdf and drawn or listed with poppler's tools.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>

#include "platform/pdf_reader.h"
#include "platform/text.h"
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
  if (!a.is_object() || a.value("ok", false) != true || !platform::Text::unbase64(a.value("b64", ""), bytes)) {
    ADD_FAILURE() << "no PDF: " << a.dump().substr(0, 300);
    return {};
  }
  static int n = 0;
  std::string path = save("out" + std::to_string(++n) + ".pdf", bytes);
  std::string pw = password.empty() ? "" : " --password='" + password + "'";
  std::string check = sh("qpdf --check" + pw + " '" + path + "' 2>&1; echo rc=$?");
  EXPECT_NE(check.find("No syntax or stream encoding errors found"), std::string::npos) << check;
  EXPECT_EQ(check.find("WARNING"), std::string::npos) << check;
  EXPECT_NE(check.find("rc=0"), std::string::npos) << check;
  return path;
}

std::string msg(const Json& request) { return post(request).value("msg", std::string("(none)")); }

// Page 1 drawn by pdftoppm at 72 dpi: RGB of every pixel.
struct Picture {
  int w = 0, h = 0;
  std::string rgb;
  std::array<int, 3> at(int x, int y) const {
    if (x < 0 || y < 0 || x >= w || y >= h) return {-1, -1, -1};
    size_t i = (size_t(y) * w + x) * 3;
    return {uint8_t(rgb[i]), uint8_t(rgb[i + 1]), uint8_t(rgb[i + 2])};
  }
};
Picture draw(const std::string& path) {
  std::string ppm = sh("pdftoppm -r 72 -f 1 -l 1 '" + path + "'");
  Picture p;
  int maxv = 0, used = 0;
  if (std::sscanf(ppm.c_str(), "P6 %d %d %d%n", &p.w, &p.h, &maxv, &used) != 3) return p;
  p.rgb = ppm.substr(size_t(used) + 1);
  if (p.rgb.size() < size_t(p.w) * p.h * 3) p.w = p.h = 0;
  return p;
}
using RGB = std::array<int, 3>;
void near(const RGB& got, const RGB& want, const std::string& what) {
  for (int i = 0; i < 3; ++i)
    EXPECT_NEAR(got[i], want[i], 6) << what << ": got " << got[0] << "," << got[1] << "," << got[2];
}
const RGB WHITE{255, 255, 255}, RED{255, 0, 0}, GREEN{0, 255, 0}, BLUE{0, 0, 255}, BLACK{0, 0, 0};

// A linked file on disk.
std::string linked(const std::string& name, const fixture::Doc& d) { return save(name, fixture::pdf(d)); }
fixture::Page square(const std::string& rgb, double w = 100, double h = 100, const std::string& extra = "") {
  return fixture::Page{rgb + " rg 0 0 " + std::to_string(w) + " " + std::to_string(h) + " re f", "<< >>", extra, w, h};
}

Json vec(const std::string& file, std::vector<double> m, Json more = Json::object()) {
  more["file"] = file;
  more["m"] = m;
  return Json{{"vec", more}};
}

// A rectangle as a clip's subpath, in editor coordinates.
Json box(double x, double y, double w, double h) {
  return Json{{"start", {{"x", x}, {"y", y}}}, {"segs", {{x + w, y}, {x + w, y + h}, {x, y + h}}}, {"closed", true}};
}

std::unique_ptr<platform::PDFDocument> openFile(const std::string& path) {
  return platform::PDFDocument::open(readFile(path));
}

// pdfinfo's line for key ("Page size:", "Encrypted:"), trimmed.
std::string info(const std::string& path, const std::string& key, const std::string& args = "") {
  for (const auto& l : lines(sh("pdfinfo " + args + " '" + path + "'")))
    if (l.rfind(key, 0) == 0) {
      std::string v = l.substr(key.size());
      return v.substr(std::min(v.size(), v.find_first_not_of(' ')));
    }
  return "(none)";
}

}  // namespace

TEST(PDFCompose, NoPagesAndABlankPage) {
  EXPECT_EQ(msg(Json::object()), "No pages.");
  EXPECT_EQ(msg(Json{{"pages", Json::array()}}), "No pages.");
  EXPECT_EQ(msg(Json{{"pages", {"x"}}}), "No pages.");
  EXPECT_EQ(msg(Json{{"pages", {Json::object(), 3}}}), "No pages.");

  std::string out = compose(Json{{"pages", {Json::object()}}});
  EXPECT_EQ(info(out, "Page size:"), "612 x 792 pts (letter)");
  EXPECT_EQ(info(out, "Pages:"), "1");
  std::string dests = sh("pdfinfo -dests '" + out + "'");
  EXPECT_TRUE(std::regex_search(dests, std::regex(R"(\n\s*1 \[ XYZ\s+0\s+792 null\s+\]\s+"zq1")"))) << dests;
}
