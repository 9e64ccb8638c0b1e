// The picture library through the real server on loopback: the user's
// logos kept in a folder of real files, an icon library laid out in a data
// folder of the desktop, and flag styles under several roots.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "app/config.h"
#include "app/prefs.h"
#include "app/safe_json.h"
#include "platform/core/prefstore.h"
#include "platform/core/text.h"
#include "platform/pictures/codecs.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;
namespace fs = std::filesystem;

namespace {

const std::string NONE_OF_THEM = "NORVANTA keeps logos as SVG, PNG or JPG - that one is none of them.";
const std::string SVG = "<svg xmlns='http://www.w3.org/2000/svg' width='8' height='8'><rect width='8' height='8'/></svg>";

// A PNG of w x h, one colour.
std::string png(int w, int h) {
  std::string rgba(size_t(w) * h * 4, '\0');
  // The buffer starts as zeros, so only red and alpha need setting, which gives an opaque dark
  // red. The tests compare stored files with a fresh call of the same size, so equal sizes must
  // give equal bytes; different sizes tell pictures apart.
  for (size_t i = 0; i < rgba.size(); i += 4) rgba[i] = char(200), rgba[i + 3] = char(255);
  return platform::Codecs::pngRGBA(reinterpret_cast<const uint8_t*>(rgba.data()), w, h, size_t(w) * 4).value();
}
std::pair<int, int> sizeOf(const std::string& bytes) {
  int w = 0, h = 0;
  platform::Codecs::size(bytes, w, h);
  return {w, h};
}

void put(const std::string& path, const std::string& bytes) {
  // Makes the folders on the way, so a test can lay out a whole tree by its files alone. An
  // existing file is replaced.
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string url(const std::string& s) {
  std::string out;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    // A slash is encoded as well, so a name such as ../secret reaches the server as one query
    // value.
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += char(c);
    else out += '%', out += hex[c >> 4], out += hex[c & 15];
  }
  return out;
}

class Library : public ::testing::Test {
 protected:
  // The server runs in the test's own process and reads app::G and the preferences there. Values
  // left by an earlier test would still be in force, so each one is set or cleared here, and the
  // folders point into a fresh home.
  void SetUp() override {
    home = tempDir("library");
    // The preferences, support folder and data folders of this test alone.
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (home + "/share").c_str(), 1);
    port = startTestServer();
    app::G.LOGOS_DIR = home + "/logos";
    app::G.FLAGS_USB.reset();
    app::G.FLAGS_BUNDLED.reset();
    app::G.TEST_PICK.reset();
    app::Prefs::d().remove("flagsFolder");
  }

  Json getJson(const std::string& target) {
    Reply r = get(port, target);
    EXPECT_EQ(r.status, 200) << target;
    return Json::parse(r.body, nullptr, false);
  }
  Json post(const std::string& path, const Json& body) {
    Reply r = get(port, path, {"Content-Type: application/json"}, "POST", body.dump());
    EXPECT_EQ(r.status, 200) << path;
    return Json::parse(r.body, nullptr, false);
  }
  // Sends the picture as the page would and returns the new id, or an empty string when the answer
  // has none. The extension goes out as given, so a test can also try "PNG".
  std::string add(const std::string& name, const std::string& ext, const std::string& bytes) {
    Json a = post("/lib/logo/add", {{"name", name}, {"ext", ext}, {"b64", platform::Text::base64(bytes)}});
    EXPECT_EQ(a.value("ok", false), true) << a.dump();
    return a.value("id", "");
  }
  std::vector<std::string> ids() {
    std::vector<std::string> out;
    const Json r = getJson("/lib/icons");
    for (const auto& i : r["items"]) out.push_back(i.value("id", "?"));
    return out;
  }
  // The work behind a ticket ends later than the request that started it, so the answer is asked
  // for until it says done. When the time runs out, the last answer is returned and the caller's
  // comparison fails on it.
  Json result(const std::string& ticket) {
    Json r;
    until([&] {
      r = getJson("/result?t=" + ticket);
      return r.value("done", false);
    }, 60);
    return r;
  }

