// Transparency on flat SVG: the gs operator, blend modes as CSS keywords,
// group alphas and blends pushed down onto each element, and the scans that
// find blending pages, forms and CMYK blending groups.
#include <cctype>
#include <map>

#include "pdf/colour_space.h"
#include "pdf/pdf_to_svg.h"

namespace pdf {

using platform::PDFObject;
using platform::PDFScanner;

const std::set<std::string> PDFToSVG::BLENDS = {
    "Multiply",  "Screen",     "Overlay",   "Darken", "Lighten", "ColorDodge", "ColorBurn", "HardLight",
    "SoftLight", "Difference", "Exclusion", "Hue",    "Saturation", "Color",   "Luminosity",
};

namespace {

// The name of a BM entry: a name, or the first element of an array.
std::optional<std::string> blendName(const PDFObject& bm) {
  if (auto n = bm.name()) return n;
  if (bm.isArray() && bm.size() > 0) return bm.at(0).name();
  return std::nullopt;
}

// "ColorDodge" -> "color-dodge".
std::string keyword(const std::string& name) {
  std::string k;
  for (char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (std::isupper(c)) {
      if (!k.empty()) k += '-';
      k += char(std::tolower(c));
    } else {
      k += ch;
    }
  }
  return k;
}

// Small integers from the file; anything else leaves the field alone.
std::optional<int> smallInt(const PDFObject& o) {
  auto v = o.integer();
  if (!v || *v < -1'000'000 || *v > 1'000'000) return std::nullopt;
  return int(*v);
}

void opgs(PDFScanner& s, void* i) { static_cast<PDFToSVG*>(i)->extGState(s); }

}  // namespace

void PDFToSVG::extGState(PDFScanner& s) {
  std::string name;
  if (!s.popName(name)) return;
  PDFObject d = s.contentStream().resource("ExtGState", name);
  if (!d.isDict()) return;

  if (auto v = d.get("ca").number()) gs.ca = *v * gs.gA;
  if (PDFObject m = d.get("SMask"); !m.isNull()) {
    auto n = m.name();
    if (n && *n == "None") {
      gs.smask.reset();
    } else {
      ++rough;
      const Affine& c = gs.ctm;
      gs.smask = SoftMask{d, {c.a, c.b, c.c, c.d, c.e, c.f}};
    }
  }
  if (auto v = d.get("CA").number()) gs.CA = *v * gs.gSA;
  if (auto v = d.get("LW").number()) gs.lw = *v;
  if (auto v = smallInt(d.get("LC"))) gs.cap = *v;
  if (auto v = smallInt(d.get("LJ"))) gs.join = *v;
  if (PDFObject dash = d.get("D"); dash.isArray() && dash.size() > 0 && dash.at(0).isArray())
    gs.dash = reals(dash.at(0));
  if (auto bm = blendName(d.get("BM")); bm && !bm->empty()) {
    if (*bm == "Normal" || *bm == "Compatible") gs.blend = gs.gBlend;
    else gs.blend = keyword(*bm);
  }
}

bool PDFToSVG::pageBlends(const PDFObject& page) {
  PDFObject d = page;
  for (int i = 0; i < 32 && d.isDict(); ++i) {
    PDFObject res = d.get("Resources");
    if (res.isDict()) {
      PDFObject ext = res.get("ExtGState");
      if (!ext.isDict()) return false;
      for (const std::string& k : ext.keys()) {
        PDFObject e = ext.get(k);
        if (!e.isDict()) continue;
        auto bm = blendName(e.get("BM"));
        if (bm && BLENDS.count(*bm)) return true;
      }
      return false;
    }
    d = d.get("Parent");
  }
  return false;
}

std::optional<KGroup> PDFToSVG::cmykGroup(const PDFObject& dict) {
  PDFObject group = dict.get("Group");
  if (!group.isDict()) return std::nullopt;
  auto s = group.get("S").name();
  if (!s || *s != "Transparency") return std::nullopt;
  PDFObject cs = group.get("CS");
  if (cs.isNull()) return std::nullopt;
  std::shared_ptr<const GroupSpace> space;
  if (auto n = cs.name()) {
    if (*n != "DeviceCMYK" && *n != "CMYK") return std::nullopt;
    space = GroupSpace::generic();
  } else if (cs.isArray() && cs.size() > 0 && cs.at(0).name()) {
    const std::string family = *cs.at(0).name();
    if (family == "CalCMYK") {
      space = GroupSpace::generic();
    } else if (family == "ICCBased") {
      PDFObject stream = cs.size() > 1 ? cs.at(1) : PDFObject();
      if (!stream.isStream() || stream.dict().get("N").integer() != 4) return std::nullopt;
      auto data = stream.data();
      if (data && data->format == PDFObject::Format::Raw) space = GroupSpace::fromICC(data->bytes);
      if (!space) space = GroupSpace::generic();
    } else {
      return std::nullopt;
    }
  } else {
    return std::nullopt;
  }
  if (!space) return std::nullopt;
  return KGroup{cs, space};
}

namespace {

// Forms reached through many paths are looked at once per depth at most:
// `seen` keeps the shallowest depth at which a form answered false.
bool blendsAt(const PDFObject& form, int depth, std::map<uintptr_t, int>& seen) {
  if (depth > 5) return false;
  if (depth == 0) {
    PDFObject group = form.get("Group");
    auto s = group.isDict() ? group.get("S").name() : std::nullopt;
    if (!s || *s != "Transparency") return false;
  }
  PDFObject res = form.get("Resources");
  if (!res.isDict()) return false;
  if (PDFObject ext = res.get("ExtGState"); ext.isDict()) {
    for (const std::string& k : ext.keys()) {
      PDFObject e = ext.get(k);
      if (!e.isDict()) continue;
      auto bm = blendName(e.get("BM"));
      if (bm && *bm != "Normal" && *bm != "Compatible" && !bm->empty()) return true;
      PDFObject m = e.get("SMask");
      if (!m.isNull() && m.name() != std::optional<std::string>("None")) return true;
    }
  }
  if (PDFObject xo = res.get("XObject"); xo.isDict()) {
    for (const std::string& k : xo.keys()) {
      PDFObject x = xo.get(k);
      if (!x.isStream()) continue;
      auto sub = x.dict().get("Subtype").name();
      if (!sub || *sub != "Form") continue;
      auto it = seen.find(x.id());
      if (it != seen.end() && it->second <= depth + 1) continue;
      if (blendsAt(x.dict(), depth + 1, seen)) return true;
      seen[x.id()] = depth + 1;
    }
  }
  return false;
}

}  // namespace

bool PDFToSVG::blends(const PDFObject& form, int depth) {
  std::map<uintptr_t, int> seen;
  return blendsAt(form, depth, seen);
}

void PDFToSVG::enterGroup(const PDFObject& form) {
  PDFObject group = form.get("Group");
  if (group.isDict()) {
    auto s = group.get("S").name();
    if (s && *s == "Transparency") {
      gs.gA = gs.ca;
      gs.gSA = gs.CA;
      gs.gBlend = gs.blend;
      gs.smask.reset();
    }
  }
  if (auto k = cmykGroup(form)) {
    const bool had = gs.kg.has_value();
    gs.kg = std::move(k);
    if (!had) recolour();
  }
}

void PDFToSVG::registerTransparencyOps(platform::PDFOperatorTable& t) { t.set("gs", opgs); }

}  // namespace pdf
