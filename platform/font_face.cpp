/*
 * Opens FreeType faces from memory or files and reads glyphs, tables, names and encodings from
 * them. Both factories create the face under the library lock, then setUp() picks its character
 * maps and sets a size at which one pixel is one font unit. Outline and ink box calls go through
 * Impl::load(), which fills the face's single glyph slot, and scale the result by unit().
 * Character lookups switch the face's active map, so even const methods change the face.
 */
#include "platform/font_face.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_FONT_FORMATS_H
#include FT_OUTLINE_H
#include FT_BBOX_H
#include FT_TRUETYPE_TABLES_H
#include FT_MULTIPLE_MASTERS_H

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// One library for every face; making and dropping faces goes through its
// lock, everything else works on one face alone.
std::mutex libraryLock;
// Null when FreeType can't start. The attempt is made once, and both factories check the answer
// before they touch a face.
FT_Library library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l)) return FT_Library(nullptr);
    return l;
  }();
  return lib;
}

// Bounds what table() will allocate, since the length comes from the font itself: 64 MiB.
constexpr size_t MAX_TABLE = size_t(64) << 20;

}  // namespace

struct FontFace::Impl {
  // It must not change while the face is open. The destructor's body closes the face before the
  // members are destroyed, so FreeType never reads freed bytes.
  std::string bytes;  // a memory face reads from here for its whole life
  FT_Face face = nullptr;
  FT_CharMap unicode = nullptr;
  // The first Adobe encoding found, be it custom, standard, expert or Latin-1; null for a face
  // without one, and encodedGlyph() then answers 0.
  FT_CharMap own = nullptr;
  bool scaled = false;  // loads at one pixel per font unit (26.6 coordinates)

  ~Impl() {
    if (face) {
      std::lock_guard<std::mutex> l(libraryLock);
      FT_Done_Face(face);
    }
  }

  void setUp() {
    for (int i = 0; i < face->num_charmaps; ++i) {
      FT_CharMap m = face->charmaps[i];
      if (m->encoding == FT_ENCODING_UNICODE && !unicode) unicode = m;
      if ((m->encoding == FT_ENCODING_ADOBE_CUSTOM || m->encoding == FT_ENCODING_ADOBE_STANDARD ||
           m->encoding == FT_ENCODING_ADOBE_EXPERT || m->encoding == FT_ENCODING_ADOBE_LATIN_1) &&
          !own)
        own = m;
    }
    // One pixel per font unit keeps fractional coordinates (CFF and Type 1
    // programs have them) in 26.6 precision, with nothing hinted.
    int upem = face->units_per_EM;
    // At 72 dpi a point is a pixel, so a size of `upem` points maps each unit to 64 steps. With
    // 1000 units per em the size is 64000, and a coordinate of 250.5 units loads as 16032; unit()
    // turns that back into 250.5. Outside this range, or if the call fails, load() asks for
    // unscaled units.
    if (FT_IS_SCALABLE(face) && upem >= 1 && upem <= 16384)
      scaled = FT_Set_Char_Size(face, FT_F26Dot6(upem) * 64, FT_F26Dot6(upem) * 64, 72, 72) == 0;
  }

  // Leaves the glyph in the face's slot, where the next load overwrites it, so callers must finish
  // with the outline first. Bitmap glyphs and others that are not outlines count as failures.
  bool load(int gid) const {
    if (gid < 0 || gid >= face->num_glyphs) return false;
    FT_Int32 flags = FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM;
    if (!scaled) flags |= FT_LOAD_NO_SCALE;
    if (FT_Load_Glyph(face, FT_UInt(gid), flags)) return false;
    return face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
  }
  // Factor from loaded coordinates to font units. It must follow `scaled`, as the flags in load()
  // do.
  double unit() const { return scaled ? 1.0 / 64 : 1.0; }
};

FontFace::FontFace() : impl_(std::make_unique<Impl>()) {}
FontFace::~FontFace() = default;

