#include "geometry/svg_path.h"

#include <charconv>
#include <cmath>
#include <algorithm>
#include <vector>

#include "geometry/path_geom.h"
#include "geometry/num.h"

namespace geometry::Fonts {

namespace {

void point(std::string& out, Point p) {
  geometry::appendNum(out, p.x);
  out += ' ';
  geometry::appendNum(out, p.y);
}

// Whether segments p-q and r-s meet, touching included.
bool meet(Point p, Point q, Point r, Point s) {
  double d1 = cross(r, s, p), d2 = cross(r, s, q), d3 = cross(p, q, r), d4 = cross(p, q, s);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  auto on = [](Point a, Point b, Point c) {  // c on segment a-b, given collinear
    return std::min(a.x, b.x) <= c.x && c.x <= std::max(a.x, b.x) && std::min(a.y, b.y) <= c.y &&
           c.y <= std::max(a.y, b.y);
  };
  return (d1 == 0 && on(r, s, p)) || (d2 == 0 && on(r, s, q)) || (d3 == 0 && on(p, q, r)) || (d4 == 0 && on(p, q, s));
}

// True when the non-zero and even-odd readings of a fill provably agree,
// found without path booleans: no two edges of the flattened outline meet
// (bar neighbours), so every contour bounds regions of constant winding, and
// no region next to any contour has a winding beyond -1..1. False means
// "not proven", not "they differ".
bool rulesAgree(const Path& path) {
  // A coarse outline will do: a crossing it misses leaves only slivers
  // thinner than the tolerance.
  Rect box = path.bounds();
  double size = box.isNull ? 1 : std::max(box.width(), box.height());
  auto polys = contours(path, std::clamp(std::isfinite(size) ? size * 2e-4 : 1.0, 1e-6, 0.02));
  struct Edge {
    Point a, b;
    std::size_t poly, idx, count;
    double minX, maxX;
  };
  std::vector<Edge> edges;
  for (std::size_t k = 0; k < polys.size(); ++k) {
    const auto& c = polys[k];
    if (c.size() < 2) continue;
    for (std::size_t i = 0; i < c.size(); ++i) {
      Point a = c[i], b = c[(i + 1) % c.size()];
      if (!std::isfinite(a.x) || !std::isfinite(a.y) || !std::isfinite(b.x) || !std::isfinite(b.y)) return false;
      edges.push_back({a, b, k, i, c.size(), std::min(a.x, b.x), std::max(a.x, b.x)});
    }
  }
  // The sweep below is quadratic at worst; big outlines go to the booleans.
  if (edges.size() > 4000) return false;
  std::sort(edges.begin(), edges.end(), [](const Edge& x, const Edge& y) { return x.minX < y.minX; });
  for (std::size_t i = 0; i < edges.size(); ++i) {
    const Edge& e = edges[i];
    for (std::size_t j = i + 1; j < edges.size() && edges[j].minX <= e.maxX; ++j) {
      const Edge& f = edges[j];
      if (e.poly == f.poly) {
        std::size_t d = e.idx > f.idx ? e.idx - f.idx : f.idx - e.idx;
        if (d == 1 || d + 1 == e.count) {
          // Neighbours share a point; they must not fold back onto each other.
          Point shared = (e.b == f.a) ? e.b : f.b;
          Point u = (e.b == f.a) ? e.a : e.b, v = (e.b == f.a) ? f.b : f.a;
          if (e.count == 2 ||
              (cross(shared, u, v) == 0 && (u - shared).x * (v - shared).x + (u - shared).y * (v - shared).y > 0))
            return false;
          continue;
        }
      }
      if (std::max(std::min(e.a.y, e.b.y), std::min(f.a.y, f.b.y)) >
          std::min(std::max(e.a.y, e.b.y), std::max(f.a.y, f.b.y)))
        continue;
      if (meet(e.a, e.b, f.a, f.b)) return false;
    }
  }
  // Winding of contour k around point p.
  auto winding = [&](std::size_t k, Point p) {
    const auto& c = polys[k];
    int w = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
      Point a = c[i], b = c[(i + 1) % c.size()];
      if (a.y <= p.y) {
        if (b.y > p.y && cross(a, b, p) > 0) ++w;
      } else if (b.y <= p.y && cross(a, b, p) < 0) {
        --w;
      }
    }
    return w;
  };
  for (std::size_t k = 0; k < polys.size(); ++k) {
    const auto& c = polys[k];
    if (c.size() < 3) continue;
    double area = 0;
    for (std::size_t i = 0; i < c.size(); ++i) {
      Point a = c[i], b = c[(i + 1) % c.size()];
      area += a.x * b.y - b.x * a.y;
    }
    if (area == 0) continue;
    int others = 0;
    for (std::size_t m = 0; m < polys.size(); ++m)
      if (m != k && polys[m].size() >= 3) others += winding(m, c[0]);
    int inside = others + (area > 0 ? 1 : -1);
    if (others < -1 || others > 1 || inside < -1 || inside > 1) return false;
  }
  return true;
}

// An outline that fills almost nothing counts as nothing.
bool negligible(const Path& p) {
  Rect b = p.bounds();
  return b.isNull || b.isEmpty() || b.width() * b.height() < 0.01;
}

// Whether the even-odd reading of `path` differs from its non-zero one by
// more than a speck: the region between them has a box of at least 0.01
// square units.
bool differs(const Path& path) { return !negligible(path.ruleDifference()); }

}  // namespace

