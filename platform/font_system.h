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
  int weight = 400;  // CSS weight, 100 to 900
  bool italic = false;
};

// The installed font whose PostScript name is exactly `ps`; where several
// files carry it, an sfnt one. Answers are kept for the process.
std::optional<InstalledFont> installedFont(const std::string& ps);
// The best installed face of a family at a CSS weight and slant, as
// fontconfig's aliases resolve the family.
std::optional<InstalledFont> matchFamily(const std::string& family, int weight, bool italic);
// Every installed face of a family, as fontconfig lists them (no alias
// resolved), each PostScript name once.
std::vector<InstalledFont> familyFaces(const std::string& family);
// Lends a font file to this process alone; false when fontconfig refuses it.
bool lendFontFile(const std::string& path);

// Unicode compatibility composition (NFKC) of UTF-8 text.
std::string nfkc(std::string_view utf8);

}  // namespace platform