  // The icon library: a0001 (with SVG), l0001 (a logo by id), a0002 (a logo
  // by category), g0001 (never listed), h0001 (hidden by the library), an
  // entry without id, and u0001 from the user catalogue.
  std::string library() {
    const std::string lib = home + "/share/ZAR-Icon-Library";
    // The list holds a bare number and an entry without id on purpose: one bad entry must not cost
    // the others their place.
    put(lib + "/icons/library.json", R"([{"id":"a0001","cat":"arrows","name":"Arrow","kw":["a"]},
      {"id":"l0001","cat":"brands","name":"Brand"},{"id":"a0002","cat":"logo","name":"Mark"},
      {"id":"g0001","name":"Ghost"},{"name":"No id"},7,{"id":"h0001","name":"Hidden"}])");
    put(lib + "/user-icons/user.json", R"([{"id":"u0001","name":"Mine","extra":{"kept":true}}])");
    put(lib + "/user-icons/hidden.json", R"(["h0001"])");
    for (const char* i : {"a0001", "l0001", "a0002", "h0001"}) put(lib + "/icons/" + i + ".png", png(4, 4));
    put(lib + "/icons-svg/a0001.svg", SVG);
    put(lib + "/icons-svg/u0001.svg", SVG);
    put(lib + "/user-icons/u0001.png", png(3, 3));
    return lib;
  }

  std::string home;
  int port = 0;
};

TEST_F(Library, LogosAreNumberedAndKeptAsFilesWithPrettySortedRecords) {
  // Starts like a JPEG but is no picture, which shows that a logo is kept by its extension and its
  // bytes are stored as they are.
  const std::string jpeg = "\xFF\xD8\xFF\xE0 not checked";
  EXPECT_EQ(add("First", "svg", SVG), "k0001");
  // The extension is lowered before use, so the file is k0002.png and the record says png.
  EXPECT_EQ(add("Second", "PNG", png(5, 5)), "k0002");
  EXPECT_EQ(add("Third", "jpg", jpeg), "k0003");
  const std::string dir = home + "/logos";
  EXPECT_EQ(readFile(dir + "/k0001.svg"), SVG);
  EXPECT_EQ(readFile(dir + "/k0002.png"), png(5, 5));
  EXPECT_EQ(readFile(dir + "/k0003.jpg"), jpeg);
  const std::string text = readFile(dir + "/logos.json");
  Json records = Json::parse(text);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[1]["ext"], "png");
  // Writing the parsed records again must give the same text, which fixes both the indentation and
  // the sorted keys: added, ext, id, name.
  EXPECT_EQ(app::SafeJSON::data(records, true), text);  // pretty, keys sorted
  EXPECT_NE(text.find("\n"), std::string::npos);
  EXPECT_LT(text.find("\"added\""), text.find("\"ext\""));
  EXPECT_LT(text.find("\"id\""), text.find("\"name\""));
  const std::string added = records[0]["added"];
  EXPECT_EQ(added.size(), 20u) << added;  // 2026-01-02T03:04:05Z
  EXPECT_EQ(added.back(), 'Z');
  // Newest first, with their words.
  Json items = getJson("/lib/icons")["items"];
  ASSERT_EQ(items.size(), 3u);
  // The list runs against the order of adding: item 0 is the third logo and item 2 the first, the
  // only one with an SVG. The words come from the name in lower case.
  EXPECT_EQ(items[0]["id"], "k0003");
  EXPECT_EQ(items[2]["svg"], true);
  EXPECT_EQ(items[1]["svg"], false);
  EXPECT_EQ(items[2]["kw"], Json::array({"first"}));
  EXPECT_EQ(items[2]["user"], true);
  EXPECT_EQ(items[2]["cat"], "logo");
}

TEST_F(Library, WhatIsNotSvgPngOrJpgIsRefused) {
  // The refusals cover an unknown type, the spelling jpeg where only jpg is taken, empty data,
  // data that is not base64, a missing picture and an extension that is not a string.
  const std::vector<Json> cases = {
      {{"name", "a"}, {"ext", "gif"}, {"b64", platform::Text::base64("GIF89a")}},
      {{"name", "a"}, {"ext", "jpeg"}, {"b64", platform::Text::base64("x")}},
      {{"name", "a"}, {"ext", "png"}, {"b64", ""}},
      {{"name", "a"}, {"ext", "png"}, {"b64", "@@not base64@@"}},
      {{"name", "a"}, {"ext", "png"}},
      {{"name", "a"}, {"ext", 5}, {"b64", platform::Text::base64("x")}},
  };
  for (const Json& c : cases) {
    Json a = post("/lib/logo/add", c);
    // The default is the opposite of what is wanted, so an answer without ok fails as well.
    EXPECT_EQ(a.value("ok", true), false) << c.dump();
    EXPECT_EQ(a.value("msg", ""), NONE_OF_THEM) << c.dump();
  }
  // A refused logo must leave no trace, not even an empty list of records.
  EXPECT_FALSE(fs::exists(home + "/logos/logos.json"));
}

