/*
 * Builds bands of output rows as planes of floats and turns them into 8-bit RGBA. Layer samples
 * and mask values are summed through the Grid into the output pixel they fall in, and normalize
 * then divides each sum by that pixel's sample count; vector paths are drawn straight at output
 * size. Colour stays premultiplied until emit divides the alpha out and converts the row through
 * the document's Space, or writes the planes directly when there is no Space or it cannot convert.
 * Plane memory comes zeroed from Floats, which draws on a locked pool of freed mappings while a
 * Reuse lives. pixels and maskBand walk the document rows in ascending order and finish in one
 * step once the decoder reports the remaining rows constant.
 */
#include "psd/planes.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include <sys/mman.h>

#include "platform/core/colour.h"
#include "platform/pictures/path_mask.h"

namespace psd {

namespace C = platform::Colour;

namespace {
// From this size a buffer gets pages of its own rather than heap memory,
// which the heap may keep (and clear again) after it is freed.
constexpr std::size_t MAP_FROM = std::size_t(1) << 20;
// From this size a fresh buffer (a working band's) is mapped.
constexpr std::size_t FRESH_FROM = std::size_t(16) << 10;
// The most bytes of freed buffers kept for reuse while renderings run.
constexpr std::size_t POOL_MOST = std::size_t(256) << 20;

// Freed buffers of pages of their own, by size, kept while any rendering
// holds a Reuse. Never destroyed: a buffer may be freed as the process ends.
struct Pool {
  // Guards the three fields below; buffers may be made and freed on several threads.
  std::mutex lock;
  int users = 0;
  // Keyed by the mapped length, not the length asked for, because munmap needs the former. The
  // ordering lets lower_bound find the smallest buffer that is large enough.
  std::multimap<std::size_t, void*> free;
  // The sum of the keys in free. It has to change together with the map, or the POOL_MOST bound
  // drifts.
  std::size_t bytes = 0;
};
Pool& pool() {
  static Pool* p = new Pool;
  return *p;
}

// Rounds up to whole pages: 5000 bytes give 8192, and 4096 stay 4096.
std::size_t pages(std::size_t bytes) {
  const std::size_t page = 4096;
  return (bytes + page - 1) / page * page;
}

}  // namespace

Reuse::Reuse() {
  Pool& p = pool();
  std::lock_guard hold(p.lock);
  ++p.users;
}

// The last holder swaps the kept buffers into a local map under the lock and unmaps them after
// releasing it, so that other threads do not wait on the system calls.
Reuse::~Reuse() {
  Pool& p = pool();
  std::multimap<std::size_t, void*> gone;
  {
    std::lock_guard hold(p.lock);
    if (--p.users > 0) return;
    gone.swap(p.free);
    p.bytes = 0;
  }
  for (const auto& [size, at] : gone) ::munmap(at, size);
}

// Heap memory goes straight back. A mapping goes to the pool if a Reuse is alive and the bound
// allows it, and is unmapped otherwise. The pooled buffer keeps its old contents; whoever takes it
// next clears it.
void FloatsFree::operator()(float* p) const {
  if (!mapped) {
    std::free(p);
    return;
  }
  {
    Pool& q = pool();
    std::lock_guard hold(q.lock);
    if (q.users > 0 && q.bytes + mapped <= POOL_MOST) {
      q.free.emplace(mapped, p);
      q.bytes += mapped;
      return;
    }
  }
  ::munmap(p, mapped);
}

// Zero floats leave a null pointer and size 0. Otherwise the memory reads as zero whichever way it
// is obtained: a pooled buffer is cleared here, while new anonymous pages and calloc memory come
// zeroed.
Floats::Floats(std::size_t n, bool fresh) : n_(n) {
  if (!n) return;
  // Checked before the multiplication below, which would otherwise wrap and give a buffer far too
  // small for n.
  if (n > SIZE_MAX / sizeof(float)) throw std::bad_alloc();
  const std::size_t bytes = n * sizeof(float);
  // A fresh buffer of a few pages and more is mapped too: what is never
  // written of it never costs memory, where the heap may clear it all.
  if (bytes >= MAP_FROM || (fresh && bytes >= FRESH_FROM)) {
    // A freed buffer of about the size wanted is cleared; fresh pages would
    // cost a fault each, which is much slower.
    const std::size_t want = pages(bytes);
    void* m = nullptr;
    std::size_t have = 0;
    if (!fresh) {
      Pool& q = pool();
      std::lock_guard hold(q.lock);
      // Takes the smallest kept buffer that fits, but none more than half as large again: a want
      // of 4 MiB accepts up to 6 MiB. This stops a small plane from holding on to a very large
      // mapping.
      if (auto it = q.free.lower_bound(want); it != q.free.end() && it->first <= want + want / 2) {
        m = it->second, have = it->first;
        q.bytes -= have;
        q.free.erase(it);
      }
    }
    if (m) {
      // Clears just the bytes asked for. The tail of a larger reused buffer may hold old values,
      // which lie beyond size().
      std::memset(m, 0, bytes);
    } else {
      m = ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) throw std::bad_alloc();
      // Planes written whole fault in large pages at a time; working bands,
      // written here and there, in small ones.
      if (!fresh) ::madvise(m, want, MADV_HUGEPAGE);
      have = want;
    }
    // The deleter gets the true length of the mapping, which for a reused buffer can exceed want;
    // with the smaller number part of it would never be unmapped.
    p_ = std::unique_ptr<float[], FloatsFree>(static_cast<float*>(m), FloatsFree{have});
    return;
  }
  // The deleter left in p_ has mapped at 0, which is what sends this memory to free.
  p_.reset(static_cast<float*>(std::calloc(n, sizeof(float))));
  if (!p_) throw std::bad_alloc();
}

