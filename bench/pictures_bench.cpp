// Picture conversion and jar rendering, for comparison with vipsthumbnail,
// ImageMagick, pdftoppm and pdfimages (bench/run-pictures-bench.sh).
//
// BENCH_PHOTOS: a folder of JPEG photos; BENCH_PDF: a picture-heavy PDF.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "pictures/pics.h"
#include "platform/core/queues.h"

namespace {

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> photos() {
  static std::vector<std::string> all = [] {
    std::vector<std::string> out;
    const char* dir = std::getenv("BENCH_PHOTOS");
    if (!dir) return out;
    DIR* d = opendir(dir);
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.substr(n.size() - 4) == ".jpg") out.push_back(slurp(std::string(dir) + "/" + n));
    }
    closedir(d);
    return out;
  }();
  return all;
}

// The whole set in one run, every picture through the conversion route's
// work, as many at once as there are cores. Bytes appended after the JPEG's
// end make every run miss the cache without changing the picture.
void ConvertPhotos(benchmark::State& state) {
  std::vector<std::string> set = photos();
  if (set.empty()) {
    state.SkipWithError("BENCH_PHOTOS names no folder of .jpg files");
    return;
  }
  static std::atomic<int> round{0};
  for (auto _ : state) {
    std::string tag = "run" + std::to_string(round++);
    std::atomic<int> ok{0};
    platform::parallelFor(set.size(), [&](std::size_t i) {
      app::Json r = pictures::Pics::convert(set[i] + tag);
      if (r["ok"] == true) ++ok;
    });
    if (ok != static_cast<int>(set.size())) state.SkipWithError("a photo did not convert");
  }
  state.counters["photos"] = static_cast<double>(set.size());
}
BENCHMARK(ConvertPhotos)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// PDF import of a picture-heavy file with its jar rendered.
void ImportPicturePDF(benchmark::State& state) {
  const char* path = std::getenv("BENCH_PDF");
  std::string pdf = path ? slurp(path) : "";
  if (pdf.empty()) {
    state.SkipWithError("BENCH_PDF names no file");
    return;
  }
  static std::atomic<int> round{0};
  for (auto _ : state) {
    // A changed trailer comment keeps the stream bytes but not the cache:
    // the pictures' keys come from their one-page PDFs, so drop them first.
    pictures::Pics::Jar jar;
    auto pages = pdf::PDFToSVG::convert(pdf, 60, &jar);
    std::string mark = std::to_string(round++);
    for (auto& j : jar.jobs) {
      if (!j.pdf) continue;
      j.pdf->append("\n%");
      j.pdf->append(mark);
      j.key.append("-");
      j.key.append(mark);
    }
    app::Json pics = jar.finish();
    state.counters["pictures"] = static_cast<double>(pics.size());
    state.counters["pages"] = static_cast<double>(pages.size());
  }
}
BENCHMARK(ImportPicturePDF)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