TEST_F(Library, NamesAreTrimmedAndCutAt120Characters) {
  // 200 letters each written as a base letter and a combining accent.
  std::string accented;
  // One character as the reader sees it, but two code points and three bytes, so the whole name is
  // 600 bytes long.
  for (int i = 0; i < 200; ++i) accented += "e\xCC\x81";
  add(" \t\n" + accented + "\xE2\x80\xA8 ", "svg", SVG);
  add("   \n ", "svg", SVG);
  add("\xC2\xA0Two Words\xE3\x80\x80", "svg", SVG);
  Json records = Json::parse(readFile(home + "/logos/logos.json"));
  // The cut counts visible characters: 120 of them are 360 bytes. Counting bytes or code points
  // would keep fewer and could part a letter from its accent. The line separator at the end of the
  // name is trimmed like a space.
  EXPECT_EQ(records[0]["name"].get<std::string>(), accented.substr(0, 120 * 3));
  // A name of nothing but white space is replaced by "Logo".
  EXPECT_EQ(records[1]["name"], "Logo");
  // The no-break space and the ideographic space count as white space too.
  EXPECT_EQ(records[2]["name"], "Two Words");
  EXPECT_EQ(getJson("/lib/icons")["items"][0]["kw"], Json::array({"two", "words"}));
}

TEST_F(Library, SixteenAddsAtOnceGetSixteenIds) {
  std::vector<std::string> got(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i)
    threads.emplace_back([&, i] {
      // Calls get() directly and stores into the thread's own slot of a vector that is already
      // full size, so the threads share no element and need no lock.
      Reply r = get(port, "/lib/logo/add", {"Content-Type: application/json"}, "POST",
                    Json{{"name", "n" + std::to_string(i)}, {"ext", "png"}, {"b64", platform::Text::base64(png(2, 2))}}
                        .dump());
      got[i] = Json::parse(r.body, nullptr, false).value("id", "");
    });
  for (auto& t : threads) t.join();
  std::set<std::string> unique(got.begin(), got.end());
  // Sixteen different ids from k0001 to k0016 leave no gap. The record count below shows that no
  // thread wrote over another's entry in logos.json.
  ASSERT_EQ(unique.size(), 16u);
  EXPECT_EQ(*unique.begin(), "k0001");
  EXPECT_EQ(*unique.rbegin(), "k0016");
  EXPECT_EQ(Json::parse(readFile(home + "/logos/logos.json")).size(), 16u);
}

TEST_F(Library, ADamagedRecordFileIsKeptAsideAndNoLogoIsOverwritten) {
  add("One", "png", png(2, 2));
  add("Two", "svg", SVG);
  const std::string dir = home + "/logos";
  put(dir + "/logos.json", "[{\"id\":\"k0001\"}, 12]");  // one bad value
  // The records are lost, yet the number goes on from the files in the folder. Counting records
  // alone would start again at k0001 and write over the first picture.
  EXPECT_EQ(add("Three", "png", png(3, 3)), "k0003");
  EXPECT_EQ(readFile(dir + "/k0001.png"), png(2, 2));
  std::vector<std::string> aside;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("logos.json.damaged-", 0) == 0) aside.push_back(e.path());
  // The damaged list is moved aside once, with its text unchanged, so its entries can still be
  // recovered. The new list holds only the logo just added.
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(aside[0]), "[{\"id\":\"k0001\"}, 12]");
  Json records = Json::parse(readFile(dir + "/logos.json"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["id"], "k0003");
}

TEST_F(Library, PastK9999ALogoIsRefused) {
  // One file is enough to reach the limit, since the next number follows the highest one in the
  // folder. Ids have four digits, so k10000 could not be asked for.
  put(home + "/logos/k9999.png", png(1, 1));
  Json a = post("/lib/logo/add", {{"name", "x"}, {"ext", "png"}, {"b64", platform::Text::base64(png(1, 1))}});
  EXPECT_EQ(a.value("ok", true), false);
  EXPECT_EQ(a.value("msg", ""), "Could not keep the logo: the library holds 9999 logos.");
  EXPECT_FALSE(fs::exists(home + "/logos/k10000.png"));
}

