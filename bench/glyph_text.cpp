// The text of every page of a PDF as the glyph catalogues read it. By
// default the whole import: each page converted, the text of its text
// elements in order, a line each (bidirectional controls left in). With
// --looks, each string shown (Tj, TJ, ', ") cut into codes and each code's
// look alone, in content order, without the lines that settle a glyph's
// script. Fonts and their catalogues are made afresh by each run of the
// program, so a run times cold catalogues.
//   bench_glyph_text [--looks] FILE
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>

#include "pdf/pdf_font.h"
#include "pdf/pdf_to_svg.h"
#include "platform/pdf/pdf_reader.h"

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

// The character data of every text element of an SVG page, a line each.
std::string texts(const std::string& svg) {
  std::string out;
  for (size_t at = svg.find("<text"); at != std::string::npos; at = svg.find("<text", at)) {
    size_t open = svg.find('>', at), close = svg.find("</text>", at);
    if (open == std::string::npos || close == std::string::npos || close < open) break;
    std::string body = svg.substr(open + 1, close - open - 1);
    // Nested spans keep their text; their tags go.
    for (size_t i = 0; i < body.size();) {
      if (body[i] == '<') {
        size_t e = body.find('>', i);
        i = e == std::string::npos ? body.size() : e + 1;
        continue;
      }
      if (body[i] == '&') {
        static const std::pair<const char*, char> ENT[] = {
            {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
        bool done = false;
        for (auto [e, c] : ENT)
          if (body.compare(i, std::strlen(e), e) == 0) {
            out += c, i += std::strlen(e), done = true;
            break;
          }
        if (done) continue;
      }
      out += body[i++];
    }
    out += '\n';
    at = close + 7;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool looks = argc == 3 && std::string(argv[1]) == "--looks";
  if (argc != 2 && !looks) {
    std::fprintf(stderr, "usage: bench_glyph_text [--looks] FILE\n");
    return 2;
  }
  std::ifstream in(argv[argc - 1], std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!looks) {
    for (const auto& page : pdf::PDFToSVG::convert(bytes, 1000))
      std::cout << (page.contains("svg") ? texts(page["svg"].get<std::string>()) : std::string()) << "\f";
    return 0;
  }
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
