// One line of glyphs as one SVG text element: characters in logical order,
// spaces where the glyphs leave gaps, direction marks around numbers in
// right-to-left text, and the font, size, colour and rotation. Lines whose
// characters cannot be trusted are written as the fonts' outlines.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "fonts/glyph_ref.h"
#include "fonts/font_text.h"
#include "pdf/pdf_to_svg.h"
#include "pdf/text_catalogue.h"
#include "pdf/text_script.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"

namespace pdf {

namespace {

using script::scalars;

std::string_view textOf(const TGlyph& g) { return g.k ? std::string_view(g.k->u) : std::string_view(); }

bool dotGlyph(const TGlyph& g) { return g.k && g.k->dots > 0; }

// A glyph's start along the baseline as a sort key; NaN sorts first.
double along(const TGlyph& g) { return std::isnan(g.a) ? -INFINITY : g.a; }

// 0 space, 1 Arabic, 2 letters and numbers, 3 punctuation and symbols.
int classOf(std::string_view t) {
  char32_t f = script::first(t);
  if (f && script::numeric(f)) return 2;
  if (fonts::GlyphRef::arabic(t)) return 1;
  if (!script::each(t, [](char32_t c) { return !script::alphabetic(c); })) return 2;
  return script::each(t, [](char32_t c) { return c == U' '; }) ? 0 : 3;
}

bool startsWithDigit(std::string_view t) { return !t.empty() && script::numeric(script::first(t)); }

// Font families for right-to-left text in an unknown font; the first one
// installed wins.
const std::string& rtlFallback() {
  static const std::string family = [] {
    for (const char* f : {"Noto Naskh Arabic", "Amiri", "DejaVu Sans"})
      if (auto m = platform::matchFamily(f, 400, false); m && m->family == f) return std::string(f);
    return std::string();
  }();
  return family;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// Unbalanced brackets: unmatched closers plus openers left open.
int unbalanced(const std::vector<char32_t>& s) {
  std::vector<char32_t> open;
  int bad = 0;
  for (char32_t c : s) {
    switch (c) {
      case U'(':
      case U'[':
      case U'{':
      case U'«': open.push_back(c); break;
      case U')':
      case U']':
      case U'}':
      case U'»': {
        char32_t want = c == U')' ? U'(' : c == U']' ? U'[' : c == U'}' ? U'{' : U'«';
        if (!open.empty() && open.back() == want) open.pop_back();
        else ++bad;
        break;
      }
      default: break;
    }
  }
  return bad + int(open.size());
}

char32_t partner(char32_t c) {
  switch (c) {
    case U'(': return U')';
    case U')': return U'(';
    case U'[': return U']';
    case U']': return U'[';
    case U'{': return U'}';
    case U'}': return U'{';
    case U'<': return U'>';
    case U'>': return U'<';
    case U'«': return U'»';
    case U'»': return U'«';
    default: return 0;
  }
}

std::string join(const std::vector<char32_t>& s) {
  std::string o;
  for (char32_t c : s) fonts::fonttext::append(o, c);
  return o;
}

// Brackets of right-to-left text drawn as their mirror partners, unless
// that leaves more of them unbalanced.
std::string mirrored(const std::string& text) {
  auto s = scalars(text);
  auto strongLTR = [](char32_t c) { return script::numeric(c) || (script::letter(c) && !script::inRTL(c)); };
  auto m = s;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t p = partner(s[i]);
    if (!p) continue;
    auto skip = [&](long j, long step) {
      while (j >= 0 && j < long(s.size()) && (s[size_t(j)] == U' ' || s[size_t(j)] == 0x200F)) j += step;
      return j;
    };
    long l = skip(long(i) - 1, -1), r = skip(long(i) + 1, 1);
    bool keep = l >= 0 && r < long(s.size()) && strongLTR(s[size_t(l)]) && strongLTR(s[size_t(r)]);
    if (!keep) m[i] = p;
  }
  return unbalanced(s) < unbalanced(m) ? text : join(m);
}

// Producers that lay out runs (cairo among them) draw a right-to-left line
// run by run from the left, each run in its own order: a number first, then
// the Arabic words to its right. Read right to left, the runs come back in
// logical order; a line whose runs already follow each other leftwards
// keeps its order.
void runsFromTheRight(const std::vector<TGlyph>& G, std::vector<int>& idx) {
  std::string raw;
  for (int i : idx) raw += textOf(G[size_t(i)]);
  if (idx.size() < 2 || !script::rtl(raw, "auto")) return;
  struct Run {
    size_t from, to;
    double right;
  };
  std::vector<Run> runs;
  for (size_t p = 0; p < idx.size(); ++p) {
    const TGlyph& g = G[size_t(idx[p])];
    if (p > 0) {
      const TGlyph& q = G[size_t(idx[p - 1])];
      if (g.a <= q.b + q.size && g.b >= q.a - q.size) {
        runs.back().to = p + 1;
        if (g.b > runs.back().right) runs.back().right = g.b;
        continue;
      }
    }
    runs.push_back({p, p + 1, std::isnan(g.b) ? -INFINITY : g.b});
  }
  if (runs.size() < 2) return;
  std::stable_sort(runs.begin(), runs.end(), [](const Run& x, const Run& y) { return x.right > y.right; });
  std::vector<int> out;
  out.reserve(idx.size());
  for (const Run& r : runs) out.insert(out.end(), idx.begin() + long(r.from), idx.begin() + long(r.to));
  idx = std::move(out);
}

// Right-to-left letters drawn glyph by glyph from the left come back in
// order along the baseline, then in logical order; other lines are read
// run by run from the right.
void readingOrder(const std::vector<TGlyph>& G, std::vector<int>& idx) {
  int fwd = 0, back = 0;
  const TGlyph* prev = nullptr;
  for (int i : idx) {
    const TGlyph& g = G[size_t(i)];
    auto t = textOf(g);
    if (t.empty() || script::numeric(script::first(t))) continue;
    if (script::each(t, [](char32_t c) { return !(script::inRTL(c) && script::alphabetic(c)); })) continue;
    if (prev) {
      double move = (g.a + g.b) / 2 - (prev->a + prev->b) / 2;
      if (move > 0.05 * prev->size) ++fwd;
      else if (move < -0.05 * prev->size) ++back;
    }
    prev = &g;
  }
  if (fwd > 1 && 2 * back < fwd) {
    std::stable_sort(idx.begin(), idx.end(), [&](int x, int y) { return along(G[size_t(x)]) < along(G[size_t(y)]); });
    idx = PDFToSVG::logical(idx, G);
  } else {
    runsFromTheRight(G, idx);
  }
}

// Each glyph's characters with its marks: dots made into the letters they
// belong to, other marks after it. `allKnown` turns false for a glyph whose
// characters are not known.
std::vector<std::string> characters(const std::vector<TGlyph>& G, const std::vector<int>& idx, bool& allKnown) {
  size_t n = idx.size();
  std::vector<std::string> texts(n);
  for (size_t p = 0; p < n; ++p) {
    const TGlyph& g = G[size_t(idx[p])];
    std::string t(textOf(g));
    const fonts::GlyphRef* ref = g.f ? g.f->reference() : nullptr;
    std::vector<catalogue::Dot> dots;
    std::vector<int> dotParts;
    for (const TGlyph::Mark& j : g.marks) {
      const TGlyph& m = G[size_t(j.i)];
      if (dotGlyph(m)) {
        dots.push_back({m.k->h, m.k->dots, j.up});
        dotParts.push_back(j.part);
      }
    }
    if (!dots.empty() && ref) {
      std::string r = catalogue::letter(ref, t, dots);
      if (r != t) {
        t = r;
      } else if (script::length(t) >= 2) {
        std::string built;
        auto letters = scalars(t);
        for (size_t q = 0; q < letters.size(); ++q) {
          std::vector<catalogue::Dot> on;
          for (size_t j = 0; j < dots.size(); ++j)
            if (dotParts[j] == int(q)) on.push_back(dots[j]);
          built += catalogue::letter(ref, fonts::fonttext::utf8(letters[q]), on);
        }
        t = built;
      }
    }
    for (const TGlyph::Mark& m : g.marks)
      if (!dotGlyph(G[size_t(m.i)])) t += textOf(G[size_t(m.i)]);
    texts[p] = std::move(t);
    if (!g.k || !g.k->known || g.bad) allKnown = false;
  }
  return texts;
}

struct Word {
  double lo, hi;
  size_t first, last;
};

// The class of each glyph's characters (see classOf) and the words they
// make: runs of one class. Punctuation between numbers counts as numbers.
struct Words {
  std::vector<int> cls, word;  // per glyph; word -1 for spaces
  std::vector<Word> list;
};

Words wordsOf(const std::vector<TGlyph>& G, const std::vector<int>& idx, const std::vector<std::string>& texts) {
  size_t n = idx.size();
  Words w;
  std::vector<int>& cls = w.cls;
  cls.resize(n);
  w.word.assign(n, -1);
  for (size_t p = 0; p < n; ++p) cls[p] = classOf(texts[p]);
  for (size_t p = 0; p + 2 < n; ++p) {
    const TGlyph& a = G[size_t(idx[p])];
    const TGlyph& b = G[size_t(idx[p + 1])];
    if (cls[p + 1] == 3 && cls[p] == 2 && cls[p + 2] == 2 && b.a >= a.b - 0.05 * b.size) cls[p + 1] = 2;
  }
  for (size_t p = 0; p < n; ++p) {
    if (cls[p] == 0) continue;
    const TGlyph& g = G[size_t(idx[p])];
    if (p > 0 && cls[p - 1] == cls[p]) {
      Word& last = w.list.back();
      last.lo = std::min(last.lo, g.a), last.hi = std::max(last.hi, g.b), last.last = p;
    } else {
      w.list.push_back({g.a, g.b, p, p});
    }
    w.word[p] = int(w.list.size()) - 1;
  }
  return w;
}

// Right to left by the characters' own direction, or, with no letters to
// tell, when the words run leftwards.
bool rightToLeft(const std::vector<std::string>& texts, const std::vector<Word>& words) {
  std::string joined;
  for (const auto& t : texts) joined += t;
  bool strong = !script::each(joined, [](char32_t c) { return !(script::alphabetic(c) && !script::numeric(c)); });
  if (strong) return script::rtl(joined, "auto");
  return words.size() >= 2 && words.front().lo + words.front().hi > words.back().lo + words.back().hi;
}

// Numbers joined by punctuation inside right-to-left text: the glyphs of
// each such run, where it starts and where it ends.
struct NumberRuns {
  std::vector<bool> in, start, end;
};

NumberRuns numberRuns(const std::vector<TGlyph>& G, const std::vector<int>& idx, const std::vector<std::string>& texts,
                      const Words& w) {
  size_t n = idx.size();
  NumberRuns r{std::vector<bool>(n), std::vector<bool>(n), std::vector<bool>(n)};
  const std::vector<int>& cls = w.cls;
  for (size_t x = 0; x < n;) {
    if (cls[x] != 2 || !startsWithDigit(texts[x])) {
      ++x;
      continue;
    }
    const Word& X = w.list[size_t(w.word[x])];
    size_t u = X.last + 1;
    if (u >= n) break;
    size_t v = u;
    while (v < n && (cls[v] == 3 || cls[v] == 0)) ++v;
    if (v > u && v < n && cls[v] == 2 && startsWithDigit(texts[v])) {
      const Word& V = w.list[size_t(w.word[v])];
      if (V.lo >= X.hi - 0.1 * G[size_t(idx[v])].size) {
        r.start[x] = true;
        r.end[V.last] = true;
        for (size_t q = x; q <= V.last; ++q) r.in[q] = true;
        x = V.last + 1;
        continue;
      }
    }
    x = u;
  }
  return r;
}

// The line's text: the characters with spaces where the glyphs leave gaps
// and direction marks, without what XML cannot hold and without blanks at
// either end.
std::string lineText(const std::vector<TGlyph>& G, const std::vector<int>& idx, const std::vector<std::string>& texts,
                     const Words& w, const NumberRuns& runs, bool rtl) {
  size_t n = idx.size();
  const std::vector<int>& cls = w.cls;
  const std::vector<int>& word = w.word;
  const std::vector<bool>& inRun = runs.in;
  std::string text;
  for (size_t p = 0; p < n; ++p) {
    const TGlyph& g = G[size_t(idx[p])];
    if (p > 0) {
      const TGlyph& pg = G[size_t(idx[p - 1])];
      if (cls[p] != 0 && cls[p - 1] != 0) {
        double gap, threshold = 0.12;
        if (word[p] == word[p - 1]) {
          if (cls[p] == 1) {
            gap = pg.a - g.b;
          } else {
            double t = pg.track <= 0 ? 0 : std::min(pg.track, 300.0) / 1000;
            gap = g.a - pg.b - t * pg.size;
            threshold = 0.22;
          }
        } else {
          const Word& cur = w.list[size_t(word[p])];
          const Word& prev = w.list[size_t(word[p - 1])];
          gap = rtl && !inRun[p] ? prev.lo - cur.hi : cur.lo - prev.hi;
        }
        if (gap > threshold * g.size) text += ' ';
      }
      if (rtl && !inRun[p] && classOf(texts[p]) == 3 && classOf(texts[p - 1]) == 2 && g.b <= pg.a + 0.05 * g.size)
        text += "\u200F";
    }
    if (runs.start[p]) text += "\u202A";
    text += texts[p];
    if (runs.end[p]) text += "\u202C";
  }
  replaceAll(text, "\uFFFD", "");
  text = svg::xmlSafe(text);
  size_t from = text.find_first_not_of(" \t"), to = text.find_last_not_of(" \t");
  return from == std::string::npos ? std::string() : text.substr(from, to - from + 1);
}

// Arabic letters in the spellings the editor's fonts show, unless the text
// is Persian, and brackets mirrored for right-to-left lines.
void normalise(std::string& text, bool anyRTL, bool rtl) {
  if (anyRTL) {
    bool persian = false;
    for (const char* c : {"\u067E", "\u0686", "\u0698", "\u06AF"})
      persian = persian || text.find(c) != std::string::npos;
    if (!persian) {
      replaceAll(text, "\u06CC", "\u064A");
      replaceAll(text, "\u06A9", "\u0643");
    }
    replaceAll(text, "\u0627\u0627\u0644\u0644\u0647", "\u0627\u0644\u0644\u0647");
  }
  if (rtl) text = mirrored(text);
}

// The line's font: the recognised face, else the file's own (a fallback
// for right-to-left text in an unknown one), bold when most glyphs are
// drawn bold.
void fontOf(const TGlyph& F, const std::vector<TGlyph>& G, const std::vector<int>& idx, bool anyRTL,
            svg::TextLine& t) {
  std::string family, ps;
  int weight = 400;
  bool italic = false, known = false;
  if (const fonts::GlyphRef* ref = F.f ? F.f->reference() : nullptr) {
    family = ref->family, ps = ref->ps, weight = ref->weight, italic = ref->italic, known = true;
    catalogue::lend(*ref);
  } else if (F.f) {
    family = F.f->family, ps = F.f->ps, weight = F.f->weight, italic = F.f->italic, known = F.f->known;
    if (!known && anyRTL && !rtlFallback().empty()) family = rtlFallback(), ps.clear();
  }
  if (weight < 600) {
    size_t bold = std::count_if(idx.begin(), idx.end(), [&](int i) { return G[size_t(i)].fb; });
    if (2 * bold > idx.size()) {
      ps = catalogue::boldFace(family).value_or("");
      weight = 700;
    }
  }
  t.family = std::move(family), t.ps = std::move(ps);
  t.weight = weight, t.italic = italic, t.known = known;
}

}  // namespace

std::optional<std::string> PDFToSVG::line(const std::vector<TGlyph>& G, const std::vector<int>& in) {
  if (in.empty()) return std::nullopt;
  if (std::all_of(in.begin(), in.end(), [&](int i) { return G[size_t(i)].out; })) return std::nullopt;
  const TGlyph& F = G[size_t(in.front())];
  std::vector<int> idx = in;
  readingOrder(G, idx);

  bool allKnown = true;
  std::vector<std::string> texts = characters(G, idx, allKnown);
  Words words = wordsOf(G, idx, texts);
  bool rtl = rightToLeft(texts, words.list);
  NumberRuns runs = rtl ? numberRuns(G, idx, texts, words) : NumberRuns{std::vector<bool>(idx.size()),
                                                                        std::vector<bool>(idx.size()),
                                                                        std::vector<bool>(idx.size())};
  std::string text = lineText(G, idx, texts, words, runs, rtl);

  // Outlines where the characters cannot be trusted.
  bool skeleton = text.find("\u066E") != std::string::npos || text.find("\u066F") != std::string::npos ||
                  text.find("\u06A1") != std::string::npos;
  if (skeleton || !allKnown) {
    bool programs = true;
    for (int i : idx) {
      const TGlyph& g = G[size_t(i)];
      programs = programs && g.f && g.f->program();
      for (const TGlyph::Mark& m : g.marks) programs = programs && G[size_t(m.i)].f && G[size_t(m.i)].f->program();
    }
    if (programs) return outlines(G, idx, F);
  }

  // The extent of the visible characters.
  double start = INFINITY, end = -INFINITY;
  for (int i : idx) {
    const TGlyph& g = G[size_t(i)];
    auto t = textOf(g);
    if (t.find_first_not_of(' ') == std::string_view::npos) continue;
    start = std::min(start, g.a), end = std::max(end, g.b);
  }
  if (!(start <= end) || text.empty()) {
    device.emptyText();
    return std::nullopt;
  }

  bool anyRTL = script::anyRTL(text);
  normalise(text, anyRTL, rtl);

  // The element.
  svg::TextLine t;
  fontOf(F, G, idx, anyRTL, t);
  double th = F.angle;
  t.at = {start * std::cos(th) - F.base * std::sin(th), F.base * std::cos(th) + start * std::sin(th)};
  t.degrees = th * 180 / std::numbers::pi;
  t.size = F.size;
  t.fill = F.fill, t.opacity = F.alpha;
  if (!anyRTL && std::fabs(F.track) > 0.5 && std::fabs(F.track) <= 300 &&
      std::all_of(idx.begin(), idx.end(), [&](int i) { return std::fabs(G[size_t(i)].track - F.track) <= 0.5; }))
    t.track = F.track;
  t.width = end - start;
  t.rtl = rtl;
  t.text = std::move(text);
  return device.text(t);
}

std::optional<std::string> PDFToSVG::outlines(const std::vector<TGlyph>& G, const std::vector<int>& idx,
                                              const TGlyph& F) {
  Path all;
  auto add = [&](const TGlyph& g) {
    Path outline;
    double upem = 1;
    if (!g.f || !g.f->outline(g.code, outline, upem)) return;
    all.addPath(outline, Affine::scale(1 / upem, 1 / upem).concat(g.T));
  };
  for (int i : idx)
    for (const TGlyph::Mark& m : G[size_t(i)].marks) add(G[size_t(m.i)]);
  for (int i : idx) add(G[size_t(i)]);
  if (all.empty()) return std::nullopt;
  svg::Look look;
  look.fill = F.fill;
  look.fillOpacity = F.alpha;
  return device.outlines(all, look);
}

}  // namespace pdf
