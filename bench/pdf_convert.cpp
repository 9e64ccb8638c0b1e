// PDF import against pdftocairo -svg and mutool convert -F svg on the same
// vector-heavy pages of the pgf/TikZ manual (text and images taken out, so
// every tool draws the same paths). Run bench/pdf_tools.sh first.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pdf/pdf_to_svg.h"
#include "tests/support/pdf_fixture.h"

namespace fs = std::filesystem;

namespace {

const char* MANUAL = "/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf";

struct Input {
  fs::path dir, file;
  std::string bytes;
  int pages = 0;
  Input() {
    std::ifstream in(MANUAL, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    // The twenty pages with the most paths, and pages with clips.
    bytes = fixture::vectorOnly(ss.str(), {85,  86,  88,  94,  563, 721, 726, 728, 748, 831, 835, 877, 878,  891,
                                           892, 896, 897, 937, 938, 939, 963, 965, 967, 968, 969, 970, 1026, 1218});
    char t[] = "/tmp/zq_bench_pdf_XXXXXX";
    dir = mkdtemp(t);
    file = dir / "pages.pdf";
    std::ofstream(file, std::ios::binary) << bytes;
    pages = int(pdf::PDFToSVG::convert(bytes, 1000).size());
  }
  ~Input() { fs::remove_all(dir); }
};

Input& input() {
  static Input in;
  return in;
}

void run(benchmark::State& state, const std::string& cmd) {
  for (auto _ : state)
    if (std::system(cmd.c_str()) != 0) state.SkipWithError(("failed: " + cmd).c_str());
  state.counters["pages"] = input().pages;
}

void BM_PDFToSVG(benchmark::State& state) {
  Input& in = input();
  for (auto _ : state) {
    auto r = pdf::PDFToSVG::convert(in.bytes, 1000);
    benchmark::DoNotOptimize(r);
  }
  state.counters["pages"] = in.pages;
}

void BM_Pdftocairo(benchmark::State& state) {
  Input& in = input();
  // pdftocairo writes one page per run into an SVG file.
  std::string cmd;
  for (int i = 1; i <= in.pages; ++i)
    cmd += "pdftocairo -svg -f " + std::to_string(i) + " -l " + std::to_string(i) + " '" + in.file.string() + "' '" +
           (in.dir / ("cairo" + std::to_string(i) + ".svg")).string() + "' && ";
  run(state, cmd + "true");
}

void BM_PdftocairoOneRun(benchmark::State& state) {
  Input& in = input();
  run(state, "pdftocairo -svg '" + in.file.string() + "' '" + (in.dir / "cairo.svg").string() + "'");
}

void BM_Mutool(benchmark::State& state) {
  Input& in = input();
  run(state, "mutool convert -F svg -o '" + (in.dir / "mu.svg").string() + "' '" + in.file.string() + "' 2>/dev/null");
}

}  // namespace

BENCHMARK(BM_PDFToSVG)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PdftocairoOneRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Pdftocairo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Mutool)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