TEST_F(Library, IconsListOwnLogosNewestFirstThenTheCatalogueInOrder) {
  library();
  add("Old", "png", png(2, 2));
  add("New", "svg", SVG);
  Json r = getJson("/lib/icons");
  EXPECT_EQ(r["installed"], true);
  // Own logos come first, then the library's entries in file order, then the user catalogue. The
  // hidden icon, g0001 and the two bad entries are left out.
  EXPECT_EQ(ids(), (std::vector<std::string>{"k0002", "k0001", "a0001", "l0001", "a0002", "u0001"}));
  Json items = r["items"];
  EXPECT_EQ(items[2]["svg"], true);
  EXPECT_EQ(items[3]["svg"], false);
  EXPECT_EQ(items[5]["svg"], false);  // u-ids never have an SVG, though one lies there
  // Keys that the server does not know are passed on with the entry.
  EXPECT_EQ(items[5]["extra"]["kept"], true);
  // h0001 was hidden by the library itself, so it does not count among the things the user can
  // restore.
  EXPECT_EQ(r["deleted"], 0);
  EXPECT_EQ(r["deletedIcons"], 0);
}

TEST_F(Library, HidingRestoringAndNaming) {
  const std::string lib = library();
  // The user catalogue repeats the logo l0001.
  put(lib + "/user-icons/user.json", R"([{"id":"u0001"},{"id":"l0001","name":"Brand again"}])");
  add("Mine", "png", png(2, 2));
  // Takes one of each kind: the user's own logo, an icon, a logo by its id and a logo by its
  // category.
  for (const char* id : {"k0001", "a0001", "l0001", "a0002"}) EXPECT_EQ(post("/lib/logo/delete", {{"id", id}})["ok"], true);
  // Hiding the same icon twice counts it once.
  EXPECT_EQ(post("/lib/logo/delete", {{"id", "a0001"}})["ok"], true);
  Json r = getJson("/lib/icons");
  EXPECT_EQ(ids(), (std::vector<std::string>{"u0001"}));
  // Counted over list entries, not ids: k0001, l0001 in both catalogues and a0002 make 4.
  EXPECT_EQ(r["deleted"], 4);  // the own logo, l0001 twice, a0002 (cat logo)
  EXPECT_EQ(r["deletedIcons"], 1);  // a0001; the repeated logo takes nothing from it
  EXPECT_EQ(get(port, "/lib/file?id=k0001").status, 200);  // hidden, still served

  EXPECT_EQ(post("/lib/logo/restore", {{"kind", "icons"}})["ok"], true);
  // Only the icon returns; the logos stay hidden until the call below, which names no kind and
  // restores everything.
  EXPECT_EQ(ids(), (std::vector<std::string>{"a0001", "u0001"}));
  EXPECT_EQ(post("/lib/logo/restore", Json::object())["ok"], true);
  EXPECT_EQ(ids(), (std::vector<std::string>{"k0001", "a0001", "l0001", "a0002", "u0001", "l0001"}));
  EXPECT_EQ(Json::parse(readFile(home + "/logos/hidden.json")), (Json{{"deleted", Json::array()}, {"restored", Json::array()}}));

  // Naming: an installed picture's name goes to names.json, the logo file stays.
  const std::string before = readFile(home + "/logos/logos.json");
  EXPECT_EQ(post("/lib/logo/rename", {{"id", "a0001"}, {"name", " Left arrow "}})["ok"], true);
  // An id of the right form is accepted even when nothing has it yet; the name is simply kept for
  // it.
  EXPECT_EQ(post("/lib/logo/rename", {{"id", "z9999"}, {"name", "Nothing yet"}})["ok"], true);
  EXPECT_EQ(readFile(home + "/logos/logos.json"), before);
  EXPECT_EQ(Json::parse(readFile(home + "/logos/names.json")),
            (Json{{"a0001", "Left arrow"}, {"z9999", "Nothing yet"}}));
  // The surrounding spaces are gone, and the new name stands in for the library's own, whose file
  // is not touched.
  EXPECT_EQ(getJson("/lib/icons")["items"][1]["name"], "Left arrow");
  EXPECT_EQ(post("/lib/logo/rename", {{"id", "k0001"}, {"name", "My Mark"}})["ok"], true);
  EXPECT_EQ(getJson("/lib/icons")["items"][0]["kw"], Json::array({"my", "mark"}));
  // The name is checked before the id.
  struct Case {
    Json body;
    std::string msg;
  };
  // The first body is wrong in both ways and gets the message about the name. K0001 fails because
  // the letter must be lower case.
  for (const Case& c : std::vector<Case>{{{{"id", "bad"}, {"name", " "}}, "Type a name for it."},
                                         {{{"id", "k0001"}}, "Type a name for it."},
                                         {{{"name", "x"}}, "No such logo."},
                                         {{{"id", "K0001"}, {"name", "x"}}, "No such logo."}})
    EXPECT_EQ(post("/lib/logo/rename", c.body).value("msg", ""), c.msg) << c.body.dump();
  EXPECT_EQ(post("/lib/logo/delete", {{"id", "../x"}}).value("msg", ""), "No such logo.");
}