std::unique_ptr<FontFace> FontFace::fromBytes(std::string bytes) {
  if (bytes.empty() || !library()) return nullptr;
  std::unique_ptr<FontFace> f(new FontFace());
  f->impl_->bytes = std::move(bytes);
  {
    std::lock_guard<std::mutex> l(libraryLock);
    // Take the pointer only after the move: a short string keeps its characters inside the object,
    // so moving it changes their address.
    const std::string& b = f->impl_->bytes;
    if (FT_New_Memory_Face(library(), reinterpret_cast<const FT_Byte*>(b.data()), FT_Long(b.size()), 0,
                           &f->impl_->face))
      return nullptr;
  }
  f->impl_->setUp();
  return f;
}

std::unique_ptr<FontFace> FontFace::fromFile(const std::string& path, int index) {
  if (!library()) return nullptr;
  std::unique_ptr<FontFace> f(new FontFace());
  {
    std::lock_guard<std::mutex> l(libraryLock);
    // The low 16 bits of `index` choose the face in the file and the bits above a named instance
    // of a variable font, counted from 1: 0x20000 is the second instance of face 0.
    if (FT_New_Face(library(), path.c_str(), index, &f->impl_->face)) return nullptr;
  }
  f->impl_->setUp();
  return f;
}

int FontFace::glyphCount() const { return int(impl_->face->num_glyphs); }
int FontFace::unitsPerEm() const { return impl_->face->units_per_EM; }

std::string FontFace::format() const {
  const char* f = FT_Get_Font_Format(impl_->face);
  return f ? f : "";
}

std::string FontFace::familyName() const {
  const char* n = impl_->face->family_name;
  return n ? n : "";
}

bool FontFace::italic() const { return (impl_->face->style_flags & FT_STYLE_FLAG_ITALIC) != 0; }

int FontFace::faceCount() const { return int(impl_->face->num_faces); }

bool FontFace::sfnt() const { return FT_IS_SFNT(impl_->face); }

std::string FontFace::postScriptName() const {
  const char* n = FT_Get_Postscript_Name(impl_->face);
  return n ? n : "";
}

std::optional<std::string> FontFace::table(std::string_view tag) const {
  if (tag.size() != 4 || !FT_IS_SFNT(impl_->face)) return std::nullopt;
  FT_ULong t = FT_MAKE_TAG(tag[0], tag[1], tag[2], tag[3]);
  FT_ULong len = 0;
  // With no buffer and a length of 0, FreeType only reports the table's size, which is checked
  // before any memory is taken. A table of length 0 gives an empty string, not nullopt.
  if (FT_Load_Sfnt_Table(impl_->face, t, 0, nullptr, &len) || len > MAX_TABLE) return std::nullopt;
  std::string out(len, '\0');
  if (len && FT_Load_Sfnt_Table(impl_->face, t, 0, reinterpret_cast<FT_Byte*>(out.data()), &len)) return std::nullopt;
  return out;
}

std::vector<std::string> FontFace::tableTags() const {
  std::vector<std::string> tags;
  if (!FT_IS_SFNT(impl_->face)) return tags;
  FT_ULong count = 0;
  if (FT_Sfnt_Table_Info(impl_->face, 0, nullptr, &count)) return tags;
  for (FT_UInt i = 0; i < count && i < 4096; ++i) {
    FT_ULong tag = 0, len = 0;
    if (FT_Sfnt_Table_Info(impl_->face, i, &tag, &len)) continue;
    // The tag's highest byte is its first letter: 0x676C7966 becomes "glyf".
    tags.push_back({char(tag >> 24), char(tag >> 16), char(tag >> 8), char(tag)});
  }
  return tags;
}

