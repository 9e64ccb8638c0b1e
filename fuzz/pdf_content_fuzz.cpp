// libFuzzer target: any bytes as the content of a page, and again as the
// content of a form that the page may draw (and that may draw itself), with
// shadings, shading and tiling patterns, a soft mask, a blend mode and a
// blended group at hand, fonts to show text with, and a picture jar for the
// raster pieces.
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "platform/pdf/pdf_writer.h"

namespace {

std::string ref(int n) { return std::to_string(n) + " 0 R"; }

std::string wrap(const std::string& content) {
  platform::PDFWriter w;
  int form = w.reserve();
  int layer = w.add("<< /Type /OCG /Name (Layer) >>");
  int fn = w.add("<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >>");
  int axial = w.add("<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 200 0] /Function " + ref(fn) + " >>");
  int radial = w.add(
      "<< /ShadingType 3 /ColorSpace /DeviceRGB /Coords [50 50 5 60 60 40] /Extend [true false] "
      "/Function " +
      ref(fn) + " >>");
  int mesh = w.addStream(
      "<< /ShadingType 4 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 "
      "/BitsPerFlag 8 /Decode [0 200 0 200 0 1 0 1 0 1] >>",
      std::string("\0\0\0\xff\0\0\0\xff\0\0\xff\0\0\x80\xff\0\0\xff", 18));
  int mask = w.addStream(
      "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency /CS "
      "/DeviceGray >> >>",
      "0.5 g 0 0 200 200 re f");
  int group = w.addStream(
      "<< /Type /XObject /Subtype /Form /BBox [0 0 200 200] /Group << /S /Transparency >> "
      "/Resources << /ExtGState << /Sc << /BM /Screen >> >> >> >>",
      "/Sc gs 1 0 0 rg 20 20 100 50 re f");
  int tile = w.addStream(
      "<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10 "
      "/Resources << >> >>",
      "0 0 5 5 re f");
  // Fonts to show text with: a standard one, a two-byte one whose map
  // gives Arabic, Hebrew, marks and a control, and one with odd widths.
  int cmap = w.addStream("<< >>",
                         "/CIDInit /ProcSet findresource begin 12 dict begin begincmap 1 begincodespacerange <0000> "
                         "<FFFF> endcodespacerange 6 beginbfchar <0001> <0628> <0002> <064E> <0003> <05D0> <0004> "
                         "<0001> <0005> <FFFF> <0006> <0031> endbfchar 1 beginbfrange <0010> <0030> <0041> "
                         "endbfrange endcmap end end");
  int cid = w.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Fuzz /DW 700 /W [1 [500 0 600] 16 48 400] >>");
  std::string fonts =
      " /Font << /T0 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
      ">> /T1 << /Type /Font /Subtype /Type0 /BaseFont /Fuzz /Encoding /Identity-H /DescendantFonts [" +
      ref(cid) + "] /ToUnicode " + ref(cmap) +
      " >> /T2 << /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Odd /FirstChar 30 /Widths [-5 0 "
      "1000000000 250] >> >>";
  std::string res = "<< /XObject << /F " + ref(form) + " /G " + ref(group) + " >> /Properties << /P " + ref(layer) +
                    " >> /Shading << /Sh0 " + ref(axial) + " /Sh1 " + ref(radial) + " /Sh2 " + ref(mesh) +
                    " >> /Pattern << /P0 << /PatternType 2 /Shading " + ref(axial) + " >> /P1 " + ref(tile) +
                    " >> /ExtGState << /S0 << /SMask << /S /Luminosity /G " + ref(mask) +
                    " >> >> /M0 << /BM /Multiply >> /N0 << /SMask /None /BM /Normal >> >>" + fonts + " >>";
  w.addPage("[0 0 200 200]", content, res);
  w.setStream(form,
              "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [0.5 0 0 0.5 10 10] "
              "/Group << /S /Transparency >> /Resources " +
                  res + " >>",
              content);
  return w.document("/OCProperties << /OCGs [" + ref(layer) + "] /D << /OFF [" + ref(layer) + "] >> >>", {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string content(reinterpret_cast<const char*>(data), size);
  pictures::Pics::Jar jar;  // its pieces are written, not rendered
  auto pages = pdf::PDFToSVG::convert(wrap(content), 1, &jar);
  if (pages.size() != 1) __builtin_trap();  // the page itself always reads
  return 0;
}
