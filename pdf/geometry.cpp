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

static bool convexSub(const Sub& sub) {
  std::vector<Pt> pts;
  for (const Entry& e : sub.pts)
    for (int i = 0; i < e.n; ++i) {
      Pt q = e.p[size_t(i)];
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) return false;
      if (pts.empty() || !(pts.back() == q)) pts.push_back(q);
    }
  while (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
  if (pts.size() < 3) return true;  // no area at all
  int sign = 0;
  double turning = 0;
  size_t n = pts.size();
  for (size_t i = 0; i < n; ++i) {
    Pt a = pts[i], b = pts[(i + 1) % n], c = pts[(i + 2) % n];
    Pt u = b - a, v = c - b;
    double cr = u.x * v.y - u.y * v.x;
    if (cr != 0) {
      int s = cr > 0 ? 1 : -1;
      if (sign && s != sign) return false;
      sign = s;
    }
    turning += std::atan2(cr, u.x * v.x + u.y * v.y);
  }
  // Once around, not a star that winds twice.
  return std::fabs(turning) < 3 * M_PI;
}

bool convexOutline(const Path& p) { return p.size() == 1 && convexSub(p[0]); }

bool simpleOutline(const Path& p) {
  if (p.size() > 16) return false;
  std::vector<Rect> boxes;
  for (const Sub& s : p) {
    if (!convexSub(s)) return false;
    Rect b = bounds(Path{s});
    if (b.empty()) continue;  // a lone point or a line encloses nothing
    for (const Rect& o : boxes)
      if (b.x0 < o.x1 && o.x0 < b.x1 && b.y0 < o.y1 && o.y0 < b.y1) return false;
    boxes.push_back(b);
  }
  return true;
}

}  // namespace pdf