std::string svgD(const Path& path) {
  std::string out;
  Point last{};
  for (const Path::Element& e : path.elements()) {
    switch (e.op) {
      case Path::Op::move:
        out += 'M';
        point(out, e.pts[0]);
        last = e.pts[0];
        break;
      case Path::Op::line:
        out += 'L';
        point(out, e.pts[0]);
        last = e.pts[0];
        break;
      case Path::Op::quad: {
        Point q = e.pts[0], p = e.pts[1];
        Point c1{last.x + 2.0 / 3.0 * (q.x - last.x), last.y + 2.0 / 3.0 * (q.y - last.y)};
        Point c2{p.x + 2.0 / 3.0 * (q.x - p.x), p.y + 2.0 / 3.0 * (q.y - p.y)};
        out += 'C';
        point(out, c1);
        out += ' ';
        point(out, c2);
        out += ' ';
        point(out, p);
        last = p;
        break;
      }
      case Path::Op::cubic:
        out += 'C';
        point(out, e.pts[0]);
        out += ' ';
        point(out, e.pts[1]);
        out += ' ';
        point(out, e.pts[2]);
        last = e.pts[2];
        break;
      case Path::Op::close:
        // The platform path's last point stays where the close left it.
        out += 'Z';
        break;
    }
  }
  return out;
}

Path parseD(std::string_view d) {
  Path path;
  char cmd = 0;
  std::vector<double> nums;
  std::string text;

  auto finish = [&] {
    if (text.empty()) return;
    // The whole text must read as a finite decimal number, whatever the
    // process locale.
    const char* s = text.data();
    const char* e = s + text.size();
    if (*s == '+' && e - s > 1 && s[1] != '-') ++s;
    double v = 0;
    auto [end, ec] = std::from_chars(s, e, v, std::chars_format::general);
    if (ec == std::errc() && end == e && std::isfinite(v)) nums.push_back(v);
    text.clear();
  };
  auto apply = [&] {
    if (cmd == 'M' && nums.size() >= 2) path.moveTo({nums[0], nums[1]});
    else if (cmd == 'L' && nums.size() >= 2) path.lineTo({nums[0], nums[1]});
    else if (cmd == 'C' && nums.size() >= 6) path.curveTo({nums[0], nums[1]}, {nums[2], nums[3]}, {nums[4], nums[5]});
    nums.clear();
  };

  for (char ch : d) {
    switch (ch) {
      case 'M':
      case 'L':
      case 'C':
      case 'Z':
      case 'm':
      case 'l':
      case 'c':
      case 'z': {
        finish();
        apply();
        cmd = char(ch & ~0x20);
        if (cmd == 'Z') {
          if (!path.empty()) path.close();
          cmd = 0;
        }
        break;
      }
      case ' ':
      case ',': finish(); break;
      case '-':
        // A minus starts a new number unless it follows an exponent's e.
        if (!text.empty() && text.back() != 'e') finish();
        text += '-';
        break;
      default: text += ch;
    }
  }
  finish();
  apply();
  return path;
}

nlohmann::json merge(const nlohmann::json& body) {
  nlohmann::json answers = nlohmann::json::array();
  std::vector<std::vector<std::string>> groups;
  if (body.is_object()) {
    auto it = body.find("groups");
    bool ok = it != body.end() && it->is_array();
    if (ok)
      for (const auto& g : *it) {
        if (!g.is_array()) {
          ok = false;
          break;
        }
        std::vector<std::string> ds;
        for (const auto& s : g) {
          if (!s.is_string()) {
            ok = false;
            break;
          }
          ds.push_back(s.get<std::string>());
        }
        if (!ok) break;
        groups.push_back(std::move(ds));
      }
    if (!ok) groups.clear();
  }
  bool winding = false;
  if (body.is_object()) {
    auto r = body.find("rule");
    winding = r != body.end() && r->is_string() && r->get<std::string>() == "winding";
  }

  for (const auto& g : groups) {
    if (winding) {
      Path all;
      for (const auto& d : g) {
        Path p = parseD(d);
        if (!p.empty()) all.addPath(p);
      }
      if (all.empty() || rulesAgree(all)) {
        answers.push_back("");
        continue;
      }
      answers.push_back(differs(all) ? svgD(all.normalized(Fill::winding)) : "");
    } else {
      Path acc;
      bool any = false;
      for (const auto& d : g) {
        Path p = parseD(d);
        if (p.empty()) continue;
        Path n = p.normalized(Fill::evenOdd);
        acc = any ? acc.united(n, Fill::evenOdd) : n;
        any = true;
      }
      answers.push_back(any ? svgD(acc) : "");
    }
  }
  return nlohmann::json{{"ok", true}, {"d", answers}};
}

std::optional<Path> windFix(const Path& path) {
  if (path.empty() || rulesAgree(path)) return std::nullopt;
  if (!differs(path)) return std::nullopt;
  return path.normalized(Fill::winding);
}

}  // namespace geometry::Fonts
