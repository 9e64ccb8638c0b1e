// Colour spaces, colour operators and the conversion of colour values to
// SVG colours.
#include "pdf/colour_space.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "geometry/num.h"
#include "pdf/pdf_to_svg.h"
#include "platform/colour.h"

namespace pdf {

using platform::PDFContentStream;
using platform::PDFObject;
using platform::PDFScanner;

// ---------------------------------------------------------------- model

int64_t CSpace::n() const {
  // A pattern has no components of its own, so an indexed space built on one finds no entry in
  // hex() and gives black.
  switch (kind) {
    case Kind::indexed:
    case Kind::separation:
    case Kind::gray: return 1;
    case Kind::deviceN: return count;
    case Kind::rgb:
    case Kind::lab: return 3;
    case Kind::cmyk: return 4;
    case Kind::pattern: return 0;
  }
  return 0;
}

std::string hexOf(double r, double g, double b) {
  auto c = [](double v) {
    // Written as a negated comparison so that NaN is caught before the cast to int, which is
    // undefined for it. A value of 0.5 gives 127.5 + 0.5 = 128, or 80 in hex.
    if (!(v > 0)) v = 0;
    if (v > 1) v = 1;
    return int(std::floor(v * 255 + 0.5));
  };
  return platform::Colour::hex(c(r), c(g), c(b));
}

namespace {

// One component of a colour cache key: fixed places in the C locale, with
// values that are no number kept apart from zero.
std::string cacheKey(double v, int places) { return std::isfinite(v) ? geometry::fixed(v, places) : "x"; }

}  // namespace

// ---------------------------------------------------------------- group spaces

struct GroupSpace::Impl {
  // Each stays empty when its transform cannot be made; convert() checks the ones it needs, so a
  // group can still show RGB when gray fails.
  std::optional<platform::Colour::Transform> fromGray, fromRGB, fromLab, toSRGB;
};

// Defined here because destroying impl_ needs the complete Impl, which the header only declares.
GroupSpace::~GroupSpace() = default;

std::shared_ptr<const GroupSpace> GroupSpace::fromICC(const std::string& bytes) {
  auto cmyk = platform::Colour::Profile::fromBytes(bytes);
  if (!cmyk || cmyk->model() != platform::Colour::Profile::Model::cmyk) return nullptr;
  return fromProfile(*cmyk);
}

std::shared_ptr<const GroupSpace> GroupSpace::fromProfile(const platform::Colour::Profile& cmyk) {
  using namespace platform::Colour;
  // Relative colorimetric with black point compensation, as every CMYK
  // colour is matched: without it, full black would come out dark grey.
  const Intent intent = Intent::relativeBlackPoint;
  // Three transforms lead into the group's CMYK and one leads back out to sRGB; convert() chains
  // one of the former with the latter.
  auto impl = std::make_unique<Impl>();
  const Profile srgb = Profile::sRGB();
  if (auto gray = Profile::gray(2.2))
    impl->fromGray = Transform::make(*gray, Layout::grayD, cmyk, Layout::cmykD, intent);
  impl->fromRGB = Transform::make(srgb, Layout::rgbD, cmyk, Layout::cmykD, intent);
  impl->fromLab = Transform::make(Profile::lab(), Layout::labD, cmyk, Layout::cmykD, intent);
  impl->toSRGB = Transform::make(cmyk, Layout::cmykD, srgb, Layout::rgbD, intent);
  // The constructor is private, which std::make_shared could not call.
  std::shared_ptr<GroupSpace> g(new GroupSpace());
  g->impl_ = std::move(impl);
  return g;
}

std::shared_ptr<const GroupSpace> GroupSpace::generic() {
  // Initialised once, even with several threads. A failure is kept as well, so the profile is not
  // tried again.
  static const std::shared_ptr<const GroupSpace> space = [] {
    auto cmyk = platform::Colour::Profile::cmyk();
    return cmyk ? fromProfile(*cmyk) : nullptr;
  }();
  return space;
}

// Goes into the group's CMYK and back to sRGB, so the colour shows what the CMYK space can hold of
// it. Missing components count as 0, and a letter other than 'g' or 'l' is taken as RGB.
std::optional<std::array<double, 3>> GroupSpace::convert(char letter, const std::vector<double>& v) const {
  const auto& from = letter == 'g' ? impl_->fromGray : letter == 'l' ? impl_->fromLab : impl_->fromRGB;
  if (!from || !impl_->toSRGB) return std::nullopt;
  double in[3] = {0, 0, 0};
  for (size_t i = 0; i < 3 && i < v.size(); ++i) in[i] = v[i];
  // Lab goes in as is; gray and RGB in 0...1.
  double cmyk[4] = {0, 0, 0, 0};
  from->run(in, cmyk, 1);
  double rgb[3] = {0, 0, 0};
  impl_->toSRGB->run(cmyk, rgb, 1);
  // A component that is not finite counts as a failed conversion, and kHex() then falls back to
  // the plain colour.
  for (double c : rgb)
    if (!std::isfinite(c)) return std::nullopt;
  return std::array<double, 3>{rgb[0], rgb[1], rgb[2]};
}

// ---------------------------------------------------------------- reading spaces

CSpace PDFToSVG::space(std::string_view name, const PDFContentStream& cs, int depth) {
  using K = CSpace::Kind;
  // Built-in names come before the page's resources, so a resource of the same name is not
  // consulted. A name found nowhere counts as RGB.
  if (name == "DeviceGray" || name == "G" || name == "CalGray") return CSpace::of(K::gray);
  if (name == "DeviceRGB" || name == "RGB" || name == "CalRGB") return CSpace::of(K::rgb);
  if (name == "DeviceCMYK" || name == "CMYK") return CSpace::of(K::cmyk);
  if (name == "Pattern") return CSpace::of(K::pattern);
  PDFObject r = cs.resource("ColorSpace", name);
  if (r.isNull()) return CSpace::of(K::rgb);
  return space(r, cs, depth + 1);
}

CSpace PDFToSVG::space(const PDFObject& o, const PDFContentStream& cs, int depth) {
  using K = CSpace::Kind;
  // Names and arrays can refer to each other in a circle. Each step adds one to depth, so a
  // resource that names itself ends as RGB at depth 7.
  if (depth > 6) return CSpace::of(K::rgb);
  if (auto n = o.name()) return space(*n, cs, depth + 1);
  if (!o.isArray() || o.size() == 0) return CSpace::of(K::rgb);
  const std::string family = o.at(0).name().value_or("");
  const size_t len = o.size();
  // Elements beyond the end read as null, so a short array takes the same defaults as one with
  // null entries.
  auto element = [&](size_t i) { return i < len ? o.at(i) : PDFObject(); };

  if (family == "ICCBased") {
    PDFObject s = element(1);
    if (!s.isStream()) return CSpace::of(K::rgb);
    // Only the number of components is used, not the profile itself: 1 is gray, 4 is CMYK, and a
    // missing or other number is RGB.
    long long n = s.dict().get("N").integer().value_or(3);
    return CSpace::of(n == 1 ? K::gray : n == 4 ? K::cmyk : K::rgb);
  }
  if (family == "CalGray") return CSpace::of(K::gray);
  if (family == "CalRGB") return CSpace::of(K::rgb);
  if (family == "Lab") return CSpace::of(K::lab);
  // The palette may be a string or a stream, and a stream counts only when its data comes out raw.
  // Its length is not checked against highest here; hex() does that for each entry it reads.
  if (family == "Indexed") {
    CSpace s = CSpace::of(K::indexed);
    PDFObject b = element(1);
    s.base = std::make_shared<CSpace>(b.isNull() ? CSpace::of(K::rgb) : space(b, cs, depth + 1));
    s.highest = element(2).integer().value_or(0);
    PDFObject t = element(3);
    std::string table;
    if (auto bytes = t.bytes()) table = std::move(*bytes);
    else if (t.isStream())
      if (auto d = t.data(); d && d->format == PDFObject::Format::Raw) table = std::move(d->bytes);
    s.lookup = std::make_shared<const std::string>(std::move(table));
    return s;
  }
  if (family == "Separation") {
    CSpace s = CSpace::of(K::separation);
    const std::string colorant = element(1).name().value_or("");
    // This colorant marks every plate, so the alternate space in the file is ignored and the tint
    // runs from white to black: a tint of 0.25 gives gray 0.75.
    if (colorant == "All") {
      s.base = std::make_shared<CSpace>(CSpace::of(K::gray));
      s.tint = PDFFunc::exponential({1}, {0}, 1);
      return s;
    }
    PDFObject alt = element(2);
    s.base = std::make_shared<CSpace>(alt.isNull() ? CSpace::of(K::gray) : space(alt, cs, depth + 1));
    s.tint = PDFFunc::from(element(3), funcs);
    // Recorded so that hex() returns no colour for it, whatever the alternate space and tint
    // function would give.
    s.none = colorant == "None";
    return s;
  }
  if (family == "DeviceN") {
    CSpace s = CSpace::of(K::deviceN);
    PDFObject names = element(1);
    // Sets how many values of 1 initial() supplies; names that are no array count as one colorant.
    s.count = names.isArray() ? int64_t(names.size()) : 1;
    PDFObject alt = element(2);
    s.base = std::make_shared<CSpace>(alt.isNull() ? CSpace::of(K::cmyk) : space(alt, cs, depth + 1));
    s.tint = PDFFunc::from(element(3), funcs);
    return s;
  }
  if (family == "Pattern") return CSpace::of(K::pattern);
  // Device spaces may also be written as an array of one name, so the family is looked up like a
  // plain name.
  return space(std::string_view(family), cs, depth + 1);
}

// The colour in force right after a space is chosen: full tint for separation and deviceN, black
// for the device spaces. For CMYK that means K at 1, since four zeros would be white.
std::vector<double> PDFToSVG::initial(const CSpace& s) {
  using K = CSpace::Kind;
  switch (s.kind) {
    case K::separation: return {1};
    case K::deviceN: return std::vector<double>(size_t(std::max<int64_t>(s.count, 0)), 1.0);
    case K::rgb:
    case K::lab: return {0, 0, 0};
    case K::cmyk: return {0, 0, 0, 1};
    default: return {0};
  }
}

// ---------------------------------------------------------------- values to colours

std::optional<std::string> PDFToSVG::hex(const CSpace& s, const std::vector<double>& v) {
  using K = CSpace::Kind;
  // Indexed, separation and deviceN reduce the value to their base space and call hex() again, so
  // caching and group conversion happen where the chain ends. No colour at all comes only from a
  // "None" separation, directly or as a base.
  switch (s.kind) {
    case K::indexed: {
      if (s.highest < 0) return "#000000";  // no entry at all
      double x = v.empty() ? 0 : std::round(v[0]);
      if (!(x > 0)) x = 0;  // NaN too
      if (x > double(s.highest)) x = double(s.highest);
      // The value is brought into range before the cast, as a negative or NaN cannot be cast to
      // unsigned. The check below divides the table size instead of multiplying the index, so it
      // cannot overflow: 768 bytes with n = 3 hold entries 0 to 255.
      const uint64_t i = uint64_t(x);
      const int64_t n = s.base ? s.base->n() : 0;
      const std::string& table = s.lookup ? *s.lookup : std::string();
      // The table must hold the whole entry; nothing outside it is read.
      if (n > 0 && i + 1 > uint64_t(table.size()) / uint64_t(n)) return "#000000";
      // Entry i starts at byte n * i, so entry 2 of an RGB table is bytes 6 to 8. The unsigned
      // cast keeps bytes above 127 from turning negative.
      std::vector<double> comp(static_cast<size_t>(n), 0.0);
      for (int64_t k = 0; k < n; ++k)
        comp[size_t(k)] = static_cast<unsigned char>(table[size_t(uint64_t(n) * i + uint64_t(k))]) / 255.0;
      return hex(*s.base, comp);
    }
    case K::separation: {
      if (s.none) return std::nullopt;
      double t = v.empty() ? 1 : v[0];
      // Without a usable tint function the ink is shown as a shade of gray, darker as the tint
      // rises.
      if (!s.tint || !s.base) return hexOf(1 - t, 1 - t, 1 - t);
      return hex(*s.base, s.tint->eval(t, &calc));
    }
    case K::deviceN: {
      if (!s.tint || !s.base) return "#000000";
      if (s.tint->kind() == PDFFunc::Kind::postscript) {
        const auto& f = s.tint->node();
        // The colour components are the program's starting stack and its results are the last nOut
        // values left there, or fewer when the stack is shorter. calc is the step budget shared
        // with other runs.
        std::vector<double> st = v;
        PS::run(f.prog, st, &calc);
        const size_t k = std::min(st.size(), size_t(std::max(f.nOut, 0)));
        return hex(*s.base, std::vector<double>(st.end() - long(k), st.end()));
      }
      return hex(*s.base, s.tint->eval(v.empty() ? 1 : v[0], &calc));
    }
    case K::gray:
      // Inside a CMYK group the colour is shown as that group will convert it; RGB and Lab do the
      // same, while CMYK values need no such detour.
      if (gs.kg) return kHex('g', v);
      return hexOf(v.empty() ? 0 : v[0], v.empty() ? 0 : v[0], v.empty() ? 0 : v[0]);
    case K::rgb:
      if (v.size() < 3) return "#000000";
      if (gs.kg) return kHex('r', v);
      return hexOf(v[0], v[1], v[2]);
    case K::cmyk: {
      if (v.size() < 4) return "#000000";
      // Three decimals are enough to tell colours apart, so 0.5001 and 0.5004 share an entry.
      // These keys start with a number or "x", those of kHex() with a letter and "|", so both fit
      // in one cache.
      std::string key;
      for (size_t i = 0; i < v.size(); ++i) {
        if (i) key += ',';
        key += cacheKey(v[i], 3);
      }
      if (auto it = colorCache.find(key); it != colorCache.end()) return it->second;
      const double c = v[0], m = v[1], y = v[2], k = v[3];
      // Simple ink arithmetic, kept when the platform offers no CMYK transform: each channel is
      // what its ink and black both let through, so K = 1 gives black.
      std::string result = hexOf((1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k));
      if (const platform::Colour::Transform* t = platform::Colour::cmykToSRGB()) {
        double in[4], rgb[3];
        // The transform gets finite values in 0...1 only; one that is not finite counts as no ink.
        for (int i = 0; i < 4; ++i) in[i] = std::isfinite(v[size_t(i)]) ? std::clamp(v[size_t(i)], 0.0, 1.0) : 0.0;
        t->run(in, rgb, 1);
        result = hexOf(rgb[0], rgb[1], rgb[2]);
      }
      colorCache.emplace(std::move(key), result);
      return result;
    }
    case K::lab: {
      if (v.size() < 3) return "#000000";
      if (gs.kg) return kHex('l', v);
      auto c = platform::Colour::labToSRGB(v[0], v[1], v[2]);
      return hexOf(c[0], c[1], c[2]);
    }
    // A bare pattern has no single colour. It is shown as middle gray and counted in rough.
    case K::pattern: ++rough; return "#808080";
  }
  return "#000000";
}

// Shows a gray, RGB or Lab colour by way of the current group's CMYK space. The key includes the
// id of the group's object, since the same values look different in another group.
std::string PDFToSVG::kHex(char letter, const std::vector<double>& v) {
  if (!gs.kg || !gs.kg->cs) return "#000000";
  std::string key(1, letter);
  key += '|';
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) key += ',';
    key += cacheKey(v[i], 4);
  }
  key += '|' + std::to_string(gs.kg->o.id());
  if (auto it = colorCache.find(key); it != colorCache.end()) return it->second;

  auto clamp = [](double x, double lo, double hi) { return std::isfinite(x) ? std::clamp(x, lo, hi) : lo; };
  std::string result;
  // White skips the conversion, because the way through a CMYK profile and back could leave a
  // slight tint on it. Near-white counts too: gray or RGB from 0.999, Lab from L = 99.9 with a and
  // b within 0.1 of zero.
  bool white = false;
  if (letter == 'l') {
    white = v.size() >= 3 && v[0] >= 99.9 && std::fabs(v[1]) < 0.1 && std::fabs(v[2]) < 0.1;
  } else if (!v.empty()) {
    const size_t m = std::min(v.size(), size_t(letter == 'g' ? 1 : 3));
    white = std::all_of(v.begin(), v.begin() + long(m), [](double x) { return x >= 0.999; });
  }
  if (white) {
    result = "#FFFFFF";
  } else {
    std::vector<double> src;
    // Values are brought into the range convert() expects; one that is not finite becomes the
    // lower end.
    if (letter == 'l') src = {clamp(v[0], 0, 100), clamp(v[1], -128, 127), clamp(v[2], -128, 127)};
    else if (letter == 'g') src = {v.empty() ? 0 : clamp(v[0], 0, 1)};
    else
      for (size_t i = 0; i < 3 && i < v.size(); ++i) src.push_back(clamp(v[i], 0, 1));
    if (auto c = gs.kg->cs->convert(letter, src)) {
      result = hexOf((*c)[0], (*c)[1], (*c)[2]);
    } else {
      // Without the group's conversion the colour stands as set.
      auto kg = std::move(gs.kg);
      // With the group still set, hex() would call kHex() again without end. The reset is needed
      // because a moved-from optional still counts as set. The group is put back right after.
      gs.kg.reset();
      const CSpace::Kind k = letter == 'l' ? CSpace::Kind::lab : letter == 'g' ? CSpace::Kind::gray : CSpace::Kind::rgb;
      result = hex(CSpace::of(k), v).value_or("#000000");
      gs.kg = std::move(kg);
    }
  }
  colorCache.emplace(std::move(key), result);
  return result;
}

