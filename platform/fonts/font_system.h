// Installed fonts found by name or family (fontconfig) and Unicode
// compatibility composition (ICU); their headers stay in font_system.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// An installed font file as fontconfig knows it.
struct InstalledFont {
  std::string file;
  int index = 0;
  std::string ps;
  std::string family;
  std::string style;
  int weight = 400;  // CSS weight, 100 to 900
  bool italic = false;
};

// One face of fontconfig's list.
struct ListedFont {
  InstalledFont font;
  std::string style;
  int otWeight = 400;  // OpenType weight class, 1 to 1000
  int width = 100;     // fontconfig's width, 100 for normal
  bool mono = false;
  bool arabic = false;    // the cmap maps U+0627, U+0644 and U+0628
  bool variable = false;  // a named instance of a font with axes
};
// Every face fontconfig lists, except the whole-font entries of variable
// fonts (their named instances are listed), one per PostScript name: where
// several carry a name, the one installedFont() answers, else the first.
// No order.
std::vector<ListedFont> listFonts();
// The installed face that draws c for text set in `base`, as fontconfig's
// sorted fallback list for that face has it; nothing when none does.
std::optional<InstalledFont> fallbackFont(const InstalledFont& base, char32_t c);
// The same for a cluster: the first face of that list that draws them all.
std::optional<InstalledFont> fallbackFont(const InstalledFont& base, const std::u32string& chars);

// The installed font whose PostScript name is exactly `ps`; where several
// files carry it, an sfnt one. Answers are kept for the process.
std::optional<InstalledFont> installedFont(const std::string& ps);
// The best installed face of a family at a CSS weight and slant, as
// fontconfig's aliases resolve the family.
std::optional<InstalledFont> matchFamily(const std::string& family, int weight, bool italic);
// Every installed face of a family, as fontconfig lists them (no alias
// resolved), each PostScript name once. Answers are kept for the process.
std::vector<InstalledFont> familyFaces(const std::string& family);
// Reads fontconfig's configuration now rather than at the first lookup.
void prepareFonts();
// Lends a font file to this process alone; false when fontconfig refuses it.
bool lendFontFile(const std::string& path);

// Unicode compatibility composition (NFKC) of UTF-8 text.
std::string nfkc(std::string_view utf8);

}  // namespace platform
