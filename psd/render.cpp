#include "psd/render.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include "platform/core/queues.h"
#include "platform/pictures/codecs.h"
#include "psd/blending.h"
#include "psd/compose.h"
#include "psd/content.h"
#include "psd/fx.h"
#include "psd/tone.h"

namespace psd {

using nlohmann::json;

namespace {

using Clock = std::chrono::steady_clock;

int64_t msSince(Clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

// Draws the rows [y0, y1) of the output into a band of the full width.
PlanesPtr drawBand(Job& job, bool merged, int W2, int y0, int y1) {
  PlanesPtr b;
  Src* src = merged ? job.merged() : nullptr;
  if (src) {
    b = pixels(*src, job, y0, y1);
    if (!b) b = std::make_shared<Planes>(W2, y1 - y0, job.nc, 0, y0);
  } else {
    b = std::make_shared<Planes>(W2, y1 - y0, job.nc, 0, y0);
    composeList(job.d.tree, *b, job);
  }
  if (b->w != W2 || b->x0 != 0) {
    auto full = std::make_shared<Planes>(W2, y1 - y0, job.nc, 0, y0);
    blend(*b, nullptr, *full, "norm", 1, false, job);
    b = full;
  }
  return b;
}

// What a layer's whole-picture planes and coverage would take in the cache.
int64_t keptBytes(const Layer& ly, const Job& job) {
  const Grid& g = job.g;
  const int64_t rows = g.H2, planes = job.nc + 1;
  int64_t cols = 0;
  if (ly.pixels()) {
    const int64_t xs = std::max<int64_t>(ly.l, 0), xe = std::min<int64_t>(ly.r, g.W);
    if (xs < xe) cols = g.colOf[xe - 1] - g.colOf[xs] + 1;
  }
  if (ly.solid) {
    cols = g.W2;
  }
  int64_t n = planes * cols * rows * 4;
  if (ly.mask || ly.real || ly.vmask) n += int64_t(g.W2) * rows * 4;
  return n;
}

// Decodes the shown layers not kept yet, each with decoders of its own on
// a core of its own, and keeps their planes over the whole picture for the
// bands that draw them: as many as the cache has room for; the others are
// drawn by each band for its rows and not kept.
void keepLayers(Job& job, const uint8_t* data, Keep& keep) {
  // The layers drawn: shown, inside shown groups only.
  std::vector<const Layer*> todo;
  int64_t room = 0;
  const std::function<void(const std::vector<std::shared_ptr<Layer>>&)> walk = [&](const auto& list) {
    for (const auto& ly : list) {
      if (ly->kind == "end" || !job.show(*ly)) continue;
      if (ly->kind == "group") {
        walk(ly->kids);
        continue;
      }
      if (keep.pix.count(ly->i)) continue;
      const int64_t more = keptBytes(*ly, job);
      if (!keep.fits(room + more)) continue;
      room += more;
      todo.push_back(ly.get());
    }
  };
  walk(job.d.tree);
  if (todo.empty()) return;
  std::vector<PlanesPtr> pix(todo.size()), cov(todo.size());
  std::mutex failLock;
  std::exception_ptr failure;
  platform::parallelFor(todo.size(), [&](std::size_t i) {
    try {
      Job own(job.d, data, job.g, job.show);
      own.bare = job.bare;
      pix[i] = layerPixels(*todo[i], own, 0, job.g.H2);
      cov[i] = coverage(*todo[i], own, 0, job.g.H2);
    } catch (...) {
      std::lock_guard lk(failLock);
      if (!failure) failure = std::current_exception();
    }
  });
  if (failure) std::rethrow_exception(failure);
  for (std::size_t i = 0; i < todo.size(); ++i) {
    const int64_t a = pix[i] ? pix[i]->bytes() : 0, b = cov[i] ? cov[i]->bytes() : 0;
    if (!keep.fits(a + b)) continue;
    keep.pix[todo[i]->i] = pix[i];
    keep.cov[todo[i]->i] = cov[i];
    keep.bytes += a + b;
  }
}

}  // namespace

bool changes(const Doc& d, const Shown& shown) {
  if (shown.empty()) return false;
  for (const auto& ly : d.flat)
    if (auto it = shown.find(ly->key()); it != shown.end() && it->second == ly->hidden) return true;
  return false;
}

Pic picture(const uint8_t* data, int64_t n, int64_t side, const Shown& shown, const Doc* docIn, Keep* keep,
            bool layers, bool fast) {
  const auto t0 = Clock::now();
  if (n <= 0) throw Bad{"an empty file"};
  const Reuse reuse;
  Doc parsed;
  if (!docIn) parsed = parse(data, n);
  const Doc& d = docIn ? *docIn : parsed;

  const double s = std::min(1.0, static_cast<double>(std::max<int64_t>(side, 1)) / std::max({d.W, d.H, 1}));
  const int W2 = static_cast<int>(std::max<long long>(1, std::llround(d.W * s)));
  const int H2 = static_cast<int>(std::max<long long>(1, std::llround(d.H * s)));

  Pic pic;
  pic.w = W2, pic.h = H2;
  for (const auto& ly : d.flat)
    if (ly->kind != "group" && ly->kind != "end") ++pic.layers;
  try {
    Job job(d, data, Grid(d.W, d.H, W2, H2, fast), [&shown](const Layer& ly) {
      if (auto it = shown.find(ly.key()); it != shown.end()) return it->second;
      return !ly.hidden;
    });
    job.keep = keep;

    const bool force = layers || changes(d, shown) || (!d.realMerged && !d.flat.empty());
    const bool merged = !force && job.merged();
    if (!merged && d.flat.empty()) throw Bad{"it has no picture NORVANTA can read"};
    if (!merged && d.deep) throw Bad{TOO_DEEP};
    pic.how = merged ? "merged" : "layers";

    const SpacePtr sp = space(d);
    const std::size_t bytes = static_cast<std::size_t>(W2) * static_cast<std::size_t>(H2) * 4;
    pic.img.reset(new (std::nothrow) uint8_t[bytes]);
    if (!pic.img) throw Bad{"it could not be drawn"};

    // The layers a held document keeps for later previews are decoded
    // first, each on a core of its own. Then bands on every core, each with
    // decoders of its own (run-length rows are passed by their counts, not
    // decoded), taking the rows they draw from the kept planes; the bands
    // drawn at once hold no more pixels together than one band alone would.
    if (keep && !merged) keepLayers(job, data, *keep);
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    int rows = std::max(16, std::min<int>(H2, static_cast<int>(BAND_PIXELS / W2 / cores)));
    int lanes = cores;
    // Groups and clipping runs draw through working bands of the band's
    // size, held at once down the deepest nesting: bands low enough, and
    // few enough drawn at once, that all of them fit the rendering's
    // budget; only what passes it with bands of 16 rows drawn one at a
    // time is refused (by the count while drawing).
    if (const int64_t alive = merged ? 0 : workingBands(d.tree, job); alive > 0) {
      const int64_t row = alive * (job.nc + 1) * int64_t(W2) * 4;
      const int64_t fit = SCRATCH_MOST / (row * lanes);
      if (fit >= 16) {
        rows = static_cast<int>(std::min<int64_t>(rows, fit));
      } else {
        rows = std::min(H2, 16);
        lanes = static_cast<int>(std::clamp<int64_t>(SCRATCH_MOST / (row * rows), 1, lanes));
      }
    }
    const int bands = (H2 + rows - 1) / rows;
    lanes = std::min(lanes, bands);
    std::vector<std::set<std::string>> lefts(static_cast<std::size_t>(bands));
    std::vector<char> alphas(static_cast<std::size_t>(bands), 0);
    std::mutex failLock;
    std::exception_ptr failure;
    std::atomic<bool> failed{false};
    // Each lane draws every lanes-th band, until one fails.
    platform::parallelFor(static_cast<std::size_t>(lanes), [&](std::size_t lane) {
      for (std::size_t i = lane; i < static_cast<std::size_t>(bands) && !failed; i += static_cast<std::size_t>(lanes)) {
        try {
          Job own(d, data, job.g, job.show);
          own.keep = keep;
          own.shapes = job.shapes;  // effect masks are made once for every band
          own.scratch = job.scratch;
          own.bare = job.bare;
          const int y0 = static_cast<int>(i) * rows, y1 = std::min(H2, y0 + rows);
          PlanesPtr b = drawBand(own, merged, W2, y0, y1);
          alphas[i] = emit(*b, d, sp.get(), pic.img.get() + static_cast<std::size_t>(y0) * W2 * 4);
          lefts[i] = std::move(own.left);
        } catch (...) {
          std::lock_guard lk(failLock);
          if (!failure) failure = std::current_exception();
          failed = true;
          return;
        }
      }
    });
    if (failure) std::rethrow_exception(failure);
    std::set<std::string> left(job.left);
    for (std::size_t i = 0; i < lefts.size(); ++i) {
      left.insert(lefts[i].begin(), lefts[i].end());
      if (alphas[i]) pic.alpha = true;
    }
    pic.left.assign(left.begin(), left.end());
  } catch (const std::bad_alloc&) {
    throw Bad{"it could not be drawn"};
  }
  pic.ms = msSince(t0);
  return pic;
}

Page page(std::string_view data, int64_t side, const Shown& shown) {
  const auto t0 = Clock::now();
  Pic pic = picture(reinterpret_cast<const uint8_t*>(data.data()), static_cast<int64_t>(data.size()), side, shown,
                    nullptr, nullptr, false, false);
  pic.ms = msSince(t0);
  auto bytes = png(pic);
  if (!bytes) throw Bad{"its picture could not be written"};
  return {std::move(*bytes), note(pic, shown)};
}

std::optional<std::string> png(Pic& pic) {
  platform::Codecs::Pixels px;
  px.data = pic.img.get(), px.w = static_cast<int>(pic.w), px.h = static_cast<int>(pic.h);
  px.stride = static_cast<std::size_t>(pic.w) * 4;
  px.kind = platform::Codecs::Pixels::Kind::rgba;
  if (!pic.alpha && !pic.packed) {
    // Every alpha byte is 255: three bytes a pixel, front to back, each
    // written at or before where it was read.
    uint8_t* b = pic.img.get();
    const std::size_t n = static_cast<std::size_t>(pic.w) * static_cast<std::size_t>(pic.h);
    for (std::size_t i = 0; i < n; ++i) {
      b[3 * i] = b[4 * i], b[3 * i + 1] = b[4 * i + 1], b[3 * i + 2] = b[4 * i + 2];
    }
    pic.packed = true;
  }
  if (pic.packed) {
    px.stride = static_cast<std::size_t>(pic.w) * 3;
    px.kind = platform::Codecs::Pixels::Kind::rgb;
  }
  return platform::Codecs::pngPixels(px, {});
}

json note(const Pic& pic, const Shown& shown) {
  return {{"w", pic.w},   {"h", pic.h},   {"how", pic.how},           {"left", pic.left},
          {"ms", pic.ms}, {"custom", !shown.empty()}, {"layers", pic.layers}};
}

Shown shown(const json& value) {
  Shown out;
  if (!value.is_object()) return out;
  auto v = value.find("v");
  if (v == value.end() || !v->is_object()) return out;
  for (auto it = v->begin(); it != v->end(); ++it) {
    if (it->is_boolean()) out[it.key()] = it->get<bool>();
    else if (it->is_number_integer()) out[it.key()] = it->get<int64_t>() != 0;
  }
  return out;
}

namespace {

struct Report {
  explicit Report(const Doc& doc) : d(doc) {}
  const Doc& d;
  json layers = json::array();
  std::set<std::string> adjustments, effectNotes;
  bool fills = false;