// Delegates for the allocation, so a copy is never a fresh buffer even when its source was. The
// test avoids handing memcpy null pointers for an empty one.
Floats::Floats(const Floats& o) : Floats(o.n_) {
  if (n_) std::memcpy(p_.get(), o.p_.get(), n_ * sizeof(float));
}

Floats& Floats::operator=(const Floats& o) {
  // The copy is completed before it is moved in, so a failed allocation leaves the target as it
  // was.
  if (this != &o) *this = Floats(o);
  return *this;
}

Planes::Planes(int w_, int h_, int n_, int x0_, int y0_, bool fresh)
    : w(w_), h(h_), x0(x0_), y0(y0_), n(n_) {
  // Multiplied in 64 bits, since w * h can pass the range of int. At least one float is taken, so
  // that data() is not null even for a plane without pixels.
  const std::size_t sz = static_cast<std::size_t>(std::max<int64_t>(int64_t(w) * h, 1));
  c.reserve(n);
  for (int k = 0; k < n; ++k) c.emplace_back(sz, fresh);
  a = Floats(sz, fresh);
  blank.assign(n, 1);
  // A plane counts as wholly drawn from the start; Scratch::band empties this rectangle for
  // working bands.
  dx0 = x0, dy0 = y0, dx1 = x0 + w, dy1 = y0 + h;
}

// Grows the drawn rectangle to the bounding box of itself and the new one: columns [2, 5) and [8,
// 10) become [2, 10). An empty addition is ignored.
void Planes::drew(int xs, int xe, int ys, int ye) {
  if (xs >= xe || ys >= ye) return;
  // An empty rectangle is replaced rather than joined, since its corner would otherwise be pulled
  // into the box.
  if (dx0 >= dx1 || dy0 >= dy1) {
    dx0 = xs, dx1 = xe, dy0 = ys, dy1 = ye;
    return;
  }
  dx0 = std::min(dx0, xs), dx1 = std::max(dx1, xe);
  dy0 = std::min(dy0, ys), dy1 = std::max(dy1, ye);
}

Scratch::Scratch(Job& job, const Planes& like, int n) : count_(job.scratch), n_(bytes(like, n)) {
  // fetch_add returns the old total, so adding n_ gives the total including this band. Adding
  // before testing means two threads cannot both pass on the same remaining room.
  if (count_->fetch_add(n_) + n_ > SCRATCH_MOST) {
    // The destructor does not run when the constructor throws, so the count is taken back by hand.
    count_->fetch_sub(n_);
    throw Bad{"it could not be drawn"};
  }
}

Scratch::~Scratch() { count_->fetch_sub(n_); }

// Four bytes per float for n colour planes and the alpha, with the same minimum of one pixel as
// the Planes constructor. 100 x 50 pixels with 3 colours take 4 * 5000 * 4 = 80000 bytes.
int64_t Scratch::bytes(const Planes& like, int n) {
  return int64_t(n + 1) * std::max<int64_t>(int64_t(like.w) * like.h, 1) * 4;
}

// Allocates without counting: the caller needs a Scratch for the same like and n alive for as long
// as the band is.
PlanesPtr Scratch::band(const Planes& like, int n) {
  auto b = std::make_shared<Planes>(like.w, like.h, n, like.x0, like.y0, true);
  b->dx1 = b->dx0, b->dy1 = b->dy0;  // nothing drawn yet
  return b;
}

// ---------------------------------------------------------------- colour spaces

