// The same CMYK colour comes out the same from the colour route (the real
// server on loopback) and from PDF import.
#include <gtest/gtest.h>

#include <string>

#include "app/colour.h"
#include "pdf/pdf_to_svg.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;

namespace {

// The fill of the first path of a one-page PDF, or what went wrong.
std::string pdfFill(const std::string& content) {
  auto r = pdf::PDFToSVG::convert(fixture::pdf(content, "<< >>", 100, 100), 60);
  if (r.size() != 1 || !r[0].contains("svg")) return "<no page>";
  const std::string svg = r[0]["svg"].get<std::string>();
  const size_t p = svg.find("<path");
  if (p == std::string::npos) return "<no path>";
  const size_t f = svg.find(" fill=\"", p);
  if (f == std::string::npos || f > svg.find("/>", p)) return "<no fill>";
  return svg.substr(f + 7, svg.find('"', f + 7) - f - 7);
}

}  // namespace

TEST(ColourMatch, RouteAndPDFAgree) {
  const int port = startTestServer();
  ASSERT_TRUE(app::ColorConv::hasCMYK()) << "the CMYK profile is missing from Resources";
  struct Case {
    const char* ops;  // the fill colour in the PDF
    Json route;       // the same colour, in percent, for the route
    std::string hex;  // matched with black point compensation: black is black
  };
  const Case cases[] = {
      {"0 0 0 1 k", {0, 0, 0, 100}, "#181715"}, {"1 1 1 1 k", {100, 100, 100, 100}, "#000000"},
      {"1 0 0 0 k", {100, 0, 0, 0}, "#009EE3"}, {"0.2 0.3 0.4 0.1 k", {20, 30, 40, 10}, "#C4AA91"},
      {"0 0 0 0 k", {0, 0, 0, 0}, "#FFFFFF"},
  };
  Json body = {{"cmyk", Json::array()}};
  for (const Case& c : cases) body["cmyk"].push_back(c.route);
  const Json r = Json::parse(get(port, "/color/convert", {}, "POST", body.dump()).body);
  ASSERT_EQ(r["cmyk"].size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(r["cmyk"][i], c.hex) << c.ops;
    EXPECT_EQ(pdfFill(std::string(c.ops) + " 0 0 50 50 re f"), c.hex) << c.ops;
  }
}
