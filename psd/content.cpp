#include "psd/content.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace psd {

namespace {

bool activeVector(const Layer& ly) { return ly.vmask && !ly.vmask->off && !ly.vmask->subs.empty(); }

// Output pixels per document pixel across.
double across(const Grid& g) { return static_cast<double>(g.W2) / std::max(g.W, 1); }

// A stroke's own coverage, where its alignment puts it: a band of its width
// centred on the path, or twice as wide cut back to the inside or the
// outside of the path. Open sub-paths are stroked along their centre.
PlanesPtr strokeOf(const Layer& ly, const Grid& g, int y0, int y1) {
  const Stroke& st = *ly.stroke;
  const VMask& vm = *ly.vmask;
  const double w = st.width * across(g);
  bool open = false;
  for (const Sub& s : vm.subs) open = open || !s.closed;
  if (st.align == Stroke::Align::centre || open) return strokeBand(vm, st, w, w, g, y0, y1);
  PlanesPtr S = strokeBand(vm, st, 2 * w, w, g, y0, y1);
  PlanesPtr F = vectorBand(vm, 1, g, y0, y1);
  if (!S || !F) return nullptr;
  const bool inside = st.align == Stroke::Align::inside;
  for (std::size_t k = 0; k < S->a.size(); ++k) S->a[k] *= inside ? F->a[k] : 1 - F->a[k];
  return S;
}

// The planes of a shape drawn from its settings: the fill through the path,
// the stroke laid over it.
PlanesPtr shapePixels(const Layer& ly, Job& job, int y0, int y1) {
  const Paints p = paints(ly, job.nc);
  if (!p.fill && !p.stroke) return nullptr;
  PlanesPtr F = p.fill ? vectorBand(*ly.vmask, ly.vdensity, job.g, y0, y1) : nullptr;
  PlanesPtr S = p.stroke ? strokeOf(ly, job.g, y0, y1) : nullptr;
  if ((p.fill && !F) || (p.stroke && !S)) return nullptr;
  auto out = std::make_shared<Planes>(job.g.W2, y1 - y0, job.nc, 0, y0);
  const float op = p.stroke ? ly.stroke->opacity : 0;
  std::vector<float*> C(static_cast<std::size_t>(job.nc));
  std::vector<float> cf(C.size(), 0.0f), cs(C.size(), 0.0f);
  for (int k = 0; k < job.nc; ++k) {
    C[k] = out->c[k].data();
    if (p.fill) cf[k] = (*ly.solid)[k];
    if (p.stroke) cs[k] = (*ly.stroke->colour)[k];
  }
  for (std::size_t i = 0; i < out->a.size(); ++i) {
    const float s = S ? S->a[i] * op : 0.0f, f = F ? F->a[i] * (1 - s) : 0.0f;
    out->a[i] = s + f;
    for (int k = 0; k < job.nc; ++k) C[k][i] = cs[k] * s + cf[k] * f;
  }
  out->blank.assign(job.nc, 0);
  return out;
}

// The path's mask of a layer drawn from its stored pixels, widened when it
// has a stroke: Photoshop keeps the stroke, antialiased, in the stored
// pixels, and the path alone would cut off what lies outside it. The mask
// reaches one output pixel past the stroke on either side, so that its own
// soft rim does not soften the stroke's twice.
PlanesPtr widenedVector(const Layer& ly, const Grid& g, int y0, int y1) {
  const VMask& vm = *ly.vmask;
  const Stroke* st = ly.stroke ? &*ly.stroke : nullptr;
  if (!st || !st->on || !(st->width > 0)) return vectorBand(vm, ly.vdensity, g, y0, y1);
  const double w = st->width * across(g);
  const double reach = (st->align == Stroke::Align::outside  ? 2 * w
                        : st->align == Stroke::Align::centre ? w
                                                             : 0) +
                       2;
  PlanesPtr F = vectorBand(vm, 1, g, y0, y1);
  // Undashed and squarely capped, so that the widening covers every dash
  // and end the stroke may have.
  Stroke whole = *st;
  whole.dashes.clear();
  whole.cap = Stroke::Cap::square;
  PlanesPtr S = strokeBand(vm, whole, reach, w, g, y0, y1);
  if (!F) return nullptr;
  const float d = ly.vdensity;
  for (std::size_t k = 0; k < F->a.size(); ++k) {
    const float x = F->a[k], A = S ? S->a[k] : 0.0f;
    float v = x + A - x * A;
    if (d < 1) v = 1 - (1 - v) * d;
    F->a[k] = v;
  }
  return F;
}

}  // namespace

