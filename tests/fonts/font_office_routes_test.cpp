// Office faces through the font routes on a real server: a Wine prefix
// stand-in holds fontTools-made faces of families no system has. The scan
// and the one-time lending are per process, so each test wants a process
// of its own (as CTest runs them).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <tuple>

#include "app/config.h"
#include "app/json.h"
#include "fonts/font_service.h"
#include "platform/fonts/font_face.h"
#include "tests/support/http_client.h"
#include "tests/support/sfnt_tables.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace testing_support;
using app::Json;

namespace {

fs::path fixture(const char* name) { return fs::path(ZQ_FIXTURES) / "fonts" / name; }

// Set before anything scans the Office folders (the scan is kept).
const fs::path& prefix() {
  static const fs::path p = [] {
    fs::path root = testing_support::processTempDir("office-routes");
    fs::path dir =
        root / "prefix" / "drive_c" / "Program Files" / "Microsoft Office" / "root" / "VFS" / "Fonts" / "PRIVATE";
    fs::create_directories(dir);
    for (auto [from, to] : {std::pair{"office-upper.ttf", "Upper.ttf"},
                            {"office-pair.ttc", "Pair.ttc"},
                            {"office-sans.ttf", "Sans.ttf"},
                            {"office-sans-bold.ttf", "SansBold.ttf"},
                            {"office-late.ttf", "Late.ttf"}})
      fs::copy_file(fixture(from), dir / to);
    ::setenv("WINEPREFIX", (root / "prefix").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    return root / "prefix";
  }();
  return p;
}
const bool early = (prefix(), true);

// One story per process: a second one in the same process would find the
// faces already lent.
bool claimProcess() {
  static bool used = false;
  bool first = !used;
  used = true;
  return first;
}

// The family list as it stood before any Office face was lent, kept by
// the service, then the real server.
int serverWithStaleList() {
  Json stale = fonts::Fonts::list();
  for (auto& f : stale) EXPECT_EQ(f["name"].get<std::string>().rfind("Norvanta Office", 0), std::string::npos);
  // As the program's start-up does.
  fonts::Fonts::offerOffice();
  return startTestServer();
}

std::vector<std::string> lendingLines() {
  std::ifstream in(app::G.LOG_FILE);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) {
    auto at = l.find("Office font");
    if (at != std::string::npos) out.push_back(l.substr(at));
  }
  return out;
}

Json post(int port, const std::string& path, const Json& body) {
  Reply r = get(port, path, {}, "POST", body.dump());
  EXPECT_EQ(r.status, 200) << path;
  return Json::parse(r.body, nullptr, false);
}

// Family name to {PostScript name: "web"}.
std::map<std::string, std::map<std::string, bool>> webFlags(int port) {
  Json j = Json::parse(get(port, "/fonts").body);
  std::map<std::string, std::map<std::string, bool>> out;
  for (auto& fam : j["families"])
    for (auto& face : fam["faces"]) out[fam["name"]][face["ps"]] = face["web"];
  return out;
}

const std::map<std::string, std::map<std::string, bool>> LENT = {
    {"Norvanta Office Upper", {{"NorvantaOfficeUpper-Regular", true}}},
    {"Norvanta Office Pair", {{"NorvantaOfficePair-Regular", true}, {"NorvantaOfficePair-Italic", true}}},
    {"Norvanta Office Sans", {{"NorvantaOfficeSans-Regular", true}, {"NorvantaOfficeSans-Bold", true}}},
    {"Norvanta Office Late", {{"NorvantaOfficeLate-Regular", true}}},
};

void expectLentListed(int port) {
  auto flags = webFlags(port);
  for (auto& [fam, faces] : LENT) EXPECT_EQ(flags[fam], faces) << fam;
  EXPECT_EQ(flags["DejaVu Sans"]["DejaVuSans"], false);
}

const std::string RESTORED =
    "Office fonts lent to NORVANTA: 3 file(s) (Calibri, Cambria ... with their bold and italic faces).";
const std::string RESTORED_ALL =
    "Office fonts lent to NORVANTA: 5 file(s) (Calibri, Cambria ... with their bold and italic faces).";

}  // namespace