TEST_F(Library, PictureFilesByIdAndKind) {
  library();
  add("Vector", "svg", SVG);
  add("Pixels", "png", png(2, 2));
  add("Photo", "jpg", "\xFF\xD8\xFF jpeg bytes");
  struct Case {
    std::string target;
    int status;
    std::string type, body;
  };
  // Ids with a capital letter or the wrong number of digits get the same answer as files that do
  // not exist. A PNG logo has no SVG to give, while an SVG logo comes as SVG even when no kind is
  // asked for.
  const std::vector<Case> cases = {
      {"/lib/file?id=A1234", 404, "text/plain", "not there"},
      {"/lib/file?id=a123", 404, "text/plain", "not there"},
      {"/lib/file?id=a12345", 404, "text/plain", "not there"},
      {"/lib/file?id=k0002&kind=svg", 404, "text/plain", "not there"},
      {"/lib/file?id=k0009", 404, "text/plain", "not there"},
      {"/lib/file?id=a0001", 200, "image/png", png(4, 4)},
      {"/lib/file?id=a0001&kind=svg", 200, "image/svg+xml", SVG},
      {"/lib/file?id=u0001", 200, "image/png", png(3, 3)},
      {"/lib/file?id=k0001", 200, "image/svg+xml", SVG},
      {"/lib/file?id=k0002", 200, "image/png", png(2, 2)},
      {"/lib/file?id=k0003", 200, "image/jpeg", "\xFF\xD8\xFF jpeg bytes"},
  };
  for (const Case& c : cases) {
    Reply r = get(port, c.target);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(r.header("Content-Type"), c.type) << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    if (c.status == 200) {
      EXPECT_EQ(r.header("Cache-Control"), "max-age=3600") << c.target;
    }
    const bool svg = c.type == "image/svg+xml";
    // An SVG opened by itself is a document that could run scripts; this policy forbids them and
    // still lets inline styles work. The pictures made of pixels carry neither this header nor the
    // next.
    EXPECT_EQ(r.header("Content-Security-Policy"), svg ? "default-src 'none'; style-src 'unsafe-inline'; sandbox" : "")
        << c.target;
    EXPECT_EQ(r.header("X-Content-Type-Options"), svg ? "nosniff" : "") << c.target;
  }
}

