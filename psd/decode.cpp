/*
 * Turns stored channel bytes into rows of floats from 0 to 1 and maps document pixels to output
 * pixels. A Rows reader handles one channel: a constructor finds where its data starts, at()
 * passes over unwanted rows, decode() unpacks one into a byte buffer, and at() converts that to
 * floats. Readers move forward through their data, so rows must be asked for in rising order. Job
 * opens the readers for a layer or for the merged picture and keeps them in srcs, where a later
 * call finds them at the position they had reached.
 */
#include "psd/decode.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/inflate.h"

namespace psd {

const float* T8() {
  static const auto t = [] {
    std::vector<float> v(256);
    for (int i = 0; i < 256; ++i) v[i] = static_cast<float>(i / 255.0);
    return v;
  }();
  return t.data();
}

namespace {
// The most bytes of samples one stored byte gives: PackBits repeats one
// byte 128 times for two, deflate gives at most 1032 for one.
constexpr int64_t PACKBITS_MOST = 64;
constexpr int64_t DEFLATE_MOST = 1032;

// Reads n bytes, most significant first. There is no bounds check here, so callers must have
// checked that p has n bytes left.
int64_t be(const uint8_t* p, int n) {
  int64_t v = 0;
  for (int k = 0; k < n; ++k) v = v << 8 | p[k];
  return v;
}
}  // namespace

// Opens a channel that begins with its own two-byte compression code. Data that cannot be used
// sets bad instead of throwing, and at() then returns null.
Rows::Rows(const uint8_t* p, int64_t fileLen, int64_t off, int64_t len, int w_, int h_, int depth_, bool big)
    : p(p), h(std::max(h_, 0)), w(std::max(w_, 0)), depth(depth_), cw(big ? 4 : 2) {
  rb = (w * depth + 7) / 8;
  // Comparing len with the space left avoids adding a huge len to off. With fileLen 1000, off 900
  // and len 200, end becomes 1000.
  end = std::min(len > fileLen - off ? fileLen : off + len, fileLen);
  if (off < 0 || end < off + 2) {
    comp = -1;
    bad = true;
    return;
  }
  comp = static_cast<int>(be(p + off, 2));
  cAt = off + 2;
  if (comp == 1) {
    // The row data follows a table of h byte counts, each cw bytes wide.
    at_ = off + 2 + h * cw;
    if (at_ > end) bad = true;
  } else if (comp == 0) {
    at_ = off + 2;
    // Too short for its rows: known before any row is asked for.
    if (rb > 0 && h > (end - at_) / rb) bad = true;
  } else if (comp == 2 || comp == 3) {
    if (!openZip(off + 2)) bad = true;
  } else {
    bad = true;
  }
}

// Opens one channel of the merged picture, where the compression code is shared and the row counts
// may lie far from the data. cAt matters for comp 1 alone, so other callers pass 0.
Rows::Rows(const uint8_t* p, int64_t end_, int comp_, int64_t at, int64_t cAt_, int w_, int h_, int depth_, bool big)
    : p(p),
      end(end_),
      comp(comp_),
      h(std::max(h_, 0)),
      w(std::max(w_, 0)),
      depth(depth_),
      cw(big ? 4 : 2),
      at_(at),
      cAt(cAt_) {
  rb = (w * depth + 7) / 8;
  if (comp == 2 || comp == 3) {
    if (!openZip(at)) bad = true;
  } else if (comp == 0) {
    if (rb > 0 && h > (end - at_) / rb) bad = true;
  } else if (comp != 1) {
    bad = true;
  }
}

Rows::~Rows() = default;

bool Rows::openZip(int64_t from) {
  int64_t s = from;
  if (end - s >= 2) {
    const unsigned b0 = p[s], b1 = p[s + 1];
    // Skips a two-byte zlib header if there is one: method 8 in the low bits, and the pair
    // divisible by 31. For 0x78 0x9C, 120 * 256 + 156 = 30876 = 31 * 996. Otherwise the data is
    // taken to start at once.
    if ((b0 & 15) == 8 && (b0 * 256 + b1) % 31 == 0) s += 2;
  }
  at_ = s;
  zs_ = std::make_unique<platform::Inflate>();
  const int64_t n = std::max<int64_t>(end - s, 0);
  // Gives open() a valid pointer even when the stream is empty.
  static const uint8_t none = 0;
  return zs_->open(n ? p + s : &none, static_cast<std::size_t>(n));
}

void Rows::release() {
  // Swapping with an empty vector gives the memory back, which clear() need not do. Pointers
  // returned earlier by at() are invalid afterwards.
  std::vector<uint8_t>().swap(buf_);
  std::vector<float>().swap(out_);
  zs_.reset();
}

void Rows::setBad() {
  bad = true;
  release();
}

// The stored byte length of row r, or 0 when its table entry lies outside the data; decode() then
// yields a row of zeros.
int64_t Rows::count(int64_t r) const {
  const int64_t e = cAt + r * cw;
  if (r < 0 || e + cw > end) return 0;
  return be(p + e, cw);
}

// Unpacks the row numbered row into buf_ and moves on by one. For comp 0 and 1, at_ is where that
// row's bytes start; for deflate the position lives in zs_.
bool Rows::decode() {
  if (bad || row >= h) {
    release();
    return false;
  }
  if (buf_.empty()) {
    buf_.assign(static_cast<std::size_t>(std::max<int64_t>(rb, 1)), 0);
    out_.assign(static_cast<std::size_t>(std::max<int64_t>(w, 1)), 0.0f);
  }
  uint8_t* b = buf_.data();
  if (comp == 0) {
    if (at_ + rb > end) {
      setBad();
      return false;
    }
    std::memcpy(b, p + at_, static_cast<std::size_t>(rb));
    at_ += rb;
  } else if (comp == 1) {
    const int64_t n = count(row);
    // Keeps a damaged row from reading into the bytes of the next one.
    const int64_t e = std::min(at_ + n, end);
    int64_t s = at_, o = 0;
    while (o < rb && s < e) {
      // PackBits: a header of 4 copies the next 5 bytes, -3 repeats the next byte 4 times, and
      // -128 does nothing. Both kinds of run are cut at the row's end.
      const int hd = static_cast<int8_t>(p[s++]);
      if (hd >= 0) {
        int64_t k = hd + 1;
        if (k > rb - o) k = rb - o;
        if (k > e - s) k = e - s;
        std::memcpy(b + o, p + s, static_cast<std::size_t>(k));
        o += k;
        s += hd + 1;
      } else if (hd != -128) {
        if (s >= e) break;
        int64_t k = 1 - hd;
        if (k > rb - o) k = rb - o;
        std::memset(b + o, p[s++], static_cast<std::size_t>(k));
        o += k;
      }
    }
    if (o < rb) std::memset(b + o, 0, static_cast<std::size_t>(rb - o));
    // Advances by the count in the table, not by the bytes used, so a damaged row does not shift
    // those after it.
    at_ += n;
  } else {
    std::size_t got = 0;
    bool err = false;
    if (!dry_) {
      platform::Inflate::State st;
      got = zs_->read(b, static_cast<std::size_t>(rb), st);
      // A short read without an error means the stream has ended. The rest of this row and all
      // later rows are zeros, which settled() reports.
      if (st == platform::Inflate::State::error) err = true;
      else if (st == platform::Inflate::State::end || got < static_cast<std::size_t>(rb)) dry_ = true;
    }
    if (got < static_cast<std::size_t>(rb)) std::memset(b + got, 0, static_cast<std::size_t>(rb) - got);
    if (dry_) zs_.reset();
    if (comp == 3) unpredict();
    if (err) {
      // This row is still given; keep its bytes until it has been read.
      bad = true;
      zs_.reset();
    }
  }
  ++row;
  return true;
}

// Undoes the horizontal differences of comp 3 in place. Sums wrap: at depth 8, stored 250, 10
// becomes 250, 4. A row of zeros stays zeros, as settled() relies on.
void Rows::unpredict() {
  uint8_t* b = buf_.data();
  if (depth == 8) {
    for (int64_t i = 1; i < rb; ++i) b[i] = static_cast<uint8_t>(b[i] + b[i - 1]);
  } else if (depth == 16) {
    unsigned prev = 0;
    for (int64_t i = 0; i + 1 < rb; i += 2) {
      unsigned v = unsigned(b[i]) << 8 | b[i + 1];
      if (i) v = (v + prev) & 0xFFFF;
      b[i] = static_cast<uint8_t>(v >> 8);
      b[i + 1] = static_cast<uint8_t>(v);
      prev = v;
    }
  } else if (depth == 32) {
    for (int64_t i = 1; i < rb; ++i) b[i] = static_cast<uint8_t>(b[i] + b[i - 1]);
    // At depth 32 the row holds the first bytes of all samples, then all second bytes, and so on.
    // With w = 2, sample 0 is gathered from bytes 0, 2, 4 and 6.
    std::vector<uint8_t> t(b, b + rb);
    for (int64_t i = 0; i < w; ++i)
      for (int k = 0; k < 4; ++k) b[4 * i + k] = t[k * w + i];
  }
}

// Passes n rows. Raw and PackBits rows are stepped over by length, but a deflate stream has to be
// decoded to get past them.
void Rows::skip(int64_t n) {
  for (int64_t k = 0; k < n; ++k) {
    if (row >= h || bad) return;
    if (comp == 1) {
      at_ += count(row);
      ++row;
    } else if (comp == 0) {
      at_ += rb;
      ++row;
    } else if (dry_) {
      // Nothing more comes out of the stream: passing rows costs nothing.
      row = std::min(h, row + (n - k));
      return;
    } else {
      decode();
    }
  }
}

// Returns row y, counted from first, or null if it has been passed, is out of range or cannot be
// decoded. Asking twice for the same row gives null the second time. The floats belong to the
// reader and hold until its next decode().
const float* Rows::at(int64_t y) {
  const int64_t sr = y + first;
  if (sr < row || sr >= h) return nullptr;
  if (sr > row) skip(sr - row);
  if (!decode()) return nullptr;
  const uint8_t* b = buf_.data();
  float* o = out_.data();
  if (depth == 8) {
    const float* t = T8();
    for (int64_t i = 0; i < w; ++i) o[i] = t[b[i]];
  } else if (depth == 16) {
    constexpr float k = 1.0f / 65535;
    for (int64_t i = 0; i < w; ++i) o[i] = static_cast<float>(unsigned(b[2 * i]) << 8 | b[2 * i + 1]) * k;
  } else if (depth == 32) {
    for (int64_t i = 0; i < w; ++i) {
      uint32_t v = uint32_t(b[4 * i]) << 24 | uint32_t(b[4 * i + 1]) << 16 | uint32_t(b[4 * i + 2]) << 8 | b[4 * i + 3];
      float f;
      std::memcpy(&f, &v, 4);
      // Infinities and NaN become 0, and values outside 0 to 1 are clamped.
      o[i] = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
    }
  } else {
    // Pixels run from the high bit down: pixel 10 is byte 1, shifted right by 5. A set bit is
    // black.
    for (int64_t i = 0; i < w; ++i) o[i] = (b[i / 8] >> (7 - i % 8) & 1) ? 0.0f : 1.0f;
  }
  // The last row of a stream, or a failed one: the buffers go once read.
  if (row >= h && !bad) zs_.reset();
  if (bad) zs_.reset();
  return o;
}

// Tells, without decoding, whether all remaining rows are alike: missing, or filled with one
// value. Callers can then stop asking for rows.
bool Rows::settled(bool& missing, float& value) const {
  if (bad || row >= h) {
    missing = true;
    return true;
  }
  if ((comp == 2 || comp == 3) && dry_) {
    missing = false;
    // Zero bytes: black for every depth but 1, where a clear bit is white.
    value = depth == 1 ? 1.0f : 0.0f;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- grid

Grid::Grid(int W_, int H_, int W2_, int H2_, bool fast) : W(W_), H(H_), W2(W2_), H2(H2_) {
  colOf.resize(W);
  rowOf.resize(H);
  cntX.assign(std::max(W2, 1), 0.0f);
  cntY.assign(std::max(H2, 1), 0.0f);
  for (int i = 0; i < W; ++i) {
    // With W = 10 and W2 = 4 the columns map to 0 0 0 1 1 2 2 2 3 3, giving counts 3, 2, 3, 2. The
    // 64-bit product cannot overflow.
    colOf[i] = static_cast<int32_t>(int64_t(i) * W2 / W);
    cntX[colOf[i]] += 1;
  }
  for (int j = 0; j < H; ++j) {
    rowOf[j] = static_cast<int32_t>(int64_t(j) * H2 / H);
    cntY[rowOf[j]] += 1;
  }
  // Output row k takes document rows rowStart[k] up to rowStart[k + 1], hence the extra entry at
  // the end.
  rowStart.assign(H2 + 1, H);
  int64_t j = 0;
  for (int k = 0; k < H2; ++k) {
    while (j < H && rowOf[j] < k) ++j;
    rowStart[k] = j;
  }
  rowStart[H2] = H;
  use.assign(H, 1);
  if (fast)
    for (int k = 0; k < H2; ++k) {
      const int64_t m = static_cast<int64_t>(cntY[k]);
      if (m <= 2) continue;
      const int64_t s = rowStart[k];
      // Fast mode keeps two rows of each taller group: of 8 rows, numbers 2 and 6; of 3, numbers 0
      // and 2. cntY is lowered to match the rows kept.
      for (int64_t r = 0; r < m; ++r) use[s + r] = (r == m / 4 || r == 3 * m / 4) ? 1 : 0;
      cntY[k] = 2;
    }
}

// ---------------------------------------------------------------- job

Job::Job(const Doc& d_, const uint8_t* p_, Grid g_, std::function<bool(const Layer&)> show_)
    : d(d_), p(p_), g(std::move(g_)), nc(d_.planes()), show(std::move(show_)) {
  if (d.mode == 0) nc = 1;
}

// Opens a layer's readers on first use and returns the same ones afterwards. The key -1 belongs to
// the merged picture.
Src& Job::src(const Layer& ly) {
  auto& s = srcs[ly.i];
  if (s) return *s;
  s = std::make_unique<Src>();
  s->t = ly.t, s->l = ly.l, s->b = ly.b, s->r = ly.r;
  const int w = static_cast<int>(ly.r - ly.l), h = static_cast<int>(ly.b - ly.t);
  auto open = [&](int id) -> std::unique_ptr<Rows> {
    const Chan* c = ly.chan(id);
    if (!c) return nullptr;
    return std::make_unique<Rows>(p, d.n, c->off, c->len, w, h, d.depth, d.psb);
  };
  // A layer with its first colour channel alone (Krita's grey layers in a
  // colour document) is grey: that channel gives every colour plane.
  bool grey = ly.chan(0) != nullptr;
  for (int k = 1; k < d.colours(); ++k) grey = grey && !ly.chan(k);
  // A missing channel leaves a null entry, so indexes still match the colour channels. Grey planes
  // each get their own reader over the same bytes, since each reader keeps its own position.
  for (int k = 0; k < d.colours(); ++k) s->col.push_back(open(grey ? 0 : k));
  s->alpha = open(-1);
  return *s;
}

// Throws when there is neither a merged picture nor a layer with something to draw. Hidden layers
// count too, as show is not asked.
void drawable(Job& job) {
  if (job.merged()) return;
  for (const auto& ly : job.d.flat)
    if (ly->pixels() || ly->solid || ly->fillKind) return;
  throw Bad{"it has no picture NORVANTA can read"};
}

// Opens the merged picture's channels, or returns null when its header or size cannot be right. A
// failure is not stored, so the next call checks again.
Src* Job::merged() {
  if (auto it = srcs.find(-1); it != srcs.end()) return it->second.get();
  const int64_t off = d.imgOff, n = d.n;
  if (off < 0 || n < off + 2) return nullptr;
  const int comp = static_cast<int>(be(p + off, 2));
  if (comp < 0 || comp > 3) return nullptr;
  const int c = d.colours();
  if (d.nch < c) return nullptr;
  const int k = std::min(c + (d.mergedAlpha ? 1 : 0), d.nch);
  const int64_t W = d.W, H = d.H;
  const int64_t rb = (W * d.depth + 7) / 8;
  const int cw = d.psb ? 4 : 2;
  // The stored bytes must be able to give every row of the channels drawn:
  // a head claiming a huge picture over little or no data is no picture.
  const int64_t samples = int64_t(k) * H * rb;
  const int64_t stored = n - (off + 2);
  if (comp == 0 && stored < samples) return nullptr;
  if (comp == 1 && (stored - int64_t(d.nch) * H * cw) * PACKBITS_MOST < samples) return nullptr;
  // For 1000 x 1000 pixels in three 8-bit channels, samples is 3,000,000, so at least 2907
  // deflated bytes are needed.
  if ((comp == 2 || comp == 3) && stored * DEFLATE_MOST < samples) return nullptr;
  std::vector<std::unique_ptr<Rows>> dec;
  if (comp == 0) {
    for (int j = 0; j < k; ++j)
      dec.push_back(std::make_unique<Rows>(p, n, 0, off + 2 + j * H * rb, 0, d.W, d.H, d.depth, d.psb));
  } else if (comp == 1) {
    const int64_t tableEnd = off + 2 + int64_t(d.nch) * H * cw;
    if (tableEnd > n) return nullptr;
    // The counts of all channels come before any row data, so each channel starts where the summed
    // counts of those before it end.
    int64_t at = tableEnd;
    for (int j = 0; j < k; ++j) {
      const int64_t cAt = off + 2 + j * H * cw;
      dec.push_back(std::make_unique<Rows>(p, n, 1, at, cAt, d.W, d.H, d.depth, d.psb));
      for (int64_t r = 0; r < H; ++r) at += dec.back()->count(r);
    }
  } else {
    for (int j = 0; j < k; ++j) {
      // Deflated channels form one stream, read as a single picture nch * H rows tall. Each reader
      // starts at the top and skips to its channel: with H = 500, channel 2 passes 1000 rows, and
      // first makes its row 0 stream row 1000.
      auto r = std::make_unique<Rows>(p, n, comp, off + 2, 0, d.W,
                                      static_cast<int>(std::min<int64_t>(d.nch * H, INT32_MAX)), d.depth, d.psb);
      const int64_t before = r->row;
      r->skip(j * H);
      r->first = r->row - before;
      dec.push_back(std::move(r));
    }
  }
  auto s = std::make_unique<Src>();
  s->t = 0, s->l = 0, s->b = H, s->r = W;
  s->indexed = d.mode == 2;
  for (int j = 0; j < std::min(k, c); ++j) s->col.push_back(std::move(dec[j]));
  if (d.mergedAlpha) {
    const int ai = (d.mode == 3 || d.mode == 9) ? 3 : d.mode == 4 ? 4 : 1;
    // If the file has too few channels, alpha stays null although the matte is still set.
    if (ai < k) s->alpha = std::move(dec[ai]);
    if (d.mode == 3) s->matte = std::vector<float>{1, 1, 1};
    else if (d.mode == 4) s->matte = std::vector<float>{1, 1, 1, 1};
    else if (d.mode == 9) s->matte = std::vector<float>{1, 128 / 255.0f, 128 / 255.0f};
    else s->matte = std::vector<float>{1};
  }
  Src* out = s.get();
  srcs[-1] = std::move(s);
  return out;
}

}  // namespace psd