bool FontFace::setDesignCoordinates(const std::vector<double>& coords) {
  if (!FT_HAS_MULTIPLE_MASTERS(impl_->face) || coords.empty()) return false;
  std::vector<FT_Fixed> fixed;
  // FreeType takes 16.16 fixed point, so 62.5 becomes 4096000. The clamp keeps each value inside
  // what a signed 16.16 number can hold.
  for (double c : coords) fixed.push_back(FT_Fixed(std::lround(std::clamp(c, -32000.0, 32000.0) * 65536)));
  return FT_Set_Var_Design_Coordinates(impl_->face, FT_UInt(fixed.size()), fixed.data()) == 0;
}

std::string FontFace::glyphName(int gid) const {
  if (!FT_HAS_GLYPH_NAMES(impl_->face) || gid < 0 || gid >= impl_->face->num_glyphs) return {};
  char buf[256] = {};
  if (FT_Get_Glyph_Name(impl_->face, FT_UInt(gid), buf, sizeof buf)) return {};
  return buf;
}

int FontFace::glyphByName(const std::string& name) const {
  if (!FT_HAS_GLYPH_NAMES(impl_->face) || name.empty()) return 0;
  return int(FT_Get_Name_Index(impl_->face, name.c_str()));
}

int FontFace::glyphForChar(char32_t c) const {
  // The map is selected on each call because encodedGlyph() may have left the face on the other
  // one.
  if (!impl_->unicode || FT_Set_Charmap(impl_->face, impl_->unicode)) return 0;
  return int(FT_Get_Char_Index(impl_->face, FT_ULong(c)));
}

std::vector<std::pair<char32_t, int>> FontFace::charMap(char32_t last) const {
  std::vector<std::pair<char32_t, int>> out;
  if (!impl_->unicode || FT_Set_Charmap(impl_->face, impl_->unicode)) return out;
  FT_UInt g = 0;
  // FreeType sets `g` to 0 when the map is empty or used up, which ends the loop; its walk already
  // passes over characters mapped to glyph 0.
  for (FT_ULong c = FT_Get_First_Char(impl_->face, &g); g != 0 && c <= last; c = FT_Get_Next_Char(impl_->face, c, &g))
    out.emplace_back(char32_t(c), int(g));
  return out;
}

int FontFace::encodedGlyph(int code) const {
  if (!impl_->own || code < 0 || code > 255 || FT_Set_Charmap(impl_->face, impl_->own)) return 0;
  return int(FT_Get_Char_Index(impl_->face, FT_ULong(code)));
}

bool FontFace::customEncoding() const { return impl_->own && impl_->own->encoding == FT_ENCODING_ADOBE_CUSTOM; }

namespace {

// Builds our path from FreeType's contours. FreeType ends every contour
// that stops on an on-curve point with a line back to its start; the close
// element draws that line, so it is dropped.
struct Walk {
  geometry::Path& path;
  double unit;
  bool open = false;
  geometry::Point start;
  std::optional<geometry::Point> line;  // the last line, held until we know it is not the way home

  geometry::Point pt(const FT_Vector* v) const { return {double(v->x) * unit, double(v->y) * unit}; }
  // Writes out the held line. Each segment callback calls this first, as a following segment
  // proves that the line did not end the contour.
  void flush() {
    if (line) path.lineTo(*line);
    line.reset();
  }
  // Closes the current contour, if one is open. For (0,0), (10,0), (10,10) and a line back to
  // (0,0), the held line equals `start` and is dropped, leaving a move, two lines and a close.
  // Exact comparison works because pt() converts equal integers to equal doubles.
  void end() {
    if (!open) return;
    if (line && *line == start) line.reset();
    flush();
    path.close();
    open = false;
  }
  static int move(const FT_Vector* to, void* u) {
    auto* w = static_cast<Walk*>(u);
    // FreeType announces a new contour but not the end of the old one, so the old one is closed
    // here. The last has no move after it, and outline() must call end() itself.
    w->end();
    w->start = w->pt(to);
    w->path.moveTo(w->start);
    w->open = true;
    return 0;
  }
  static int lineTo(const FT_Vector* to, void* u) {
    auto* w = static_cast<Walk*>(u);
    w->flush();
    w->line = w->pt(to);
    return 0;
  }
  static int conic(const FT_Vector* c, const FT_Vector* to, void* u) {
    auto* w = static_cast<Walk*>(u);
    w->flush();
    w->path.quadTo(w->pt(c), w->pt(to));
    return 0;
  }
  static int cubic(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* u) {
    auto* w = static_cast<Walk*>(u);
    w->flush();
    w->path.curveTo(w->pt(c1), w->pt(c2), w->pt(to));
    return 0;
  }
};

}  // namespace

