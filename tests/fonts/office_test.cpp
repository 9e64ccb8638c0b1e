// Office fonts from a Wine prefix stand-in holding fontTools-made faces of
// families no system has.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/config.h"
#include "app/prefs.h"
#include "fonts/font_service.h"
#include "fonts/glyph_ref.h"
#include "fonts/office.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"
#include "platform/core/prefstore.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using fonts::Office;

namespace {

struct StandIn {
  fs::path root, first, second, log;
};

// Made once per process, before main: other tests of this program scan
// the Office folders too, and the scan is kept.
const StandIn& made() {
  static const StandIn s = [] {
    StandIn s;
    s.root = testing_support::processTempDir("office-fonts");
    fs::path prefix = s.root / "prefix", c = prefix / "drive_c";
    // Components in other cases than Windows writes them.
    s.first = c / "Program Files" / "Microsoft Office" / "root" / "VFS" / "Fonts" / "PRIVATE";
    // On a case-sensitive file system this folder is found only if each path component is matched
    // without regard to case.
    s.second = c / "program files (x86)" / "MICROSOFT OFFICE" / "root" / "vfs" / "fonts" / "private";
    fs::create_directories(s.first);
    fs::create_directories(s.second);
    fs::path fx = fs::path(ZQ_FIXTURES) / "fonts";
    auto put = [&](const fs::path& dir, const char* from, const char* to) { fs::copy_file(fx / from, dir / to); };
    // The upper-case extension must still count as a font file; ScanOrder expects this face first.
    put(s.first, "office-upper.ttf", "Font.TTF");
    // A good face under an extension the scan passes over. Were it read,
    // NorvantaOfficeLate-Regular would be listed from this folder and not from Late.ttf in the
    // second.
    put(s.first, "office-late.ttf", "Font.dfont");
    put(s.first, "office-pair.ttc", "Pair.ttc");
    put(s.first, "office-sans.ttf", "Sans.ttf");
    put(s.first, "office-sans-bold.ttf", "SansBold.ttf");
    // The same face as Sans.ttf under another file name: the scan keeps the first one met, so
    // Both.ttf never shows up in the expected list.
    put(s.second, "office-sans.ttf", "Both.ttf");
    put(s.second, "office-late.ttf", "Late.ttf");
    ::mkfifo((s.first / "Pipe.ttf").c_str(), 0600);  // never opened
    ::setenv("WINEPREFIX", prefix.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (s.root / "config").c_str(), 1);
    s.log = s.root / "log.txt";
    return s;
  }();
  return s;
}
// The comma expression calls made() for its side effects during static initialisation, so both
// environment variables are set before a test can trigger the scan.
const bool early = (made(), true);

// Each test calls this before it logs or reads the log. The log path is set here because made()
// already runs before main, when globals of other source files may not be constructed yet.
const StandIn& standIn() {
  app::G.LOG_FILE = made().log.string();
  return made();
}

// Drops everything up to the first "] " of a line, so tests compare the message alone. A log not
// yet written gives an empty list.
std::vector<std::string> logLines() {
  std::ifstream in(standIn().log);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) {
    auto at = l.find("] ");
    out.push_back(at == std::string::npos ? l : l.substr(at + 2));
  }
  return out;
}

// The name is compared as well, since a lookup that answers with some other font must not count as
// a hit.
bool resolves(const std::string& ps) {
  auto f = platform::installedFont(ps);
  return f && f->ps == ps;
}

}  // namespace

// The first folder comes before the second, and within a folder the files go by name. A collection
// gives one entry per face, so Pair.ttc stands twice, with indexes 0 and 1.
TEST(OfficeFonts, ScanOrder) {
  const StandIn& s = standIn();
  EXPECT_EQ(Office::dirs(), (std::vector<std::string>{s.first.string(), s.second.string()}));
  std::vector<std::string> names, files;
  for (const fonts::OfficeFace& f : Office::all()) {
    names.push_back(f.ps);
    files.push_back(fs::path(f.file).filename().string() + "#" + std::to_string(f.index));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"NorvantaOfficeUpper-Regular", "NorvantaOfficePair-Regular",
                                             "NorvantaOfficePair-Italic", "NorvantaOfficeSans-Regular",
                                             "NorvantaOfficeSans-Bold", "NorvantaOfficeLate-Regular"}));
  EXPECT_EQ(files, (std::vector<std::string>{"Font.TTF#0", "Pair.ttc#0", "Pair.ttc#1", "Sans.ttf#0", "SansBold.ttf#0",
                                             "Late.ttf#0"}));
  EXPECT_EQ(Office::all().front().family, "Norvanta Office Upper");
  auto face = Office::font("NorvantaOfficePair-Italic");
  ASSERT_TRUE(face);
  EXPECT_EQ(face->postScriptName(), "NorvantaOfficePair-Italic");
  EXPECT_FALSE(Office::font("NorvantaOfficeNone"));
}