namespace {

// The hidden half of a Space, reached through its untyped impl pointer. The outward transform is
// made with the space; the inward one waits for the first fromSRGB call.
struct SpaceImpl {
  C::Profile profile;
  std::optional<C::Transform> out;  // 16-bit components to RGBA
  std::once_flag inOnce;
  std::optional<C::Transform> in;  // sRGB doubles to the space's doubles
};

C::Layout layout16(Space::Model m) {
  switch (m) {
    case Space::Model::gray: return C::Layout::gray16;
    case Space::Model::cmyk: return C::Layout::cmyk16;
    case Space::Model::lab: return C::Layout::lab16;
    default: return C::Layout::rgb16;
  }
}

C::Layout layoutD(Space::Model m) {
  switch (m) {
    case Space::Model::gray: return C::Layout::grayD;
    case Space::Model::cmyk: return C::Layout::cmykD;
    case Space::Model::lab: return C::Layout::labD;
    default: return C::Layout::rgbD;
  }
}

const C::Profile& srgb() {
  static const C::Profile p = C::Profile::sRGB();
  return p;
}

// The result can have an empty out when the transform cannot be made. space checks this for a
// document's own profile; for the built-in spaces toRGBA returns false instead.
SpacePtr makeSpace(const C::Profile& p, Space::Model m) {
  auto impl = std::make_shared<SpaceImpl>();
  impl->profile = p;
  impl->out = C::Transform::make(p, layout16(m), srgb(), C::Layout::rgba8, C::Intent::relative);
  auto s = std::make_shared<Space>();
  s->model = m;
  s->N = m == Space::Model::gray ? 1 : m == Space::Model::cmyk ? 4 : 3;
  s->impl = impl;
  return s;
}

}  // namespace

std::optional<std::vector<double>> Space::fromSRGB(double r, double g, double b) const {
  // Dropping const is allowed here because makeSpace creates the object as a non-const SpaceImpl.
  // The write to it happens inside call_once, since a Space may be shared between threads.
  auto* im = static_cast<SpaceImpl*>(const_cast<void*>(impl.get()));
  if (!im) return std::nullopt;
  // A transform that could not be made is remembered as well: in stays empty and later calls
  // return nothing without trying again.
  std::call_once(im->inOnce, [&] {
    im->in = C::Transform::make(srgb(), C::Layout::rgbD, im->profile, layoutD(model), C::Intent::relative);
  });
  if (!im->in) return std::nullopt;
  const double rgb[3] = {r, g, b};
  std::vector<double> o(static_cast<std::size_t>(N), 0.0);
  im->in->run(rgb, o.data(), 1);
  for (double v : o)
    if (!std::isfinite(v)) return std::nullopt;
  return o;
}

// A false return leaves o untouched, and emit then writes the planes without conversion.
bool Space::toRGBA(const uint16_t* in, uint8_t* o, std::size_t n) const {
  auto* im = static_cast<const SpaceImpl*>(impl.get());
  if (!im || !im->out) return false;
  im->out->run(in, o, n);
  return true;
}

// Picks the model from the document's mode, with gray for modes not named here. An embedded
// profile is used if it parses, has the same model and yields a transform; if any of these fails,
// the built-in space for the model is the fallback.
SpacePtr space(const Doc& d) {
  const Space::Model want = (d.mode == 2 || d.mode == 3) ? Space::Model::rgb
                            : d.mode == 4                ? Space::Model::cmyk
                            : d.mode == 9                ? Space::Model::lab
                                                         : Space::Model::gray;
  if (d.icc) {
    if (auto p = C::Profile::fromBytes(*d.icc)) {
      const C::Profile::Model m = p->model();
      const bool fits = (want == Space::Model::rgb && m == C::Profile::Model::rgb) ||
                        (want == Space::Model::cmyk && m == C::Profile::Model::cmyk) ||
                        (want == Space::Model::lab && m == C::Profile::Model::lab) ||
                        (want == Space::Model::gray && m == C::Profile::Model::gray);
      if (fits) {
        auto s = makeSpace(*p, want);
        // A profile can parse and match yet give no transform, so this is tested before the space
        // is handed out.
        if (static_cast<const SpaceImpl*>(s->impl.get())->out) return s;
      }
    }
  }
  // The built-in spaces, each made once with its transforms and shared.
  switch (want) {
    case Space::Model::rgb: {
      // Without a usable profile, RGB planes of other depths are taken as sRGB already, and null
      // tells emit to skip conversion. Planes of depth 32 are taken as linear light and do need
      // one.
      if (d.depth != 32) return nullptr;
      static const SpacePtr lin = makeSpace(C::Profile::linearSRGB(), Space::Model::rgb);
      return lin;
    }
    case Space::Model::lab: {
      static const SpacePtr lab = makeSpace(C::Profile::lab(), Space::Model::lab);
      return lab;
    }
    case Space::Model::cmyk: {
      static const SpacePtr cmyk = [] {
        auto p = C::Profile::cmyk();
        return p ? makeSpace(*p, Space::Model::cmyk) : SpacePtr();
      }();
      // Null if the built-in profile is unavailable, which callers cannot tell from "no conversion
      // needed".
      return cmyk;
    }
    default: {
      static const SpacePtr linear = [] {
        auto p = C::Profile::gray(1.0);
        return p ? makeSpace(*p, Space::Model::gray) : SpacePtr();
      }();
      static const SpacePtr gamma = [] {
        auto p = C::Profile::gray(2.2);
        return p ? makeSpace(*p, Space::Model::gray) : SpacePtr();
      }();
      // Gray of depth 32 is linear like RGB of that depth; other depths use a gamma of 2.2.
      return d.depth == 32 ? linear : gamma;
    }
  }
}

