// libFuzzer target: any bytes as the content of a page, and again as the
// content of a form that the page may draw (and that may draw itself).
#include <cstddef>
#include <cstdint>
#include <string>

#include "pdf/pdf_to_svg.h"

namespace {

std::string wrap(const std::string& content) {
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  auto obj = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  auto stream = [&](const std::string& dict, const std::string& data) {
    return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
  };
  obj("<< /Type /Catalog /Pages 2 0 R /OCProperties << /OCGs [6 0 R] /D << /OFF [6 0 R] >> >> >>");
  obj("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  obj("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
      "/Resources << /XObject << /F 5 0 R >> /Properties << /P 6 0 R >> >> >>");
  obj(stream("", content));
  obj(stream("/Type /XObject /Subtype /Form /BBox [0 0 100 100] /Matrix [0.5 0 0 0.5 10 10] "
             "/Resources << /XObject << /F 5 0 R >> >>",
             content));
  obj("<< /Type /OCG /Name (Layer) >>");
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  std::string content(reinterpret_cast<const char*>(data), size);
  auto pages = pdf::PDFToSVG::convert(wrap(content), 1);
  if (pages.size() != 1) __builtin_trap();  // the page itself always reads
  return 0;
}
