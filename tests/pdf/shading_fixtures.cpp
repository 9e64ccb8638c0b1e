/*
 * Builds small one-page PDF documents in memory that paint gradients, a triangle mesh, and images
 * or groups under masks and blend modes. base() supplies named objects that refer to one another
 * as @name. A fixture adds objects of its own where it needs them, and page() then appends the
 * content with the resource dictionary that ties names such as /Sh0 to those objects. all() builds
 * the whole list afresh when called, and one() picks a document from such a list by name.
 */
#include "tests/pdf/shading_fixtures.h"

#include <cstdint>
#include <stdexcept>

namespace shading_fixtures {

namespace {

// A free-form triangle mesh (type 4): three vertices, 16-bit coordinates
// over the page and 8-bit RGB.
std::string mesh() {
  std::string d;
  auto vertex = [&](int x, int y, int r, int g, int b) {
    // Flag 0 starts a new triangle. A record takes 1 + 4 + 3 = 8 bytes, with the high byte of a
    // coordinate first, so the mesh is 24 bytes long.
    d += char(0);
    d += char((x >> 8) & 255), d += char(x & 255);
    d += char((y >> 8) & 255), d += char(y & 255);
    d += char(r), d += char(g), d += char(b);
  };
  vertex(0, 0, 255, 0, 0);
  vertex(65535, 0, 0, 255, 0);
  // The apex: 32768 goes out as 0x80 0x00, and the /Decode range 0 to 200 maps it to about 100,
  // the middle of the page.
  vertex(32768, 65535, 0, 0, 255);
  return d;
}

// One red and one blue pixel. The length is given because the literal holds zero bytes, at which a
// plain C string would end.
std::string image2x1() { return std::string("\xff\x00\x00\x00\x00\xff", 6); }

fixture::Doc base(double w = 200, double h = 100) {
  fixture::Doc d;
  d.objects["redBlue"] = {"<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>"};
  d.objects["redGreen"] = {"<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 1 0] /N 1 >>"};
  d.objects["greenBlue"] = {"<< /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [0 0 1] /N 1 >>"};
  d.objects["axial"] = {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function @redBlue >>"};
  // A uniform mid grey, so a luminosity mask made from it lets half of the paint through. The size
  // given to base() must match the one given to page(), or the mask covers another area.
  d.objects["half"] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 " + std::to_string(int(w)) + " " +
                           std::to_string(int(h)) + "] /Group << /S /Transparency /CS /DeviceGray >> >>",
                       "0.5 g 0 0 " + std::to_string(int(w)) + " " + std::to_string(int(h)) + " re f"};
  d.objects["soft"] = {"<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G @half >> >>"};
  d.objects["pic"] = {
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB >>", image2x1()};
  d.objects["pattern"] = {"<< /Type /Pattern /PatternType 2 /Shading @axial >>"};
  return d;
}

void page(fixture::Doc& d, const std::string& content, const std::string& res, double w = 200, double h = 100) {
  d.pages.push_back({content, res, "", w, h});
}

const std::string SOFT_IMAGE = "<< /ExtGState << /S0 @soft >> /XObject << /Im @pic >> >>";

}  // namespace

std::vector<Named> all() {
  std::vector<Named> v;
  {
    auto d = base();
    page(d, "/Sh0 sh", "<< /Shading << /Sh0 @axial >> >>");
    v.push_back({"axial", d});
  }
  {
    auto d = base();
    d.objects["left"] = {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 100 0] /Function @redGreen >>"};
    // Meets the left strip at x = 100 in the same green. Without /Extend an axial shading stops at
    // its ends, so the second sh leaves the first strip standing.
    d.objects["right"] = {"<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [100 0 200 0] /Function @greenBlue >>"};
    page(d, "/A sh /B sh", "<< /Shading << /A @left /B @right >> >>");
    v.push_back({"strips", d});
  }
  {
    auto d = base();
    d.objects["radial"] = {
        "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [100 50 0 100 50 40] /Function @redBlue /Extend [true true] "
        ">>"};
    page(d, "/R sh", "<< /Shading << /R @radial >> >>");
    v.push_back({"radial", d});
  }
  {
    auto d = base();
    page(d, "/Pattern cs /P0 scn 0 0 200 100 re f", "<< /Pattern << /P0 @pattern >> >>");
    v.push_back({"pattern", d});
  }
  {
    auto d = base();
    d.objects["mesh"] = {
        "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 8 /BitsPerFlag 8 "
        "/Decode [0 200 0 100 0 1 0 1 0 1] >>",
        mesh()};
    page(d, "/M sh", "<< /Shading << /M @mesh >> >>");
    v.push_back({"mesh", d});
  }
  {
    auto d = base();
    page(d, "/S0 gs q 100 0 0 50 50 25 cm /Im Do Q", SOFT_IMAGE);
    v.push_back({"softImage", d});
  }
  {
    auto d = base(2000, 1000);
    page(d, "/S0 gs q 2000 0 0 1000 0 0 cm /Im Do Q", SOFT_IMAGE, 2000, 1000);
    v.push_back({"softWide", d});
  }
  {
    auto d = base(1500, 1500);
    page(d, "/S0 gs q 1500 0 0 1500 0 0 cm /Im Do Q", SOFT_IMAGE, 1500, 1500);
    v.push_back({"softSquare", d});
  }
  {
    auto d = base();
    page(d, "/S0 gs q 0.04 0 0 50 50 25 cm /Im Do Q", SOFT_IMAGE);
    v.push_back({"softThin", d});
  }
  {
    auto d = base();
    page(d, "/S0 gs /Pattern cs /P0 scn 0 0 200 100 re f",
         "<< /ExtGState << /S0 @soft >> /Pattern << /P0 @pattern >> >>");
    v.push_back({"maskedGradient", d});
  }
  {
    auto d = base();
    d.objects["screen"] = {"<< /Type /ExtGState /BM /Screen >>"};
    d.objects["multiply"] = {"<< /Type /ExtGState /BM /Multiply >>"};
    // The rectangles overlap from 80 to 120 across and 30 to 70 up; there Screen turns red and
    // blue into magenta.
    d.objects["group"] = {
        "<< /Type /XObject /Subtype /Form /BBox [0 0 200 100] /Group << /S /Transparency /I true >> "
        "/Resources << /ExtGState << /Sc @screen >> >> >>",
        "/Sc gs 1 0 0 rg 20 20 100 50 re f 0 0 1 rg 80 30 100 50 re f"};
    page(d, "0.8 0.8 0 rg 0 0 200 100 re f /Mu gs /Fm Do",
         "<< /ExtGState << /Mu @multiply >> /XObject << /Fm @group >> >>");
    v.push_back({"blended", d});
    auto e = d;
    // page() appends, so the copied page must go first for the document to stay at one page. The
    // objects are kept, and the same group is drawn under the mask instead of /Multiply.
    e.pages.clear();
    page(e, "0.8 0.8 0 rg 0 0 200 100 re f /S0 gs /Fm Do",
         "<< /ExtGState << /S0 @soft >> /XObject << /Fm @group >> >>");
    v.push_back({"blendedSoft", e});
  }
  return v;
}

fixture::Doc one(const std::string& name) {
  for (auto& n : all())
    if (n.name == name) return n.doc;
  throw std::runtime_error("no fixture " + name);
}

}  // namespace shading_fixtures
