// Compositing: layer lists, clipping runs and groups drawn into a band.
#include "psd/compose.h"

#include <algorithm>
#include <atomic>

#include "psd/blending.h"
#include "psd/content.h"
#include "psd/fx.h"
#include "psd/tone.h"

namespace psd {

namespace {

// A working band counted against the rendering's budget while it lives.
struct Scratch {
  Scratch(Job& job, int64_t bytes) : count(job.scratch), n(bytes) {
    if (count->fetch_add(n) + n > SCRATCH_MOST) {
      count->fetch_sub(n);
      throw Bad{"it could not be drawn"};
    }
  }
  ~Scratch() { count->fetch_sub(n); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::shared_ptr<std::atomic<int64_t>> count;
  int64_t n;
};

int64_t bandBytes(const Planes& like, int n) { return int64_t(n + 1) * std::max<int64_t>(int64_t(like.w) * like.h, 1) * 4; }

PlanesPtr band(const Planes& like, int n) { return std::make_shared<Planes>(like.w, like.h, n, like.x0, like.y0); }

bool plainList(const std::vector<std::shared_ptr<Layer>>& list, Job& job);

// Whether a layer only ever lays colour over what lies beneath (normal
// blending, no adjustment, no effect drawn in a mode of its own): then a
// group of such layers drawn apart and laid over at full opacity gives what
// drawing them straight gives, without a band of its own.
bool plain(const Layer& ly, Job& job) {
  // A clipped layer is drawn into its base's band: the base decides.
  if (ly.kind == "end" || ly.clip || !job.show(ly)) return true;
  if (ly.kind == "adjust") return false;
  const std::string& m = modeOf(ly);
  if (ly.kind == "group") {
    if (m == "norm") return true;  // drawn apart and laid over as one
    return m == "pass" && plainList(ly.kids, job);
  }
  return (m == "norm" || m == "pass" || m == "diss") && !ly.fx;
}

bool plainList(const std::vector<std::shared_ptr<Layer>>& list, Job& job) {
  for (const auto& ly : list)
    if (!plain(*ly, job)) return false;
  return true;
}

}  // namespace

void composeList(const std::vector<std::shared_ptr<Layer>>& list, Planes& into, Job& job) {
  std::size_t i = 0;
  while (i < list.size()) {
    const Layer& base = *list[i];
    std::size_t j = i + 1;
    if (base.kind != "end")
      while (j < list.size() && list[j]->clip) ++j;
    const std::size_t runFrom = i + 1, runTo = j;
    i = j;
    if (base.kind == "end" || !job.show(base)) continue;
    bool anyShown = false;
    for (std::size_t k = runFrom; k < runTo && !anyShown; ++k) anyShown = job.show(*list[k]);
    if (!anyShown) {
      node(base, into, job, std::nullopt, std::nullopt, false, true);
      continue;
    }
    Effects fx;
    if (base.fx && base.kind != "group" && base.kind != "adjust") fx = effects(base, job);
    Scratch held(job, bandBytes(into, job.nc));
    PlanesPtr group = band(into, job.nc);
    node(base, *group, job, std::string("norm"), 1.0f, false, false);
    for (std::size_t k = runFrom; k < runTo; ++k)
      if (job.show(*list[k])) node(*list[k], *group, job, std::nullopt, std::nullopt, true, true);
    withFX(base, fx, into, job, modeOf(base), base.opacity, false,
           [&](Planes& t, const std::string& m, float o) { blend(*group, nullptr, t, m, o, false, job); });
  }
}

void node(const Layer& ly, Planes& into, Job& job, const std::optional<std::string>& modeIn, std::optional<float> opIn,
          bool atop, bool fx) {
  const std::string mode = modeIn ? *modeIn : modeOf(ly);
  const float op = opIn ? *opIn : ly.opacity;
  const int y0 = into.y0, y1 = into.y0 + into.h;
  if (ly.kind == "adjust") {
    if (auto fn = adjuster(ly, job)) {
      tone(*fn, ly, into, job, mode, op * ly.fill);
      return;
    }
    job.left.insert((ly.adj ? *ly.adj : std::string("some")) + " adjustment layers");
    return;
  }
  if (ly.kind == "group") {
    PlanesPtr cov = coverage(ly, job, y0, y1);
    // Contents that only lay colour over: a normal group at full opacity
    // without a mask is drawn straight, and a pass-through group at any
    // opacity or through a mask is the same as a normal one.
    const bool over = !atop && (mode == "norm" || mode == "pass") && plainList(ly.kids, job);
    if (over && op >= 1 && !cov) {
      composeList(ly.kids, into, job);
      return;
    }
    if (mode != "pass" || atop || over) {
      Scratch held(job, bandBytes(into, job.nc));
      PlanesPtr t = band(into, job.nc);
      composeList(ly.kids, *t, job);
      blend(*t, cov.get(), into, mode == "pass" ? std::string("norm") : mode, op, atop, job);
      return;
    }
    if (op >= 1 && !cov) {
      composeList(ly.kids, into, job);
      return;
    }
    Scratch held(job, bandBytes(into, into.n));
    const Planes before = into.copy();
    composeList(ly.kids, into, job);
    const std::size_t n = static_cast<std::size_t>(into.w) * static_cast<std::size_t>(into.h);
    for (int y = y0; y < y1; ++y)
      for (int x = into.x0; x < into.x0 + into.w; ++x) {
        float m = op;
        if (cov) {
          const bool in = x >= cov->x0 && x < cov->x0 + cov->w && y >= cov->y0 && y < cov->y0 + cov->h;
          m *= in ? cov->a[cov->at(x, y)] : 0.0f;
        }
        const std::size_t o = into.at(x, y);
        if (o >= n) continue;
        into.a[o] = before.a[o] + (into.a[o] - before.a[o]) * m;
        for (int k = 0; k < into.n; ++k) into.c[k][o] = before.c[k][o] + (into.c[k][o] - before.c[k][o]) * m;
      }
    return;
  }
  if (drawnAsShape(ly, job)) {
    // A shape drawn from its settings: what it cannot paint is noted.
    const Stroke* st = ly.stroke ? &*ly.stroke : nullptr;
    const Paints p = paints(ly, job.nc);
    if ((!st || st->fill) && !p.fill && ly.fillKind) job.left.insert("gradient and pattern fills");
    if (st && st->on && !st->colour) job.left.insert("gradient strokes and glows");
    if (p.stroke && st->mode != "Nrml") job.left.insert("shape strokes in blend modes (drawn as Normal)");
    if (!p.fill && !p.stroke) return;
  } else if (!ly.pixels() && !ly.solid) {
    if (ly.fillKind) job.left.insert("gradient and pattern fills");
    return;
  }
  Effects list;
  if (fx && ly.fx) list = effects(ly, job);
  withFX(ly, list, into, job, mode, op, atop, [&](Planes& t, const std::string& m, float o) {
    PlanesPtr pix = layerPixels(ly, job, t.y0, t.y0 + t.h);
    if (!pix) {
      // A shape with something to paint gives none when its path cannot be
      // drawn.
      if (drawnAsShape(ly, job)) job.left.insert("shape layers");
      return;
    }
    PlanesPtr cov = coverage(ly, job, t.y0, t.y0 + t.h);
    blend(*pix, cov.get(), t, m, o * ly.fill, atop && &t == &into, job);
  });
}

}  // namespace psd
