/*
 * Opens font faces for shaping and answers questions about them, with HarfBuzz reading the tables
 * and shaping while FontFace supplies outlines. open builds a face, sets the same design
 * coordinates on both libraries and then shares it through the cache. After that the HarfBuzz
 * objects are only read, without a lock; among the queries, outline alone changes state and does
 * so under the face's own lock. HarfBuzz positions are in font units, because the font keeps its
 * default scale, the units per em.
 */
#include "platform/shaper.h"

#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/font_face.h"

namespace platform {

struct ShapingFace::Impl {
  hb_face_t* face = nullptr;
  hb_font_t* font = nullptr;
  int upem = 1000;
  std::vector<double> coords;
  // FreeType faces serve one thread at a time; outlines are made under the lock.
  mutable std::mutex lock;
  std::unique_ptr<FontFace> ft;
  mutable std::unordered_map<int, std::shared_ptr<const geometry::Path>> outlines;

  ~Impl() {
    if (font) hb_font_destroy(font);
    if (face) hb_face_destroy(face);
  }
};

ShapingFace::ShapingFace() : impl_(std::make_unique<Impl>()) {}
ShapingFace::~ShapingFace() = default;

namespace {

std::mutex cacheLock;
std::map<std::string, std::shared_ptr<const ShapingFace>> cache;
size_t variedCount = 0;
constexpr size_t MAX_VARIED = 256;

// Newlines part the fields and '=' comes with each axis value, which open later uses to tell
// varied entries from plain ones. Axis order counts: the same values in another order make another
// key.
std::string key(const std::string& file, int index, const Variation& var) {
  std::string k = file + '\n' + std::to_string(index);
  for (auto& [t, v] : var) k += '\n' + std::to_string(t) + '=' + std::to_string(v);
  return k;
}

}  // namespace

std::shared_ptr<const ShapingFace> ShapingFace::open(const std::string& file, int index, const Variation& var) {
  std::string k = key(file, index, var);
  {
    // Held only for the search: the loading below runs unlocked, so a slow file doesn't block
    // other callers.
    std::lock_guard<std::mutex> l(cacheLock);
    auto it = cache.find(k);
    if (it != cache.end()) return it->second;
  }
  std::shared_ptr<ShapingFace> f(new ShapingFace());
  Impl& m = *f->impl_;
  hb_blob_t* blob = hb_blob_create_from_file_or_fail(file.c_str());
  if (!blob) return nullptr;
  m.face = hb_face_create(blob, unsigned(index & 0xFFFF));
  hb_blob_destroy(blob);
  // HarfBuzz gives an empty face, not null, for data it can't read, so the glyph count is the real
  // test.
  if (!m.face || hb_face_get_glyph_count(m.face) == 0) return nullptr;
  m.upem = int(hb_face_get_upem(m.face));
  if (m.upem <= 0) m.upem = 1000;
  m.font = hb_font_create(m.face);
  m.ft = FontFace::fromFile(file, index);
  if (!m.ft) return nullptr;

  unsigned n = hb_ot_var_get_axis_count(m.face);
  if (n) {
    std::vector<hb_ot_var_axis_info_t> infos(n);
    unsigned got = n;
    hb_ot_var_get_axis_infos(m.face, 0, &got, infos.data());
    m.coords.resize(n);
    // Coordinates build up in order: axis defaults, then the named instance, then the caller's
    // values, which win. Tags the face lacks are ignored, and the clamp keeps the result within
    // each axis's range.
    for (unsigned i = 0; i < n; ++i) m.coords[i] = infos[i].default_value;
    // The high half of index holds a named instance counted from 1: 0x20001 selects face 1 and
    // instance 2 - 1 = 1, while a high half of 0 gives -1, no instance.
    int instance = (index >> 16) - 1;
    if (instance >= 0) {
      std::vector<float> c(n);
      unsigned cn = n;
      if (hb_ot_var_named_instance_get_design_coords(m.face, unsigned(instance), &cn, c.data()) == n)
        for (unsigned i = 0; i < n; ++i) m.coords[i] = c[i];
    }
    for (auto& [tag, v] : var)
      for (unsigned i = 0; i < n; ++i)
        if (infos[i].tag == tag) m.coords[i] = v;
    for (unsigned i = 0; i < n; ++i)
      m.coords[i] = std::clamp(m.coords[i], double(infos[i].min_value), double(infos[i].max_value));
    std::vector<float> fc(m.coords.begin(), m.coords.end());
    hb_font_set_var_coords_design(m.font, fc.data(), n);
    // FreeType must stand at the same coordinates, or outlines wouldn't match the advances
    // HarfBuzz gives.
    m.ft->setDesignCoordinates(m.coords);
  }
  hb_font_make_immutable(m.font);

  std::lock_guard<std::mutex> l(cacheLock);
  if (!var.empty()) {
    // Hostile requests may ask for endless variations: keep a bounded few.
    if (variedCount >= MAX_VARIED) {
      // Faces still held by callers live on through their shared_ptr after the entry is erased.
      for (auto it = cache.begin(); it != cache.end();)
        it = it->first.find('=') != std::string::npos ? cache.erase(it) : std::next(it);
      variedCount = 0;
    }
    ++variedCount;
  }
  // If another thread cached the same key meanwhile, emplace keeps that face and this copy is
  // dropped.
  auto [it, fresh] = cache.emplace(k, f);
  return it->second;
}

int ShapingFace::upem() const { return impl_->upem; }
int ShapingFace::glyphCount() const { return int(hb_face_get_glyph_count(impl_->face)); }

double ShapingFace::ascender() const {
  hb_font_extents_t e{};
  hb_font_get_h_extents(impl_->font, &e);
  return e.ascender;
}

double ShapingFace::descender() const {
  hb_font_extents_t e{};
  hb_font_get_h_extents(impl_->font, &e);
  // HarfBuzz gives a descender below the baseline as negative: -200 becomes 200.
  return -double(e.descender);
}

std::vector<FontAxis> ShapingFace::axes() const {
  std::vector<FontAxis> out;
  unsigned n = hb_ot_var_get_axis_count(impl_->face);
  std::vector<hb_ot_var_axis_info_t> infos(n);
  unsigned got = n;
  if (n) hb_ot_var_get_axis_infos(impl_->face, 0, &got, infos.data());
  for (unsigned i = 0; i < got; ++i) {
    FontAxis a;
    a.tag = infos[i].tag;
    char buf[256];
    unsigned len = sizeof buf;
    if (hb_ot_name_get_utf8(impl_->face, infos[i].name_id, HB_LANGUAGE_INVALID, &len, buf) && len)
      a.name.assign(buf, len);
    a.min = infos[i].min_value;
    a.def = infos[i].default_value;
    a.max = infos[i].max_value;
    a.hidden = infos[i].flags & HB_OT_VAR_AXIS_FLAG_HIDDEN;
    out.push_back(std::move(a));
  }
  return out;
}

// Empty for a face without axes, since open fills coords only for variable ones.
std::vector<double> ShapingFace::coords() const { return impl_->coords; }

int ShapingFace::glyph(char32_t c) const {
  hb_codepoint_t g = 0;
  return hb_font_get_nominal_glyph(impl_->font, c, &g) ? int(g) : 0;
}

std::vector<char32_t> ShapingFace::unicodes() const {
  std::vector<char32_t> out;
  hb_set_t* s = hb_set_create();
  hb_face_collect_unicodes(impl_->face, s);
  out.reserve(hb_set_get_population(s));
  hb_codepoint_t c = HB_SET_VALUE_INVALID;
  while (hb_set_next(s, &c)) out.push_back(char32_t(c));
  hb_set_destroy(s);
  return out;
}

double ShapingFace::advance(int gid) const {
  return double(hb_font_get_glyph_h_advance(impl_->font, hb_codepoint_t(gid)));
}

std::string ShapingFace::glyphName(int gid) const {
  char buf[256] = {};
  if (!hb_font_get_glyph_name(impl_->font, hb_codepoint_t(gid), buf, sizeof buf)) return {};
  return buf;
}

std::shared_ptr<const geometry::Path> ShapingFace::outline(int gid) const {
  // Covers the map as well as the FreeType call, so a glyph is drawn once per face.
  std::lock_guard<std::mutex> l(impl_->lock);
  auto it = impl_->outlines.find(gid);
  if (it != impl_->outlines.end()) return it->second;
  geometry::Path p;
  auto out = std::make_shared<geometry::Path>();
  if (impl_->ft->outline(gid, p))
    *out = p.transformed(geometry::Affine{1, 0, 0, -1, 0, 0}).normalized(geometry::Fill::winding);
  // A glyph without an outline is stored too, as an empty path, and isn't tried again.
  impl_->outlines.emplace(gid, out);
  return out;
}

std::vector<ShapedGlyph> ShapingFace::shape(const std::u16string& text, size_t start, size_t len, bool rtl,
                                            const Features& features) const {
  std::vector<ShapedGlyph> out;
  if (len == 0 || start >= text.size()) return out;
  // start is below the size here, so the subtraction can't wrap; a len past the end means up to
  // the end.
  len = std::min(len, text.size() - start);
  hb_buffer_t* b = hb_buffer_create();
  // The whole text goes in, with start and len marking the part to shape, so neighbours count as
  // context and clusters are indices into the whole text.
  hb_buffer_add_utf16(b, reinterpret_cast<const uint16_t*>(text.data()), int(text.size()), unsigned(start), int(len));
  hb_buffer_set_direction(b, rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  // Every glyph keeps its own character's index, marks and joiners too.
  hb_buffer_set_cluster_level(b, HB_BUFFER_CLUSTER_LEVEL_CHARACTERS);
  // Direction is set already, so this fills in only script and language.
  hb_buffer_guess_segment_properties(b);
  std::vector<hb_feature_t> fs;
  for (auto& [tag, value] : features) fs.push_back({tag, value, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
  hb_shape(impl_->font, b, fs.data(), unsigned(fs.size()));
  unsigned n = 0;
  hb_glyph_info_t* info = hb_buffer_get_glyph_infos(b, &n);
  hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(b, &n);
  out.reserve(n);
  double pen = 0;
  for (unsigned i = 0; i < n; ++i) {
    ShapedGlyph g;
    g.gid = int(info[i].codepoint);
    g.cluster = info[i].cluster;
    // Offsets move the glyph but not the pen. After an advance of 600, an x_offset of -20 puts the
    // next glyph at 580, and the pen goes on from 600.
    g.x = pen + pos[i].x_offset;
    g.y = pos[i].y_offset;
    g.advance = pos[i].x_advance;
    pen += pos[i].x_advance;
    out.push_back(g);
  }
  hb_buffer_destroy(b);
  return out;
}

std::vector<uint32_t> ShapingFace::gsubFeatures() const {
  std::vector<uint32_t> out;
  // With no count given, the call only returns the total, which sizes the array for the second
  // call.
  unsigned total = hb_ot_layout_table_get_feature_tags(impl_->face, HB_OT_TAG_GSUB, 0, nullptr, nullptr);
  out.resize(total);
  unsigned got = total;
  if (total) hb_ot_layout_table_get_feature_tags(impl_->face, HB_OT_TAG_GSUB, 0, &got, out.data());
  out.resize(got);
  return out;
}

std::string ShapingFace::featureName(uint32_t tag) const {
  unsigned idx = 0;
  unsigned total = hb_ot_layout_table_get_feature_tags(impl_->face, HB_OT_TAG_GSUB, 0, nullptr, nullptr);
  std::vector<hb_tag_t> tags(total);
  unsigned got = total;
  if (total) hb_ot_layout_table_get_feature_tags(impl_->face, HB_OT_TAG_GSUB, 0, &got, tags.data());
  // Stops at the first record with this tag; a later record of the same tag isn't consulted for a
  // name.
  for (idx = 0; idx < got && tags[idx] != tag; ++idx) {
  }
  if (idx >= got) return {};
  hb_ot_name_id_t label = HB_OT_NAME_ID_INVALID;
  if (!hb_ot_layout_feature_get_name_ids(impl_->face, HB_OT_TAG_GSUB, idx, &label, nullptr, nullptr, nullptr,
                                         nullptr) ||
      label == HB_OT_NAME_ID_INVALID)
    return {};
  char buf[256];
  unsigned len = sizeof buf;
  if (!hb_ot_name_get_utf8(impl_->face, label, HB_LANGUAGE_INVALID, &len, buf)) return {};
  return std::string(buf, len);
}

}  // namespace platform