// ---------------------------------------------------------------- planes

void normalize(Planes& pl, const Grid& g) {
  // At full size each output pixel holds one sample, so there is nothing to divide.
  if (g.W2 == g.W && g.H2 == g.H) return;
  std::vector<float> inv(static_cast<std::size_t>(std::max(pl.w, 1)));
  for (int i = 0; i < pl.h; ++i) {
    const float cy = g.cntY[pl.y0 + i];
    // The divisor is the count for the whole output pixel, not just for the samples the layer
    // reached, so edges fade: one opaque sample in a pixel of 2 x 2 gives 1 * 1/4 = 0.25. The
    // floor of 1 avoids division by zero.
    for (int j = 0; j < pl.w; ++j) inv[j] = 1.0f / std::max(g.cntX[pl.x0 + j] * cy, 1.0f);
    const std::size_t o = static_cast<std::size_t>(i) * pl.w;
    for (int j = 0; j < pl.w; ++j) pl.a[o + j] *= inv[j];
    for (int k = 0; k < pl.n; ++k) {
      // A blank plane is still all zero, and skipping it leaves its pages unwritten.
      if (pl.blank[k]) continue;
      float* c = pl.c[k].data() + o;
      for (int j = 0; j < pl.w; ++j) c[j] *= inv[j];
    }
  }
}

namespace {

// What one pixel adds when every row of the source from here on is known.
struct Fixed {
  // Colour in c is already premultiplied by a, ready to be multiplied by a sample count.
  float a = 0;
  std::vector<float> c;
};

// Returns false as soon as one needed channel still has rows to decode. The rules must match the
// row-by-row code in pixels, since a band may switch from that to this halfway down.
bool settledPixel(Src& src, Job& job, Fixed& f) {
  const Doc& d = job.d;
  bool miss;
  float v;
  float alpha = 1;
  bool hasAlpha = false;
  if (src.alpha) {
    if (!src.alpha->settled(miss, v)) return false;
    // A missing alpha row counts as opaque, and colour is then taken as it stands instead of being
    // multiplied.
    if (!miss) alpha = v, hasAlpha = true;
  }
  f.c.assign(job.nc, 0.0f);
  f.a = alpha;
  if (src.indexed) {
    Rows* r = src.col.empty() ? nullptr : src.col[0].get();
    if (!r) return true;
    if (!r->settled(miss, v)) return false;
    if (miss) return true;
    // Samples are scaled to 0..1, so this recovers the byte; the added 0.5 rounds, as 127.99998
    // must not become 127.
    const int idx = static_cast<int>(v * 255 + 0.5f);
    if (idx == d.transIdx) {
      f.a -= 1;
    } else if (d.palette.size() >= 768) {
      const float* t = T8();
      // The palette is three runs of 256 bytes, one per component: index 5 reads bytes 5, 261 and
      // 517. The size test above keeps these reads inside it.
      for (int k = 0; k < 3 && k < job.nc; ++k) f.c[k] = t[static_cast<uint8_t>(d.palette[idx + 256 * k])];
    }
    return true;
  }
  for (int k = 0; k < job.nc; ++k) {
    float c = 0;
    Rows* r = k < static_cast<int>(src.col.size()) ? src.col[k].get() : nullptr;
    if (r) {
      if (!r->settled(miss, v)) return false;
      if (!miss) c = v;
    }
    // With a matte, the matte's share is subtracted, which leaves premultiplied colour: c 0.8,
    // alpha 0.5 and matte 1 give 0.8 - 0.5 = 0.3. Without one, the colour is simply multiplied by
    // alpha. The floor of 0 catches samples darker than the matte allows.
    if (hasAlpha) f.c[k] = src.matte ? std::max(c - (1 - alpha) * (*src.matte)[k], 0.0f) : c * alpha;
    else f.c[k] = c;
  }
  return true;
}

// Row additions at full size, on rows that do not overlap.
void addOnes(float* __restrict p, int64_t n) {
  for (int64_t i = 0; i < n; ++i) p[i] += 1;
}
void addRow(float* __restrict p, const float* __restrict c, int64_t n) {
  for (int64_t i = 0; i < n; ++i) p[i] += c[i];
}
void addProduct(float* __restrict p, const float* __restrict c, const float* __restrict a, int64_t n) {
  for (int64_t i = 0; i < n; ++i) p[i] += c[i] * a[i];
}

}  // namespace

