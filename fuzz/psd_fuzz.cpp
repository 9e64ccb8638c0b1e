// Photoshop documents from any bytes: parse, then decode every layer's
// planes, masks and coverage and the composite at a small side, and write
// them out; then render the whole picture at side 64, from the merged image
// and from the layers, with their effects and adjustments, as a PNG; and
// make the layer-tree report. Seeds: the Photoshop fixtures and
// fuzz/corpus_psd (fuzz/make_psd_seeds.py):
//   fuzz_psd -max_len=65536 -dict=fuzz/psd.dict WORK tests/fixtures/psd tests/fixtures/psd-shapes fuzz/corpus_psd
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "psd/content.h"
#include "psd/planes.h"
#include "psd/render.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  psd::Doc d;
  try {
    d = psd::parse(data, static_cast<int64_t>(size));
  } catch (const psd::Bad&) {
    return 0;
  }
  try {
    psd::info(d);
  } catch (const psd::Bad&) {
  }
  const double s = std::min(1.0, 48.0 / std::max(d.W, d.H));
  const int W2 = std::max(1, static_cast<int>(std::llround(d.W * s)));
  const int H2 = std::max(1, static_cast<int>(std::llround(d.H * s)));
  psd::Job job(d, data, psd::Grid(d.W, d.H, W2, H2, size & 1), [](const psd::Layer&) { return true; });
  try {
    psd::drawable(job);
  } catch (const psd::Bad&) {
    return 0;
  }
  const auto sp = psd::space(d);
  std::vector<uint8_t> out(static_cast<std::size_t>(W2) * H2 * 4);
  // Two bands, so decoders are asked for later rows after earlier ones.
  const int mid = std::max(1, H2 / 2);
  for (auto [y0, y1] : {std::pair{0, mid}, std::pair{mid, H2}}) {
    if (y0 >= y1) continue;
    if (psd::Src* m = job.merged())
      if (auto pl = psd::pixels(*m, job, y0, y1)) psd::emit(*pl, d, sp.get(), out.data());
    for (const auto& ly : d.flat) {
      if (auto pl = psd::layerPixels(*ly, job, y0, y1)) psd::emit(*pl, d, sp.get(), out.data());
      if (auto cov = psd::coverage(*ly, job, y0, y1)) psd::emit(*cov, d, nullptr, out.data());
    }
  }
  for (bool layers : {false, true}) {
    try {
      psd::Pic pic = psd::picture(data, static_cast<int64_t>(size), 64, {}, &d, nullptr, layers, size & 2);
      psd::png(pic);
    } catch (const psd::Bad&) {
    }
  }
  return 0;
}
