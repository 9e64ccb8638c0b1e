// A PDF font read for text: code length, widths, the text of each code
// (encodings, glyph names, ToUnicode CMaps), identity, the embedded program
// and the look of each code (text, trust, outline hash, ink box).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/path.h"
#include "platform/fonts/font_system.h"
#include "platform/pdf/pdf_reader.h"

namespace platform {
class FontFace;
}
namespace fonts {
class GlyphRef;
}

namespace pdf {

class PDFFont {
 public:
  // What one code looks like.
  struct Look {
    std::string u;                   // its text
    bool known = false;              // the text can be relied on
    int dots = 0;                    // a group of this many Arabic dots (u then empty)
    uint64_t h = 0;                  // outline hash, 0 when none was computed
    std::optional<geometry::Rect> ink;  // ink box in ems, y up
  };
  // The embedded program, its paths and boxes in font units.
  struct Program {
    std::unique_ptr<platform::FontFace> face;
    double upem = 1;
  };

  // A font resource dictionary read; never fails.
  static std::unique_ptr<PDFFont> make(const platform::PDFObject& dict);
  PDFFont();
  ~PDFFont();
  PDFFont(const PDFFont&) = delete;
  PDFFont& operator=(const PDFFont&) = delete;

  // Filled by make, fixed afterwards. Codes run from 0 to 0xFFFF.
  bool twoByte = false;
  std::unordered_map<int, std::string> toUni;
  std::unordered_map<int, double> widths;
  double dw = 0;
  std::string ps;
  std::string family;
  int weight = 400;
  bool italic = false;
  bool known = false;
  std::optional<platform::InstalledFont> installed;
  bool gidIdentity = false;
  platform::PDFObject dict;
  bool hasMap = false;
  bool arabicMap = false;
  std::unordered_set<int> uniTrusted;

  // ToUnicode CMap text into toUni and uniTrusted.
  void parseCMap(std::string_view text);
  // A `cmap` table's (3, 0) and (1, 0) subtables as code to glyph maps.
  using CodeMap = std::unordered_map<int, int>;
  static std::pair<CodeMap, CodeMap> cmaps(std::string_view table);

  // One-byte encodings to text (glyph names: fonts::GlyphNames).
  static std::optional<std::string> winAnsi(int code);
  static std::optional<std::string> macRoman(int code);

  // Lazily filled, once each.
  const Program* program();
  std::optional<int> gid(int code);
  const fonts::GlyphRef* reference();
  const std::unordered_map<int, std::string>& reverse();
  std::optional<std::string> recover(int code);
  const Look& look(int code);
  // The look of code with another text its outline stands for, as the line
  // it stands in chose (fonts::GlyphRef::others); kept like look's.
  const Look& lookAs(int code, std::string_view u);
  // The outline of code's glyph in the embedded program, in font units of
  // `upem` to the em, y up; false when there is none.
  bool outline(int code, geometry::Path& out, double& upem);

  // Reads what is still read from the dictionary (the program) and lets the
  // dictionary go: the font then needs nothing from the parse it came from
  // and serves pages on any thread.
  void settle();

  // Bounds on what a hostile file can make us decode and assign.
  static constexpr size_t MAX_TO_UNICODE = size_t(16) << 20;
  static constexpr size_t MAX_CID_MAP = size_t(1) << 20;
  static constexpr size_t MAX_PROGRAM = size_t(128) << 20;
  // Codes set by one W array, CMap or subtable: four times every two-byte
  // code, whatever a hostile file repeats.
  static constexpr long MAX_ASSIGNED = long(1) << 18;
  static constexpr int MAX_CODE = 0xFFFF;

 private:
  void simple(const platform::PDFObject& d, const platform::PDFObject& subtype);
  void composite(const platform::PDFObject& d);
  void ownEncoding();
  void standardWidths(bool noWidths);
  void identity();
  platform::FontFace* installedFace();
  // The outline hash of a glyph of the program, nothing for an empty one.
  std::optional<uint64_t> glyphHash(int gid);

  std::map<int, std::string> differences_;
  std::optional<Program> prog_;
  bool progRead_ = false;
  std::optional<std::vector<int>> cidG_;
  std::optional<std::unordered_map<int, int>> codeG_;
  const fonts::GlyphRef* ref_ = nullptr;
  bool refRead_ = false;
  std::optional<std::unordered_map<int, std::string>> reverse_;
  std::unordered_map<int, Look> looks_;
  std::unordered_map<int, std::optional<uint64_t>> hashes_;
  std::map<std::pair<int, std::string>, Look> lookAs_;
  std::unique_ptr<platform::FontFace> installedFace_;
  bool installedFaceRead_ = false;
  // The lazily filled parts and the program's face, for pages on several
  // threads; the looks handed out stay where they are once made.
  std::recursive_mutex lock_;
};

// The fonts of one document, read once for all its pages whatever thread
// converts them, keyed by object number: every thread has a parse of its
// own, and the fonts keep nothing of the parse that read them.
class DocFonts {
 public:
  // The font of dict, read by the first page that asks; null for a direct
  // dictionary, which has no number to share it by.
  PDFFont* get(const platform::PDFObject& dict);

 private:
  struct Slot {
    std::mutex m;
    bool read = false;
    std::unique_ptr<PDFFont> font;
  };
  std::mutex lock_;
  std::map<std::pair<int, int>, std::unique_ptr<Slot>> slots_;
};

}  // namespace pdf
