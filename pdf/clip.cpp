// Clip regions and clipping strokes to them.
#include <algorithm>
#include <cmath>

#include "pdf/pdf_to_svg.h"

namespace pdf {

namespace {

using Op = Path::Op;

// True when the path is one subpath that runs along its own bounding box in straight lines, to
// within 0.01. The clip code may then work with the box alone and skip boolean geometry.
bool isRect(const Path& subs, const Rect& box) {
  if (box.isNull || subpathCount(subs) != 1 || subs.elements().front().op != Op::move) return false;
  std::vector<Point> pts;
  for (const auto& e : subs.elements()) {
    if (e.op == Op::close) continue;
    if (e.op != Op::move && e.op != Op::line) return false;
    pts.push_back(e.pts[0]);
  }
  // Four points when the close draws the last side, five when a line already leads back to the
  // start.
  if (pts.size() != 4 && pts.size() != 5) return false;
  auto near = [](double a, double b) { return std::fabs(a - b) < 0.01; };
  for (Point p : pts)
    if (!(near(p.x, box.x0) || near(p.x, box.x1)) || !(near(p.y, box.y0) || near(p.y, box.y1))) return false;
  // Each side, the one from the last point to the first included, must be horizontal or vertical,
  // so corners visited diagonally are refused.
  for (size_t i = 0; i < pts.size(); ++i) {
    Point a = pts[i], b = pts[(i + 1) % pts.size()];
    if (!(std::fabs(b.x - a.x) < 0.01 || std::fabs(b.y - a.y) < 0.01)) return false;
  }
  return true;
}

// The end point of an element, and its control points as a cubic's.
void cubicOf(Point cur, const Path::Element& e, Point& c1, Point& c2, Point& end) {
  // A quadratic becomes the same curve as a cubic: each control point lies two thirds of the way
  // from an end to q. From (0,0) by (3,3) to (6,0) gives (2,2) and (4,2).
  if (e.op == Op::quad) {
    Point q = e.pts[0];
    end = e.pts[1];
    c1 = cur + (q - cur) * (2.0 / 3), c2 = end + (q - end) * (2.0 / 3);
  } else {
    c1 = e.pts[0], c2 = e.pts[1], end = e.pts[2];
  }
}

}  // namespace

// Members are initialised in the order of their declaration, so the class must declare subs before
// box and box before rect, as each is computed from the ones before.
PClip::PClip(int id_, Path subs_, bool evenOdd_)
    : id(id_), subs(std::move(subs_)), evenOdd(evenOdd_), box(subs.bounds()), rect(isRect(subs, box)) {}

// Worked out on first use and kept. The result is normalized by the clip's own fill rule, which is
// why region() can intersect it under the winding rule whatever evenOdd says.
const Path& PClip::inside() const {
  if (!inside_) inside_ = rect ? PDFToSVG::rectSub(box) : subs.normalized(rule(evenOdd));
  return *inside_;
}

// Holds the path as given, not normalized, so a containment test on it must be passed evenOdd.
const Outline& PClip::path() const {
  if (!path_) path_.emplace(subs);
  return *path_;
}

// The boundary as straight segments for cuts(), built once. Each curve becomes 8 chords, which is
// an approximation.
const std::vector<Segment>& PClip::edges() const {
  if (edges_) return *edges_;
  std::vector<Segment> out;
  eachSubpath(subs, [&](const Path::Element* first, const Path::Element* last) {
    Point start, cur;
    for (const Path::Element* e = first; e != last; ++e) {
      if (e->op == Op::move) {
        start = cur = e->pts[0];
      } else if (e->op == Op::cubic || e->op == Op::quad) {
        Point c1, c2, end;
        cubicOf(cur, *e, c1, c2, end);
        Point prev = cur;
        for (int k = 1; k <= 8; ++k) {
          Point q = cubicAt(cur, c1, c2, end, k / 8.0);
          out.push_back({prev, q});
          prev = q;
        }
        cur = end;
      } else if (e->op == Op::line) {
        out.push_back({cur, e->pts[0]});
        cur = e->pts[0];
      }
    }
    // A clip area is closed even where its path is not, so the side back to the start is added for
    // each subpath; it has no length when the path already ended there.
    out.push_back({cur, start});
  });
  edges_ = std::move(out);
  return *edges_;
}

// True when segment a-b touches r. Each side of r narrows the range t0...t1 of the segment that
// can lie inside. From (-1,1) to (3,1) against 0...2 square, the left side gives t0 = 0.25 and the
// right t1 = 0.75, so it hits.
bool PClip::hits(Point a, Point b, const Rect& r) {
  double dx = b.x - a.x, dy = b.y - a.y;
  double p[4] = {-dx, dx, -dy, dy};
  double q[4] = {a.x - r.x0, r.x1 - a.x, a.y - r.y0, r.y1 - a.y};
  double t0 = 0, t1 = 1;
  for (int i = 0; i < 4; ++i) {
    // The segment runs parallel to this side: it is either wholly beyond it or not limited by it,
    // and dividing by p would fail.
    if (p[i] == 0) {
      if (q[i] < 0) return false;
    } else {
      double u = q[i] / p[i];
      if (p[i] < 0) {
        if (u > t1) return false;
        t0 = std::max(t0, u);
      } else {
        if (u < t0) return false;
        t1 = std::min(t1, u);
      }
    }
  }
  return t0 <= t1;
}

// Tells whether this clip would take anything visible from r. Overlaps up to half a unit are
// ignored, so artwork that just fills its clip is not cut for nothing.
bool PClip::cuts(const Rect& r) const {
  if (!box.grown(0.5).contains(r)) return true;
  if (rect) return false;
  // Testing a slightly smaller box keeps a clip edge that runs along the side of r from counting
  // as a cut.
  Rect s = r.grown(-0.5);
  if (!s.isNull && s.width() > 0 && s.height() > 0) {
    Point corners[4] = {{s.x0, s.y0}, {s.x1, s.y0}, {s.x1, s.y1}, {s.x0, s.y1}};
    for (Point c : corners)
      if (!path().contains(c, evenOdd)) return true;
    // Corners alone are not enough: all four can be inside while a hole or notch of the clip
    // reaches into the middle.
    for (const Segment& e : edges())
      if (hits(e.a, e.b, s)) return true;
    return false;
  }
  // Too thin to shrink, such as the box of a hairline, so the centre decides.
  Point c{(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
  return !path().contains(c, evenOdd);
}

Path PDFToSVG::rectSub(const Rect& r) {
  Path p;
  p.addRect(r);
  return p;
}

Path PDFToSVG::quad(const std::vector<double>& r, const Affine& m) const {
  if (r.size() < 4) return {};
  double x0 = std::min(r[0], r[2]), x1 = std::max(r[0], r[2]);
  double y0 = std::min(r[1], r[3]), y1 = std::max(r[1], r[3]);
  // All four corners are transformed one by one because the matrix may rotate or skew, and the
  // result need not be an upright rectangle.
  Affine t = m.concat(flip);
  Path p;
  p.moveTo(t.apply({x0, y0}));
  p.lineTo(t.apply({x1, y0}));
  p.lineTo(t.apply({x1, y1}));
  p.lineTo(t.apply({x0, y1}));
  p.close();
  return p;
}

void PDFToSVG::addClip(const Path& given, bool evenOdd) {
  // A path with too many pieces for boolean work is replaced by its bounding box, which clips less
  // but keeps the cost bounded.
  const Path& subs = pieces(given) > MAX_BOOL ? rectSub(given.bounds()) : given;
  ++clipN;
  ClipState& clip = gs.clip;
  Rect b = subs.bounds();
  if (clip.active()) b = b.intersected(clip.box);
  clip.box = b.isNull ? Rect::make(0, 0, 0, 0) : b;
  auto c = std::make_shared<PClip>(clipN, subs, evenOdd);
  // Two rectangles intersect to a rectangle, so they are merged into one entry. A new object with
  // the new id is made instead of changing the old one, because region() caches by id and would
  // otherwise return the earlier area.
  if (c->rect) {
    auto old = std::find_if(clip.list.begin(), clip.list.end(), [](const ClipRef& k) { return k->rect; });
    if (old != clip.list.end()) {
      Rect r = (*old)->box.intersected(c->box);
      clip.list.erase(old);
      clip.list.push_back(std::make_shared<PClip>(clipN, rectSub(r), false));
      return;
    }
  }
  clip.list.push_back(std::move(c));
}

// The clips that matter for something with this box. An empty list means it can be drawn
// unclipped.
std::vector<ClipRef> PDFToSVG::cutting(const Rect& box) const {
  std::vector<ClipRef> out;
  if (!gs.clip.active() || box.isNull) return out;
  for (const auto& c : gs.clip.list)
    if (c->cuts(box)) out.push_back(c);
  return out;
}

// The area common to all clips of the list, cached under their ids in list order. The reference
// points into the cache, which a later call may clear, so copy the path if it must outlive that
// call.
const Path& PDFToSVG::region(const std::vector<ClipRef>& list) {
  static const Path none;
  std::vector<int> key;
  for (const auto& c : list) key.push_back(c->id);
  if (list.empty()) {
    // The page itself; kept under the empty key.
    auto it = regions.find(key);
    if (it != regions.end()) return it->second;
  } else if (auto it = regions.find(key); it != regions.end()) {
    return it->second;
  }
  Path result;
  if (list.empty()) {
    result = rectSub(pageBox);
  } else {
    // Rectangles are intersected as plain numbers first; just the other shapes need boolean
    // operations.
    Rect B = Rect::infinite();
    std::vector<ClipRef> others;
    for (const auto& c : list) {
      if (c->rect) B = B.intersected(c->box);
      else others.push_back(c);
    }
    if (B.isNull) {
      result = {};
    } else if (others.empty()) {
      result = rectSub(B);
    } else {
      // The cost is charged before each operation, and once the budget is exhausted the result
      // becomes empty, which also ends the loop below.
      chargeBoolean(pieces(others[0]->subs));
      result = budget.exhausted() ? Path{} : others[0]->inside();
      // Cutting to the rectangle first leaves fewer pieces for the later intersections; the 4
      // stands for its sides.
      if (!B.isInfinite() && !result.empty()) {
        chargeBoolean(pieces(result) + 4);
        result = budget.exhausted() ? Path{} : result.intersection(rectSub(B), geometry::Fill::winding);
      }
      for (size_t i = 1; i < others.size() && !result.empty(); ++i) {
        chargeBoolean(pieces(others[i]->subs));
        chargeBoolean(pieces(result) + pieces(others[i]->subs));
        result = budget.exhausted() ? Path{} : result.intersection(others[i]->inside(), geometry::Fill::winding);
      }
    }
  }
  // Clearing comes before the insertion, so the entry returned below survives it.
  if (regions.size() > 400) regions.clear();
  auto [it, ok] = regions.insert_or_assign(std::move(key), std::move(result));
  (void)ok;
  return it != regions.end() ? it->second : none;
}

// ---------------------------------------------------------------- strokes cut to a region

namespace {

double cross(Point u, Point v) { return u.x * v.y - u.y * v.x; }

// Splits lines and curves where they cross a region's boundary. Crossings are found on outline, a
// flattened copy, while region answers whether a point is inside.
struct Cutter {
  std::vector<Segment> outline;
  Outline region;
  double* work;
  double limit;
  double containCost;

  Cutter(const Path& reg, double* w, double lim) : region(reg), work(w), limit(lim), containCost(pieces(reg)) {
    eachSubpath(reg, [&](const Path::Element* first, const Path::Element* last) {
      Point cur, start;
      bool closed = false;
      for (const Path::Element* e = first; e != last; ++e) {
        if (e->op == Op::move) {
          cur = start = e->pts[0];
        } else if (e->op == Op::cubic || e->op == Op::quad) {
          Point c1, c2, end;
          cubicOf(cur, *e, c1, c2, end);
          Point prev = cur;
          for (int i = 1; i <= 16; ++i) {
            Point q = cubicAt(cur, c1, c2, end, i / 16.0);
            outline.push_back({prev, q});
            prev = q;
          }
          cur = end;
        } else if (e->op == Op::line) {
          outline.push_back({cur, e->pts[0]});
          cur = e->pts[0];
        } else {
          closed = true;
        }
      }
      if (closed && !(cur == start)) {
        outline.push_back({cur, start});
        cur = start;
      }
    });
  }

  // Adds to a counter the caller may share between calls and reports when it has passed the limit.
  // Without a counter nothing is limited.
  bool spent(double cost) const {
    if (!work) return false;
    *work += cost;
    return *work > limit;
  }

  // Appends where a-b crosses the outline. base and scale turn the position on this chord into one
  // on the whole curve: 0.25 along the third of 16 chords is (2 + 0.25) / 16.
  void crossings(Point a, Point b, double base, double scale, std::vector<double>& ts) const {
    if (spent(double(outline.size()))) return;
    Point d = b - a;
    for (const Segment& s : outline) {
      Point w = s.b - s.a;
      double D = cross(d, w);
      if (std::fabs(D) <= 1e-12) continue;
      Point ea = s.a - a;
      // Solves a + t*d = s.a + u*w. For (0,0)-(4,0) and (1,-1)-(1,1), D is 8, t = 2/8 and u = 4/8.
      double t = cross(ea, w) / D, u = cross(ea, d) / D;
      if (t > 0 && t < 1 && u >= 0 && u <= 1) ts.push_back(base + t * scale);
    }
  }

  // The parameter ranges of a curve that lie inside the region, in rising order. Between
  // neighbouring crossings the curve does not change sides, so one test at the middle settles each
  // range; n is the number of chords used to find crossings.
  template <class P>
  std::vector<std::pair<double, double>> runs(int n, P point) const {
    std::vector<double> ts{0, 1};
    for (int i = 0; i < n; ++i) crossings(point(double(i) / n), point(double(i + 1) / n), double(i) / n, 1.0 / n, ts);
    std::sort(ts.begin(), ts.end());
    std::vector<std::pair<double, double>> out;
    for (size_t i = 0; i + 1 < ts.size(); ++i) {
      double a = ts[i], b = ts[i + 1];
      if (b - a <= 1e-9) continue;
      if (spent(containCost)) break;
      if (!region.contains(point((a + b) / 2), false)) continue;
      // Ranges that meet are joined, so a crossing that does not leave the region causes no break
      // in the line.
      if (!out.empty() && a - out.back().second < 1e-9) out.back().second = b;
      else out.push_back({a, b});
    }
    return out;
  }
};

}  // namespace

// The parts of a path's lines inside reg, as open pieces: the result has no close elements. When
// the work limit is passed, what has been cut so far is returned.
Path PDFToSVG::linesInside(const Path& stroked, const Path& reg, double* work, double limit) {
  Path result;
  if (reg.empty()) return result;
  Cutter cut(reg, work, limit);
  Point cur, start;
  bool connected = false;

  auto line = [&](Point p0, Point p1) {
    auto P = [&](double t) { return p0 + (p1 - p0) * t; };
    auto iv = cut.runs(1, P);
    for (auto [t0, t1] : iv) {
      // A piece that starts where the last one ended continues it without a move, which keeps the
      // line join between them. The exact comparisons hold because runs() starts from the literal
      // values 0 and 1.
      if (!(t0 == 0 && connected) || result.empty()) result.moveTo(P(t0));
      result.lineTo(P(t1));
    }
    connected = !iv.empty() && iv.back().second == 1;
  };
  auto curve = [&](Point p0, Point p1, Point p2, Point p3) {
    auto B = [&](double t) { return cubicAt(p0, p1, p2, p3, t); };
    auto dB = [&](double t) {
      double mt = 1 - t;
      return ((p1 - p0) * (mt * mt) + (p2 - p1) * (2 * mt * t) + (p3 - p2) * (t * t)) * 3;
    };
    auto iv = cut.runs(16, B);
    for (auto [t0, t1] : iv) {
      Point a = B(t0), b = B(t1);
      if (!(t0 == 0 && connected) || result.empty()) result.moveTo(a);
      // Cuts a part out of the cubic exactly: its control points lie a third of the range along
      // the end tangents. For the whole curve k is 1/3 and a + dB(0)/3 is p1 again.
      double k = (t1 - t0) / 3;
      result.curveTo(a + dB(t0) * k, b - dB(t1) * k, b);
    }
    connected = !iv.empty() && iv.back().second == 1;
  };

  for (const auto& e : stroked.elements()) {
    switch (e.op) {
      case Op::move:
        if (work && *work > limit) return result;
        cur = start = e.pts[0];
        connected = false;
        break;
      case Op::cubic:
      case Op::quad: {
        Point c1, c2, end;
        cubicOf(cur, e, c1, c2, end);
        curve(cur, c1, c2, end);
        cur = end;
        break;
      }
      case Op::line:
        line(cur, e.pts[0]);
        cur = e.pts[0];
        break;
      case Op::close:
        if (!(cur == start)) line(cur, start);
        // What follows a close begins a new piece, even though it starts at the same point.
        connected = false;
        cur = start;
        break;
    }
  }
  return result;
}

}  // namespace pdf
