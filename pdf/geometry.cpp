#include "pdf/geometry.h"

namespace pdf {

Rect bounds(const Path& p) {
  Rect r;
  for (const Sub& s : p)
    for (const Entry& e : s.pts)
      for (int i = 0; i < e.n; ++i) r.add(e.p[size_t(i)]);
  return r;
}

size_t entryCount(const Path& p) {
  size_t n = 0;
  for (const Sub& s : p) n += s.pts.size();
  return n;
}

Pt cubicAt(Pt p0, Pt p1, Pt p2, Pt p3, double t) {
  double mt = 1 - t;
  double a = mt * mt * mt, b = 3 * mt * mt * t, c = 3 * mt * t * t, d = t * t * t;
  return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

}  // namespace pdf
