// Colour conversion, PDF functions and the calculator: pages full of colours
// and hostile calculator programs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pdf/calculator.h"
#include "pdf/pdf_to_svg.h"

namespace {

// A one-page PDF around a content stream and a resources dictionary.
std::string onePage(const std::string& content, const std::string& resources,
                    const std::vector<std::string>& extra = {}) {
  // Position in this list fixes the object number: entry i is written as object i + 1, so the
  // literal references (2 0 R, 3 0 R, 4 0 R) hold only while these four keep their order.
  std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 600 600] /Resources " + resources + " /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  // The first extra object becomes number 5, which is why the spot colour pages name their tint
  // function as 5 0 R.
  objs.insert(objs.end(), extra.begin(), extra.end());
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> at;
  for (size_t i = 0; i < objs.size(); ++i) {
    // The offset must be taken before the object is appended, since the cross-reference table
    // needs the byte where "N 0 obj" begins.
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  size_t xref = out.size();
  // The count is one more than the objects written because entry 0, the head of the free list, is
  // counted too.
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  char b[32];
  for (size_t o : at) {
    // A cross-reference entry must be exactly 20 bytes, so the zero padding and the space before
    // the newline both matter.
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", o);
    out += b;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// 2,000 rectangles, each in a CMYK colour of its own or all in one.
void BM_CMYKPage(benchmark::State& state) {
  const bool distinct = state.range(0) != 0;
  std::string content;
  char b[96];
  for (int i = 0; i < 2000; ++i) {
    // Column and row give each rectangle its own pair: i = 123 is column 23, row 2, so c = 0.46, m
    // = 0.05 and the corner is at 230, 20. The steps of 0.02 and 0.025 survive the three printed
    // decimals.
    double c = distinct ? (i % 50) / 50.0 : 0.2, m = distinct ? (i / 50) / 40.0 : 0.3;
    std::snprintf(b, sizeof b, "%.3f %.3f 0.1 0.05 k %d %d 5 5 re f\n", c, m, (i % 50) * 10, (i / 50) * 10);
    content += b;
  }
  const std::string pdf = onePage(content, "<< >>");
  for (auto _ : state) benchmark::DoNotOptimize(pdf::PDFToSVG::convert(pdf, 1));
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_CMYKPage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// 2,000 spot colours through a type 4 tint transform into CMYK.
void BM_SpotPage(benchmark::State& state) {
  std::string content = "/S cs\n";
  char b[64];
  for (int i = 0; i < 2000; ++i) {
    // Four decimals keep neighbouring tints apart, as they differ by 0.0005.
    std::snprintf(b, sizeof b, "%.4f sc %d %d 5 5 re f\n", i / 2000.0, (i % 50) * 10, (i / 50) * 10);
    content += b;
  }
  // Leaves four values for the four CMYK outputs: a tint of 0.5 gives 0.31 0 0.5 0.
  const std::string fn = "{ dup 0.62 mul exch 0 exch 0 }";
  const std::string pdf = onePage(content, "<< /ColorSpace << /S [/Separation /Orange /DeviceCMYK 5 0 R] >> >>",
                                  {"<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Length " +
                                   std::to_string(fn.size()) + " >>\nstream\n" + fn + "\nendstream"});
  for (auto _ : state) benchmark::DoNotOptimize(pdf::PDFToSVG::convert(pdf, 1));
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_SpotPage)->Unit(benchmark::kMillisecond);

// 2,000 colours set through a colour space named anew each time, whose tint
// transform is a 20,000-token program.
void BM_LargeTintNamedOften(benchmark::State& state) {
  std::string content;
  char b[64];
  for (int i = 0; i < 2000; ++i) {
    std::snprintf(b, sizeof b, "/S cs %.4f sc %d %d 5 5 re f\n", i / 2000.0, (i % 50) * 10, (i / 50) * 10);
    content += b;
  }
  std::string fn = "{";
  // Each round is four tokens and leaves the stack as it found it, so the 5,000 rounds add length
  // without changing the resulting colour.
  for (int i = 0; i < 5000; ++i) fn += " dup 1 mul pop";
  fn += " dup 0.62 mul exch 0 exch 0 }";
  const std::string pdf = onePage(content, "<< /ColorSpace << /S [/Separation /Orange /DeviceCMYK 5 0 R] >> >>",
                                  {"<< /FunctionType 4 /Domain [0 1] /Range [0 1 0 1 0 1 0 1] /Length " +
                                   std::to_string(fn.size()) + " >>\nstream\n" + fn + "\nendstream"});
  for (auto _ : state) benchmark::DoNotOptimize(pdf::PDFToSVG::convert(pdf, 1));
  state.SetItemsProcessed(state.iterations() * 2000);
}
BENCHMARK(BM_LargeTintNamedOften)->Unit(benchmark::kMillisecond);

std::vector<std::string> split(const std::string& s) {
  std::vector<std::string> t;
  std::string w;
  // The added space flushes the last word. Braces become tokens of their own only when spaces
  // surround them.
  for (char ch : s + " ")
    if (ch == ' ') {
      if (!w.empty()) t.push_back(w);
      w.clear();
    } else {
      w += ch;
    }
  return t;
}

void BM_CalculatorTint(benchmark::State& state) {
  // Compiled once, outside the timed loop. The branch flips inputs above 0.5: 0.8 gives 0.496 0
  // 0.2 0, while 0.3 gives 0.186 0 0.3 0.
  const auto prog = pdf::PS::compile(split("dup 0.62 mul exch dup 0.5 gt { 1 exch sub } if 0 exch 0"));
  double x = 0;
  for (auto _ : state) {
    std::vector<double> st{x};
    pdf::PS::run(prog, st);
    benchmark::DoNotOptimize(st);
    // Sweeping from 0 to just past 1 exercises both sides of the branch.
    x = x > 1 ? 0 : x + 0.001;
  }
}
BENCHMARK(BM_CalculatorTint);

// Hostile programs: a copy that doubles the stack 64 times, 100,000 nested
// if bodies, 100,000 unmatched braces. Compile and run.
void BM_CalculatorHostile(benchmark::State& state) {
  std::string text;
  switch (state.range(0)) {
    case 0:
      text = "1";
      for (int i = 0; i < 64; ++i) text += " dup 2 mul copy";
      break;
    case 1:
      // The two loops must run equally often to balance the braces; two levels would read "1 { 1 {
      // } if } if".
      for (int i = 0; i < 100000; ++i) text += "1 { ";
      for (int i = 0; i < 100000; ++i) text += "} if ";
      break;
    default:
      text = "1";
      for (int i = 0; i < 100000; ++i) text += " {";
      text += " 2 if";
  }
  const auto toks = split(text);
  for (auto _ : state) {
    std::vector<double> st;
    // Takes the raw tokens, unlike the tint benchmark, so handling the program's structure is
    // timed along with running it.
    pdf::PS::run(toks, st);
    benchmark::DoNotOptimize(st);
  }
}
BENCHMARK(BM_CalculatorHostile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
