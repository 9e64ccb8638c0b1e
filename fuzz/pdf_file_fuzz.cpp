// libFuzzer target: any bytes as a whole PDF file through the object layer:
// the cross-reference table or stream, object streams, the page tree, each
// page's boxes and resources, and the decoded data of every stream met on the
// way (filters included), and a scan of each page's content.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string_view>

#include "platform/pdf/pdf_reader.h"

namespace {

using platform::PDFObject;

// Walks an object's tree, each object once, within a budget of visits.
void walk(const PDFObject& o, std::set<uintptr_t>& seen, int& budget, int depth) {
  if (--budget < 0 || depth > 64) return;
  if (uintptr_t id = o.id(); id && !seen.insert(id).second) return;
  switch (o.kind()) {
    case PDFObject::Kind::Array:
      for (size_t i = 0, n = o.size(); i < n && budget > 0; ++i) walk(o.at(i), seen, budget, depth + 1);
      break;
    case PDFObject::Kind::Stream: o.data(size_t(1) << 24); [[fallthrough]];
    case PDFObject::Kind::Dict:
      for (const auto& k : o.keys()) {
        if (budget <= 0) break;
        if (k == "Parent" || k == "P") continue;  // back up the tree
        walk(o.get(k), seen, budget, depth + 1);
      }
      break;
    default:
      o.number();
      o.name();
      o.text();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 256 * 1024) return 0;
  platform::PDFOpenFailure why = platform::PDFOpenFailure::none;
  auto doc = platform::PDFDocument::open(std::string_view(reinterpret_cast<const char*>(data), size), &why);
  if (!doc) {
    if (why == platform::PDFOpenFailure::none) __builtin_trap();  // every failure says why
    return 0;
  }
  std::set<uintptr_t> seen;
  int budget = 20000;
  walk(doc->catalog(), seen, budget, 0);
  struct PopName : platform::PDFOperatorSink {
    void operate(int, platform::PDFScanner& s) override {
      std::string name;
      s.popName(name);
    }
  } sink;
  platform::PDFOperatorTable table;
  table.set("Do", 0);
  for (int n = 1, count = std::min(doc->pageCount(), 8); n <= count; ++n) {
    auto page = doc->page(n);
    if (!page) continue;
    page->box(platform::PDFPage::Box::Media);
    page->box();
    page->rotation();
    page->userUnit();
    page->drawingTransform({0, 0, 100, 100});
    walk(page->resources(), seen, budget, 0);
    platform::PDFContentStream cs(*page);
    cs.resource("XObject", "Im0");
    platform::PDFScanner::Budget b;
    b.maxOps = 200000;
    b.maxBytes = size_t(1) << 24;
    platform::PDFScanner(cs, table, sink, &b).scan();
  }
  return 0;
}
