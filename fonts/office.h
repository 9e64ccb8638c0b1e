// Office fonts: the faces in an Office installation's private font folder
// inside a Wine prefix, offered to the glyph catalogue and lent to this
// process (fontconfig, for the process alone) when PDF text is set in them.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform {
class FontFace;
}

namespace fonts {

struct OfficeFace {
  std::string ps;
  std::string family;  // empty when the file names none
  std::string file;
  int index = 0;  // the face within a collection
};

class Office {
 public:
  // The folders looked in, in order, under $WINEPREFIX (else ~/.wine).
  // Components match whatever their case, as Windows names them; folders
  // that do not exist are left out.
  static std::vector<std::string> dirs();
  // Every face, each PostScript name once, scanned on first use.
  static std::vector<OfficeFace> all();
  // The face of that name straight from its file; nothing registered.
  static std::unique_ptr<platform::FontFace> font(const std::string& ps);
  // Lends that face and the rest of its family, once per name.
  static void use(const std::string& ps);
  // Lends every family the system lacks, once; true from then on.
  static bool restored();
};

}  // namespace fonts
