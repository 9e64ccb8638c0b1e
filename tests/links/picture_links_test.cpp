// The routes of linked pictures on the real program: PDF pages by their
// linked name, kept PDF objects, Update Image, the Links panel, spreadsheets
// and Edit Image, with files the tests write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "links/pic_links.h"
#include "platform/core/base64.h"
#include "platform/fonts/unicode_text.h"
#include "platform/pictures/codecs.h"
#include "tests/links/picture_program.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using namespace picture_routes;

namespace {

// An uncompressed RGB TIFF of one colour.
std::string tiffOf(int w, int h) {
  std::string t("II*\0\x08\0\0\0", 8);
  auto u16 = [&](unsigned v) { t += char(v & 255), t += char(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  const uint32_t entries = 9, bits = 8 + 2 + entries * 12 + 4, data = bits + 6;
  u16(entries);
  auto entry = [&](unsigned tag, unsigned type, uint32_t count, uint32_t value) { u16(tag), u16(type), u32(count), u32(value); };
  entry(256, 4, 1, uint32_t(w));
  entry(257, 4, 1, uint32_t(h));
  entry(258, 3, 3, bits);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, data);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, uint32_t(h));
  entry(279, 4, 1, uint32_t(w * h * 3));
  u32(0);
  u16(8), u16(8), u16(8);
  for (int i = 0; i < w * h; ++i) t += "\x50\x60\x70";
  return t;
}

}  // namespace

// ---------------------------------------------------------------- /pdfpage and /pdfobject

TEST(PDFPages, PagesAsPicturesByTheirLinkedName) {
  Program& p = shared();
  const std::string letter = p.file("letter-page.pdf", LETTER);
  Json r = p.post("/pdfpage", {{"path", letter}});
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  EXPECT_EQ(sizeOf(bytesOf(r)), (std::pair{2318, 3000}));
  EXPECT_EQ(r["box"], (Json{0, 0, 612, 792}));
  EXPECT_EQ(r["name"], "letter-page.jpg");
  EXPECT_EQ(r["path"], letter);
  const std::string three = p.file("Three.PDF", threePages());
  Json last = p.post("/pdfpage", {{"path", three}, {"page", 5}});
  EXPECT_EQ(last["page"], 3);
  EXPECT_EQ(last["pages"], 3);
  EXPECT_EQ(last["path"], three + "#page=3");
  EXPECT_EQ(last["name"], "Three - page 3.png");
  // The path's own suffix does not choose the page.
  EXPECT_EQ(p.post("/pdfpage", {{"path", three + "#page=3"}})["page"], 1);
  for (const std::string& bad : {std::string("rel/a.pdf"), p.file("x.png", pngOf(2, 2, 1, 1, 1)), std::string()})
    EXPECT_EQ(p.post("/pdfpage", {{"path", bad}}), (Json{{"ok", false}, {"msg", "Not a PDF."}})) << bad;
}

TEST(PDFObjects, KeptUnderTheirNameNeverSharingAFile) {
  Program& p = shared();
  const std::string b64 = platform::Text::base64(fixture::pdf("0 g 0 0 100 50 re f", "<< >>", 100, 50));
  const std::string dir = p.tmp + "/mirvo-pdfobjects-test";
  Json a = p.post("/pdfobject", {{"b64", b64}, {"name", "Brand: front/back"}});
  Json b = p.post("/pdfobject", {{"b64", b64}, {"name", "Brand: front/back"}, {"clip", true}});
  EXPECT_EQ(a["path"], dir + "/Brand- front-back.pdf");
  EXPECT_EQ(b["path"], dir + "/Brand- front-back 2.pdf");
  EXPECT_EQ(sizeOf(bytesOf(a)), (std::pair{1200, 600}));
  EXPECT_EQ(readFile(dir + "/Brand- front-back 2.pdf"), fixture::pdf("0 g 0 0 100 50 re f", "<< >>", 100, 50));
  // Eight at once: eight files.
  std::vector<std::future<Json>> all;
  for (int i = 0; i < 8; ++i)
    all.push_back(std::async(std::launch::async, [&] { return p.post("/pdfobject", {{"b64", b64}, {"name", "same"}}); }));
  std::set<std::string> paths;
  for (auto& f : all) paths.insert(f.get()["path"].get<std::string>());
  EXPECT_EQ(paths.size(), 8u);
  // Control characters never reach the name; blank names get the default.
  EXPECT_EQ(p.post("/pdfobject", {{"b64", b64}, {"name", std::string("a\nb\x01", 4)}})["path"], dir + "/a-b-.pdf");
  EXPECT_EQ(p.post("/pdfobject", {{"b64", b64}, {"name", "   "}})["path"], dir + "/PDF object.pdf");
  struct Case {
    Json body;
    std::string msg;
  };
  const std::string clipMsg =
      "the clipboard holds no PDF - copy a vector first (here, or in Illustrator, InDesign, PowerPoint\u2026).";
  for (const auto& c : std::vector<Case>{
           {Json::object(), "no PDF was made."},
           {{{"clip", true}}, clipMsg},
           {{{"clip", true}, {"b64", "%%%"}}, clipMsg},
           {{{"b64", platform::Text::base64("%PDF-1")}}, "no PDF was made."},
           {{{"b64", platform::Text::base64(std::string(1100, ' ') + "%PDF-1.4")}}, "no PDF was made."},
       })
    EXPECT_EQ(p.post("/pdfobject", c.body), (Json{{"ok", false}, {"done", true}, {"msg", c.msg}})) << c.body;
}