// Returns null when the source does not touch the band. Otherwise the planes span all the band's
// rows but just the output columns the source reaches, so callers must go by x0 and w.
PlanesPtr pixels(Src& src, Job& job, int y0, int y1) {
  const Grid& g = job.g;
  const Doc& d = job.d;
  const int64_t xs = std::max<int64_t>(src.l, 0), xe = std::min<int64_t>(src.r, g.W);
  const int64_t ys = std::max<int64_t>({g.rowStart[y0], src.t, 0});
  // rowStart[y1] is the first document row past the band, so the range is half open.
  const int64_t ye = std::min<int64_t>({g.rowStart[y1], src.b, g.H});
  if (xs >= xe || ys >= ye) return nullptr;
  const int x0 = g.colOf[xs];
  const int w = g.colOf[xe - 1] - x0 + 1;
  auto pl = std::make_shared<Planes>(w, y1 - y0, job.nc, x0, y0);
  const int nc = job.nc;
  const int32_t* colOf = g.colOf.data();
  // At equal widths the code below relies on colOf[x] being x, and adds whole rows without the
  // column tables.
  const bool same = g.W2 == g.W;
  std::vector<float*> cp(nc);
  std::vector<const float*> rows(nc);
  const float* t8 = T8();
  // Downscaling: each output pixel's sum is kept at hand while the samples
  // of its document columns are added, in the order they come. Every
  // column adds as many times (the most any has), the ones past its own
  // samples adding the last of them times 0, which changes nothing: no
  // branch depends on how many a column has.
  int most = 0;
  std::vector<int32_t> from;
  std::vector<float> weight;
  if (!same) {
    std::vector<int64_t> span(static_cast<std::size_t>(w) + 1, xe);
    // Walking backwards leaves the lowest document column of each output column in span, with xe
    // as the end mark in the last entry.
    for (int64_t x = xe; x-- > xs;) span[colOf[x] - x0] = x;
    // An output column no document column maps to takes the start of the next one, so its span is
    // empty rather than running to xe.
    for (int q = w; q-- > 0;) span[q] = std::min(span[q], span[q + 1]);
    for (int q = 0; q < w; ++q) most = std::max<int>(most, static_cast<int>(span[q + 1] - span[q]));
    from.resize(static_cast<std::size_t>(most) * w);
    weight.resize(from.size());
    for (int j = 0; j < most; ++j)
      for (int q = 0; q < w; ++q) {
        const int64_t x = span[q] + j;
        const bool in = x < span[q + 1];
        // Document columns 0, 1, 2 mapped to output columns 0, 0, 1 give spans starting at 0, 2
        // and most = 2; output column 1 then reads column 2 twice, with weights 1 and 0.
        // Subtracting src.l turns the column into an index in the source row, and the bound at xs
        // keeps an empty first span from reading before the clip.
        from[static_cast<std::size_t>(q) * most + j] = static_cast<int32_t>((in ? x : std::max(span[q + 1] - 1, xs)) - src.l);
        weight[static_cast<std::size_t>(q) * most + j] = in ? 1.0f : 0.0f;
      }
  }
  // value receives an index into the source row and returns what that sample adds, so one loop
  // serves alpha, plain, multiplied and matted colour.
  auto down = [&](float* __restrict P, auto&& value) {
    const int32_t* F = from.data();
    const float* K = weight.data();
    if (most == 2) {
      // Scales from a half up: one or two columns each, the first always.
      for (int q = 0; q < w; ++q, F += 2, K += 2) P[q] = (P[q] + value(F[0])) + K[1] * value(F[1]);
      return;
    }
    for (int q = 0; q < w; ++q, F += most, K += most) {
      float v = P[q];
      for (int j = 0; j < most; ++j) v += K[j] * value(F[j]);
      P[q] = v;
    }
  };
  for (int64_t j = ys; j < ye; ++j) {
    if (!g.use[j]) continue;
    Fixed f;
    // Asked again at each used row, because the answer can turn true partway down once the last
    // real data has been decoded.
    if (settledPixel(src, job, f)) {
      // Every later row is the same: add them per output row and column.
      std::vector<float> cx(w, 0.0f), my(pl->h, 0.0f);
      // The sum over a rectangle of equal samples is columns * rows * value: 2 columns and 3 rows
      // of alpha 0.5 add 3.0, the same as adding six samples. Rows are counted from j on, as
      // earlier ones are already in the planes.
      for (int64_t x = xs; x < xe; ++x) cx[colOf[x] - x0] += 1;
      for (int64_t jj = j; jj < ye; ++jj)
        if (g.use[jj]) my[g.rowOf[jj] - y0] += 1;
      for (int i = 0; i < pl->h; ++i) {
        if (!my[i]) continue;
        float* A = pl->a.data() + static_cast<std::size_t>(i) * w;
        for (int q = 0; q < w; ++q) A[q] += my[i] * cx[q] * f.a;
        for (int k = 0; k < nc; ++k) {
          // Adding zeros is skipped so that the plane can stay blank.
          if (!f.c[k]) continue;
          pl->blank[k] = 0;
          float* P = pl->c[k].data() + static_cast<std::size_t>(i) * w;
          for (int q = 0; q < w; ++q) P[q] += my[i] * cx[q] * f.c[k];
        }
      }
      break;
    }
    const int64_t sy = j - src.t;
    const std::size_t ro = static_cast<std::size_t>(g.rowOf[j] - y0) * w;
    // Pointers indexed by document column.
    float* A = pl->a.data() + ro;
    for (int k = 0; k < nc; ++k) cp[k] = pl->c[k].data() + ro;
    const float* al = src.alpha ? src.alpha->at(sy) : nullptr;
    const int64_t sl = src.l;
    if (al) {
      if (same) addRow(A + (xs - x0), al + (xs - sl), xe - xs);
      else down(A, [&](int32_t i) { return al[i]; });
    } else {
      // A missing alpha row counts as fully opaque, as in settledPixel.
      if (same) addOnes(A + (xs - x0), xe - xs);
      else down(A, [](int32_t) { return 1.0f; });
    }
    if (src.indexed) {
      Rows* r = src.col.empty() ? nullptr : src.col[0].get();
      const float* ix = r ? r->at(sy) : nullptr;
      // Without an index row the alpha added above stands and the colour adds 0.
      if (!ix) continue;
      const bool pal = d.palette.size() >= 768;
      for (int64_t x = xs; x < xe; ++x) {
        const int idx = static_cast<int>(ix[x - sl] * 255 + 0.5f);
        const int q = colOf[x] - x0;
        if (idx == d.transIdx) {
          // With no alpha row, this takes back the 1 just added for the sample, so a transparent
          // index contributes nothing.
          A[q] -= 1;
        } else if (pal) {
          for (int k = 0; k < 3 && k < nc; ++k) pl->blank[k] = 0;
          for (int k = 0; k < 3 && k < nc; ++k) cp[k][q] += t8[static_cast<uint8_t>(d.palette[idx + 256 * k])];
        }
      }
      continue;
    }
    for (int k = 0; k < nc; ++k) {
      Rows* r = k < static_cast<int>(src.col.size()) ? src.col[k].get() : nullptr;
      const float* c = r ? r->at(sy) : nullptr;
      if (!c) continue;  // a missing colour row adds 0
      pl->blank[k] = 0;
      float* P = cp[k];
      if (al && src.matte) {
        const float m = (*src.matte)[k];
        // The same matte rule as in settledPixel, applied per sample before the sums are averaged.
        auto unmatted = [&](int32_t i) { return std::max(c[i] - (1 - al[i]) * m, 0.0f); };
        if (same)
          for (int64_t x = xs; x < xe; ++x) P[x - x0] += unmatted(static_cast<int32_t>(x - sl));
        else down(P, unmatted);
      } else if (al) {
        if (same) addProduct(P + (xs - x0), c + (xs - sl), al + (xs - sl), xe - xs);
        else down(P, [&](int32_t i) { return c[i] * al[i]; });
      } else {
        if (same) addRow(P + (xs - x0), c + (xs - sl), xe - xs);
        else down(P, [&](int32_t i) { return c[i]; });
      }
    }
  }
  // Has to come last and once: until here the planes hold sums, not averages.
  normalize(*pl, g);
  return pl;
}