// Sets space, values and colour together; without values the space's initial colour applies. The
// values are kept beside the hex string so that recolour() can convert them again later.
void PDFToSVG::colour(bool stroke, const CSpace& s, std::optional<std::vector<double>> values) {
  std::vector<double> v = values ? std::move(*values) : initial(s);
  // Worked out before v is moved into the state below.
  auto h = hex(s, v);
  if (stroke) {
    gs.strokeCS = s;
    gs.strokeV = std::move(v);
    gs.stroke = std::move(h);
    gs.strokeGrad.reset();
  } else {
    gs.fillCS = s;
    gs.fillV = std::move(v);
    gs.fill = std::move(h);
    gs.fillGrad.reset();
  }
}

void PDFToSVG::setColour(PDFScanner& sc, bool stroke) {
  // Taken before the kind of space is looked at, so the operands are used up in both cases.
  std::vector<PDFObject> ops = popAll(sc);
  const CSpace& s = stroke ? gs.strokeCS : gs.fillCS;
  // The space stays as it was; only the values change. Operands that are not numbers are dropped,
  // and hex() deals with a list that is too short.
  if (s.kind != CSpace::Kind::pattern) {
    std::vector<double> v;
    for (const PDFObject& o : ops)
      if (auto x = o.number()) v.push_back(*x);
    auto h = hex(s, v);
    if (stroke) {
      gs.strokeV = std::move(v);
      gs.stroke = std::move(h);
      gs.strokeGrad.reset();
    } else {
      gs.fillV = std::move(v);
      gs.fill = std::move(h);
      gs.fillGrad.reset();
    }
    return;
  }
  // A shading pattern (PatternType 2) paints its gradient; any other
  // pattern, and one whose shading makes no gradient, the flat grey.
  std::optional<std::string> grad;
  if (!ops.empty()) {
    // The pattern's name is the last operand; an uncoloured pattern has colour values before it.
    if (auto name = ops.back().name()) {
      PDFObject pat = sc.contentStream().resource("Pattern", *name);
      PDFObject d = pat.dict();
      if (d.isDict() && d.get("PatternType").integer() == 2) {
        Affine m;
        if (PDFObject mo = d.get("Matrix"); mo.isArray() && mo.size() == 6) {
          auto v = reals(mo);
          m = {v[0], v[1], v[2], v[3], v[4], v[5]};
        }
        PDFObject sh = d.get("Shading").dict();
        // The pattern's matrix is combined with gs.base and not with the current transformation,
        // because a pattern stays fixed to its page or form while later matrix changes move the
        // shapes.
        if (sh.isDict()) grad = gradient(sh, sc, m.concat(gs.base));
      }
    }
  }
  (stroke ? gs.strokeGrad : gs.fillGrad) = grad;
  (stroke ? gs.stroke : gs.fill) = "#808080";
}