  // Each list from its top, a group's record before its contents: a stack
  // of lists and where each has got to, not one call per level.
  void walk(const std::vector<std::shared_ptr<Layer>>& top) {
    struct Level {
      const std::vector<std::shared_ptr<Layer>>* list;
      std::size_t left;  // records of the list not walked yet, from its end
    };
    std::vector<Level> stack{{&top, top.size()}};
    while (!stack.empty()) {
      Level& at = stack.back();
      if (at.left == 0) {
        stack.pop_back();
        continue;
      }
      const Layer& ly = *(*at.list)[--at.left];
      const int depth = static_cast<int>(stack.size()) - 1;
      if (ly.kind == "end") continue;
      one(ly, depth);
      if (ly.kind == "group") stack.push_back({&ly.kids, ly.kids.size()});
    }
  }

  void one(const Layer& ly, int depth) {
    json r = {{"key", ly.key()}, {"name", ly.name}, {"kind", ly.kind}, {"shown", !ly.hidden}, {"depth", depth}};
    const bool group = ly.kind == "group";
    if (group) r["group"] = true, r["open"] = ly.section == 1;
    if (ly.clip) r["clip"] = true;
    if (ly.adj) r["adj"] = *ly.adj;
    if (ly.fx) r["fx"] = true;
    if (!ly.comps.empty()) {
      json c = json::object();
      for (const auto& [id, on] : ly.comps) c[std::to_string(id)] = on;
      r["comps"] = c;
    }
    const std::string& mode = modeOf(ly);
    if (mode != "norm" && mode != "pass") r["blend"] = mode;
    if (ly.opacity < 1) r["opacity"] = std::llround(ly.opacity * 100);
    layers.push_back(std::move(r));

    if (ly.kind == "adjust" && (!TONES().count(ly.adjKey) || (d.mode != 2 && d.mode != 3)))
      adjustments.insert(ly.adj ? *ly.adj : std::string("some"));
    if (ly.fx)
      for (auto& note : fxLeft(ly, d)) effectNotes.insert(note);
    if (!group && !ly.pixels() && !ly.solid && ly.fillKind) fills = true;
  }
};

}  // namespace

json info(const Doc& d) {
  if (d.deep) throw Bad{TOO_DEEP};
  Report rep(d);
  rep.walk(d.tree);
  json left = json::array();
  if (!rep.adjustments.empty()) {
    std::string names;
    for (const auto& a : rep.adjustments) names += (names.empty() ? "" : ", ") + a;
    left.push_back(names + " adjustment layers");
  }
  for (const auto& e : rep.effectNotes) left.push_back(e);
  if (rep.fills) left.push_back("gradient and pattern fills");
  json comps = json::array();
  for (const auto& c : d.comps) comps.push_back({{"id", c.id}, {"name", c.name}});
  auto m = MODES().find(d.mode);
  return {{"w", d.W},
          {"h", d.H},
          {"mode", m == MODES().end() ? std::string("?") : m->second},
          {"depth", d.depth},
          {"layers", std::move(rep.layers)},
          {"merged", d.realMerged || d.flat.empty()},
          {"comps", std::move(comps)},
          {"left", std::move(left)},
          {"psb", d.psb}};
}

}  // namespace psd
