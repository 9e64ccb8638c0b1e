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

// The closed control polygon of a subpath, without repeated points; empty
// when it is not convex or winds more than once.
static std::vector<Pt> convexPoints(const Sub& sub) {
  std::vector<Pt> pts;
  for (const Entry& e : sub.pts)
    for (int i = 0; i < e.n; ++i) {
      Pt q = e.p[size_t(i)];
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) return {};
      if (pts.empty() || !(pts.back() == q)) pts.push_back(q);
    }
  while (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
  if (pts.size() < 3) return pts;  // no area at all
  int sign = 0;
  double turning = 0;
  size_t n = pts.size();
  for (size_t i = 0; i < n; ++i) {
    Pt a = pts[i], b = pts[(i + 1) % n], c = pts[(i + 2) % n];
    Pt u = b - a, v = c - b;
    double cr = u.x * v.y - u.y * v.x;
    if (cr != 0) {
      int s = cr > 0 ? 1 : -1;
      if (sign && s != sign) return {};
      sign = s;
    }
    turning += std::atan2(cr, u.x * v.x + u.y * v.y);
  }
  // Once around, not a star that winds twice.
  if (std::fabs(turning) >= 3 * M_PI) return {};
  return pts;
}

static bool convexSub(const Sub& sub) {
  for (const Entry& e : sub.pts)
    if (e.n) return !convexPoints(sub).empty();
  return true;
}

// Two convex polygons whose interiors do not meet (touching is allowed):
// some edge direction separates their projections.
static bool apart(const std::vector<Pt>& a, const std::vector<Pt>& b) {
  auto separates = [&](const std::vector<Pt>& poly) {
    for (size_t i = 0; i < poly.size(); ++i) {
      Pt e = poly[(i + 1) % poly.size()] - poly[i];
      Pt n{-e.y, e.x};
      double len = std::hypot(n.x, n.y);
      if (len == 0) continue;
      double a0 = INFINITY, a1 = -INFINITY, b0 = INFINITY, b1 = -INFINITY;
      for (Pt p : a) {
        double d = (p.x * n.x + p.y * n.y) / len;
        a0 = std::min(a0, d), a1 = std::max(a1, d);
      }
      for (Pt p : b) {
        double d = (p.x * n.x + p.y * n.y) / len;
        b0 = std::min(b0, d), b1 = std::max(b1, d);
      }
      if (a1 <= b0 + 1e-9 || b1 <= a0 + 1e-9) return true;
    }
    return false;
  };
  return separates(a) || separates(b);
}

bool convexOutline(const Path& p) { return p.size() == 1 && convexSub(p[0]); }

bool simpleOutline(const Path& p) {
  if (p.size() > 16) return false;
  std::vector<std::vector<Pt>> polys;
  for (const Sub& s : p) {
    if (bounds(Path{s}).empty()) continue;  // a lone point or a line encloses nothing
    auto pts = convexPoints(s);
    if (pts.size() < 3) return false;
    for (const auto& o : polys)
      if (!apart(o, pts)) return false;
    polys.push_back(std::move(pts));
  }
  return true;
}

}  // namespace pdf
