#pragma once
// Our own vector path: moves, lines, quadratic and cubic curves and closes,
// with transforms, bounds, point containment and boolean operations under a
// fill rule. Results of the booleans keep curves as curves.
#include <cstddef>
#include <vector>

#include "geometry/geometry.h"

namespace geometry {

enum class Fill { winding, evenOdd };

class Path {
 public:
  enum class Op : unsigned char { move, line, quad, cubic, close };

  // pts[0..count(op)-1] hold the points: the end point is always the last.
  struct Element {
    Op op = Op::move;
    Point pts[3];
    static int count(Op op) {
      return op == Op::move || op == Op::line ? 1 : op == Op::quad ? 2 : op == Op::cubic ? 3 : 0;
    }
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
  // Where the current (or last closed) subpath started.
  Point subpathStart() const { return start_; }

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

}  // namespace geometry