TEST_F(Library, NoPictureFileLeadsOutOfItsFolder) {
  const std::string lib = library();
  const std::string secret = home + "/secret.png";
  put(secret, png(6, 6));
  // Links inside the library and the logos folder that point out of them.
  fs::create_symlink(secret, lib + "/icons/a0003.png");
  // Needed because no logo has been added yet, so the server has not made the folder.
  fs::create_directories(home + "/logos");
  fs::create_symlink(secret, home + "/logos/k0007.png");
  put(home + "/logos/logos.json",
      R"([{"id":"k0007","ext":"png","name":"x"},{"id":"k0008","ext":"../../secret.png","name":"y"}])");
  // Covers links that lead out, a record whose extension holds a path, and ids that are paths. The
  // answer is the same as for a file that is not there, so it gives nothing away about the target.
  for (const char* t : {"/lib/file?id=a0003", "/lib/file?id=k0007", "/lib/file?id=k0008",
                        "/lib/file?id=..%2Fsecret", "/lib/file?id=%2Fetc%2Fpasswd"}) {
    Reply r = get(port, t);
    EXPECT_EQ(r.status, 404) << t;
    EXPECT_EQ(r.body, "not there") << t;
  }
  // Flags: names and styles that try to leave, and a link out of a style.
  const std::string flags = home + "/flags";
  put(flags + "/Plain/France.png", png(6, 4));
  fs::create_symlink(secret, flags + "/Plain/Away.png");
  app::G.FLAGS_USB = flags;
  // The extension is cut off the absolute path because the server adds it to a flag's name. The
  // style ../flags/Plain would lead back to an existing folder and is still refused for its form.
  for (const std::string& t : std::vector<std::string>{"/lib/flag?style=Plain&name=Away", "/lib/flag?style=Plain&name=" + url("../secret"),
        "/lib/flag?style=Plain&name=" + url(secret.substr(0, secret.size() - 4)), "/lib/flag?style=..&name=secret",
        "/lib/flag?style=" + url("../flags/Plain") + "&name=France", "/lib/flag?style=Plain&name=.France"}) {
    Reply r = get(port, t);
    EXPECT_EQ(r.status, 404) << t;
  }
  // The ordinary request still works, so the refusals above are not just a wrong root.
  EXPECT_EQ(get(port, "/lib/flag?style=Plain&name=France").body, png(6, 4));
  // The listing names only what is served: a link within the style is, a
  // folder with a picture's name and a style of links out are not.
  fs::create_symlink(flags + "/Plain/France.png", flags + "/Plain/Gaul.png");
  fs::create_directories(flags + "/Plain/Folder.png");
  fs::create_directories(flags + "/Away");
  fs::create_symlink(secret, flags + "/Away/Secret.png");
  Json listed = getJson("/lib/flags");
  // Two names are left: Folder.png is a directory, Away.png leads out, and the style Away has
  // nothing that can be served, so it is missing altogether.
  EXPECT_EQ(listed["styles"], Json::array({{{"id", "Plain"}, {"count", 2}, {"names", {"France", "Gaul"}}}}));
  EXPECT_EQ(listed["names"], Json::array({"France", "Gaul"}));
  for (const auto& name : listed["names"])
    EXPECT_EQ(get(port, "/lib/flag?style=Plain&name=" + name.get<std::string>()).status, 200) << name;
  EXPECT_EQ(get(port, "/lib/flag?style=Away&name=Secret").status, 404);
  EXPECT_EQ(get(port, "/lib/flag?style=Plain&name=Folder").status, 404);
}

TEST_F(Library, WithoutALibraryOnlyTheLogos) {
  put(home + "/share/ZAR-Icon-Library/user-icons/user.json", R"([{"id":"u0001"}])");
  add("Solo", "png", png(2, 2));
  Json r = getJson("/lib/icons");
  // Only the user catalogue is there, without icons/library.json, so nothing counts as installed
  // and u0001 is not listed either.
  EXPECT_EQ(r["installed"], false);
  EXPECT_EQ(r["deletedIcons"], 0);
  EXPECT_EQ(ids(), (std::vector<std::string>{"k0001"}));
  EXPECT_EQ(get(port, "/lib/file?id=a0001").status, 404);
}

TEST_F(Library, FlagStylesAcrossRoots) {
  // The roots are searched in this order, and the first one that has a style supplies all of it:
  // the chosen folder's Rect hides the one with Peru instead of being merged with it.
  const std::string chosen = home + "/chosen", usb = home + "/usb", bundled = home + "/bundled";
  put(chosen + "/Rect/Chile.png", png(30, 20));
  put(usb + "/Rect/Peru.png", png(30, 20));
  // The extension may be in capitals. Files and folders that begin with a dot are passed over, and
  // a folder without a usable picture is no style, so Apple, .dot and Notes do not appear.
  put(usb + "/Only/x.PNG", png(30, 20));
  put(usb + "/Apple/._x.png", "junk");
  put(usb + "/.dot/y.png", png(2, 2));
  put(usb + "/Notes/readme.txt", "no flags");
  // An accented name stored decomposed, as some file systems give it.
  put(bundled + "/Round/Co\xCC\x82te d'Ivoire.png", png(40, 20));
  put(bundled + "/Round/.hidden.png", png(2, 2));
  app::Prefs::d().set("flagsFolder", chosen);
  app::G.FLAGS_USB = usb;
  app::G.FLAGS_BUNDLED = bundled;

  Json r = getJson("/lib/flags");
  EXPECT_EQ(r["root"], chosen);
  // Styles follow the order of the roots, while the names below are one sorted list over all
  // styles. The name stored as o and a combining accent is listed with the single letter ô.
  Json want = Json::array({{{"id", "Rect"}, {"count", 1}, {"names", {"Chile"}}},
                           {{"id", "Only"}, {"count", 1}, {"names", {"x"}}},
                           {{"id", "Round"}, {"count", 1}, {"names", {"C\xC3\xB4te d'Ivoire"}}}});
  EXPECT_EQ(r["styles"], want);
  EXPECT_EQ(r["names"], Json::array({"Chile", "C\xC3\xB4te d'Ivoire", "x"}));
  EXPECT_EQ(get(port, "/lib/flag?style=Rect&name=Peru").status, 404);  // hidden by the chosen folder's Rect
  // Asks with the composed form and must find the file whose name is stored decomposed.
  Reply f = get(port, "/lib/flag?style=Round&name=" + url("C\xC3\xB4te d'Ivoire"));
  EXPECT_EQ(f.status, 200);
  EXPECT_EQ(f.header("Content-Type"), "image/png");
  EXPECT_EQ(f.header("Cache-Control"), "max-age=3600");
  EXPECT_EQ(f.body, png(40, 20));

  // A new style is found right after a listing.
  put(usb + "/Fresh/Mali.png", png(3, 2));
  getJson("/lib/flags");
  EXPECT_EQ(get(port, "/lib/flag?style=Fresh&name=Mali").body, png(3, 2));

  // Forgetting the chosen folder finishes its ticket at once.
  Json t = post("/lib/flagsfolder", {{"reset", true}});
  ASSERT_EQ(t["ok"], true);
  EXPECT_EQ(result(t.value("ticket", "")), (Json{{"ok", true}, {"done", true}}));
  EXPECT_FALSE(app::Prefs::d().get("flagsFolder"));
  // The next root moves up, and with the chosen Rect gone, the flag that was hidden before is
  // served.
  EXPECT_EQ(getJson("/lib/flags")["root"], usb);
  EXPECT_EQ(get(port, "/lib/flag?style=Rect&name=Peru").body, png(30, 20));

  // Unattended runs with a canned choice show no panel.
  app::G.TEST_PICK = home;
  Json c = post("/lib/flagsfolder", Json::object());
  EXPECT_EQ(result(c.value("ticket", "")), (Json{{"ok", true}, {"done", true}, {"cancelled", true}}));
}