// ---------------------------------------------------------------- Update Image, Links panel, spreadsheets

TEST(LinkedFiles, UpdateImageByKind) {
  Program& p = shared();
  const std::string pngBytes = pngOf(30, 20, 1, 2, 3);
  const std::string png = p.file("u.png", pngBytes);
  Json r = p.post("/picture/read", {{"path", png}});
  EXPECT_EQ(bytesOf(r), pngBytes);
  EXPECT_EQ(r["name"], "u.png");
  EXPECT_FALSE(r.contains("mime"));
  // A TIFF comes back as PNG under a .png name.
  const std::string tif = p.file("scan.tif", tiffOf(30, 20));
  Json t = p.post("/picture/read", {{"path", tif}});
  EXPECT_EQ(t["name"], "scan.png") << t.dump().substr(0, 200);
  EXPECT_EQ(sizeOf(bytesOf(t)), (std::pair{30, 20}));
  const std::string three = p.file("pages.pdf", threePages());
  Json page = p.post("/picture/read", {{"path", three + "#page=3"}});
  EXPECT_EQ(page["page"], 3);
  const std::string psd = p.file("u.psd", psdOf(10, 10));
  Json ps = p.post("/picture/read", {{"path", psd}});
  EXPECT_EQ(ps["mime"], "image/png");
  EXPECT_TRUE(ps.contains("psd"));
  p.file("art.eps", "%!PS");
  struct Case {
    std::string path, msg;
  };
  for (const auto& c : std::vector<Case>{
           {p.files + "/art.eps", "Update Image: art.eps is not a picture file."},
           {png + "#page=3", "Update Image: u.png#page=3 is not a picture file."},
           {"rel/u.png", "Update Image: u.png is not a picture file."},
           {p.files + "/gone.png", "Update Image: gone.png is not there any more (moved or deleted) - use Replace Image."},
           {"rel/x.pdf", "Update Image: x.pdf is not there any more (moved or deleted) - use Replace Image."},
       })
    EXPECT_EQ(p.post("/picture/read", {{"path", c.path}}), (Json{{"ok", false}, {"msg", c.msg}})) << c.path;
}

