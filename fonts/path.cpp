/*
 * Implements rectangles, affine transforms and the path's list of elements. The building calls
 * append elements and keep the current point, the subpath's start and the open flag in step; these
 * decide whether a line or curve must first begin a subpath. The bounds are gathered from the
 * elements as a union that starts from the null rectangle, and containment counts crossings over
 * the path's edges.
 */
#include "fonts/path.h"

#include <algorithm>
#include <cmath>

#include "fonts/path_geom.h"

namespace fonts {

// ---- Rect -----------------------------------------------------------------

Rect Rect::infinite() {
  // A quarter of the largest double leaves room for sums and differences of the edges to stay
  // finite.
  constexpr double big = std::numeric_limits<double>::max() / 4;
  return Rect{-big / 2, -big / 2, big, big, false};
}

bool Rect::isInfinite() const { return !isNull && w >= std::numeric_limits<double>::max() / 4; }

Rect Rect::fromPoints(Point a, Point b) {
  double x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  return Rect{x0, y0, std::max(a.x, b.x) - x0, std::max(a.y, b.y) - y0, false};
}

Rect Rect::united(const Rect& o) const {
  // A null rectangle still holds zeros, which would pull the union towards the origin if they were
  // used.
  if (isNull) return o;
  if (o.isNull) return *this;
  double x0 = std::min(minX(), o.minX()), y0 = std::min(minY(), o.minY());
  return Rect{x0, y0, std::max(maxX(), o.maxX()) - x0, std::max(maxY(), o.maxY()) - y0, false};
}

// The point becomes a rectangle of zero size that is not null, so it does extend the union.
Rect Rect::united(Point p) const { return united(Rect{p.x, p.y, 0, 0, false}); }

Rect Rect::intersected(const Rect& o) const {
  if (isNull || o.isNull) return null();
  double x0 = std::max(minX(), o.minX()), y0 = std::max(minY(), o.minY());
  double x1 = std::min(maxX(), o.maxX()), y1 = std::min(maxY(), o.maxY());
  // The test is strict, so touching rectangles give an empty result rather than a null one: x
  // ranges 0 to 2 and 2 to 5 meet in width 0 at x = 2. intersects relies on this.
  if (x1 < x0 || y1 < y0) return null();
  return Rect{x0, y0, x1 - x0, y1 - y0, false};
}

Rect Rect::insetBy(double dx, double dy) const {
  if (isNull) return *this;
  Rect r{x + dx, y + dy, w - 2 * dx, h - 2 * dy, false};
  // Width 10 inset by 5 leaves width 0, which is kept; inset by 6 it would be -2, and the result
  // is null.
  if (r.w < 0 || r.h < 0) return null();
  return r;
}

bool Rect::intersects(const Rect& o) const { return !intersected(o).isNull; }

bool Rect::contains(const Rect& o) const {
  if (isNull || o.isNull) return false;
  return o.minX() >= minX() && o.minY() >= minY() && o.maxX() <= maxX() && o.maxY() <= maxY();
}

bool Rect::contains(Point p) const {
  return !isNull && p.x >= minX() && p.x <= maxX() && p.y >= minY() && p.y <= maxY();
}

// ---- Affine ---------------------------------------------------------------

Affine Affine::concat(const Affine& t) const {
  // The order matters: scale(2, 2) followed by translate(5, 0) takes x = 1 to 7, while the reverse
  // takes it to 12.
  return Affine{a * t.a + b * t.c,         a * t.b + b * t.d,         c * t.a + d * t.c,
                c * t.b + d * t.d,         tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

Affine Affine::inverted() const {
  double D = det();
  if (D == 0 || !std::isfinite(D)) return *this;
  return Affine{d / D, -b / D, -c / D, a / D, (c * ty - d * tx) / D, (b * tx - a * ty) / D};
}

// ---- Path -----------------------------------------------------------------

void Path::startIfNeeded() {
  // After a close, cur_ is the start of the closed subpath, so a line drawn next begins there. On
  // a new path it is (0, 0). Because of this step, each drawn element in the list has a move
  // before it in its subpath.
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

void Path::close() {
  // Without an open subpath nothing is added, so closing twice stores one close.
  if (!open_) return;
  Element e;
  e.op = Op::close;
  elems_.push_back(e);
  cur_ = start_;
  open_ = false;
}

void Path::addRect(const Rect& r) {
  if (r.isNull) return;
  moveTo({r.minX(), r.minY()});
  lineTo({r.maxX(), r.minY()});
  lineTo({r.maxX(), r.maxY()});
  lineTo({r.minX(), r.maxY()});
  close();
}

void Path::addPath(const Path& other, const Affine& t) {
  // Replays the elements through the building calls, which keeps cur_, start_ and open_ right. The
  // other path must not be this one, since the calls append to elems_ while the loop walks it.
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

Rect Path::bounds() const {
  Rect r = Rect::null();
  for (const Element& e : elems_)
    for (int i = 0; i < Element::count(e.op); ++i) r = r.united(e.pts[i]);
  return r;
}

namespace {

// Parameters in (0, 1) where one coordinate of a cubic has an extremum.
int cubicExtrema(double p0, double p1, double p2, double p3, double out[2]) {
  // These are the coefficients of the derivative divided by 3, a*t*t + b*t + c, whose roots are
  // the extrema.
  double a = -p0 + 3 * p1 - 3 * p2 + p3, b = 2 * (p0 - 2 * p1 + p2), c = p1 - p0;
  int n = 0;
  auto keep = [&](double t) {
    if (t > 0 && t < 1) out[n++] = t;
  };
  // Without a square term the root is -c / b, and dividing by 2 * a would fail. Coordinates 0, 1,
  // 1, 0 give a = 0, b = -2, c = 1 and the extremum t = 0.5.
  if (std::fabs(a) < 1e-12) {
    if (std::fabs(b) > 1e-12) keep(-c / b);
    return n;
  }
  double disc = b * b - 4 * a * c;
  // With no real root the coordinate runs one way only, and the end points already bound it.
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
        // Turning quadratics into cubics lets one extremum routine serve both. cur has to be the
        // end of the previous element, because an element does not store its own start.
        Cubic c = e.op == Op::quad ? Cubic::fromQuad(cur, e.pts[0], e.pts[1])
                                   : Cubic{cur, e.pts[0], e.pts[1], e.pts[2]};
        r = r.united(c.p0).united(c.p3);
        double ts[2];
        int n = cubicExtrema(c.p0.x, c.p1.x, c.p2.x, c.p3.x, ts);
        for (int i = 0; i < n; ++i) r = r.united(c.at(ts[i]));
        n = cubicExtrema(c.p0.y, c.p1.y, c.p2.y, c.p3.y, ts);
        for (int i = 0; i < n; ++i) r = r.united(c.at(ts[i]));
        cur = c.p3;
        break;
      }
      // A close adds no point, and cur can stay as it is because the next element is a move.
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
  forEachEdge(*this, containsTolerance(*this), [&](Point a, Point b) {
    // Crossings of the horizontal ray to the right of p, counted half-open
    // so that a vertex on the ray counts once.
    if (a.y <= p.y) {
      // With p.y = 1, an edge rising from 0 to 1 is not counted but the next one from 1 to 2 can
      // be, so their shared vertex adds one crossing. Falling edges follow the same split.
      if (b.y > p.y && cross(a, b, p) > 0) ++wind;
    } else if (b.y <= p.y && cross(a, b, p) < 0) {
      --wind;
    }
  });
  // Two overlapping turns in the same direction give 2, which is inside for winding and outside
  // for even-odd.
  return rule == Fill::winding ? wind != 0 : (wind & 1) != 0;
}

std::size_t Path::segments() const {
  std::size_t n = 0;
  for (const Element& e : elems_)
    if (e.op == Op::line || e.op == Op::quad || e.op == Op::cubic) ++n;
  return n;
}

// Compares the elements exactly, without a tolerance, and only the points each op uses. The
// current point and the open flag take no part.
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

}  // namespace fonts
