// Font faces from font programs or installed files, over FreeType, whose
// headers stay in font_face.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "geometry/path.h"

namespace platform {

// One font face. A face serves one thread at a time; different faces may be
// used on different threads at once.
class FontFace {
 public:
  // A face from a font program's bytes (TrueType, OpenType, bare CFF or
  // CID-keyed CFF, Type 1); nothing when no font driver takes them.
  static std::unique_ptr<FontFace> fromBytes(std::string bytes);
  // A face of an installed font file.
  static std::unique_ptr<FontFace> fromFile(const std::string& path, int index);
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  int glyphCount() const;
  int unitsPerEm() const;
  // "TrueType", "CFF", "Type 1", "CID Type 1" ...
  std::string format() const;
  bool sfnt() const;
  std::string postScriptName() const;
  std::string familyName() const;
  bool italic() const;  // the face's own style flag
  // How many faces the file or program holds (a collection holds several).
  int faceCount() const;
  // A table of an sfnt program by its four-letter tag.
  std::optional<std::string> table(std::string_view tag) const;
  // The tags of every table of an sfnt program, in the file's order; none
  // for other programs.
  std::vector<std::string> tableTags() const;
  // Sets the design coordinates of a variable face, one per axis in the
  // face's axis order; false for a face without axes.
  bool setDesignCoordinates(const std::vector<double>& coords);

  // Glyph names, where the program has them; empty otherwise.
  std::string glyphName(int gid) const;
  int glyphByName(const std::string& name) const;  // 0 when absent
  // The glyph of a character through the face's Unicode map (one made from
  // glyph names for Type 1 and CFF programs); 0 when none.
  int glyphForChar(char32_t c) const;
  // Every (character, glyph) of the Unicode map up to `last`, in ascending
  // character order, glyph 0 left out.
  std::vector<std::pair<char32_t, int>> charMap(char32_t last) const;
  // The program's own one-byte encoding (Type 1 and CFF): the glyph of a
  // code, 0 when none. `custom` tells whether that encoding is the
  // program's own rather than the standard or expert one.
  int encodedGlyph(int code) const;
  bool customEncoding() const;

  // The glyph's outline in unhinted font units, y up: each contour a move,
  // its lines and curves, and a close that draws the way home. False when
  // the glyph has no outline or an empty one.
  bool outline(int gid, geometry::Path& out) const;
  // The exact box of the outline's ink in font units; nothing for an empty
  // outline.
  std::optional<geometry::Rect> inkBox(int gid) const;
  // The advance width in font units.
  std::optional<double> advance(int gid) const;

  // Loads every outline and looks every BMP unit up once, the least any
  // reading of the whole face does (benchmarks compare with it). Returns
  // the outline elements seen plus the units mapped.
  size_t walkAll() const;

  struct Impl;

 private:
  FontFace();
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