TEST(OfficeFonts, CatalogueOfASubset) {
  standIn();
  auto face = platform::FontFace::fromFile((fs::path(ZQ_FIXTURES) / "fonts" / "office-sans.ttf").string(), 0);
  ASSERT_TRUE(face);
  std::unordered_set<uint64_t> hashes;
  // These stand for the outlines a PDF subset would hold. The hash is dereferenced unchecked, so
  // both letters need an outline in the fixture.
  for (char c : std::string("AB")) hashes.insert(fonts::GlyphRef::hash(*face, face->glyphForChar(c))->h);
  // With the family left empty, the PostScript name has to lead to the face.
  const fonts::GlyphRef* ref = fonts::GlyphRef::find("NorvantaOfficeSans-Regular", "", 400, false, hashes);
  ASSERT_TRUE(ref);
  EXPECT_TRUE(ref->office);
  EXPECT_EQ(ref->ps, "NorvantaOfficeSans-Regular");
  EXPECT_EQ(ref->family, "Norvanta Office Sans");
  EXPECT_EQ(ref->text.get(*hashes.begin()).has_value(), true);
  // The bold face is a member of the same family, found by distance.
  const fonts::GlyphRef* bold = fonts::GlyphRef::find("NorvantaOfficeSans-Black", "Norvanta Office Sans", 700, false,
                                                      {fonts::GlyphRef::hash(*face, face->glyphForChar('A'))->h});
  ASSERT_TRUE(bold);  // the regular face holds the outline; bold comes first but lacks it
  EXPECT_EQ(bold->ps, "NorvantaOfficeSans-Regular");
}

// Lendings, preferences and the log last for the whole process, so this test needs to run before
// OneTimeLending, which lends every family still missing; the first assertion checks that.
TEST(OfficeFonts, UseLendsAFaceAndItsFamilyOnce) {
  standIn();
  ASSERT_FALSE(resolves("NorvantaOfficeSans-Regular"));
  size_t before = logLines().size();
  // The family list is made anew after each lending, and only then.
  auto listed = fonts::Fonts::listText();
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->find("Norvanta Office Sans"), std::string::npos);
  // A lending shows as a new list object, so pointers are compared, not texts. The captured
  // pointer keeps the former list alive meanwhile, so a new one cannot take its address.
  auto use = [&](const std::string& ps, bool lends) {
    Office::use(ps);
    auto now = fonts::Fonts::listText();
    ASSERT_TRUE(now);
    EXPECT_EQ(now.get() != listed.get(), lends) << ps;
    listed = now;
  };
  use("NorvantaOfficeSans-Regular", true);
  EXPECT_NE(listed->find("Norvanta Office Sans"), std::string::npos);
  use("NorvantaOfficeSans-Regular", false);
  use("NorvantaOfficeSans-Bold", false);  // lent with its family
  use("NorvantaOfficeNone", false);
  EXPECT_TRUE(resolves("NorvantaOfficeSans-Regular"));
  EXPECT_TRUE(resolves("NorvantaOfficeSans-Bold"));
  EXPECT_FALSE(resolves("NorvantaOfficePair-Regular"));
  std::vector<std::string> lines = logLines();
  // The log grows across tests; cutting off the lines counted at the start leaves those of this
  // test.
  lines.erase(lines.begin(), lines.begin() + long(before));
  // One request gives two lines, because the bold face is lent along with the regular one. The
  // repeated, already lent and unknown names add none.
  EXPECT_EQ(lines, (std::vector<std::string>{"Office font for a PDF's text: NorvantaOfficeSans-Regular (Sans.ttf).",
                                             "Office font for a PDF's text: NorvantaOfficeSans-Bold (SansBold.ttf)."}));
  EXPECT_EQ(app::Prefs::d().get("officeFonts"),
            nlohmann::json({"NorvantaOfficeSans-Regular", "NorvantaOfficeSans-Bold"}));
}

TEST(OfficeFonts, OneTimeLending) {
  standIn();
  // Files of the families still missing, each once.
  std::set<std::string> missing, files;
  // Working out the missing families here lets the test pass alone or after the one above. After
  // it, Upper, Pair and Late are missing: three files, as the set holds Pair.ttc once for its two
  // faces. Alone, the two Sans files make it five.
  for (const auto& f : Office::all())
    if (!resolves(f.ps)) missing.insert(f.family);
  for (const auto& f : Office::all())
    if (missing.count(f.family)) files.insert(f.file);
  ASSERT_TRUE(missing.count("Norvanta Office Pair"));
  size_t before = logLines().size();
  auto unlent = fonts::Fonts::listText();
  ASSERT_TRUE(unlent);
  EXPECT_TRUE(Office::restored());
  auto lent = fonts::Fonts::listText();
  // The second call must succeed again yet change nothing: the list fetched before it is still the
  // current one afterwards, and the log gains a single line from both calls.
  EXPECT_TRUE(Office::restored());
  // One new family list, holding the families lent.
  ASSERT_TRUE(lent);
  EXPECT_NE(lent.get(), unlent.get());
  EXPECT_EQ(fonts::Fonts::listText().get(), lent.get());
  EXPECT_EQ(unlent->find("Norvanta Office Pair"), std::string::npos);
  EXPECT_NE(lent->find("Norvanta Office Pair"), std::string::npos);
  EXPECT_TRUE(resolves("NorvantaOfficePair-Regular"));
  EXPECT_TRUE(resolves("NorvantaOfficePair-Italic"));
  EXPECT_TRUE(resolves("NorvantaOfficeLate-Regular"));
  std::vector<std::string> lines = logLines();
  lines.erase(lines.begin(), lines.begin() + long(before));
  EXPECT_EQ(lines, (std::vector<std::string>{"Office fonts lent to NORVANTA: " + std::to_string(files.size()) +
                                             " file(s) (Calibri, Cambria ... with their bold and italic faces)."}));
  // Every Office face is handled from now on.
  auto prefs = app::Prefs::d().get("officeFonts");
  // One face lent just now or earlier and one from the Sans family: neither may add a log line or
  // alter the stored names, so the count stays at the one line of the lending.
  Office::use("NorvantaOfficeUpper-Regular");
  Office::use("NorvantaOfficeSans-Bold");
  EXPECT_EQ(logLines().size(), before + 1);
  EXPECT_EQ(app::Prefs::d().get("officeFonts"), prefs);
}
