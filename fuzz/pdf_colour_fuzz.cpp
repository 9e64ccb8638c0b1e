// libFuzzer target for colours: the bytes are the content of a page whose
// resources hold every kind of colour space and graphics state, the content
// of a transparency-group form it may draw (once per Do: forms drawing
// themselves are the content fuzzer's subject), and the program of the
// calculator function its spot colours go through.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/calculator.h"
#include "pdf/pdf_to_svg.h"
#include "platform/pdf/pdf_writer.h"

namespace {

std::string ref(int n) { return std::to_string(n) + " 0 R"; }

std::string wrap(const std::string& content) {
  platform::PDFWriter w;
  int calc = w.reserve(), lookup = w.reserve(), stitch = w.reserve(), form = w.reserve();
  w.addPage("[0 0 200 200]", content,
            "<< /ColorSpace << /I [/Indexed /DeviceRGB 3 <FF000000FF000000FF>] "
            "/J [/Indexed /CS 255 " +
                ref(lookup) + "] /CS [/Separation /Spot /DeviceCMYK " + ref(calc) +
                "] "
                "/N [/DeviceN [/a /b /c] /DeviceRGB " +
                ref(calc) +
                "] /L [/Lab << >>] "
                "/A [/Separation /All /DeviceRGB " +
                ref(calc) +
                "] "
                "/S [/Stitch /DeviceGray " +
                ref(stitch) + "] /T [/Separation /T /DeviceGray " + ref(stitch) +
                "] /Self /Self >> "
                "/ExtGState << /E << /ca 0.5 /CA 0.5 /BM /Multiply /D [[1 2] 0] /LW 2 /LC 1 /LJ 1 >> "
                "/M << /SMask << /S /Luminosity >> /BM [/SoftLight] >> /N << /BM /Normal /SMask /None >> >> "
                "/XObject << /F " +
                ref(form) + " >> >>",
            "/Group << /S /Transparency /CS /DeviceCMYK >>");
  w.setStream(calc, "<< /FunctionType 4 /Domain [0 1 0 1 0 1] /Range [0 1 0 1 0 1 0 1] >>", content);
  w.setStream(lookup, "<< >>", content);
  // A stitching function that names itself among its parts.
  w.set(stitch, "<< /FunctionType 3 /Domain [0 1] /Functions [" + ref(calc) + " << /FunctionType 2 /N 2 >> " +
                    ref(stitch) + "] /Bounds [0.5] /Encode [0 1 1 0] >>");
  w.setStream(form,
              "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Group << /S /Transparency /CS /DeviceCMYK >> "
              "/Resources << /ExtGState << /E << /ca 0.5 /BM /Normal >> >> >> >>",
              content);
  return w.document();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string content(reinterpret_cast<const char*>(data), size);
  auto pages = pdf::PDFToSVG::convert(wrap(content), 1);
  if (pages.size() != 1) __builtin_trap();  // the page itself always reads
  // The calculator alone, on a stack of a few values.
  std::vector<std::string> toks;
  std::string w;
  for (char ch : content) {
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') {
      if (!w.empty()) toks.push_back(w);
      w.clear();
    } else {
      w += ch;
    }
  }
  if (!w.empty()) toks.push_back(w);
  std::vector<double> stack{0.25, 0.5, 0.75};
  pdf::PS::run(toks, stack);
  if (stack.size() > pdf::PS::MAX_STACK) __builtin_trap();
  return 0;
}