// A form that brings a CMYK group where none was in force shows its colours
// as the group will.
void PDFToSVG::recolour() {
  // Pattern colours are already the flat gray, and asking hex() again would only raise rough a
  // second time.
  if (gs.fillCS.kind != CSpace::Kind::pattern) gs.fill = hex(gs.fillCS, gs.fillV);
  if (gs.strokeCS.kind != CSpace::Kind::pattern) gs.stroke = hex(gs.strokeCS, gs.strokeV);
}

// ---------------------------------------------------------------- operators

namespace ops {

// Shared by the operators that choose a device space and set its n values in one step.
static void device(PDFToSVG& p, PDFScanner& s, bool stroke, CSpace::Kind k, int n) {
  p.colour(stroke, CSpace::of(k), PDFToSVG::nums(s, n));
}
void fillGray(PDFToSVG& p, PageState&, PDFScanner& s) { device(p, s, false, CSpace::Kind::gray, 1); }
void strokeGray(PDFToSVG& p, PageState&, PDFScanner& s) { device(p, s, true, CSpace::Kind::gray, 1); }
void fillRGB(PDFToSVG& p, PageState&, PDFScanner& s) { device(p, s, false, CSpace::Kind::rgb, 3); }
void strokeRGB(PDFToSVG& p, PageState&, PDFScanner& s) { device(p, s, true, CSpace::Kind::rgb, 3); }
void fillCMYK(PDFToSVG& p, PageState&, PDFScanner& s) { device(p, s, false, CSpace::Kind::cmyk, 4); }
void strokeCMYK(PDFToSVG& p, PageState&, PDFScanner& s) { device(p, s, true, CSpace::Kind::cmyk, 4); }
// Choosing a space also resets the colour to that space's initial one. Without a name operand the
// state stays unchanged.
static void named(PDFToSVG& p, PDFScanner& s, bool stroke) {
  std::string name;
  if (!s.popName(name)) return;
  p.colour(stroke, p.space(std::string_view(name), s.contentStream(), 0), std::nullopt);
}
void fillSpace(PDFToSVG& p, PageState&, PDFScanner& s) { named(p, s, false); }
void strokeSpace(PDFToSVG& p, PageState&, PDFScanner& s) { named(p, s, true); }
// These two keep the space chosen earlier and read their operands according to it.
void fillColour(PDFToSVG& p, PageState&, PDFScanner& s) { p.setColour(s, false); }
void strokeColour(PDFToSVG& p, PageState&, PDFScanner& s) { p.setColour(s, true); }

}  // namespace ops

}  // namespace pdf
