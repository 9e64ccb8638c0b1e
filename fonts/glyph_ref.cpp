/*
 * Turns glyph outlines into 64-bit hashes, and tests, ranks and normalises text by the Arabic
 * characters it holds. An outline passes element by element through halfUnits and absorb into one
 * running hash, so the order of elements and points counts. The text functions walk UTF-8 through
 * next, which moves forward on malformed bytes too, so their loops end. No state is kept between
 * calls.
 */
#include "fonts/glyph_ref.h"

#include <algorithm>
#include <cmath>

#include "platform/font_face.h"
#include "platform/font_system.h"
#include "platform/unicode_text.h"

namespace fonts {

namespace {

constexpr uint64_t FNV_BASIS = 14695981039346656037ull;
constexpr uint64_t FNV_PRIME = 1099511628211ull;

// The low 48 bits of a signed value, 16 at a time from the lowest.
void absorb(uint64_t& h, int64_t v) {
  uint64_t u = uint64_t(v);
  for (int k = 0; k < 3; ++k) {
    // XOR before multiply is the FNV-1a order, but each step takes 16 bits, not a byte, so a stock
    // FNV routine gives other values.
    h ^= (u >> (16 * k)) & 0xFFFF;
    h *= FNV_PRIME;
  }
}

// Half units, halves away from zero; out-of-range values clamp so the
// conversion stays defined.
int64_t halfUnits(double v) {
  double d = std::round(v * 2);
  // Written as a negation so that NaN lands here too and gives 0. An ordinary value passes both
  // tests: 10.25 doubles to 20.5 and rounds to 21.
  if (!(d > -9.0e18)) return d != d ? 0 : INT64_MIN;
  if (d >= 9.0e18) return INT64_MAX;
  return int64_t(d);
}

// Decodes one scalar of UTF-8; malformed bytes give U+FFFD and move by one.
char32_t next(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  int n = (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
  if (n < 0 || i + n >= s.size()) {
    ++i;
    return 0xFFFD;
  }
  char32_t v = n == 1 ? (c & 0x1F) : n == 2 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k <= n; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) {
      // Only the lead byte is given up, so the bytes after it are read again as possible starts of
      // their own.
      ++i;
      return 0xFFFD;
    }
    v = (v << 6) | (d & 0x3F);
  }
  i += n + 1;
  return v;
}

template <class F>
bool any(std::string_view s, F f) {
  for (size_t i = 0; i < s.size();)
    if (f(next(s, i))) return true;
  return false;
}

bool presForm(char32_t c) { return (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF); }

}  // namespace

std::optional<GlyphRef::Hash> GlyphRef::hash(const geometry::Path& outline) {
  if (outline.empty()) return std::nullopt;
  Hash r{FNV_BASIS, 0};
  for (const geometry::Path::Element& e : outline.elements()) {
    int kind = e.op == geometry::Path::Op::move    ? 7
               : e.op == geometry::Path::Op::line  ? 8
               : e.op == geometry::Path::Op::quad  ? 9
               : e.op == geometry::Path::Op::cubic ? 10
                                         : 11;
    // The kind goes in ahead of the points, so a move and a line to the same point feed the hash
    // different values.
    absorb(r.h, kind);
    if (e.op == geometry::Path::Op::move) ++r.n;
    for (int k = 0; k < geometry::Path::Element::count(e.op); ++k) {
      absorb(r.h, halfUnits(e.pts[k].x));
      absorb(r.h, halfUnits(e.pts[k].y));
    }
  }
  return r;
}

std::optional<GlyphRef::Hash> GlyphRef::hash(const platform::FontFace& face, int gid) {
  geometry::Path p;
  if (!face.outline(gid, p)) return std::nullopt;
  return hash(p);
}

bool GlyphRef::arabic(std::string_view s) {
  return any(s, [](char32_t c) {
    return (c >= 0x600 && c <= 0x6FF) || (c >= 0x750 && c <= 0x77F) || (c >= 0xFB50 && c <= 0xFEFF);
  });
}

bool GlyphRef::pres(std::string_view s) { return any(s, presForm); }

std::string GlyphRef::clean(std::string_view s) {
  bool nbsp = s.find("\xC2\xA0") != std::string_view::npos;
  if (!nbsp && !pres(s)) return std::string(s);
  std::string out;
  for (size_t i = 0; i < s.size();) {
    // Unchanged characters are copied from their source bytes, not re-encoded from c, so malformed
    // bytes survive although next reports them as U+FFFD.
    size_t from = i;
    char32_t c = next(s, i);
    if (c == 0xA0) out += ' ';
    else if (presForm(c)) out += platform::nfkc(s.substr(from, i - from));
    else out.append(s.substr(from, i - from));
  }
  return out;
}

int GlyphRef::rank(std::string_view s) {
  int best = 0;
  for (size_t i = 0; i < s.size();) {
    char32_t c = next(s, i);
    // The highest class found decides: U+0628 gives 0, U+067E gives 1, and one U+FE8F makes the
    // whole text 2.
    int r = c < 0x600 || (c >= 0x621 && c <= 0x652) || (c >= 0x660 && c <= 0x669) ? 0
            : c >= 0xFB50 && c <= 0xFEFF                                          ? 2
                                                                                  : 1;
    best = std::max(best, r);
  }
  return best;
}

int GlyphRef::script(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (int sc = platform::Unicode::script(next(s, i)); sc >= 0) return sc;
  return -1;
}

}  // namespace fonts
