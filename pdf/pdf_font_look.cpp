// Embedded programs, glyph ids and the look of each code.
#include <algorithm>
#include <cmath>

#include "fonts/glyph_names.h"
#include "fonts/glyph_ref.h"
#include "fonts/font_text.h"
#include "pdf/pdf_font.h"
#include "platform/fonts/font_face.h"
#include "platform/core/text.h"

namespace pdf {

using namespace fonts::fonttext;
using platform::PDFObject;

// The outcome is kept whatever it is: progRead_ is set before the early returns, so a font with no
// usable program is not searched again. The pointer handed out leads into prog_, which is not
// replaced once set. The lock is recursive because gid, glyphHash, reference and look come here
// while holding it.
const PDFFont::Program* PDFFont::program() {
  std::lock_guard lk(lock_);
  if (progRead_) return prog_ ? &*prog_ : nullptr;
  progRead_ = true;
  if (dict.isNull()) return nullptr;
  PDFObject fd;
  if (twoByte) {
    PDFObject desc = dict.get("DescendantFonts").at(0);
    if (!desc.isDict()) return nullptr;
    fd = desc.get("FontDescriptor");
    PDFObject map = desc.get("CIDToGIDMap");
    // Where CIDToGIDMap is not a stream, cidG_ stays unset and gid takes the code itself as the
    // glyph number.
    if (map.isStream())
      if (auto data = map.data(MAX_CID_MAP)) {
        const std::string& b = data->bytes;
        // Two bytes per code, high byte first, an odd last byte dropped: 00 03 01 02 sends code 0
        // to glyph 3 and code 1 to glyph 258.
        std::vector<int> g(b.size() / 2);
        for (size_t k = 0; k < g.size(); ++k)
          g[k] = static_cast<unsigned char>(b[2 * k]) * 256 + static_cast<unsigned char>(b[2 * k + 1]);
        cidG_ = std::move(g);
      }
  } else {
    fd = dict.get("FontDescriptor");
  }
  if (!fd.isDict()) return nullptr;
  // FontFile (Type 1) comes last: the commonest kind in TeX-made files.
  for (const char* key : {"FontFile2", "FontFile3", "FontFile"}) {
    PDFObject s = fd.get(key);
    if (!s.isStream()) continue;
    auto data = s.data(MAX_PROGRAM);
    // Data in another format, or a program that does not open, lets the next key have its turn.
    if (!data || data->format != PDFObject::Format::Raw) continue;
    auto face = platform::FontFace::fromBytes(std::move(data->bytes));
    if (!face) continue;
    double upem = face->unitsPerEm();
    // The size is read before the face is moved away. A value below 2 becomes 1, so look can
    // divide by it.
    prog_ = Program{std::move(face), upem < 2 ? 1.0 : upem};
    return &*prog_;
  }
  return nullptr;
}

// Two-byte codes go through cidG_ or stand for themselves. One-byte codes go through codeG_, a
// table of all 256 codes built on the first call. No answer means no program or no usable glyph,
// and glyph 0 counts as none except where a two-byte code stands for itself.
std::optional<int> PDFFont::gid(int c) {
  std::lock_guard lk(lock_);
  const Program* p = program();
  if (!p) return std::nullopt;
  int count = p->face->glyphCount();
  if (twoByte) {
    if (!cidG_) return c >= 0 && c < count ? std::optional<int>(c) : std::nullopt;
    if (c < 0 || size_t(c) >= cidG_->size() || (*cidG_)[c] == 0) return std::nullopt;
    return (*cidG_)[c];
  }
  if (!codeG_) {
    codeG_.emplace();
    auto cm = p->face->table("cmap");
    auto [S, R] = cmaps(cm ? std::string_view(*cm) : std::string_view());
    auto at = [](const CodeMap& m, int k) {
      auto it = m.find(k);
      return it == m.end() ? 0 : it->second;
    };
    for (int i = 0; i <= 255; ++i) {
      int g = at(S, i);
      // Symbol fonts may keep their codes in the private range from 0xF000, so code 0x41 is also
      // tried as 0xF041.
      if (!g) g = at(S, i + 0xF000);
      if (!g) g = at(R, i);
      // A text of several letters (a ligature's) is found by its name.
      if (!g) {
        auto t = toUni.find(i);
        if (t != toUni.end())
          if (auto u = only(t->second); u && *u < 0x10000) g = p->face->glyphForChar(*u);
      }
      // No glyph yet: the Differences name in the program, then the
      // program's own encoding.
      if (g <= 0 || g >= count) {
        g = 0;
        auto d = differences_.find(i);
        if (d != differences_.end()) g = p->face->glyphByName(d->second);
        if (g <= 0 || g >= count) g = p->face->encodedGlyph(i);
      }
      // Only glyphs the program has get an entry, so a code missing here is one that every step
      // above failed on.
      if (g > 0 && g < count) (*codeG_)[i] = g;
    }
  }
  auto it = codeG_->find(c);
  if (it == codeG_->end()) return std::nullopt;
  return it->second;
}

// The empty entry goes in before the hash is computed, so a glyph without an outline is remembered
// too and not hashed again.
std::optional<uint64_t> PDFFont::glyphHash(int g) {
  std::lock_guard lk(lock_);
  // The catalogue search and the looks of codes ask for the same outlines.
  auto [it, fresh] = hashes_.try_emplace(g);
  if (fresh)
    if (const Program* p = program())
      if (auto h = fonts::GlyphRef::hash(*p->face, g)) it->second = h->h;
  return it->second;
}

const fonts::GlyphRef* PDFFont::reference() {
  std::lock_guard lk(lock_);
  if (refRead_) return ref_;
  refRead_ = true;
  const Program* p = program();
  if (!p) return ref_;
  ref_ = fonts::GlyphRef::findLazily(ps, family, weight, italic, [this, p] {
    std::unordered_set<uint64_t> hashes;
    // Hashing stops after 1500 glyphs, which bounds the cost for very large fonts.
    int n = std::min(p->face->glyphCount(), 1500);
    for (int g = 0; g < n; ++g)
      if (auto h = glyphHash(g)) hashes.insert(*h);
    return hashes;
  });
  return ref_;
}

// A face that does not open is remembered as null and the file is not tried again.
platform::FontFace* PDFFont::installedFace() {
  std::lock_guard lk(lock_);
  if (!installedFaceRead_) {
    installedFaceRead_ = true;
    if (installed) installedFace_ = platform::FontFace::fromFile(installed->file, installed->index);
  }
  return installedFace_.get();
}

// Glyph number to text for the installed font, found backwards by asking the face for the glyph of
// each character in a few ranges. It stays empty unless gidIdentity is set and the face opens.
const std::unordered_map<int, std::string>& PDFFont::reverse() {
  std::lock_guard lk(lock_);
  if (reverse_) return *reverse_;
  reverse_.emplace();
  if (!installed || !gidIdentity) return *reverse_;
  platform::FontFace* f = installedFace();
  if (!f) return *reverse_;
  const std::pair<char32_t, char32_t> ranges[] = {
      {0x20, 0x7E}, {0xA0, 0xFF}, {0x600, 0x6FF}, {0xFB50, 0xFDFF}, {0xFE70, 0xFEFF}};
  for (auto [a, b] : ranges)
    for (char32_t c = a; c <= b; ++c) {
      int g = f->glyphForChar(c);
      // The first character to reach a glyph keeps it, so the order of the ranges matters: if
      // U+0020 and U+00A0 share glyph 3, glyph 3 reads as a plain space.
      if (g != 0 && !reverse_->count(g)) (*reverse_)[g] = utf8(c);
    }
  return *reverse_;
}

// Takes the code as a glyph number of the installed font and asks the reverse map first, then the
// glyph's name.
std::optional<std::string> PDFFont::recover(int c) {
  std::lock_guard lk(lock_);
  auto& rev = reverse();
  auto r = rev.find(c);
  if (r != rev.end()) return r->second;
  if (!installed || !gidIdentity) return std::nullopt;
  platform::FontFace* f = installedFace();
  if (!f) return std::nullopt;
  std::string name = f->glyphName(c);
  if (name.empty()) return std::nullopt;
  std::string base;
  // The first piece between dots that is not empty becomes the base: "lam_alef.fina" gives
  // "lam_alef" and ".notdef" gives "notdef".
  for (size_t from = 0; from <= name.size();) {
    size_t dot = name.find('.', from);
    if (dot == std::string::npos) dot = name.size();
    if (dot > from) {
      base = name.substr(from, dot - from);
      break;
    }
    from = dot + 1;
  }
  if (name.find('.') == std::string::npos) base = name;
  // A uni name says its text outright, before the lam-alef rule.
  if (base.compare(0, 3, "uni") == 0)
    if (auto t = fonts::GlyphNames::text(base)) return t;
  std::string l = platform::Text::lower(base);
  if (l.find("lam") != std::string::npos && l.find("alef") != std::string::npos) return "\u0644\u0627";
  return fonts::GlyphNames::text(base);
}

// A copy of the code's own look with only the text replaced, so hash, ink box and dots stay the
// same. Entries of the map do not move when others are added, so the references stay good.
const PDFFont::Look& PDFFont::lookAs(int c, std::string_view u) {
  std::lock_guard lk(lock_);
  const Look& own = look(c);
  if (own.u == u) return own;
  auto [it, fresh] = lookAs_.try_emplace({c, std::string(u)}, own);
  if (fresh) it->second.u = std::string(u);
  return it->second;
}

const PDFFont::Look& PDFFont::look(int c) {
  std::lock_guard lk(lock_);
  auto cached = looks_.find(c);
  if (cached != looks_.end()) return cached->second;
  Look look;
  auto ti = toUni.find(c);
  std::optional<std::string> t;
  if (ti != toUni.end()) t = ti->second;
  // Text from toUni counts when it is neither empty nor the replacement character, and either
  // uniTrusted lists the code or the font has no map.
  bool trusted = t && !t->empty() && *t != "\uFFFD" && (uniTrusted.count(c) || !hasMap);
  auto store = [&](Look l) -> const Look& { return looks_.emplace(c, std::move(l)).first->second; };

  // This way out never opens the program, so such a look has hash 0 and no ink box.
  if (trusted && !arabicMap) {
    look.u = fonts::GlyphRef::clean(*t);
    look.known = true;
    return store(std::move(look));
  }
  // The outline: its hash and ink, and the catalogue's word on it.
  if (const Program* p = program()) {
    if (auto g = gid(c)) {
      auto h = glyphHash(*g);
      if (!h) {
        // A glyph without an outline hash is a blank. Without trusted text it reads as a space for
        // code 32 or a font with no map, otherwise as nothing.
        look.known = true;
        if (trusted) look.u = fonts::GlyphRef::clean(*t);
        else look.u = c == 32 || !hasMap ? " " : "";
        return store(std::move(look));
      }
      look.h = *h;
      if (auto box = p->face->inkBox(*g))
        look.ink = geometry::Rect::make(box->minX() / p->upem, box->minY() / p->upem, box->width() / p->upem,
                                     box->height() / p->upem);
      if (const fonts::GlyphRef* ref = reference()) {
        if (auto found = ref->text.get(look.h)) {
          std::string s(*found);
          if (!trusted) {
            look.u = s;
          } else {
            // Both sides have a text here. The font's own wins only when it differs, is all
            // letters, fails the pres test and neither text is Arabic; otherwise the catalogue's
            // is used.
            std::string k = fonts::GlyphRef::clean(*t);
            bool letters = platform::Text::everyChar(
                k, [](char32_t, platform::Text::CharKind kind) { return kind == platform::Text::CharKind::letter; });
            if (k == s || fonts::GlyphRef::pres(*t)) look.u = s;
            else if (letters && !fonts::GlyphRef::arabic(s + k)) look.u = k;
            else look.u = s;
          }
          look.known = true;
          return store(std::move(look));
        }
        auto d = ref->dots.find(look.h);
        if (d != ref->dots.end()) {
          look.u.clear();
          look.known = true;
          look.dots = d->second;
          return store(std::move(look));
        }
      }
    }
  }
  // What is left: trusted text, the installed font, the encoding alone.
  if (trusted) {
    look.u = fonts::GlyphRef::clean(*t);
    look.known = true;
  } else if (auto r = recover(c); r && !r->empty()) {
    look.u = *r;
    look.known = true;
  } else {
    bool plain = !hasMap && t;
    look.u = plain ? *t : std::string();
    look.known = !twoByte && (plain || c == 32);
  }
  return store(std::move(look));
}

bool PDFFont::outline(int c, geometry::Path& out, double& upem) {
  std::lock_guard lk(lock_);
  const Program* p = program();
  if (!p) return false;
  auto g = gid(c);
  if (!g || *g < 0 || *g > 65535) return false;
  // The scale is set before the outline is read, so the caller finds it changed even when the face
  // then returns false.
  upem = p->upem;
  return p->face->outline(*g, out);
}

void PDFFont::settle() {
  std::lock_guard lk(lock_);
  // This must come before the dictionary goes, since program() finds nothing without one. The
  // glyph tables can still be built later, from what it has stored.
  program();
  dict = PDFObject();
}

// Two locks in turn: lock_ is held just long enough to find or add the slot, then the slot's own
// mutex while the font is read. Pages wanting the same font wait for one reading, and other fonts
// are not held up.
PDFFont* DocFonts::get(const PDFObject& d) {
  auto key = d.objectNumber();
  if (!key) return nullptr;
  Slot* slot;
  {
    std::lock_guard lk(lock_);
    auto& s = slots_[*key];
    if (!s) s = std::make_unique<Slot>();
    slot = s.get();
  }
  std::lock_guard lk(slot->m);
  if (!slot->read) {
    auto f = PDFFont::make(d);
    f->settle();
    slot->font = std::move(f);
    // Set last, so if make or settle throws, the next page to ask tries again.
    slot->read = true;
  }
  return slot->font.get();
}

}  // namespace pdf