// A face asked for by name before anything forced the one-time lending is
// lent with its family and looked up again; resolving a face then lends the
// rest once; the list kept from before is dropped and lists them as "web".
TEST(OfficeRoutes, NameLentThenResolvingRestoresOnce) {
  if (!claimProcess()) GTEST_SKIP() << "needs a process of its own";
  int port = serverWithStaleList();

  Json info = post(port, "/fontinfo", {{"ps", {"NorvantaOfficeSans-Regular", "NorvantaOfficeNone"}}});
  ASSERT_EQ(info["fonts"].size(), 2u);
  EXPECT_EQ(info["fonts"][0]["kind"], "user");
  EXPECT_EQ(info["fonts"][0]["file"], "Sans.ttf");
  EXPECT_EQ(info["fonts"][0]["family"], "Norvanta Office Sans");
  EXPECT_EQ(info["fonts"][1], Json({{"ps", "NorvantaOfficeNone"}, {"kind", "missing"}}));
  EXPECT_EQ(lendingLines(), (std::vector<std::string>{
                                "Office font for a PDF's text: NorvantaOfficeSans-Regular (Sans.ttf).",
                                "Office font for a PDF's text: NorvantaOfficeSans-Bold (SansBold.ttf).",
                            }));

  // Resolving by family: the Pair face, not the Helvetica stand-in.
  Json pair = post(port, "/shape", {{"s", "A"}, {"family", "Norvanta Office Pair"}, {"size", 100}});
  Json helvetica = post(port, "/shape", {{"s", "A"}, {"ps", "NimbusSans-Regular"}, {"size", 100}});
  ASSERT_EQ(pair["glyphs"].size(), 1u);
  EXPECT_NE(pair["glyphs"][0]["d"], helvetica["glyphs"][0]["d"]);
  EXPECT_EQ(post(port, "/fontinfo", {{"ps", {"NorvantaOfficePair-Italic"}}})["fonts"][0]["file"], "Pair.ttc");

  expectLentListed(port);
  expectLentListed(port);
  post(port, "/outline", {{"items", {{{"s", "A"}, {"family", "Norvanta Office Late"}}}}});
  post(port, "/fontinfo", {{"ps", {"NorvantaOfficeSans-Bold", "NorvantaOfficeUpper-Regular"}}});
  EXPECT_EQ(lendingLines(), (std::vector<std::string>{
                                "Office font for a PDF's text: NorvantaOfficeSans-Regular (Sans.ttf).",
                                "Office font for a PDF's text: NorvantaOfficeSans-Bold (SansBold.ttf).",
                                RESTORED,
                            }));

  // Lent faces are served as files, every table as FreeType reads it from
  // the file (the second face of a collection too).
  for (auto [ps, file, index] : {std::tuple{"NorvantaOfficeLate-Regular", "office-late.ttf", 0},
                                 {"NorvantaOfficePair-Italic", "office-pair.ttc", 1}}) {
    SCOPED_TRACE(ps);
    Reply r = get(port, std::string("/font/") + ps);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "font/ttf");
    auto face = platform::FontFace::fromFile(fixture(file).string(), index);
    ASSERT_TRUE(face);
    std::map<uint32_t, std::string> want;
    for (auto& tag : face->tableTags()) want[u32(tag, 0)] = face->table(tag).value_or("");
    EXPECT_EQ(tables(r.body), want);
  }
}

// The family list is the first to force the lending: every missing family
// arrives lent, with one log line however often the list is asked for.
TEST(OfficeRoutes, ListingRestoresOnce) {
  if (!claimProcess()) GTEST_SKIP() << "needs a process of its own";
  int port = serverWithStaleList();
  expectLentListed(port);
  expectLentListed(port);
  post(port, "/fontinfo", {{"ps", {"NorvantaOfficeSans-Regular"}}});
  post(port, "/shape", {{"s", "A"}, {"ps", "NorvantaOfficeUpper-Regular"}});
  EXPECT_EQ(lendingLines(), std::vector<std::string>{RESTORED_ALL});
}
