#pragma once
// Our own vector path: moves, lines, quadratic and cubic curves and closes,
// with transforms, bounds, point containment and boolean operations under a
// fill rule. Results of the booleans keep curves as curves.
#include <cstddef>
#include <limits>
#include <vector>

namespace fonts {

struct Point {
  double x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// A rectangle with a null state (no points at all), as opposed to an empty
// one (a point or a line: zero width or height).
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
  bool isNull = false;

  static Rect null() { return Rect{0, 0, 0, 0, true}; }
  static Rect infinite();
  static Rect fromPoints(Point a, Point b);

  double minX() const { return x; }
  double minY() const { return y; }
  double maxX() const { return x + w; }
  double maxY() const { return y + h; }
  bool isEmpty() const { return isNull || w <= 0 || h <= 0; }
  bool isInfinite() const;

  Rect united(const Rect& o) const;
  Rect united(Point p) const;
  Rect intersected(const Rect& o) const;  // null when they don't meet
  Rect insetBy(double dx, double dy) const;  // negative values grow it
  bool intersects(const Rect& o) const;  // closed: touching rectangles meet
  bool contains(const Rect& o) const;
  bool contains(Point p) const;  // closed on every side
  friend bool operator==(const Rect&, const Rect&) = default;
};

// x' = a*x + c*y + tx, y' = b*x + d*y + ty (the PDF and CG matrix order).
struct Affine {
  double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

  static Affine translate(double x, double y) { return {1, 0, 0, 1, x, y}; }
  static Affine scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
  // This transform followed by `then`.
  Affine concat(const Affine& then) const;
  Affine inverted() const;  // unchanged when singular
  double det() const { return a * d - b * c; }
  friend bool operator==(const Affine&, const Affine&) = default;
};

enum class Fill { winding, evenOdd };

class Path {
 public:
  enum class Op : unsigned char { move, line, quad, cubic, close };

  // pts[0..count(op)-1] hold the points: the end point is always the last.
  struct Element {
    Op op = Op::move;
    Point pts[3];
    static int count(Op op) { return op == Op::move || op == Op::line ? 1 : op == Op::quad ? 2 : op == Op::cubic ? 3 : 0; }
    Point end() const {
      int n = count(op);
      return n ? pts[n - 1] : Point{};
    }
  };

  // Path construction. A line or curve without a current subpath starts one
  // at the current point, as the platform paths do.
  void moveTo(Point p);
  void lineTo(Point p);
  void quadTo(Point c, Point p);
  void curveTo(Point c1, Point c2, Point p);
  void close();
  void addRect(const Rect& r);  // move, three lines, close
  void addPath(const Path& other, const Affine& t = {});

  bool empty() const { return elems_.empty(); }
  const std::vector<Element>& elements() const { return elems_; }
  std::size_t size() const { return elems_.size(); }
  Point currentPoint() const { return cur_; }

  // Smallest rectangle holding every point, control points included
  // (null for a path without points).
  Rect bounds() const;
  // Smallest rectangle holding the drawn curves themselves.
  Rect tightBounds() const;

  Path transformed(const Affine& t) const;

  // Point containment under a fill rule; points exactly on an edge may go
  // either way.
  bool contains(Point p, Fill rule = Fill::winding) const;

  // Booleans. Both operands are read with `rule` (every subpath counts as
  // closed); the result has no overlaps, with holes running against their
  // outer rings, so it fills the same under either rule.
  Path normalized(Fill rule = Fill::winding) const;
  Path united(const Path& other, Fill rule = Fill::winding) const;
  Path intersection(const Path& other, Fill rule = Fill::winding) const;
  Path symmetricDifference(const Path& other, Fill rule = Fill::winding) const;
  Path subtracting(const Path& other, Fill rule = Fill::winding) const;
  // Where the non-zero reading fills and the even-odd one does not.
  Path ruleDifference() const;

  // Number of drawn edges: lines, curves and closes that draw a line home
  // (what an editor would call segments).
  std::size_t segments() const;

  friend bool operator==(const Path&, const Path&);

 private:
  void startIfNeeded();
  std::vector<Element> elems_;
  Point cur_{};
  Point start_{};
  bool open_ = false;  // a subpath has been started and not closed
};

}  // namespace fonts
