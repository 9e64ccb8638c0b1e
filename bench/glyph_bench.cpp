// Glyph catalogues: the analysis of each face against a plain FreeType walk
// of the same face (every outline and every BMP lookup), the catalogue's
// bytes per glyph, and a warm search.
//   bench_glyphs [PS...]
// Times are processor time, the best of five runs.
#include <algorithm>
#include <ctime>
#include <cstdio>
#include <string>
#include <vector>

#include "fonts/glyph_ref.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"

namespace {

// Processor time of this thread: the work done, however busy the machine.
double cpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) * 1e-6;
}

template <class F>
double bestMs(int runs, F f) {
  double best = 1e300;
  for (int i = 0; i < runs; ++i) {
    double t0 = cpuMs();
    f();
    best = std::min(best, cpuMs() - t0);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> names{"DejaVuSans", "Amiri-Regular", "NotoNaskhArabic-Regular", "NotoSansCJKsc-Regular"};
  if (argc > 1) names.assign(argv + 1, argv + argc);
  std::printf("%-26s %7s %10s %10s %6s %10s %8s %12s\n", "face", "glyphs", "walk ms", "analyse ms", "ratio", "bytes",
              "B/glyph", "warm find us");
  for (const std::string& ps : names) {
    auto inst = platform::installedFont(ps);
    if (!inst || inst->ps != ps) {
      std::printf("%-26s not installed\n", ps.c_str());
      continue;
    }
    auto face = platform::FontFace::fromFile(inst->file, inst->index);
    if (!face) continue;
    size_t sink = 0;
    double walk = bestMs(5, [&] { sink += face->walkAll(); });
    fonts::GlyphRef::Identity id{inst->ps, inst->family, inst->weight, inst->italic};
    std::unique_ptr<fonts::GlyphRef> ref;
    double analyse = bestMs(5, [&] { ref = fonts::GlyphRef::analyse(*face, id); });
    std::unordered_set<uint64_t> hashes;
    for (int g = 0; g < std::min(face->glyphCount(), 1500); ++g)
      if (auto h = fonts::GlyphRef::hash(*face, g)) hashes.insert(h->h);
    const fonts::GlyphRef* found = fonts::GlyphRef::find(ps, inst->family, inst->weight, inst->italic, hashes);
    const int finds = 200;
    double warm = bestMs(1,
                         [&] {
                           for (int i = 0; i < finds; ++i)
                             sink +=
                                 fonts::GlyphRef::find(ps, inst->family, inst->weight, inst->italic, hashes) != nullptr;
                         }) *
                  1000 / finds;
    std::printf("%-26s %7d %10.1f %10.1f %6.2f %10zu %8.1f %12.1f%s\n", ps.c_str(), face->glyphCount(), walk, analyse,
                analyse / walk, ref->bytes(), double(ref->bytes()) / face->glyphCount(), warm,
                found && found->ps == ps ? "" : "  (found another face)");
  }
  return 0;
}