// The mask value ends up in the alpha plane of a band with no colour planes, over the full output
// width. Samples outside the mask's rectangle take the default m.def.
PlanesPtr maskBand(const Layer& ly, int id, const Mask& m, Job& job, int y0, int y1) {
  const Grid& g = job.g;
  const Chan* ch = ly.chan(id);
  if (!ch || m.r - m.l > 300000 || m.b - m.t > 300000) return nullptr;
  auto pl = std::make_shared<Planes>(g.W2, y1 - y0, 0, 0, y0);
  Rows* dec = nullptr;
  if (m.r > m.l && m.b > m.t) {
    // The decoder is kept in the job under layer and channel, so a later band goes on with it
    // instead of opening the channel anew.
    auto& slot = job.masks[std::to_string(ly.i) + "/" + std::to_string(id)];
    if (!slot)
      slot = std::make_unique<Rows>(job.p, job.d.n, ch->off, ch->len, static_cast<int>(m.r - m.l),
                                    static_cast<int>(m.b - m.t), job.d.depth, job.d.psb);
    dec = slot.get();
  }
  const int64_t xs = std::max<int64_t>(m.l, 0), xe = std::min<int64_t>(m.r, g.W);
  std::vector<float> covered(g.W2, 0.0f);
  for (int64_t x = xs; x < xe; ++x) covered[g.colOf[x]] += 1;
  std::vector<float> uncovered(g.W2), full(g.W2);
  for (int k = 0; k < g.W2; ++k) {
    // The default's share of each output column. With 4 document columns, 1 of them under the
    // mask, and a default of 1, this is 3; a mask value of 0.5 brings the row's sum to 3.5, and
    // dividing by 4 gives 0.875.
    uncovered[k] = (g.cntX[k] - covered[k]) * m.def;
    full[k] = g.cntX[k] * m.def;
  }
  const int64_t jEnd = g.rowStart[y1];
  for (int64_t j = g.rowStart[y0]; j < jEnd; ++j) {
    if (!g.use[j]) continue;
    bool missing = false;
    float v = 0;
    // With no decoder or no columns in range, no row is counted as inside below, so the unset v is
    // never used for a result.
    if (!dec || xs >= xe || dec->settled(missing, v)) {
      // Every later row is known: count rows inside and outside the mask's
      // rows per output row, then add once per output column.
      std::vector<float> inside(static_cast<std::size_t>(y1 - y0), 0.0f), outside(inside.size(), 0.0f);
      for (int64_t jj = j; jj < jEnd; ++jj)
        if (g.use[jj]) (dec && xs < xe && m.t <= jj && jj < m.b ? inside : outside)[g.rowOf[jj] - y0] += 1;
      std::vector<float> in(g.W2);
      // A missing mask row takes the default across the whole width, just as a null row does
      // further down.
      for (int k = 0; k < g.W2; ++k) in[k] = missing ? full[k] : uncovered[k] + covered[k] * v;
      for (int i = 0; i < y1 - y0; ++i) {
        float* P = pl->a.data() + static_cast<std::size_t>(i) * g.W2;
        if (inside[i])
          for (int k = 0; k < g.W2; ++k) P[k] += inside[i] * in[k];
        if (outside[i])
          for (int k = 0; k < g.W2; ++k) P[k] += outside[i] * full[k];
      }
      break;
    }
    float* P = pl->a.data() + static_cast<std::size_t>(g.rowOf[j] - y0) * g.W2;
    const float* row = nullptr;
    if (dec && xs < xe && m.t <= j && j < m.b) row = dec->at(j - m.t);
    if (row) {
      for (int k = 0; k < g.W2; ++k) P[k] += uncovered[k];
      for (int64_t x = xs; x < xe; ++x) P[g.colOf[x]] += row[x - m.l];
    } else {
      for (int k = 0; k < g.W2; ++k) P[k] += full[k];
    }
  }
  normalize(*pl, g);
  // Density pulls the mask towards 1: at 0.75 a value of 0 becomes 0.25, while 1 stays 1. It is
  // applied to the averaged values, hence after normalize.
  if (m.density < 1)
    for (float& v : pl->a) v = 1 - (1 - v) * m.density;
  return pl;
}

