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

// The most working bands node() holds at once drawing a layer in a mode
// and at an opacity: as it decides, with any mask counted as one that
// applies (never fewer bands than drawing takes).
int nodeBands(const Layer& ly, Job& job, const std::string& mode, float op, bool atop, bool fx) {
  if (ly.kind == "adjust") return 0;
  if (ly.kind == "group") {
    const bool masked = (ly.mask && !ly.mask->off) || (ly.real && !ly.real->off) ||
                        (ly.vmask && !ly.vmask->off && !ly.vmask->subs.empty());
    const bool over = !atop && (mode == "norm" || mode == "pass") && plainList(ly.kids, job);
    const int kids = workingBands(ly.kids, job);
    if (over && op >= 1 && !masked) return kids;
    if (mode != "pass" || atop || over) return 1 + kids;
    return op >= 1 && !masked ? kids : 1 + kids;
  }
  // A layer with effects in a mode of its own is drawn apart first.
  return fx && ly.fx && ly.kind != "group" && mode != "norm" && mode != "pass" ? 1 : 0;
}

}  // namespace

namespace {

// Calls fn(base, clipped) for each shown layer of the list that is not a
// group's end, with the shown layers clipped to it (bottom first).
template <class Fn>
void eachRun(const std::vector<std::shared_ptr<Layer>>& list, Job& job, Fn&& fn) {
  std::size_t i = 0;
  std::vector<const Layer*> clipped;
  while (i < list.size()) {
    const Layer& base = *list[i];
    std::size_t j = i + 1;
    if (base.kind != "end")
      while (j < list.size() && list[j]->clip) ++j;
    clipped.clear();
    for (std::size_t k = i + 1; k < j; ++k)
      if (job.show(*list[k])) clipped.push_back(list[k].get());
    i = j;
    if (base.kind == "end" || !job.show(base)) continue;
    fn(base, clipped);
  }
}

}  // namespace

int workingBands(const std::vector<std::shared_ptr<Layer>>& list, Job& job) {
  int most = 0;
  eachRun(list, job, [&](const Layer& base, const std::vector<const Layer*>& clipped) {
    if (clipped.empty()) {
      most = std::max(most, nodeBands(base, job, modeOf(base), base.opacity, false, true));
      return;
    }
    // The run's band, and what drawing into it holds; a base with effects
    // in a mode of its own lays the run over through one band more.
    int run = nodeBands(base, job, "norm", 1, false, false);
    for (const Layer* ly : clipped) run = std::max(run, nodeBands(*ly, job, modeOf(*ly), ly->opacity, true, true));
    const std::string& m = modeOf(base);
    const bool apart = base.fx && base.kind != "group" && base.kind != "adjust" && m != "norm" && m != "pass";
    most = std::max(most, 1 + std::max(run, apart ? 1 : 0));
  });
  return most;
}

void composeList(const std::vector<std::shared_ptr<Layer>>& list, Planes& into, Job& job) {
  eachRun(list, job, [&](const Layer& base, const std::vector<const Layer*>& clipped) {
    if (clipped.empty()) {
      node(base, into, job, std::nullopt, std::nullopt, false, true);
      return;
    }
    Effects fx;
    if (base.fx && base.kind != "group" && base.kind != "adjust") fx = effects(base, job);
    Scratch held(job, into, job.nc);
    PlanesPtr group = Scratch::band(into, job.nc);
    node(base, *group, job, std::string("norm"), 1.0f, false, false);
    for (const Layer* ly : clipped) node(*ly, *group, job, std::nullopt, std::nullopt, true, true);
    withFX(base, fx, into, job, modeOf(base), base.opacity, false,
           [&](Planes& t, const std::string& m, float o) { blend(*group, nullptr, t, m, o, false, job); });
  });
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
      Scratch held(job, into, job.nc);
      PlanesPtr t = Scratch::band(into, job.nc);
      composeList(ly.kids, *t, job);
      blend(*t, cov.get(), into, mode == "pass" ? std::string("norm") : mode, op, atop, job);
      return;
    }
    if (op >= 1 && !cov) {
      composeList(ly.kids, into, job);
      return;
    }
    Scratch held(job, into, into.n);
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