bool drawnAsShape(const Layer& ly, Job& job) {
  if (!(ly.solid || ly.fillKind) || !activeVector(ly)) return false;
  if (!ly.pixels()) return ly.stroke.has_value();
  std::lock_guard hold(job.bare->lock);
  auto [it, fresh] = job.bare->of.emplace(ly.i, false);
  if (!fresh) return it->second;
  // Without an alpha channel the stored pixels are opaque; a row that cannot
  // be had counts as opaque too.
  const Chan* c = ly.chan(-1);
  if (!c) return false;
  const int64_t w = ly.r - ly.l, h = ly.b - ly.t;
  Rows rows(job.p, job.d.n, c->off, c->len, static_cast<int>(w), static_cast<int>(h), job.d.depth, job.d.psb);
  // Only what lies inside the document is ever drawn.
  const int64_t xs = std::max<int64_t>(0, -ly.l), xe = std::min<int64_t>(w, job.d.W - ly.l);
  const int64_t ys = std::max<int64_t>(0, -ly.t), ye = std::min<int64_t>(h, job.d.H - ly.t);
  for (int64_t y = ys; y < ye && xs < xe; ++y) {
    bool missing = false;
    float v = 0;
    if (rows.settled(missing, v)) {
      if (missing || v > 0) return false;
      break;
    }
    const float* r = rows.at(y);
    if (!r) return false;
    for (int64_t x = xs; x < xe; ++x)
      if (r[x] > 0) return false;
  }
  it->second = true;
  return true;
}

Paints paints(const Layer& ly, int nc) {
  const Stroke* st = ly.stroke ? &*ly.stroke : nullptr;
  Paints p;
  p.fill = (!st || st->fill) && ly.solid && static_cast<int>(ly.solid->size()) == nc;
  p.stroke = st && st->on && st->colour && static_cast<int>(st->colour->size()) == nc && st->opacity > 0 &&
             st->width > 0;
  return p;
}

PlanesPtr layerPixels(const Layer& ly, Job& job, int y0, int y1) {
  // Kept planes cover the whole picture, the rows asked for among them. A
  // whole picture's planes are kept while there is room (bands drawn at
  // once are never the whole picture).
  if (job.keep)
    if (auto it = job.keep->pix.find(ly.i); it != job.keep->pix.end()) return it->second;
  const bool whole = y0 == 0 && y1 == job.g.H2 && job.keep;
  PlanesPtr out;
  if (drawnAsShape(ly, job)) {
    out = shapePixels(ly, job, y0, y1);
  } else if (ly.pixels()) {
    out = pixels(job.src(ly), job, y0, y1);
  } else if (ly.solid && static_cast<int>(ly.solid->size()) == job.nc) {
    out = std::make_shared<Planes>(job.g.W2, y1 - y0, job.nc, 0, y0);
    std::fill(out->a.begin(), out->a.end(), 1.0f);
    for (int k = 0; k < job.nc; ++k) std::fill(out->c[k].begin(), out->c[k].end(), (*ly.solid)[k]);
    out->blank.assign(job.nc, 0);
  }
  if (whole && job.keep->fits(out ? out->bytes() : 0)) {
    job.keep->pix[ly.i] = out;
    job.keep->bytes += out ? out->bytes() : 0;
  }
  return out;
}

PlanesPtr coverage(const Layer& ly, Job& job, int y0, int y1) {
  if (job.keep)
    if (auto it = job.keep->cov.find(ly.i); it != job.keep->cov.end()) return it->second;
  const bool whole = y0 == 0 && y1 == job.g.H2 && job.keep;
  const bool vec = activeVector(ly);
  std::vector<PlanesPtr> bands;
  if (ly.mask && !ly.mask->off && (!vec || (!ly.mask->drawn && !ly.real)))
    bands.push_back(maskBand(ly, -2, *ly.mask, job, y0, y1));
  if (ly.real && !ly.real->off) bands.push_back(maskBand(ly, -3, *ly.real, job, y0, y1));
  if (vec && !drawnAsShape(ly, job)) bands.push_back(widenedVector(ly, job.g, y0, y1));
  PlanesPtr out;
  for (auto& b : bands) {
    if (!b) continue;
    if (!out) {
      out = b;
    } else {
      for (std::size_t k = 0; k < out->a.size(); ++k) out->a[k] *= b->a[k];
    }
  }
  if (whole && job.keep->fits(out ? out->bytes() : 0)) {
    job.keep->cov[ly.i] = out;
    job.keep->bytes += out ? out->bytes() : 0;
  }
  return out;
}

}  // namespace psd