TEST_F(Library, FlagListsFollowEachChangeOfTheirFolders) {
  const std::string usb = home + "/usb", bundled = home + "/bundled", other = home + "/other";
  put(usb + "/Rect/Chile.png", png(3, 2));
  put(usb + "/Rect/Peru.png", png(3, 2));
  put(usb + "/Notes/readme.txt", "no flags");
  put(other + "/Wavy/Fiji.png", png(3, 2));
  app::G.FLAGS_USB = usb;
  // A root that does not exist must do no harm, and its later appearance must be noticed.
  app::G.FLAGS_BUNDLED = bundled;  // not there yet
  // "root|style:name,name;style:..."
  auto listed = [&] {
    Json r = getJson("/lib/flags");
    std::string out = r.value("root", "?") + "|";
    for (const auto& st : r["styles"]) {
      out += st.value("id", "?") + ":";
      for (const auto& n : st["names"]) out += n.get<std::string>() + ",";
      out += ";";
    }
    return out;
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string want;
    std::string flag;  // a /lib/flag query found right after
  };
  // Each step builds on the folders the one before it left, so their order matters. Flags also
  // change behind a linked style, where only the link's target is modified and not the folder that
  // holds the link.
  const std::vector<Step> steps = {
      {"a flag added", [&] { put(usb + "/Rect/Fiji.png", png(3, 2)); }, usb + "|Rect:Chile,Fiji,Peru,;", ""},
      {"a flag renamed", [&] { fs::rename(usb + "/Rect/Peru.png", usb + "/Rect/Bolivia.png"); },
       usb + "|Rect:Bolivia,Chile,Fiji,;", "style=Rect&name=Bolivia"},
      {"a flag removed", [&] { fs::remove(usb + "/Rect/Chile.png"); }, usb + "|Rect:Bolivia,Fiji,;", ""},
      {"a folder becomes a style", [&] { put(usb + "/Notes/Togo.PNG", png(3, 2)); },
       usb + "|Notes:Togo,;Rect:Bolivia,Fiji,;", "style=Notes&name=Togo"},
      {"a style renamed", [&] { fs::rename(usb + "/Rect", usb + "/Square"); },
       usb + "|Notes:Togo,;Square:Bolivia,Fiji,;", "style=Square&name=Fiji"},
      {"a root appears", [&] { put(bundled + "/Round/Mali.png", png(3, 2)); },
       usb + "|Notes:Togo,;Square:Bolivia,Fiji,;Round:Mali,;", "style=Round&name=Mali"},
      {"a style becomes a link", [&] {
         // The folder has to go first, since a link cannot be made where a name is already taken.
         fs::remove_all(usb + "/Notes");
         fs::create_directory_symlink(other + "/Wavy", usb + "/Notes");
       }, usb + "|Notes:Fiji,;Square:Bolivia,Fiji,;Round:Mali,;", "style=Notes&name=Fiji"},
      {"a flag added behind the link", [&] { put(other + "/Wavy/Tonga.png", png(3, 2)); },
       usb + "|Notes:Fiji,Tonga,;Square:Bolivia,Fiji,;Round:Mali,;", "style=Notes&name=Tonga"},
      {"a style's last flag goes", [&] { fs::remove(bundled + "/Round/Mali.png"); },
       usb + "|Notes:Fiji,Tonga,;Square:Bolivia,Fiji,;", ""},
      {"a folder chosen", [&] { app::Prefs::d().set("flagsFolder", other); },
       other + "|Wavy:Fiji,Tonga,;Notes:Fiji,Tonga,;Square:Bolivia,Fiji,;", "style=Wavy&name=Tonga"},
  };
  std::string before = listed();
  EXPECT_EQ(before, usb + "|Rect:Chile,Peru,;");
  for (const Step& s : steps) {
    // Folders older than a second: the listing before the change is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(1050));
    // Nothing has changed yet, so the answer must equal the last one after the wait as well.
    EXPECT_EQ(listed(), before) << s.what;
    s.change();
    // Asked straight after the change, without a pause, and then once more, so that neither a kept
    // listing nor the one that replaces it can be out of date.
    EXPECT_EQ(listed(), s.want) << s.what;
    EXPECT_EQ(listed(), s.want) << s.what << ", asked again";
    if (!s.flag.empty()) {
      EXPECT_EQ(get(port, "/lib/flag?" + s.flag).status, 200) << s.what;
    }
    before = s.want;
  }
  // The text is the reply as the JSON writer gives it.
  Reply r = get(port, "/lib/flags");
  EXPECT_EQ(r.header("Content-Type"), "application/json");
  EXPECT_EQ(r.header("Cache-Control"), "no-store");
  // Parsing the reply and writing it again gives the same bytes, so text kept between requests
  // cannot drift from the writer's format.
  EXPECT_EQ(r.body, app::SafeJSON::data(Json::parse(r.body)));
}

