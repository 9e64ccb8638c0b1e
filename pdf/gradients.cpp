// Axial (type 2) and radial (type 3) shadings as SVG gradients: sampled,
// thinned, joined when a producer cut one into pieces, and written for the
// page's <defs>.
#include <algorithm>
#include <cmath>

#include "pdf/pdf_to_svg.h"

namespace pdf {

using platform::PDFObject;
using platform::PDFScanner;

namespace {

// With 49 samples there are 48 equal steps, so the first falls exactly on offset 0 and the last on
// 1.
constexpr int SAMPLES = 49;

// Reads two digits as a colour channel: in "#FF8000", position 1 gives 255 and position 3 gives
// 128. A short string or a bad digit gives 0.
int hexPair(const std::string& s, size_t at) {
  if (s.size() < at + 2) return 0;
  int v = 0;
  for (size_t i = at; i < at + 2; ++i) {
    char ch = s[i];
    int d = ch >= '0' && ch <= '9'   ? ch - '0'
            : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
            : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
                                     : -1;
    if (d < 0) return 0;
    v = v * 16 + d;
  }
  return v;
}

double dot(Point u, Point v) { return u.x * v.x + u.y * v.y; }
double len(Point u) { return std::sqrt(dot(u, u)); }

}  // namespace

std::array<double, 3> Grad::at(double x) const {
  if (stops.empty()) return {0, 0, 0};
  if (x <= stops.front().t) return stops.front().c;
  if (x >= stops.back().t) return stops.back().c;
  for (size_t i = 1; i < stops.size(); ++i) {
    if (stops[i].t < x) continue;
    const Stop& p = stops[i - 1];
    const Stop& n = stops[i];
    double f = (x - p.t) / std::max(n.t - p.t, 1e-9);
    return {p.c[0] + f * (n.c[0] - p.c[0]), p.c[1] + f * (n.c[1] - p.c[1]), p.c[2] + f * (n.c[2] - p.c[2])};
  }
  return stops.back().c;
}

// With `exact` set, a radial shading is refused when one centre and plain circles cannot represent
// it closely; otherwise it is approximated.
std::optional<Grad> PDFToSVG::grad(const PDFObject& sh, PDFScanner& s, const Affine& space, bool exact) {
  auto type = sh.get("ShadingType").integer().value_or(0);
  if (type != 2 && type != 3) return std::nullopt;
  auto coords = reals(sh.get("Coords"));
  // Axial coordinates are two points; radial ones are a centre and a radius for each of two
  // circles.
  if (coords.size() < (type == 2 ? 4u : 6u)) return std::nullopt;
  PDFObject csObj = sh.get("ColorSpace");
  CSpace cs = csObj.isNull() ? CSpace::of(CSpace::Kind::rgb) : this->space(csObj, s.contentStream(), 0);
  auto fn = PDFFunc::from(sh.get("Function"), funcs);
  if (!fn) return std::nullopt;
  auto domain = reals(sh.get("Domain"));
  double t0 = domain.empty() ? 0 : domain[0];
  double t1 = domain.size() < 2 ? 1 : domain[1];
  PDFObject ext = sh.get("Extend");
  Grad g;
  g.e0 = ext.isArray() && ext.size() > 0 && ext.at(0).boolean().value_or(false);
  g.e1 = ext.isArray() && ext.size() > 1 && ext.at(1).boolean().value_or(false);
  Affine M = space.concat(flip);
  if (type == 2) {
    g.a = M.apply({coords[0], coords[1]});
    g.b = M.apply({coords[2], coords[3]});
  } else {
    g.radial = true;
    // The root of the determinant is the average scale: scaling by 2 and 8 gives 4.
    double sc = std::sqrt(std::fabs(M.det()));
    if (exact) {
      // The sum is zero for a rotation with even scaling, and the second one covers mirrored
      // matrices. Anything over 2% of the scale would turn circles into visible ellipses.
      double off = std::min(std::fabs(M.a - M.d) + std::fabs(M.b + M.c), std::fabs(M.a + M.d) + std::fabs(M.b - M.c));
      if (off > 0.02 * sc) return std::nullopt;
      // Grad holds a single centre, so the two circles must nearly share theirs.
      double apart = std::hypot(coords[3] - coords[0], coords[4] - coords[1]);
      if (apart > 0.01 * std::max(coords[2], coords[5])) return std::nullopt;
    }
    g.a = M.apply({coords[3], coords[4]});
    g.r0 = coords[2] * sc;
    g.r1 = coords[5] * sc;
  }
  std::vector<Grad::Stop> stops;
  stops.reserve(SAMPLES);
  for (int i = 0; i < SAMPLES; ++i) {
    double t = i / double(SAMPLES - 1);
    // Offsets run from 0 to 1 while the function sees its own domain: for the domain 2 4, offset
    // 0.5 evaluates at 3. All samples draw on the shared `calc` budget.
    auto out = fn->eval(t0 + t * (t1 - t0), &calc);
    std::string h = hex(cs, out).value_or("#000000");
    stops.push_back({t, {double(hexPair(h, 1)), double(hexPair(h, 3)), double(hexPair(h, 5))}});
  }
  g.stops = lean(stops);
  return g;
}

std::optional<std::string> PDFToSVG::gradient(const PDFObject& sh, PDFScanner& s, const Affine& space) {
  auto g = grad(sh, s, space, false);
  if (!g) return std::nullopt;
  std::string id = "g" + std::to_string(++gradN);
  // The definition must be written before the next line moves the gradient away.
  device.addDef(gradDef(*g, id, std::nullopt));
  gradOf[id] = std::move(*g);
  return id;
}

// Drops stops that a straight blend from the last kept stop to the following one reproduces within
// 2.5 of 255 per channel. With 0 before and 100 after, a midway 52 goes and a 53 stays. The two
// ends are always kept.
std::vector<Grad::Stop> PDFToSVG::lean(const std::vector<Grad::Stop>& in) {
  if (in.size() < 3) return in;
  std::vector<Grad::Stop> out{in.front()};
  for (size_t i = 1; i + 1 < in.size(); ++i) {
    const Grad::Stop& prev = out.back();
    const Grad::Stop& cur = in[i];
    const Grad::Stop& next = in[i + 1];
    double f = next.t > prev.t ? (cur.t - prev.t) / (next.t - prev.t) : 0;
    bool straight = true;
    for (int k = 0; k < 3 && straight; ++k)
      straight = std::fabs(prev.c[k] + f * (next.c[k] - prev.c[k]) - cur.c[k]) <= 2.5;
    if (!straight) out.push_back(cur);
  }
  out.push_back(in.back());
  return out;
}

std::optional<Grad> PDFToSVG::joined(const Grad& A, const Grad& B) {
  // The order matters: A ends where B begins. An extension at the seam would paint over the other
  // piece, so either one prevents joining.
  if (A.radial != B.radial || A.e1 || B.e0 || A.stops.empty() || B.stops.empty()) return std::nullopt;
  std::vector<Grad::Stop> stops;
  Grad J = A;
  if (A.radial) {
    if (len(A.a - B.a) >= 0.05) return std::nullopt;
    // The circles must grow outward and meet at the seam, within a small tolerance.
    if (!(std::fabs(A.r1 - B.r0) < 0.001 * A.r1 + 0.05) || A.r1 < A.r0 || B.r1 < B.r0 || !(B.r1 - A.r0 > 1e-6))
      return std::nullopt;
    // Offsets are rescaled by radius: pieces from 0 to 10 and from 10 to 40 meet at 0.25. Both
    // stops at the seam are passed on, so a colour jump there survives lean().
    double span = B.r1 - A.r0;
    for (auto s : A.stops) stops.push_back({s.t * (A.r1 - A.r0) / span, s.c});
    for (auto s : B.stops) stops.push_back({(s.t * (B.r1 - B.r0) + B.r0 - A.r0) / span, s.c});
    J.r1 = B.r1;
  } else {
    Point dA = A.b - A.a, dB = B.b - B.a;
    double LA = len(dA), LB = len(dB);
    if (!(LA > 1e-6 && LB > 1e-6)) return std::nullopt;
    if (!(len(B.a - A.b) < 0.05 + 0.001 * LA)) return std::nullopt;
    // The cross product bounds the angle between the axes. It is also near zero for opposite
    // directions, which the dot product below excludes.
    if (!(std::fabs(dB.y * dA.x - dB.x * dA.y) < 0.001 * LA * LB)) return std::nullopt;
    if (!(dot(dA, dB) > 0)) return std::nullopt;
    // Each piece gets a share by length: with lengths 1 and 3, w is 0.25 and B's middle lands at
    // 0.625.
    double w = LA / (LA + LB);
    for (auto s : A.stops) stops.push_back({s.t * w, s.c});
    for (auto s : B.stops) stops.push_back({w + s.t * (1 - w), s.c});
    J.b = B.b;
  }
  // The start extension came with the copy of A; the end extension is B's.
  J.e1 = B.e1;
  J.stops = lean(stops);
  return J;
}

// SVG carries the end colours on past a gradient's ends. Where the shading does not extend, the
// gradient is lengthened to reach the corners of `over` and the added part is given transparent
// stops. Without `over` nothing is lengthened.
std::string PDFToSVG::gradDef(const Grad& g, const std::string& id, const std::optional<Rect>& over) const {
  if (g.stops.empty()) return "";
  const auto& first = g.stops.front().c;
  const auto& last = g.stops.back().c;
  std::vector<Point> corners;
  if (over && !over->isNull)
    corners = {{over->x0, over->y0}, {over->x1, over->y0}, {over->x1, over->y1}, {over->x0, over->y1}};
  std::vector<svg::Stop> out;
  // Opacities in ops are matched to real stops, so the hidden ones must not advance this count.
  size_t k = 0;  // visible stops so far, for the opacities
  auto visible = [&](double offset, const std::array<double, 3>& c) {
    svg::Stop s{offset, c, std::nullopt};
    if (g.ops && k < g.ops->size() && (*g.ops)[k] < 0.999) s.opacity = (*g.ops)[k];
    ++k;
    out.push_back(s);
  };
  auto hidden = [&](double offset, const std::array<double, 3>& c) { out.push_back({offset, c, 0.0}); };

  if (!g.radial) {
    Point d = g.b - g.a;
    double dd = std::max(dot(d, d), 1e-9);
    double lo = INFINITY, hi = -INFINITY;
    for (Point c : corners) {
      // Position of the corner along the axis, 0 at the start point and 1 at the end point.
      double t = dot(c - g.a, d) / dd;
      lo = std::min(lo, t), hi = std::max(hi, t);
    }
    double tmin = !corners.empty() && !g.e0 && lo < -0.001 ? lo : 0;
    double tmax = !corners.empty() && !g.e1 && hi > 1.001 ? hi : 1;
    // With tmin = -1 and tmax = 1 the span is 2, so the first real stop moves to 0.5. Hidden and
    // visible stops share that offset, which makes a sharp edge.
    double span = tmax - tmin;
    if (tmin < 0) {
      hidden(0, first);
      hidden((0 - tmin) / span, first);
    }
    for (const auto& s : g.stops) visible((s.t - tmin) / span, s.c);
    if (tmax > 1) {
      hidden((1 - tmin) / span, last);
      hidden(1, last);
    }
    return svg::linearGradient(id, g.a + d * tmin, g.a + d * tmax, out);
  }

  if (g.r0 > g.r1) {
    // Shrinking circles: SVG wants offsets that do not decrease, so the
    // stops are written from the end circle out.
    double R = std::max(g.r0, 0.01);
    // For radii shrinking from 10 to 4, the last stop is written first at 0.4 and the first stop
    // last at 1.
    for (auto it = g.stops.rbegin(); it != g.stops.rend(); ++it)
      out.push_back({(g.r0 + it->t * (g.r1 - g.r0)) / R, it->c, std::nullopt});
    // The stops were reversed, so the opacities are read from the back as well.
    if (g.ops) {
      size_t n = out.size();
      for (size_t i = 0; i < n && i < g.ops->size(); ++i)
        if (double o = (*g.ops)[n - 1 - i]; o < 0.999) out[i].opacity = o;
    }
    return svg::radialGradient(id, g.a, R, out);
  }
  double dmax = 0;
  for (Point c : corners) dmax = std::max(dmax, len(c - g.a));
  double R = g.r1;
  // Without an outward extension the radius grows to the farthest corner, leaving room for a
  // transparent ring.
  if (!g.e1 && g.r1 + 0.01 < dmax) R = dmax;
  R = std::max(R, 0.01);
  // An inner circle that does not extend leaves a hole: with r0 = 5 and R = 20, the first quarter
  // is transparent.
  if (!g.e0 && g.r0 > 0.01) {
    hidden(0, first);
    hidden(g.r0 / R, first);
  }
  for (const auto& s : g.stops) visible((g.r0 + s.t * (g.r1 - g.r0)) / R, s.c);
  if (R > g.r1 + 0.01) {
    hidden(g.r1 / R, last);
    hidden(1, last);
  }
  return svg::radialGradient(id, g.a, R, out);
}

}  // namespace pdf
