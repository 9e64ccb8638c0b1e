// The text of every page of a PDF as the glyph catalogues read it: each
// string shown (Tj, TJ, ', ") cut into codes, each code's look, page by
// page, in content order. Fonts and their catalogues are made afresh by
// each run of the program, so a run times cold catalogues.
//   bench_glyph_text FILE
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "pdf/pdf_font.h"
#include "platform/pdf_reader.h"

namespace {

enum Op { Tf, Tj, TJ, Quote, DoubleQuote };

struct Page : platform::PDFOperatorSink {
  const platform::PDFContentStream& cs;
  std::map<std::string, std::unique_ptr<pdf::PDFFont>> fonts;
  pdf::PDFFont* font = nullptr;
  std::string out;

  explicit Page(const platform::PDFContentStream& c) : cs(c) {}

  void show(const std::string& s) {
    if (!font) return;
    size_t step = font->twoByte ? 2 : 1;
    for (size_t i = 0; i + step <= s.size(); i += step) {
      int c = static_cast<unsigned char>(s[i]);
      if (step == 2) c = c << 8 | static_cast<unsigned char>(s[i + 1]);
      out += font->look(c).u;
    }
  }
  void operate(int op, platform::PDFScanner& s) override {
    std::string str;
    double n = 0;
    switch (op) {
      case Tf: {
        std::string name;
        s.popNumber(n);
        if (!s.popName(name)) return;
        auto& f = fonts[name];
        if (!f) f = pdf::PDFFont::make(cs.resource("Font", name));
        font = f.get();
        return;
      }
      case Tj:
      case Quote:
        if (s.popString(str)) show(str);
        return;
      case DoubleQuote:
        if (s.popString(str)) show(str);
        return;
      case TJ: {
        platform::PDFObject a;
        if (!s.popArray(a)) return;
        for (size_t i = 0; i < a.size(); ++i)
          if (auto b = a.at(i).bytes()) show(*b);
        return;
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: bench_glyph_text FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = platform::PDFDocument::open(bytes);
  if (!doc) return 1;
  platform::PDFOperatorTable table;
  table.set("Tf", Tf);
  table.set("Tj", Tj);
  table.set("TJ", TJ);
  table.set("'", Quote);
  table.set("\"", DoubleQuote);
  for (int p = 1; p <= doc->pageCount(); ++p) {
    auto page = doc->page(p);
    if (!page) continue;
    platform::PDFContentStream cs(*page);
    Page sink(cs);
    platform::PDFScanner::Budget budget;
    platform::PDFScanner(cs, table, sink, &budget).scan();
    std::cout << sink.out << "\n\f";
  }
  return 0;
}