TEST_F(Library, FlagThumbnailsAreAtMost512AndNeverEnlarged) {
  const std::string root = home + "/flags";
  put(root + "/Big/Wide.png", png(900, 600));
  put(root + "/Small/Tiny.png", png(16, 11));
  app::G.FLAGS_USB = root;
  const std::string whole = png(900, 600);
  // Zero, negative, empty, non-numeric and overflowing values mean that no thumbnail was asked
  // for, and the file is sent unchanged. "1e3" is among them: it is read neither as 1 nor as 1000.
  for (const char* thumb : {"0", "-5", "abc", "", "1e3", "99999999999"})
    EXPECT_EQ(get(port, std::string("/lib/flag?style=Big&name=Wide&thumb=") + thumb).body, whole) << thumb;
  // 2000 is lowered to 512 for the longer side, and the other side follows, rounded down: 600 *
  // 512 / 900 = 341.3, so 341. In the same way 128 gives 85.
  EXPECT_EQ(sizeOf(get(port, "/lib/flag?style=Big&name=Wide&thumb=2000").body), (std::pair{512, 341}));
  EXPECT_EQ(sizeOf(get(port, "/lib/flag?style=Big&name=Wide&thumb=+128").body), (std::pair{128, 85}));
  Reply tiny = get(port, "/lib/flag?style=Small&name=Tiny&thumb=128");
  EXPECT_EQ(tiny.header("Content-Type"), "image/png");
  EXPECT_EQ(sizeOf(tiny.body), (std::pair{16, 11}));
  // A second ask is answered from memory: the same bytes though the file went.
  const std::string first = get(port, "/lib/flag?style=Big&name=Wide&thumb=64").body;
  // The file is no longer a picture, so only a kept result can still answer.
  std::ofstream(root + "/Big/Wide.png", std::ios::binary | std::ios::trunc) << "now broken";
  EXPECT_EQ(get(port, "/lib/flag?style=Big&name=Wide&thumb=64").body, first);
  // A size not asked for before has to read the file again, which now fails; this shows that the
  // answer above came from memory.
  EXPECT_EQ(get(port, "/lib/flag?style=Big&name=Wide&thumb=65").status, 404);
}

}  // namespace