namespace {

// A path's sub-paths into a surface whose first row is output row y0: each
// closed, or as stored when `open` keeps open ones open (for stroking).
void trace(platform::PathMask& surface, const Sub& s, const Grid& g, int y0, bool open) {
  const auto& p = s.pts;
  // Each knot is three points: the incoming handle at 3i, the anchor at 3i + 1 and the outgoing
  // handle at 3i + 2. Coordinates are fractions of the picture, scaled here to output pixels.
  const std::size_t knots = p.size() / 3;
  if (knots == 0) return;
  const double sx = g.W2, sy = g.H2;
  auto X = [&](std::size_t i) { return p[i].first * sx; };
  auto Y = [&](std::size_t i) { return p[i].second * sy - y0; };
  surface.moveTo(X(1), Y(1));
  for (std::size_t i = 1; i < knots; ++i)
    surface.curveTo(X(3 * (i - 1) + 2), Y(3 * (i - 1) + 2), X(3 * i), Y(3 * i), X(3 * i + 1), Y(3 * i + 1));
  if (open && !s.closed) return;
  // The closing piece is a curve too, from the last knot's outgoing handle to the first knot's
  // incoming one; close() alone would join them with a straight line.
  if (knots >= 2) {
    const std::size_t l = knots - 1;
    surface.curveTo(X(3 * l + 2), Y(3 * l + 2), X(0), Y(0), X(1), Y(1));
  }
  surface.close();
}

}  // namespace

PlanesPtr vectorBand(const VMask& vm, float density, const Grid& g, int y0, int y1) {
  const int h = y1 - y0;
  if (g.W2 < 1 || h < 1) return nullptr;
  auto surface = platform::PathMask::make(g.W2, h);
  if (!surface) return nullptr;
  auto pl = std::make_shared<Planes>(g.W2, h, 0, 0, y0);
  std::fill(pl->a.begin(), pl->a.end(), vm.all ? 1.0f : 0.0f);
  for (const Sub& s : vm.subs) {
    // Each sub-path needs its own coverage to be combined below. One without points still takes
    // part with coverage 0, so under operation 3 it empties the mask.
    surface->clear();
    if (!s.pts.empty()) {
      trace(*surface, s, g, y0, false);
      surface->fill();
    }
    for (int i = 0; i < h; ++i) {
      const uint8_t* r = surface->row(i);
      float* P = pl->a.data() + static_cast<std::size_t>(i) * g.W2;
      for (int k = 0; k < g.W2; ++k) {
        const float A = r[k] / 255.0f, x = P[k];
        // Combines the mask so far, x, with the coverage A: 0 keeps what is in exactly one of
        // them, 2 subtracts, 3 intersects and the rest unite. The formulas keep soft edges:
        // uniting 0.5 and 0.5 gives 0.75.
        switch (s.op) {
          case 0: P[k] = x + A - 2 * x * A; break;
          case 2: P[k] = x * (1 - A); break;
          case 3: P[k] = x * A; break;
          default: P[k] = x + A - x * A; break;
        }
      }
    }
  }
  for (float& v : pl->a) {
    // Inversion comes before density: a value of 1 inverted to 0 becomes 0.5 at density 0.5,
    // whereas the other order would give 0.
    if (vm.invert) v = 1 - v;
    if (density < 1) v = 1 - (1 - v) * density;
  }
  return pl;
}