bool FontFace::outline(int gid, geometry::Path& out) const {
  // Cleared before anything can fail, so the caller never keeps an older glyph's path.
  out = geometry::Path();
  if (!impl_->load(gid)) return false;
  FT_Outline& o = impl_->face->glyph->outline;
  if (o.n_points <= 0 || o.n_contours <= 0) return false;
  FT_Outline_Funcs funcs{};
  funcs.move_to = &Walk::move;
  funcs.line_to = &Walk::lineTo;
  funcs.conic_to = &Walk::conic;
  funcs.cubic_to = &Walk::cubic;
  Walk w{out, impl_->unit(), false, {}, std::nullopt};
  if (FT_Outline_Decompose(&o, &funcs, &w)) {
    // Drops the contours already written before the failure.
    out = geometry::Path();
    return false;
  }
  w.end();
  return !out.empty();
}

size_t FontFace::walkAll() const {
  size_t points = 0;
  if (impl_->unicode && !FT_Set_Charmap(impl_->face, impl_->unicode))
    for (FT_ULong c = 0; c <= 0xFFFF; ++c)
      if (c < 0xD800 || c > 0xDFFF) points += FT_Get_Char_Index(impl_->face, c) != 0;
  FT_Outline_Funcs funcs{};
  // The comma expression counts the element and returns 0; any other value would stop the
  // decomposition.
  funcs.move_to = [](const FT_Vector*, void* u) { return ++*static_cast<size_t*>(u), 0; };
  funcs.line_to = [](const FT_Vector*, void* u) { return ++*static_cast<size_t*>(u), 0; };
  funcs.conic_to = [](const FT_Vector*, const FT_Vector*, void* u) { return ++*static_cast<size_t*>(u), 0; };
  funcs.cubic_to = [](const FT_Vector*, const FT_Vector*, const FT_Vector*, void* u) {
    return ++*static_cast<size_t*>(u), 0;
  };
  for (int g = 0; g < impl_->face->num_glyphs; ++g)
    if (impl_->load(g)) FT_Outline_Decompose(&impl_->face->glyph->outline, &funcs, &points);
  return points;
}

std::optional<geometry::Rect> FontFace::inkBox(int gid) const {
  if (!impl_->load(gid)) return std::nullopt;
  FT_Outline& o = impl_->face->glyph->outline;
  if (o.n_points <= 0 || o.n_contours <= 0) return std::nullopt;
  FT_BBox b;
  // Measures the curves themselves, not their control points, which may lie outside the ink.
  if (FT_Outline_Get_BBox(&o, &b)) return std::nullopt;
  double u = impl_->unit();
  return geometry::Rect{b.xMin * u, b.yMin * u, b.xMax * u, b.yMax * u, false};
}

std::optional<double> FontFace::advance(int gid) const {
  if (gid < 0 || gid >= impl_->face->num_glyphs) return std::nullopt;
  FT_Fixed a = 0;
  // NO_SCALE gives whole font units whatever size setUp() chose, so unit() must not be applied. No
  // outline is needed, so a blank glyph such as a space still has a width.
  if (FT_Get_Advance(impl_->face, FT_UInt(gid), FT_LOAD_NO_SCALE | FT_LOAD_NO_HINTING, &a)) return std::nullopt;
  return double(a);
}

}  // namespace platform
