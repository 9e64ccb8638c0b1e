/*
 * Turns vector paths into SVG path text and back, and resolves overlapping shapes through boolean
 * operations on them. Merging parses each group's strings into paths, combines them under the
 * requested fill rule and writes the result as text again, one answer per group in the same order.
 * The winding branch and the single-path check share one test: whether the non-zero and even-odd
 * fills differ visibly.
 */
#include "fonts/svg_path.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "pdf/num.h"

namespace fonts::Fonts {

namespace {

void point(std::string& out, Point p) {
  pdf::appendNum(out, p.x);
  out += ' ';
  pdf::appendNum(out, p.y);
}

// An outline that fills almost nothing counts as nothing.
bool negligible(const Path& p) {
  // Measures the bounding box, not the filled area: 0.05 by 0.1 gives 0.005 and is negligible, 0.1
  // by 0.2 gives 0.02 and is not.
  Rect b = p.bounds();
  return b.isNull || b.isEmpty() || b.w * b.h < 0.01;
}

}  // namespace

std::string svgD(const Path& path) {
  std::string out;
  // Elements hold no start point of their own, so the current point is carried along for raising
  // quadratics.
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
        // Writes the quadratic as the identical cubic, each control point lying two thirds of the
        // way from an end to q. From (0,0) with q (3,3) to (6,0), c1 is (2,2) and c2 is (4,2).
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
    // from_chars takes no leading plus, so one is skipped, but "+-5" keeps its plus and is dropped
    // as unreadable.
    if (*s == '+' && e - s > 1 && s[1] != '-') ++s;
    double v = 0;
    auto [end, ec] = std::from_chars(s, e, v, std::chars_format::general);
    if (ec == std::errc() && end == e && std::isfinite(v)) nums.push_back(v);
    text.clear();
  };
  // Runs once a command's numbers are complete. Too few numbers draw nothing, and the list is
  // emptied either way so none leak into the next command.
  auto apply = [&] {
    if (cmd == 'M' && nums.size() >= 2) path.moveTo({nums[0], nums[1]});
    else if (cmd == 'L' && nums.size() >= 2) path.lineTo({nums[0], nums[1]});
    else if (cmd == 'C' && nums.size() >= 6) path.curveTo({nums[0], nums[1]}, {nums[2], nums[3]}, {nums[4], nums[5]});
    nums.clear();
  };

  for (char ch : d) {
    switch (ch) {
      case 'M': case 'L': case 'C': case 'Z':
      case 'm': case 'l': case 'c': case 'z': {
        // The last number has no separator before the letter, so it must be stored before the
        // previous command is applied.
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
      case ',':
        finish();
        break;
      case '-':
        // A minus also separates numbers: "10-5" gives 10 and -5, while "1e-5" stays whole as an
        // exponent.
        if (!text.empty() && text.back() != 'e') {
          finish();
          text = "-";
        } else {
          text += '-';
        }
        break;
      default:
        text += ch;
    }
  }
  // No letter follows the final command, so it is applied here.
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
        if (!g.is_array()) { ok = false; break; }
        std::vector<std::string> ds;
        for (const auto& s : g) {
          if (!s.is_string()) { ok = false; break; }
          ds.push_back(s.get<std::string>());
        }
        if (!ok) break;
        groups.push_back(std::move(ds));
      }
    // One malformed entry discards all groups; the reply is then still ok, with an empty list.
    if (!ok) groups.clear();
  }
  bool winding = false;
  if (body.is_object()) {
    auto r = body.find("rule");
    winding = r != body.end() && r->is_string() && r->get<std::string>() == "winding";
  }

  for (const auto& g : groups) {
    if (winding) {
      // Subpaths are gathered unmerged, since the winding rule needs the overlaps between them. An
      // empty answer means no geometry, or that both rules fill practically the same area.
      Path all;
      for (const auto& d : g) {
        Path p = parseD(d);
        if (!p.empty()) all.addPath(p);
      }
      if (all.empty()) {
        answers.push_back("");
        continue;
      }
      Path w = all.normalized(Fill::winding);
      Path e = all.normalized(Fill::evenOdd);
      Path diff = e.symmetricDifference(w, Fill::evenOdd);
      answers.push_back(negligible(diff) ? "" : svgD(w));
    } else {
      Path acc;
      bool any = false;
      for (const auto& d : g) {
        Path p = parseD(d);
        if (p.empty()) continue;
        // Each path is resolved on its own first, so its holes survive while overlaps between
        // paths stay filled.
        Path n = p.normalized(Fill::evenOdd);
        acc = any ? acc.united(n, Fill::evenOdd) : n;
        any = true;
      }
      answers.push_back(any ? svgD(acc) : "");
    }
  }
  return nlohmann::json{{"ok", true}, {"d", answers}};
}

// Gives the non-zero outline only when it differs visibly from the even-odd one; nullopt means
// nothing needs replacing.
std::optional<Path> windFix(const Path& path) {
  if (path.empty()) return std::nullopt;
  Path w = path.normalized(Fill::winding);
  Path e = path.normalized(Fill::evenOdd);
  Path diff = e.symmetricDifference(w, Fill::evenOdd);
  if (negligible(diff)) return std::nullopt;
  return w;
}

}  // namespace fonts::Fonts
