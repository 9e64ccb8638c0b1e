// PDF import's paths meet the shared path booleans here.
#include "fonts/path.h"
#include "fonts/svg_path.h"
#include "pdf/geometry.h"

#include <optional>

namespace pdf {

namespace {

fonts::Point fp(Pt p) { return {p.x, p.y}; }
Pt pp(fonts::Point p) { return {p.x, p.y}; }

// In each subpath the first entry with points moves to its last point; a
// closed subpath that added anything is closed.
fonts::Path cg(const Path& path) {
  fonts::Path out;
  for (const Sub& s : path) {
    bool started = false;
    for (const Entry& e : s.pts) {
      if (!e.n) continue;
      if (!started) {
        out.moveTo(fp(e.last()));
        started = true;
      } else if (e.op == 'M') {
        out.moveTo(fp(e.last()));
      } else if (e.op == 'C' && e.n == 3) {
        // Only a curve with all three points stays a curve. Any other entry, a curve with fewer
        // points included, becomes a line to its last point.
        out.curveTo(fp(e.p[0]), fp(e.p[1]), fp(e.p[2]));
      } else {
        out.lineTo(fp(e.last()));
      }
    }
    if (s.closed && started) out.close();
  }
  return out;
}

Path ours(const fonts::Path& p) {
  Path out;
  Pt start, cur;
  bool open = false;
  // After a close, a drawing element may follow without a move. It then opens a new subpath at
  // cur, which the close set back to the start: move (0,0), line (5,0), close, line (3,3) gives a
  // second subpath from (0,0) to (3,3).
  auto begin = [&]() {
    if (!open) {
      Sub s;
      s.pts.push_back(Entry{'M', 1, {cur}});
      out.push_back(std::move(s));
      start = cur;
      open = true;
    }
  };
  for (const auto& e : p.elements()) {
    switch (e.op) {
      case fonts::Path::Op::move: {
        cur = start = pp(e.pts[0]);
        Sub s;
        s.pts.push_back(Entry{'M', 1, {cur}});
        out.push_back(std::move(s));
        open = true;
        break;
      }
      case fonts::Path::Op::line:
        begin();
        cur = pp(e.pts[0]);
        out.back().pts.push_back(Entry{'L', 1, {cur}});
        break;
      case fonts::Path::Op::quad: {
        begin();
        Pt q = pp(e.pts[0]), end = pp(e.pts[1]);
        // Raises the quadratic to an equal cubic, with each control point two thirds of the way
        // from an end to q. From (0,0) by (3,3) to (6,0), the controls are (2,2) and (4,2).
        out.back().pts.push_back(Entry{'C', 3, {cur + (q - cur) * (2.0 / 3), end + (q - end) * (2.0 / 3), end}});
        cur = end;
        break;
      }
      case fonts::Path::Op::cubic:
        begin();
        out.back().pts.push_back(Entry{'C', 3, {pp(e.pts[0]), pp(e.pts[1]), pp(e.pts[2])}});
        cur = pp(e.pts[2]);
        break;
      case fonts::Path::Op::close:
        if (open && !out.empty()) out.back().closed = true;
        cur = start;
        open = false;
        break;
    }
  }
  return out;
}

fonts::Fill rule(bool evenOdd) { return evenOdd ? fonts::Fill::evenOdd : fonts::Fill::winding; }

}  // namespace

Path normalized(const Path& p, bool evenOdd) { return ours(cg(p).normalized(rule(evenOdd))); }

Path intersection(const Path& a, const Path& b, bool evenOdd) {
  return ours(cg(a).intersection(cg(b), rule(evenOdd)));
}

bool contains(const Path& p, Pt q, bool evenOdd) { return cg(p).contains(fp(q), rule(evenOdd)); }

// An empty result from the shared code is passed on as none, so callers can tell it from a path
// that was fixed.
std::optional<Path> windFix(const Path& p) {
  auto fixed = fonts::Fonts::windFix(cg(p));
  if (!fixed) return std::nullopt;
  return ours(*fixed);
}

std::string svgD(const Path& p) { return fonts::Fonts::svgD(cg(p)); }

// Exactly one of the two is in use: when box is set, path stays empty.
struct Outline::Impl {
  fonts::Path path;
  std::optional<Rect> box;  // set when the path is one axis-parallel rectangle
};

namespace {
std::optional<Rect> plainRect(const Path& p) {
  // Only a single subpath of four one-point entries qualifies. A rectangle that repeats its first
  // corner as a fifth entry takes the general path instead.
  if (p.size() != 1 || p[0].pts.size() != 4) return std::nullopt;
  for (const Entry& e : p[0].pts)
    if (e.op == 'C' || e.n != 1) return std::nullopt;
  Rect b = bounds(p);
  for (size_t i = 0; i < 4; ++i) {
    // The modulo pairs the last corner with the first, so the closing side is tested too, whether
    // or not the subpath is marked closed. (0,0), (4,0), (4,2), (0,2) passes as the box from (0,0)
    // to (4,2).
    Pt a = p[0].pts[i].p[0], c = p[0].pts[(i + 1) % 4].p[0];
    if (a.x != c.x && a.y != c.y) return std::nullopt;
    if ((a.x != b.x0 && a.x != b.x1) || (a.y != b.y0 && a.y != b.y1)) return std::nullopt;
  }
  return b;
}
}  // namespace

Outline::Outline(const Path& p) : impl_(std::make_unique<Impl>()) {
  impl_->box = plainRect(p);
  if (!impl_->box) impl_->path = cg(p);
}
// Defaulted here, where Impl is complete, because destroying or replacing the owned Impl needs its
// full type. A moved-from Outline holds no Impl and must not be asked contains().
Outline::~Outline() = default;
Outline::Outline(Outline&&) noexcept = default;
Outline& Outline::operator=(Outline&&) noexcept = default;
bool Outline::contains(Pt q, bool evenOdd) const {
  // Closed: a stroke along the edge of a rectangular clip stays drawn.
  if (impl_->box) return impl_->box->contains(q);
  return impl_->path.contains(fp(q), rule(evenOdd));
}

}  // namespace pdf
