// Action descriptors, fill colours, vector mask paths and layer comp metadata.
#include <algorithm>
#include <cmath>

#include "psd/model.h"
#include "psd/planes.h"

namespace psd {

namespace {
// Turns nested, typed records into dictionaries and reads colours, strokes, comp states and effect
// switches out of them; vector mask paths are parsed straight from their own records. Parsing is
// mutual recursion: desc reads the keys and value reads one item by its type, calling desc again
// for nested ones. Reading moves one shared position forward, so each branch must consume exactly
// its own bytes or everything after it is misread. Damage throws Bad, which compsOf catches
// because comp data is optional. The lookups at the top treat a missing key and a value of another
// kind alike, as nothing.
[[noreturn]] void fail(const char* msg) { throw Bad{msg}; }
// Deeper nesting than this is refused, for lists as for descriptors.
constexpr int MAX_DEPTH = 31;
}  // namespace

// The pointer leads into d itself, so it holds only while d lives and the entry is not replaced;
// listAt, textAt and instances share this rule.
const Dict* dictAt(const Dict& d, const std::string& k) {
  auto it = d.find(k);
  return it == d.end() ? nullptr : std::get_if<Dict>(&it->second.v);
}
const List* listAt(const Dict& d, const std::string& k) {
  auto it = d.find(k);
  return it == d.end() ? nullptr : std::get_if<List>(&it->second.v);
}
// An effect is stored either as one dictionary under `one` or as a list under `many`. The single
// form wins and the list is then not looked at. List order is kept, and items that are not
// dictionaries are dropped.
std::vector<const Dict*> instances(const Dict& d, const std::string& one, const std::string& many) {
  std::vector<const Dict*> out;
  if (const Dict* e = dictAt(d, one)) {
    out.push_back(e);
  } else if (const List* l = listAt(d, many)) {
    for (const Value& v : *l)
      if (const auto* e = std::get_if<Dict>(&v.v)) out.push_back(e);
  }
  return out;
}
const std::string* textAt(const Dict& d, const std::string& k) {
  auto it = d.find(k);
  return it == d.end() ? nullptr : std::get_if<std::string>(&it->second.v);
}
std::optional<bool> flagAt(const Dict& d, const std::string& k) {
  auto it = d.find(k);
  if (it == d.end()) return std::nullopt;
  if (auto* b = std::get_if<bool>(&it->second.v)) return *b;
  return std::nullopt;
}
// Strict about kind: a double is not rounded but gives nothing. numAt is the tolerant one and
// accepts both.
std::optional<int64_t> intAt(const Dict& d, const std::string& k) {
  auto it = d.find(k);
  if (it == d.end()) return std::nullopt;
  if (auto* i = std::get_if<int64_t>(&it->second.v)) return *i;
  return std::nullopt;
}
std::optional<double> numAt(const Dict& d, const std::string& k) {
  auto it = d.find(k);
  if (it == d.end()) return std::nullopt;
  if (auto* x = std::get_if<double>(&it->second.v)) return *x;
  // Writers may store a whole number where a fraction is allowed, so integers are widened here.
  if (auto* i = std::get_if<int64_t>(&it->second.v)) return static_cast<double>(*i);
  return std::nullopt;
}

// ---------------------------------------------------------------- descriptors

Dict desc(Rd& r, int depth) {
  // Depth 0 is the outermost descriptor, so depth 31 still passes and 32 throws. The limit bounds
  // the recursion through value, which damaged data could otherwise drive until the stack runs
  // out.
  if (depth > MAX_DEPTH) fail("a descriptor too deep");
  r.uni();
  Dict d;
  // The class id is kept beside the ordinary keys; colour reads it to choose the colour model.
  d["_class"] = Value{r.id()};
  const uint32_t N = r.u32();
  if (N > 99999) fail("a damaged descriptor");
  for (uint32_t k = 0; k < N; ++k) {
    int64_t L = r.u32();
    // A stored length of 0 stands for a four-byte key, such as "Clr " with its trailing space;
    // other lengths are taken as they are.
    if (L == 0) L = 4;
    r.need(L);
    std::string key = latin1(std::string_view(reinterpret_cast<const char*>(r.p + r.o), static_cast<std::size_t>(L)));
    r.o += L;
    std::string type = r.key();
    // When a key occurs twice the later value replaces the earlier one. The depth goes on
    // unchanged, since value adds one itself when it descends.
    d[key] = value(r, type, depth);
  }
  return d;
}

namespace {
// The contents are thrown away, but each form must still be walked field by field: a reference
// carries no total length to jump over, so an unknown form has to fail.
void reference(Rd& r) {
  const uint32_t C = r.u32();
  for (uint32_t k = 0; k < C; ++k) {
    std::string form = r.key();
    if (form == "prop") {
      r.uni(), r.id(), r.id();
    } else if (form == "Clss") {
      r.uni(), r.id();
    } else if (form == "Enmr") {
      r.uni(), r.id(), r.id(), r.id();
    } else if (form == "rele") {
      r.uni(), r.id(), r.skip(4);
    } else if (form == "Idnt" || form == "indx") {
      r.skip(4);
    } else if (form == "name") {
      r.uni(), r.id(), r.uni();
    } else {
      fail("a reference NORVANTA does not read");
    }
  }
}
}  // namespace

// Units, enumeration types and class names are read past and dropped, so a "UntF" looks like a
// plain double and an "enum" like a string to the lookups above. Raw blocks leave just their
// length.
Value value(Rd& r, const std::string& type, int depth) {
  if (type == "Objc" || type == "GlbO") return Value{desc(r, depth + 1)};
  if (type == "VlLs") {
    if (depth > MAX_DEPTH) fail("a descriptor too deep");
    const uint32_t C = r.u32();
    if (C > 999999) fail("a damaged list");
    List list;
    // Each value takes at least 5 bytes: room for no more than the bytes left.
    list.reserve(std::min<int64_t>(C, std::max<int64_t>(r.n - r.o, 0) / 5));
    for (uint32_t k = 0; k < C; ++k) {
      std::string t = r.key();
      list.push_back(value(r, t, depth + 1));
    }
    return Value{std::move(list)};
  }
  if (type == "doub") return Value{r.f64()};
  if (type == "UntF") {
    r.skip(4);
    return Value{r.f64()};
  }
  if (type == "UnFl") {
    r.skip(4);
    const int64_t C = r.u32();
    // Checked before the vector is sized, so that a damaged count cannot ask for a huge
    // allocation. C is 64-bit, so C * 8 cannot overflow.
    r.need(C * 8);
    std::vector<double> v(static_cast<std::size_t>(C));
    for (auto& x : v) x = r.f64();
    return Value{std::move(v)};
  }
  if (type == "TEXT") return Value{r.uni()};
  if (type == "enum") {
    // The first id names the enumeration and is dropped; the second, the chosen value, is what
    // textAt later returns.
    r.id();
    return Value{r.id()};
  }
  if (type == "long") return Value{int64_t{r.i32()}};
  if (type == "comp") return Value{static_cast<int64_t>(r.u64())};
  if (type == "bool") return Value{r.u8() != 0};
  if (type == "type" || type == "GlbC") {
    r.uni();
    return Value{r.id()};
  }
  if (type == "alis" || type == "tdta" || type == "Pth ") {
    const int64_t L = r.u32();
    r.skip(L);
    return Value{L};
  }
  if (type == "obj ") {
    reference(r);
    return Value{int64_t{0}};
  }
  // No length is stored ahead of a value, so an unknown type cannot be skipped and ends the whole
  // descriptor.
  throw Bad{"a descriptor value NORVANTA does not read (" + type + ")"};
}

// ---------------------------------------------------------------- colours

std::optional<std::vector<float>> colour(const Dict& descriptor, const Doc& d) {
  const Dict* c = dictAt(descriptor, "Clr ");
  if (!c) return std::nullopt;
  const std::string* cls = textAt(*c, "_class");
  const std::string k = cls ? *cls : "";
  auto all = [&](std::initializer_list<const char*> keys) -> std::optional<std::vector<double>> {
    std::vector<double> v;
    for (const char* key : keys) {
      auto x = numAt(*c, key);
      // Out-of-range numbers make no colour.
      if (!x || !std::isfinite(*x) || std::fabs(*x) > 1e9) return std::nullopt;
      v.push_back(*x);
    }
    return v;
  };
  std::optional<std::vector<double>> rgb, cmyk, lab;
  std::optional<double> grey;
  if (k == "RGBC") {
    // The first set of keys runs to 255 and is scaled; the float keys are taken as already running
    // from 0 to 1.
    if (auto v = all({"Rd  ", "Grn ", "Bl  "})) rgb = std::vector<double>{(*v)[0] / 255, (*v)[1] / 255, (*v)[2] / 255};
    else rgb = all({"redFloat", "greenFloat", "blueFloat"});
  } else if (k == "CMYC") {
    if (auto v = all({"Cyn ", "Mgnt", "Ylw ", "Blck"}))
      cmyk = std::vector<double>{(*v)[0] / 100, (*v)[1] / 100, (*v)[2] / 100, (*v)[3] / 100};
  } else if (k == "Grsc") {
    if (auto v = all({"Gry "})) grey = (*v)[0] / 100;
  } else if (k == "LbCl") {
    lab = all({"Lmnc", "A   ", "B   "});
  } else if (k == "HSBC") {
    if (auto v = all({"H   ", "Strt", "Brgh"})) {
      // Hue is cut into six sectors of 60 degrees. For H 210, S 50, B 80: h is 3.5, so sector 3
      // and f 0.5; p is 0.4, q and t are 0.6, and pick takes p, q, b, giving 0.4, 0.6, 0.8. A hue
      // of 360 wraps to 0.
      double h = std::fmod((*v)[0] / 60, 6.0);
      const double s = (*v)[1] / 100, b = (*v)[2] / 100;
      const double f = h - std::floor(h);
      const double p = b * (1 - s), q = b * (1 - f * s), t = b * (1 - (1 - f) * s);
      int sector = static_cast<int>(std::trunc(h));
      sector = std::clamp(sector, 0, 5);
      static const int pick[6][3] = {{0, 3, 1}, {2, 0, 1}, {1, 0, 3}, {1, 2, 0}, {3, 1, 0}, {0, 1, 2}};
      const double vals[4] = {b, p, q, t};
      rgb = std::vector<double>{vals[pick[sector][0]], vals[pick[sector][1]], vals[pick[sector][2]]};
    }
  }
  if (!rgb && !cmyk && !grey && !lab) return std::nullopt;
  auto out = [](std::initializer_list<double> v) { return std::vector<float>(v.begin(), v.end()); };
  // Grey and CMYK count ink while samples count light, hence the inversion: 100 percent ink
  // becomes 0 and no ink becomes 1.
  if ((d.mode == 1 || d.mode == 8) && grey) return out({1 - *grey});
  if (d.mode == 4 && cmyk) return out({1 - (*cmyk)[0], 1 - (*cmyk)[1], 1 - (*cmyk)[2], 1 - (*cmyk)[3]});
  if (d.mode == 9 && lab) return out({(*lab)[0] / 100, ((*lab)[1] + 128) / 255, ((*lab)[2] + 128) / 255});
  std::vector<double> t;
  if (rgb) t = *rgb;
  else if (cmyk)
    t = {(1 - (*cmyk)[0]) * (1 - (*cmyk)[3]), (1 - (*cmyk)[1]) * (1 - (*cmyk)[3]), (1 - (*cmyk)[2]) * (1 - (*cmyk)[3])};
  else if (grey) t = {1 - *grey, 1 - *grey, 1 - *grey};
  else t = {(*lab)[0] / 100, (*lab)[0] / 100, (*lab)[0] / 100};
  if (d.mode == 3 || d.mode == 2) return out({t[0], t[1], t[2]});
  if (auto sp = space(d)) {
    if (auto c2 = sp->fromSRGB(t[0], t[1], t[2])) {
      const auto& v = *c2;
      if (sp->model == Space::Model::cmyk) {
        std::vector<float> r;
        for (std::size_t i = 0; i < std::min<std::size_t>(v.size(), 4); ++i) r.push_back(static_cast<float>(1 - v[i]));
        return r;
      }
      if (sp->model == Space::Model::lab) {
        if (v.size() < 3) return std::nullopt;
        return out({v[0] / 100, (v[1] + 128) / 255, (v[2] + 128) / 255});
      }
      if (!v.empty()) return out({v[0]});
    }
  }
  // Reached when no colour space gave an answer: one luma sample, with weights that add up to 1 so
  // white stays 1.
  return out({0.3 * t[0] + 0.59 * t[1] + 0.11 * t[2]});
}

// ---------------------------------------------------------------- vector masks

VMask vector(Rd& r) {
  VMask m;
  r.u32();
  const uint32_t flags = r.u32();
  m.invert = (flags & 1) != 0;
  m.off = (flags & 4) != 0;
  std::optional<Sub> cur;
  unsigned expect = 0;
  // Called at each new start and once after the loop, or the last subpath would be lost. Subpaths
  // without a knot are dropped.
  auto finish = [&] {
    if (cur && !cur->pts.empty()) m.subs.push_back(std::move(*cur));
    cur.reset();
  };
  while (r.has(26)) {
    const int64_t start = r.o;
    const unsigned sel = r.u16();
    if (sel == 0 || sel == 3) {
      finish();
      cur = Sub{};
      cur->closed = sel == 0;
      expect = r.u16();
      cur->op = r.i16();
    } else if (sel == 1 || sel == 2 || sel == 4 || sel == 5) {
      // Knots before any start, or beyond the count the start announced, are passed over.
      if (cur && expect > 0) {
        for (int k = 0; k < 3; ++k) {
          // Fixed point with 24 fraction bits, vertical coordinate first: 8388608 gives 0.5. The
          // pair is stored the other way round, as x, y.
          const double y = r.i32() / 16777216.0;
          const double x = r.i32() / 16777216.0;
          cur->pts.emplace_back(x, y);
        }
        --expect;
      }
    } else if (sel == 8) {
      m.all = r.u16() == 1;
    }
    // Records use differing amounts of their 26 bytes, so the next position is set from the start,
    // not from what was read.
    r.o = start + 26;
  }
  finish();
  return m;
}

// ---------------------------------------------------------------- shape strokes

Stroke stroke(const Dict& e, const Doc& d) {
  Stroke s;
  // A number that is missing, of another kind or not finite gives def.
  auto num = [&](const char* k, double def, double lo, double hi) {
    const auto v = numAt(e, k);
    return v && std::isfinite(*v) ? std::clamp(*v, lo, hi) : def;
  };
  auto text = [&](const char* k) {
    const std::string* t = textAt(e, k);
    return t ? *t : std::string();
  };
  s.on = flagAt(e, "strokeEnabled").value_or(false);
  s.fill = flagAt(e, "fillEnabled").value_or(true);
  s.width = num("strokeStyleLineWidth", 1, 0, 1e6);
  const std::string align = text("strokeStyleLineAlignment");
  if (align == "strokeStyleAlignInside") s.align = Stroke::Align::inside;
  else if (align == "strokeStyleAlignOutside") s.align = Stroke::Align::outside;
  const std::string cap = text("strokeStyleLineCapType");
  if (cap == "strokeStyleRoundCap") s.cap = Stroke::Cap::round;
  else if (cap == "strokeStyleSquareCap") s.cap = Stroke::Cap::square;
  const std::string join = text("strokeStyleLineJoinType");
  if (join == "strokeStyleRoundJoin") s.join = Stroke::Join::round;
  else if (join == "strokeStyleBevelJoin") s.join = Stroke::Join::bevel;
  s.miterLimit = num("strokeStyleMiterLimit", 100, 1, 1e6);
  if (const List* dashes = listAt(e, "strokeStyleLineDashSet"); dashes && dashes->size() <= 64)
    for (const Value& v : *dashes) {
      const double* x = std::get_if<double>(&v.v);
      const int64_t* i = std::get_if<int64_t>(&v.v);
      const double n = x ? *x : i ? static_cast<double>(*i) : -1;
      // Written as a negation so that NaN fails too. A value of another kind arrives as -1, and
      // one bad entry discards the whole pattern rather than leaving a shifted one.
      if (!(n >= 0 && n <= 1e6)) {
        s.dashes.clear();
        break;
      }
      s.dashes.push_back(n);
    }
  s.dashOffset = num("strokeStyleLineDashOffset", 0, -1e6, 1e6);
  s.opacity = static_cast<float>(num("strokeStyleOpacity", 100, 0, 100) / 100);
  if (const std::string mode = text("strokeStyleBlendMode"); !mode.empty()) s.mode = mode;
  if (const Dict* content = dictAt(e, "strokeStyleContent")) s.colour = colour(*content, d);
  return s;
}

// ---------------------------------------------------------------- layer comps

void compsOf(Rd r, Layer& layer) {
  try {
    const uint32_t N = r.u32();
    if (N == 0 || N >= 1000) return;
    for (uint32_t k = 0; k < N; ++k) {
      // Sixteen bytes are the fixed head of a block: 4 skipped, a 4-byte key, 4 skipped and a
      // 4-byte length.
      if (!r.has(16)) return;
      r.skip(4);
      std::string key = r.key();
      r.skip(4);
      const int64_t L = r.u32();
      if (!r.has(L)) return;
      if (key == "cmls" && L >= 4) {
        // A second reader that ends with this block keeps a damaged descriptor from running into
        // the next one.
        Rd dr{r.p, r.o + L, r.o};
        try {
          if (dr.u32() == 16) {
            Dict de = desc(dr, 0);
            if (const List* settings = listAt(de, "layerSettings"))
              for (const Value& v : *settings) {
                const Dict* s = std::get_if<Dict>(&v.v);
                if (!s) continue;
                auto en = flagAt(*s, "enab");
                const List* ids = listAt(*s, "compList");
                if (!en || !ids) continue;
                // One setting can serve several comps; a later setting for the same comp id
                // replaces the earlier one. The descriptor was parsed completely first, so a
                // damaged one changes nothing in the layer.
                for (const Value& id : *ids)
                  if (auto* i = std::get_if<int64_t>(&id.v)) layer.comps[*i] = *en;
              }
          }
        } catch (const Bad&) {
        }
      }
      // Steps from the block's own start, however far the inner reader got, so later blocks are
      // still read after a failure.
      r.o += L;
    }
  } catch (const Bad&) {
  }
}

// ---------------------------------------------------------------- effects

bool effectsOn(const Dict& e) {
  if (auto m = flagAt(e, "masterFXSwitch"); m && !*m) return false;
  for (const auto& [k, v] : e) {
    if (k == "_class" || k == "Scl " || k == "masterFXSwitch") continue;
    if (auto* d = std::get_if<Dict>(&v.v)) {
      auto en = flagAt(*d, "enab"), pr = flagAt(*d, "present");
      if (!((en && !*en) || (pr && !*pr))) return true;
    } else if (auto* l = std::get_if<List>(&v.v)) {
      for (const Value& x : *l)
        if (auto* d = std::get_if<Dict>(&x.v))
          if (auto en = flagAt(*d, "enab"); en && *en) return true;
    }
  }
  return false;
}

}  // namespace psd