PlanesPtr strokeBand(const VMask& vm, const Stroke& st, double width, double unit, const Grid& g, int y0, int y1) {
  const int h = y1 - y0;
  if (g.W2 < 1 || h < 1) return nullptr;
  auto surface = platform::PathMask::make(g.W2, h);
  if (!surface) return nullptr;
  using Pen = platform::PathMask::Pen;
  Pen pen;
  // width is in output pixels already, unlike the dash lengths and offset, which are multiplied by
  // unit below.
  pen.width = width;
  pen.cap = st.cap == Stroke::Cap::round ? Pen::Cap::round : st.cap == Stroke::Cap::square ? Pen::Cap::square : Pen::Cap::butt;
  pen.join = st.join == Stroke::Join::round   ? Pen::Join::round
             : st.join == Stroke::Join::bevel ? Pen::Join::bevel
                                              : Pen::Join::miter;
  pen.miterLimit = st.miterLimit;
  for (double d : st.dashes) pen.dashes.push_back(d * unit);
  pen.dashOffset = st.dashOffset * unit;
  // Every sub-path's outline in one stroke: where they cross, the pen's
  // sweeps are one.
  for (const Sub& s : vm.subs) trace(*surface, s, g, y0, true);
  surface->stroke(pen);
  auto pl = std::make_shared<Planes>(g.W2, h, 0, 0, y0);
  for (int i = 0; i < h; ++i) {
    const uint8_t* r = surface->row(i);
    float* P = pl->a.data() + static_cast<std::size_t>(i) * g.W2;
    for (int k = 0; k < g.W2; ++k) P[k] = r[k] / 255.0f;
  }
  return pl;
}
// ---------------------------------------------------------------- output

bool emit(const Planes& pl, const Doc& d, const Space* sp, uint8_t* out) {
  bool clear = false;
  const std::size_t n = static_cast<std::size_t>(pl.w);
  std::vector<uint16_t> comps(sp ? n * sp->N : 0);
  std::vector<float> factor(n);
  for (int i = 0; i < pl.h; ++i) {
    const std::size_t o = static_cast<std::size_t>(i) * pl.w;
    uint8_t* px = out + o * 4;
    for (std::size_t x = 0; x < n; ++x) {
      const float a = pl.a[o + x];
      // Undoes the premultiplication: colour 0.25 at alpha 0.5 becomes 0.5. A tiny, negative or
      // NaN alpha gives 0, so such pixels come out with zero colour instead of dividing by it.
      factor[x] = a > 0.0000001f ? 1.0f / a : 0.0f;
    }
    bool done = false;
    if (sp) {
      const int N = sp->N;
      for (std::size_t x = 0; x < n; ++x)
        for (int k = 0; k < N; ++k) {
          float v = k < pl.n ? std::clamp(pl.c[k][o + x] * factor[x], 0.0f, 1.0f) : 0.0f;
          // The planes hold CMYK the other way round from the transform's input, so it is flipped
          // after the alpha is divided out; flipping premultiplied values would give wrong inks.
          if (sp->model == Space::Model::cmyk) v = 1 - v;
          comps[x * N + k] = static_cast<uint16_t>(v * 65535 + 0.5f);
        }
      done = sp->toRGBA(comps.data(), px, n);
    }
    // Reached with no Space or one that cannot convert. The first three planes are then written as
    // red, green and blue, or a single one as gray.
    if (!done) {
      for (std::size_t x = 0; x < n; ++x) {
        auto byte = [&](int k) {
          return static_cast<uint8_t>(std::clamp(pl.c[k][o + x] * factor[x], 0.0f, 1.0f) * 255 + 0.5f);
        };
        if (pl.n >= 3) {
          px[4 * x] = byte(0), px[4 * x + 1] = byte(1), px[4 * x + 2] = byte(2);
        } else {
          const uint8_t gv = pl.n >= 1 ? byte(0) : 0;
          px[4 * x] = px[4 * x + 1] = px[4 * x + 2] = gv;
        }
      }
    }
    for (std::size_t x = 0; x < n; ++x) {
      const float a = pl.a[o + x];
      // NaN and negative alpha become 0 before the cast, which is undefined for values out of
      // range. Alpha is written here for both colour paths, as toRGBA leaves the fourth byte
      // alone.
      const uint8_t ab = (std::isnan(a) || a < 0) ? 0 : static_cast<uint8_t>(std::min(a, 1.0f) * 255 + 0.5f);
      px[4 * x + 3] = ab;
      // Judged on the rounded byte: an alpha of 0.999 becomes 255 and still counts as opaque.
      clear = clear || ab < 255;
    }
  }
  (void)d;
  return clear;
}

}  // namespace psd