TEST(LinkedFiles, TheLinksPanelLooksAtFiveHundredPaths) {
  Program& p = shared();
  const std::string pdf = p.file("stat.pdf", LETTER);
  std::vector<std::string> paths;
  for (int i = 0; i < 501; ++i) paths.push_back(p.files + "/none-" + std::to_string(i) + ".png");
  Json r = p.post("/picture/stat", {{"paths", paths}});
  EXPECT_EQ(r["files"].size(), 500u);
  EXPECT_EQ(r["files"][paths[0]], (Json{{"exists", false}}));
  Json s = p.post("/picture/stat", {{"paths", {pdf + "#page=2", pdf + "#page=0", p.files + "/x.svg"}}});
  ASSERT_EQ(s["files"].size(), 1u) << s;
  EXPECT_EQ(s["files"][pdf + "#page=2"]["exists"], true);
  EXPECT_EQ(s["files"][pdf + "#page=2"]["size"], LETTER.size());
  struct stat st {};
  ::stat(pdf.c_str(), &st);
  EXPECT_DOUBLE_EQ(s["files"][pdf + "#page=2"]["mtime"].get<double>(), double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
  EXPECT_EQ(p.post("/picture/stat", {{"paths", "no"}}), (Json{{"ok", true}, {"files", Json::object()}}));
}

TEST(LinkedFiles, TheLinksPanelShowsItsKindsOfFileOnly) {
  Program& p = shared();
  for (const char* ext : {"psd", "psb", "jpg", "jpeg", "png", "tif", "tiff", "gif", "bmp", "webp", "heic", "heif",
                          "pdf", "ai", "eps", "svg", "jp2", "tga", "xlsx", "xlsm", "xls", "csv", "tsv", "numbers",
                          "JPG", "Numbers"})
    EXPECT_EQ(p.post("/picture/reveal", {{"path", p.file(std::string("kind.") + ext, "x")}}), (Json{{"ok", true}}))
        << ext;
  for (const char* ext : {"svgz", "mirvo", "txt", "avif", "indd", "pptx"})
    EXPECT_EQ(p.post("/picture/reveal", {{"path", p.file(std::string("kind.") + ext, "x")}}),
              (Json{{"ok", false}, {"msg", "That file is not there."}}))
        << ext;
}

TEST(LinkedFiles, SpreadsheetsInlineUpTo16MiB) {
  Program& p = shared();
  const std::string at = p.file("at.csv", std::string(16777216, 'a'));
  const std::string over = p.file("over.csv", std::string(16777217, 'b'));
  Json a = p.post("/sheet/read", {{"path", at}});
  EXPECT_TRUE(a.contains("b64"));
  EXPECT_EQ(a["name"], "at.csv");
  Json o = p.post("/sheet/read", {{"path", over}});
  ASSERT_TRUE(o.contains("blob")) << o.dump().substr(0, 200);
  EXPECT_EQ(get(p.port, o["blob"].get<std::string>()).body.size(), 16777217u);
  p.file("t.numbers", "x");
  EXPECT_EQ(p.post("/sheet/read", {{"path", p.files + "/t.numbers"}})["msg"], "Update Link: t.numbers is not a spreadsheet.");
  EXPECT_EQ(p.post("/sheet/open", {{"path", p.files + "/t.numbers"}})["msg"],
            "t.numbers is not there any more (moved or deleted) - Relink it in the Links panel.");
  EXPECT_EQ(p.post("/sheet/open", {{"path", at}}), (Json{{"ok", true}, {"test", true}}));
}

// ---------------------------------------------------------------- Edit Image

TEST(EditImage, WritesRemembersAndBringsChangesBack) {
  Program& p = shared();
  const std::string back = "http://127.0.0.1:" + std::to_string(p.port) + "/any/path";
  const std::string data = platform::Text::base64(pngOf(10, 10, 5, 5, 5));
  Json r = p.post("/picture/edit", {{"doc", "D1"}, {"key", "a/b c!"}, {"name", "photo.final.png"}, {"back", back}, {"data", data}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["how"], "test");
  EXPECT_EQ(r["msg"], "(test) exported");
  const std::string file = r["file"];
  EXPECT_EQ(file, p.tmp + "/zar-quillbay/lumen/photo-final-a-b-c.png");
  struct stat st {};
  ASSERT_EQ(::lstat((p.tmp + "/zar-quillbay").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  struct Case {
    Json body;
    std::string msg;
  };
  for (const auto& c : std::vector<Case>{
           {{{"doc", "D1"}, {"key", "***"}, {"back", back}, {"data", data}}, "Edit Image: nothing to edit."},
           {{{"doc", "D1"}, {"key", "k"}, {"back", back}, {"data", "@@"}}, "Edit Image: nothing to edit."},
           {{{"key", "k"}, {"back", back}, {"data", data}}, "Edit Image: nothing to edit."},
           {{{"doc", "D1"}, {"key", "k"}, {"back", "http://localhost:1/"}, {"data", data}},
            "Edit Image: this window can not take the picture back."},
           {{{"doc", "D1"}, {"key", "k"}, {"back", "https://127.0.0.1:1/"}, {"data", data}},
            "Edit Image: this window can not take the picture back."},
       })
    EXPECT_EQ(p.post("/picture/edit", c.body), (Json{{"ok", false}, {"msg", c.msg}})) << c.body;
  // Only the last component's extension leaves the name.
  for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{
           {"Trip.2024/beach", "Trip-2024-beach-k.png"},
           {"Trip.2024/beach.v2.jpeg", "Trip-2024-beach-v2-k.png"},
           {"/home/ann/my.pics/cat.png", "home-ann-my-pics-cat-k.png"},
           {".hidden", "hidden-k.png"},
           {"***.png", "picture-k.png"}}) {
    Json e = p.post("/picture/edit", {{"doc", "D2"}, {"key", "k"}, {"name", name}, {"back", back}, {"data", data}});
    EXPECT_EQ(e["file"], p.tmp + "/zar-quillbay/lumen/" + want) << name;
  }

  // The outside editor saves: one item within three seconds, then none.
  EXPECT_EQ(Json::parse(get(p.port, "/picture/updates?doc=D1").body)["items"], Json::array());
  const std::string changed = pngOf(12, 12, 200, 5, 5);
  write(file, changed);
  Json items;
  auto t = std::chrono::steady_clock::now();
  ASSERT_TRUE(until(
      [&] {
        items = Json::parse(get(p.port, "/picture/updates?doc=D1").body)["items"];
        return !items.empty();
      },
      3.0));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  EXPECT_LT(took, 3.0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["key"], "a-b-c");
  EXPECT_EQ(items[0]["name"], "photo.final.png");
  EXPECT_EQ(items[0]["mime"], "image/png");
  EXPECT_EQ(items[0]["from"], "your picture app");
  EXPECT_EQ(bytesOf(items[0]), changed);
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  EXPECT_EQ(Json::parse(get(p.port, "/picture/updates?doc=D1").body)["items"], Json::array());
}

TEST(EditImage, AppliedOnlyFromTheFolderForALiveDocument) {
  Program& p = shared();
  const std::string back = "http://127.0.0.1:" + std::to_string(p.port) + "/";
  Json r = p.post("/picture/edit", {{"doc", "D2"}, {"key", "k2"}, {"back", back},
                                    {"data", platform::Text::base64(pngOf(4, 4, 1, 1, 1))}});
  ASSERT_EQ(r["ok"], true);
  const std::string file = r["file"];
  EXPECT_EQ(fs::path(file).filename(), "Picture-k2.png");
  const std::string done = fs::path(file).parent_path() / "done.png";
  write(done, pngOf(4, 4, 9, 9, 9));
  const std::string outside = p.file("outside.png", pngOf(4, 4, 9, 9, 9));
  auto applied = [&](const std::string& src, const std::string& forPath) {
    return p.post("/picture/applied", {{"src", src}, {"for", forPath}});
  };
  EXPECT_EQ(applied(done, p.files + "/unknown.png"),
            (Json{{"ok", false}, {"err", "Quill Bay does not know that picture any more (Edit Image it again)."}}));
  EXPECT_EQ(applied(outside, file), (Json{{"ok", false}, {"err", "Quill Bay could not find the edited picture."}}));
  // Never polled: not open.
  EXPECT_EQ(applied(done, file), (Json{{"ok", false}, {"err", "That Quill Bay drawing is not open any more."}}));
  get(p.port, "/picture/updates?doc=D2");
  auto polled = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - polled).count(); };
  while (since() < 19.3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Json ok = applied(done, file);
  ASSERT_LT(since(), 19.99) << "the machine is too slow for this timing";
  EXPECT_EQ(ok, (Json{{"ok", true}, {"msg", "Done - Quill Bay has the new picture"}}));
  while (since() < 20.05) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(applied(done, file), (Json{{"ok", false}, {"err", "That Quill Bay drawing is not open any more."}}));
  Json items = Json::parse(get(p.port, "/picture/updates?doc=D2").body)["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["from"], "SELKORA");
}

TEST(EditImage, APlantedLinkAtTheFolderIsNotFollowed) {
  Program r([](const std::string& tmp, std::map<std::string, std::string>& env) {
    fs::create_directories(tmp + "/elsewhere");
    fs::create_directory_symlink(tmp + "/elsewhere", tmp + "/zar-quillbay");
    fs::create_directories(tmp + "/run");
    ::chmod((tmp + "/run").c_str(), 0700);
    env["XDG_RUNTIME_DIR"] = tmp + "/run";
  });
  Json e = r.post("/picture/edit", {{"doc", "D"}, {"key", "k"}, {"back", "http://127.0.0.1:9/"},
                                    {"data", platform::Text::base64(pngOf(2, 2, 1, 1, 1))}});
  ASSERT_EQ(e["ok"], true) << e;
  EXPECT_EQ(e["file"], r.tmp + "/run/zar-quillbay/lumen/Picture-k.png");
  EXPECT_TRUE(fs::is_empty(r.tmp + "/elsewhere"));
  EXPECT_TRUE(fs::exists(r.tmp + "/run/zar-quillbay/lumen/Picture-k.png"));
}

// ---------------------------------------------------------------- /reveal

TEST(Reveal, OnlyFilesThisRunSavedThatAreStillThere) {
  std::string saveDir;
  Program p([&](const std::string& tmp, std::map<std::string, std::string>& env) {
    saveDir = tmp + "/saved";
    fs::create_directories(saveDir);
    env["ZQUILL_FILES_TEST"] = saveDir;  // the canned answer of the save panel
  });
  Json t = p.post("/save", {{"name", "Drawing"}, {"ext", "svg"}, {"data", platform::Text::base64("<svg/>")}});
  Json saved = t;
  if (t.contains("ticket")) {
    until([&] {
      saved = Json::parse(get(p.port, "/result?t=" + t["ticket"].get<std::string>()).body);
      return saved.value("done", false) || saved.contains("path");
    }, 30);
  }
  ASSERT_TRUE(saved.contains("path")) << saved;
  const std::string path = saved["path"];
  const std::string other = p.file("not-saved.svg", "<svg/>");
  EXPECT_EQ(p.post("/reveal", {{"paths", {path, other}}}), (Json{{"ok", true}, {"n", 1}}));
  EXPECT_EQ(p.post("/reveal", {{"paths", {other}}, {"open", true}}),
            (Json{{"ok", false}, {"msg", "NORVANTA only opens or shows files it saved."}}));
  EXPECT_EQ(p.post("/reveal", Json::object()),
            (Json{{"ok", false}, {"msg", "NORVANTA only opens or shows files it saved."}}));
  fs::remove(path);
  EXPECT_EQ(p.post("/reveal", {{"paths", {path, other}}}),
            (Json{{"ok", false}, {"msg", "The saved file is not there any more."}}));
}

// ---------------------------------------------------------------- names and versions

TEST(EditImage, CleanNamesAndEditorVersions) {
  using links::PicLinks::clean;
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"a/b c!", "a-b-c"},
           {"***", ""},
           {std::string(39, 'a') + "-b", std::string(39, 'a')},  // cut to 40, then trimmed
           {"caf\u00e9_1", "caf\u00e9_1"},
           {"e\u0301t\u00e9", "e\u0301t\u00e9"},                 // marks stay with their letters
           {"\u0661\u0662 \u0627\u0628", "\u0661\u0662-\u0627\u0628"},  // Arabic digits and letters
           {"a\U0001F600b", "a-b"},
           {"--x--", "x"},
       })
    EXPECT_EQ(clean(c.in, 40), c.out) << c.in;
  // Forty grapheme clusters, not forty bytes.
  std::string accented;
  for (int i = 0; i < 45; ++i) accented += "e\u0301";
  EXPECT_EQ(platform::Unicode::graphemes(platform::Unicode::utf16(clean(accented, 40))).size() - 1, 40u);
  using links::PicLinks::atLeast;
  for (const char* v : {"1.19.13", "1.19.13.0", "1.20", "2"}) EXPECT_TRUE(atLeast(v, "1.19.13")) << v;
  for (const char* v : {"1.19", "1.19.12.9", "0", "", "1.20b"}) EXPECT_FALSE(atLeast(v, "1.19.13")) << v;
}
