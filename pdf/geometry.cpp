/*
 * These functions measure paths and decide when a path is so simple that both fill rules agree on
 * it. The outline tests work on control points rather than curves: each subpath becomes a polygon
 * that must turn one way and wind once, and polygons of different subpaths must be separable by a
 * line. Outline keeps either a rectangle or the full path, so containment in a plain rectangle
 * costs a few comparisons.
 */
#include "pdf/geometry.h"

#include <vector>

namespace pdf {

using Op = Path::Op;

size_t entryCount(const Path& p) {
  size_t n = 0;
  for (const auto& e : p.elements()) n += e.op != Op::close;
  return n;
}

double pieces(const Path& p) {
  double n = 0;
  for (const auto& e : p.elements())
    if (e.op != Op::close) n += e.op == Op::cubic || e.op == Op::quad ? 16 : 1;
  return n;
}

size_t subpathCount(const Path& p) {
  size_t n = 0;
  for (const auto& e : p.elements()) n += e.op == Op::move;
  return n;
}

Point cubicAt(Point p0, Point p1, Point p2, Point p3, double t) {
  double mt = 1 - t;
  double a = mt * mt * mt, b = 3 * mt * mt * t, c = 3 * mt * t * t, d = t * t * t;
  return {a * p0.x + b * p1.x + c * p2.x + d * p3.x, a * p0.y + b * p1.y + c * p2.y + d * p3.y};
}

namespace {

using Element = Path::Element;

// The closed control polygon of a subpath, without repeated points; empty
// when it is not convex or winds more than once.
std::vector<Point> convexPoints(const Element* first, const Element* last) {
  // An empty result means "not convex", while one or two points mean a shape without area. Callers
  // must tell these apart: convexOutline accepts the latter, simpleOutline does not.
  std::vector<Point> pts;
  for (const Element* e = first; e != last; ++e)
    for (int i = 0; i < Element::count(e->op); ++i) {
      Point q = e->pts[i];
      if (!std::isfinite(q.x) || !std::isfinite(q.y)) return {};
      // Repeated points would make zero-length edges, which have no direction to turn from.
      if (pts.empty() || !(pts.back() == q)) pts.push_back(q);
    }
  while (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
  if (pts.size() < 3) return pts;  // no area at all
  int sign = 0;
  // The turns of a convex polygon add up to 2π. A five-pointed star also turns one way throughout
  // but adds up to 4π, so the limit of 3π tells them apart.
  double turning = 0;
  size_t n = pts.size();
  for (size_t i = 0; i < n; ++i) {
    Point a = pts[i], b = pts[(i + 1) % n], c = pts[(i + 2) % n];
    Point u = b - a, v = c - b;
    double cr = u.x * v.y - u.y * v.x;
    if (cr != 0) {
      int s = cr > 0 ? 1 : -1;
      // A left turn after a right turn means a dent. Collinear points have a zero cross product
      // and do not affect the sign.
      if (sign && s != sign) return {};
      sign = s;
    }
    turning += std::atan2(cr, u.x * v.x + u.y * v.y);
  }
  // Once around, not a star that winds twice.
  if (std::fabs(turning) >= 3 * M_PI) return {};
  return pts;
}

// Two convex polygons whose interiors do not meet (touching is allowed):
// some edge direction separates their projections.
bool apart(const std::vector<Point>& a, const std::vector<Point>& b) {
  auto separates = [&](const std::vector<Point>& poly) {
    for (size_t i = 0; i < poly.size(); ++i) {
      Point e = poly[(i + 1) % poly.size()] - poly[i];
      Point n{-e.y, e.x};
      // Dividing by the normal's length turns projections into distances, so the 1e-9 tolerance
      // means the same for long and short edges.
      double len = std::hypot(n.x, n.y);
      if (len == 0) continue;
      double a0 = INFINITY, a1 = -INFINITY, b0 = INFINITY, b1 = -INFINITY;
      for (Point p : a) {
        double d = (p.x * n.x + p.y * n.y) / len;
        a0 = std::min(a0, d), a1 = std::max(a1, d);
      }
      for (Point p : b) {
        double d = (p.x * n.x + p.y * n.y) / len;
        b0 = std::min(b0, d), b1 = std::max(b1, d);
      }
      // Projections 0 to 1 and 1 to 2 merely touch, which counts as apart.
      if (a1 <= b0 + 1e-9 || b1 <= a0 + 1e-9) return true;
    }
    return false;
  };
  // The separating direction may come from an edge of either polygon, so both are tried.
  return separates(a) || separates(b);
}

Rect boundsOf(const Element* first, const Element* last) {
  Rect r;
  for (const Element* e = first; e != last; ++e)
    for (int i = 0; i < Element::count(e->op); ++i) r.add(e->pts[i]);
  return r;
}

}  // namespace

bool convexOutline(const Path& p) {
  // The count is tested first: exactly one move guarantees that front() exists.
  if (subpathCount(p) != 1 || p.elements().front().op != Op::move) return false;
  const Element* first = p.elements().data();
  return !convexPoints(first, first + p.size()).empty();
}

bool simpleOutline(const Path& p) {
  // Subpaths are compared pairwise, so the limit of 16 keeps this to at most 120 comparisons.
  if (subpathCount(p) > 16) return false;
  std::vector<std::vector<Point>> polys;
  bool simple = true;
  eachSubpath(p, [&](const Element* first, const Element* last) {
    // The callback cannot stop the walk, so after a failure the remaining subpaths return here at
    // once.
    if (!simple || boundsOf(first, last).isEmpty()) return;  // a lone point or a line encloses nothing
    auto pts = convexPoints(first, last);
    if (pts.size() < 3) {
      simple = false;
      return;
    }
    for (const auto& o : polys)
      if (!apart(o, pts)) {
        simple = false;
        return;
      }
    polys.push_back(std::move(pts));
  });
  return simple;
}

namespace {

std::optional<Rect> plainRect(const Path& p) {
  const auto& el = p.elements();
  // Four corners and an optional close are accepted. A rectangle that draws its last side with a
  // fourth line is not, and is kept as an ordinary path.
  if (el.size() < 4 || el.size() > 5 || el[0].op != Op::move) return std::nullopt;
  if (el.size() == 5 && el[4].op != Op::close) return std::nullopt;
  for (size_t i = 1; i < 4; ++i)
    if (el[i].op != Op::line) return std::nullopt;
  Rect b = p.bounds();
  for (size_t i = 0; i < 4; ++i) {
    // The modulo includes the closing side from the last corner back to the first.
    Point a = el[i].pts[0], c = el[(i + 1) % 4].pts[0];
    if (a.x != c.x && a.y != c.y) return std::nullopt;
    // Corners must sit on corners of the bounds, so a point partway along a side rules the shape
    // out.
    if ((a.x != b.x0 && a.x != b.x1) || (a.y != b.y0 && a.y != b.y1)) return std::nullopt;
  }
  return b;
}

}  // namespace

Outline::Outline(const Path& p) : box_(plainRect(p)) {
  // The path is copied just when there is no box; contains() must therefore test the box first.
  if (!box_) path_ = p;
}

bool Outline::contains(Point q, bool evenOdd) const {
  // Closed: a stroke along the edge of a rectangular clip stays drawn.
  if (box_) return box_->contains(q);
  return path_.contains(q, rule(evenOdd));
}

}  // namespace pdf
