// libFuzzer target: any bytes as the content of a page, and again as the
// content of a form that the page may draw (and that may draw itself).
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/pdf_to_svg.h"
#include "platform/pdf_writer.h"

namespace {

std::string ref(int n) { return std::to_string(n) + " 0 R"; }

std::string wrap(const std::string& content) {
  platform::PDFWriter w;
  int form = w.reserve();
  int layer = w.add("<< /Type /OCG /Name (Layer) >>");
  w.addPage("[0 0 200 200]", content,
            "<< /XObject << /F " + ref(form) + " >> /Properties << /P " + ref(layer) + " >> >>");
  w.setStream(form,
              "<< /Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [0.5 0 0 0.5 10 10] "
              "/Resources << /XObject << /F " +
                  ref(form) + " >> >> >>",
              content);
  return w.document("/OCProperties << /OCGs [" + ref(layer) + "] /D << /OFF [" + ref(layer) + "] >> >>", {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string content(reinterpret_cast<const char*>(data), size);
  auto pages = pdf::PDFToSVG::convert(wrap(content), 1);
  if (pages.size() != 1) __builtin_trap();  // the page itself always reads
  return 0;
}
