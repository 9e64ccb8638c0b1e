/*
 * Records an outline as a flat list of move, line, quad, cubic and close elements, and answers
 * questions about it by walking that list. The drawing calls keep a current point, a subpath start
 * and an open flag beside the list, so a segment can follow a close without a new moveTo. Copying
 * and transforming replay elements through the same drawing calls. The box, hit test and segment
 * count rebuild the current point as they go, since an element stores only the points that follow
 * it.
 */
#include "geometry/path.h"

#include <algorithm>
#include <cmath>

#include "geometry/path_geom.h"

namespace geometry {

// ---- Path -----------------------------------------------------------------

void Path::startIfNeeded() {
  // After close() the pen is back at the subpath's start, so this stores an explicit move there:
  // move (1,1), line (5,1), close, line (5,5) gets a second move to (1,1) before the last line.
  if (!open_) moveTo(cur_);
}

void Path::moveTo(Point p) {
  Element e;
  e.op = Op::move;
  e.pts[0] = p;
  elems_.push_back(e);
  cur_ = start_ = p;
  open_ = true;
}

void Path::lineTo(Point p) {
  startIfNeeded();
  Element e;
  e.op = Op::line;
  e.pts[0] = p;
  elems_.push_back(e);
  cur_ = p;
}

void Path::quadTo(Point c, Point p) {
  startIfNeeded();
  Element e;
  e.op = Op::quad;
  e.pts[0] = c;
  e.pts[1] = p;
  elems_.push_back(e);
  cur_ = p;
}

void Path::curveTo(Point c1, Point c2, Point p) {
  startIfNeeded();
  Element e;
  e.op = Op::cubic;
  e.pts[0] = c1;
  e.pts[1] = c2;
  e.pts[2] = p;
  elems_.push_back(e);
  cur_ = p;
}

// With no open subpath this adds nothing, so a repeated close leaves no second element.
void Path::close() {
  if (!open_) return;
  Element e;
  e.op = Op::close;
  elems_.push_back(e);
  cur_ = start_;
  open_ = false;
}

// Only a null rectangle is skipped; one with zero width or height still adds its five elements.
void Path::addRect(const Rect& r) {
  if (r.isNull) return;
  moveTo({r.minX(), r.minY()});
  lineTo({r.maxX(), r.minY()});
  lineTo({r.maxX(), r.maxY()});
  lineTo({r.minX(), r.maxY()});
  close();
}

// Mapping the control points alone is enough, because an affine map of a Bézier curve is the curve
// of the mapped points.
void Path::addPath(const Path& other, const Affine& t) {
  for (const Element& e : other.elems_) {
    switch (e.op) {
      case Op::move: moveTo(t.apply(e.pts[0])); break;
      case Op::line: lineTo(t.apply(e.pts[0])); break;
      case Op::quad: quadTo(t.apply(e.pts[0]), t.apply(e.pts[1])); break;
      case Op::cubic: curveTo(t.apply(e.pts[0]), t.apply(e.pts[1]), t.apply(e.pts[2])); break;
      case Op::close: close(); break;
    }
  }
}

// Boxes control points too, so it can be larger than the drawn shape but never cuts a curve;
// tightBounds() follows the curves themselves.
Rect Path::bounds() const {
  Rect r = Rect::null();
  for (const Element& e : elems_)
    for (int i = 0; i < Element::count(e.op); ++i) r = r.united(e.pts[i]);
  return r;
}

namespace {

// Parameters in (0, 1) where one coordinate of a cubic has an extremum.
int cubicExtrema(double p0, double p1, double p2, double p3, double out[2]) {
  // A third of the derivative is a*t^2 + b*t + c. For 0, 1, 1, 0 this gives a = 0, b = -2, c = 1,
  // so the linear branch keeps t = 0.5.
  double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  int n = 0;
  auto keep = [&](double t) {
    // The ends are left out because the caller adds both end points itself.
    if (t > 0 && t < 1) out[n++] = t;
  };
  if (std::fabs(a) < 1e-12) {
    if (std::fabs(b) > 1e-12) keep(-c / b);
    return n;
  }
  double disc = b * b - 4 * a * c;
  if (disc < 0) return 0;
  double s = std::sqrt(disc);
  keep((-b + s) / (2 * a));
  keep((-b - s) / (2 * a));
  return n;
}

}  // namespace

Rect Path::tightBounds() const {
  Rect r = Rect::null();
  Point cur{};
  for (const Element& e : elems_) {
    switch (e.op) {
      case Op::move:
      case Op::line:
        r = r.united(e.pts[0]);
        cur = e.pts[0];
        break;
      case Op::quad:
      case Op::cubic: {
        Cubic c =
            e.op == Op::quad ? Cubic::fromQuad(cur, e.pts[0], e.pts[1]) : Cubic{cur, e.pts[0], e.pts[1], e.pts[2]};
        r = r.united(c.p0).united(c.p3);
        double ts[2];
        // x and y turn at different parameters, so each axis is solved alone, but the whole curve
        // point is added each time.
        int n = cubicExtrema(c.p0.x, c.p1.x, c.p2.x, c.p3.x, ts);
        for (int i = 0; i < n; ++i) r = r.united(c.at(ts[i]));
        n = cubicExtrema(c.p0.y, c.p1.y, c.p2.y, c.p3.y, ts);
        for (int i = 0; i < n; ++i) r = r.united(c.at(ts[i]));
        cur = c.p3;
        break;
      }
      // The closing edge runs between two points already in the box.
      case Op::close: break;
    }
  }
  return r;
}

Path Path::transformed(const Affine& t) const {
  Path p;
  p.addPath(*this, t);
  return p;
}

bool Path::contains(Point p, Fill rule) const {
  if (elems_.empty()) return false;
  int wind = 0;
  // Crossings of the horizontal ray to the right of p, counted half-open so
  // that a vertex on the ray counts once.
  auto edge = [&](Point a, Point b) {
    // Edges towards larger y count +1 and the others -1. With p.y = 5, an edge from y 0 to 5 is
    // skipped and the next, from 5 to 10, is tested.
    if (a.y <= p.y) {
      if (b.y > p.y && cross(a, b, p) > 0) ++wind;
    } else if (b.y <= p.y && cross(a, b, p) < 0) {
      --wind;
    }
  };
  const double tol = containsTolerance(*this);
  Point cur{}, start{};
  bool open = false;
  for (const Element& e : elems_) {
    switch (e.op) {
      case Op::move:
        // A subpath left open is filled as if closed, here and after the loop.
        if (open) edge(cur, start);
        cur = start = e.pts[0];
        open = true;
        break;
      case Op::line:
        edge(cur, e.pts[0]);
        cur = e.pts[0];
        break;
      case Op::quad:
      case Op::cubic: {
        Cubic c =
            e.op == Op::quad ? Cubic::fromQuad(cur, e.pts[0], e.pts[1]) : Cubic{cur, e.pts[0], e.pts[1], e.pts[2]};
        // A curve whose control box leaves p outside winds around p exactly
        // as its chord does; only the others need flattening.
        double x0 = std::min({c.p0.x, c.p1.x, c.p2.x, c.p3.x}), x1 = std::max({c.p0.x, c.p1.x, c.p2.x, c.p3.x});
        double y0 = std::min({c.p0.y, c.p1.y, c.p2.y, c.p3.y}), y1 = std::max({c.p0.y, c.p1.y, c.p2.y, c.p3.y});
        if (p.x < x0 || p.x > x1 || p.y < y0 || p.y > y1) {
          edge(c.p0, c.p3);
        } else {
          int n = c.chords(tol, 256);
          Point prev = c.p0;
          for (int i = 1; i <= n; ++i) {
            // The last chord ends on p3 itself, not a computed point, so rounding leaves no gap
            // before the next segment.
            Point q = i == n ? c.p3 : c.at(double(i) / n);
            edge(prev, q);
            prev = q;
          }
        }
        cur = c.p3;
        break;
      }
      case Op::close:
        if (open) edge(cur, start);
        cur = start;
        open = false;
        break;
    }
  }
  if (open) edge(cur, start);
  // Each crossing changes wind by one, so its lowest bit is the parity of the crossings. Inside
  // two nested outlines of the same direction wind is 2: filled by winding, a hole by the other
  // rule.
  return rule == Fill::winding ? wind != 0 : (wind & 1) != 0;
}

std::size_t Path::segments() const {
  std::size_t n = 0;
  Point cur{}, start{};
  for (const Element& e : elems_) {
    if (e.op == Op::move) {
      cur = start = e.pts[0];
    } else if (e.op == Op::close) {
      // A rectangle from addRect() counts 4, three lines and this edge; with zero height the third
      // line already ends at the start, so it counts 3.
      n += !(cur == start);  // the close draws an edge home
      cur = start;
    } else {
      ++n;
      cur = e.end();
    }
  }
  return n;
}

// Compares coordinates exactly, and only the points each op uses; the pen state is not compared.
bool operator==(const Path& x, const Path& y) {
  if (x.elems_.size() != y.elems_.size()) return false;
  for (std::size_t i = 0; i < x.elems_.size(); ++i) {
    const auto &e = x.elems_[i], &f = y.elems_[i];
    if (e.op != f.op) return false;
    for (int k = 0; k < Path::Element::count(e.op); ++k)
      if (!(e.pts[k] == f.pts[k])) return false;
  }
  return true;
}

}  // namespace geometry
