// Transparency on flat SVG: the gs operator, blend modes as CSS keywords,
// group alphas and blends pushed down onto each element, and the scans that
// find blending pages, forms and CMYK blending groups.
#include <map>
#include <string_view>

#include "pdf/colour_space.h"
#include "pdf/pdf_to_svg.h"
#include "platform/pictures/blend.h"

namespace pdf {

using platform::PDFObject;
using platform::PDFScanner;

namespace {

// The mode of a PDF blend-mode name (Compatible is Normal's older name);
// a name outside the table reads as Normal, so that nothing from the file
// reaches the SVG but CSS keywords.
std::optional<platform::Blend> knownBlend(const std::optional<std::string>& name) {
  if (!name) return std::nullopt;
  if (*name == "Compatible") return platform::Blend::normal;
  return platform::blendNamed(&platform::BlendName::pdf, *name);
}

// The CSS keyword of a BM entry (a name, or an array whose first known name
// counts), empty for Normal; nothing when there is no entry at all.
std::optional<std::string_view> blendMode(const PDFObject& bm) {
  if (bm.isNull()) return std::nullopt;
  auto css = [](platform::Blend b) {
    return b == platform::Blend::normal ? std::string_view() : platform::blendNames(b).css;
  };
  if (bm.isArray()) {
    for (size_t i = 0, n = bm.size(); i < n; ++i)
      if (auto b = knownBlend(bm.at(i).name())) return css(*b);
    return std::string_view();
  }
  auto b = knownBlend(bm.name());
  return b ? css(*b) : std::string_view();
}

// Whether a BM entry asks for a blend mode other than Normal.
bool blending(const PDFObject& bm) {
  auto m = blendMode(bm);
  return m && !m->empty();
}

// Small integers from the file; anything else leaves the field alone.
std::optional<int> smallInt(const PDFObject& o) {
  auto v = o.integer();
  if (!v || *v < -1'000'000 || *v > 1'000'000) return std::nullopt;
  return int(*v);
}

}  // namespace

void ops::extGState(PDFToSVG& p, PageState&, PDFScanner& s) { p.extGState(s); }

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
      gs.smask = SoftMask{d, gs.ctm};
    }
  }
  if (auto v = d.get("CA").number()) gs.CA = *v * gs.gSA;
  if (auto v = d.get("LW").number()) gs.lw = *v;
  if (auto v = smallInt(d.get("LC"))) gs.cap = *v;
  if (auto v = smallInt(d.get("LJ"))) gs.join = *v;
  if (PDFObject dash = d.get("D"); dash.isArray() && dash.size() > 0 && dash.at(0).isArray())
    gs.dash = reals(dash.at(0));
  if (auto bm = blendMode(d.get("BM"))) {
    if (bm->empty()) gs.blend = gs.gBlend;
    else gs.blend = std::string(*bm);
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
        if (blending(e.get("BM"))) return true;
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
      if (blending(e.get("BM"))) return true;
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

}  // namespace pdf
