// libFuzzer target: any bytes as the content of a page, and again as the
// content of a form that the page may draw (and that may draw itself).
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/pdf_wrap.h"
#include "pdf/pdf_to_svg.h"

namespace {

std::string wrap(const std::string& content) {
  fuzz::PDFWriter w;
  auto obj = [&](const std::string& body) { w.obj(body); };
  auto stream = &fuzz::PDFWriter::stream;
  obj("<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >> >>");
  obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
      "/Resources << /XObject << /F 5 0 R >> /Properties << /P 6 0 R >> >> >>");
  obj(stream("", content));
  obj(stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [0.5 0 0 0.5 10 10] "
             "/Resources << /XObject << /F 5 0 R >> >>",
             content));
  obj("<< /Type /OCG /Name (Layer) >>");
  return w.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string content(reinterpret_cast<const char*>(data), size);
  auto pages = pdf::PDFToSVG::convert(wrap(content), 1);
  if (pages.size() != 1) __builtin_trap();  // the page itself always reads
  return 0;
}
