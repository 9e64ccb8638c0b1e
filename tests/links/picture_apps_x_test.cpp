// Linked files opened in other applications by the real program in a run with
// windows: stand-in applications as desktop entries in data folders of the
// test's own, and a stand-in file manager on a private session bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/core/base64.h"
#include "platform/pictures/codecs.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {


struct Desk {
  PrivateBus bus;
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("picapps");
  std::string data = tmp + "/data", out = tmp + "/out", files = tmp + "/files", shown = tmp + "/shown";
  int port = freePort();
  Child child;
  // The full desktop file id, suffix included, as the MIME cache needs it. `entry` adds ".desktop"
  // itself, so the constructor cuts those 8 characters off before passing it on.
  std::string self = std::string(ZQ_ID_STUDIO) + ".test.desktop";

  Desk() {
    fs::create_directories(data + "/applications");
    fs::create_directories(data + "/metainfo");
    fs::create_directories(tmp + "/config");
    fs::create_directories(out);
    fs::create_directories(files);
    const std::string standin = tmp + "/stand-in";
    // The first argument names the record and the rest go into it, one per line. Writing to a .tmp
    // name and then renaming within the same folder means a waiting test finds either no record or
    // a whole one, never half of one.
    std::ofstream(standin) << "#!/bin/sh\nname=$1; shift\nprintf '%s\\n' \"$@\" > \"" << out << "/$name.tmp\"\nmv \""
                           << out << "/$name.tmp\" \"" << out << "/$name\"\n";
    fs::permissions(standin, fs::perms::owner_all);
    // The fixed word in each command line, such as "viewer", becomes the record's name, so a test
    // can tell which entry was launched. %F hands over file paths, while the scheme entry takes
    // %u, a URL.
    entry("zqtest-viewer", "Zeta Viewer", standin + " viewer %F", "image/png;");
    entry("zqtest-alpha", "alpha Paint", standin + " alpha %F", "image/png;");
    entry("zqtest-beta", "Beta Tool", standin + " beta %F", "image/png;");
    entry("com.zar.lumen", "SELKORA", standin + " lumen %F", "image/png;");
    entry("zqtest-scheme", "Scheme", standin + " scheme %u", "x-scheme-handler/zarlumen;");
    // The program itself opens pictures too, but never lists itself.
    entry(self.substr(0, self.size() - 8), "Ourselves", standin + " self %F", "image/png;");
    // The cache puts alpha before the default viewer and includes the program itself, so copying
    // this order straight through would fail the listing test.
    std::ofstream(data + "/applications/mimeinfo.cache")
        << "[MIME Cache]\nimage/png=zqtest-alpha.desktop;zqtest-viewer.desktop;zqtest-beta.desktop;" << self
        << ";com.zar.lumen.desktop;\nx-scheme-handler/zarlumen=zqtest-scheme.desktop;\n";
    // The default is the entry whose name starts with Z: it can come first only by being the
    // default, not by sorting.
    std::ofstream(tmp + "/config/mimeapps.list")
        << "[Default Applications]\nimage/png=zqtest-viewer.desktop\nx-scheme-handler/zarlumen=zqtest-scheme.desktop\n";
    lumen("");
    auto env = unattendedEnv(port, tmp);
    env["XDG_DATA_DIRS"] = "/usr/share";
    fs::create_directories(tmp + "/saved");
    env["ZQUILL_FILES_TEST"] = tmp + "/saved";  // the save panel's canned answer
    env["ZQUILL_FILES_TEST_PASTEBOARD"] = "SECONDARY";  // a selection the user does not copy to
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
    // The display is passed on only when there is one, since constructing a std::string from a
    // null getenv result is undefined.
    if (const char* d = getenv("DISPLAY")) env["DISPLAY"] = d;
    child = start(prog.exe(), {}, env);
    // An EXPECT because gtest's fatal ASSERT returns from the function, which a constructor does
    // not allow. After a timeout the test body therefore still runs, with this failure on record.
    EXPECT_TRUE(waitForPort(port, 60));
  }
  ~Desk() { stop(child); }
  void entry(const std::string& id, const std::string& name, const std::string& exec, const std::string& types) {
    std::ofstream f(data + "/applications/" + id + ".desktop");
    f << "[Desktop Entry]\nType=Application\nName=" << name << "\nExec=" << exec << "\nMimeType=" << types << "\n";
  }
  // The image editor's version as its metainfo tells it; none: no metainfo.
  void lumen(const std::string& version) {
    // Tests call this while the program is running, so they rely on the version being looked up
    // again for a later edit, not kept from startup.
    const std::string p = data + "/metainfo/com.zar.lumen.metainfo.xml";
    if (version.empty()) {
      fs::remove(p);
      return;
    }
    // The wanted version stands first and 1.0 after it, so a reader that took the last release
    // would see 1.0 and fail the test for 1.19.13.
    std::ofstream(p) << "<?xml version=\"1.0\"?>\n<component><id>com.zar.lumen</id><releases>\n<release version=\""
                     << version << "\" date=\"2026-01-01\"/>\n<release version=\"1.0\"/>\n</releases></component>\n";
  }
  std::vector<std::string> args(const std::string& name) {
    return standInLines(out + "/" + name);
  }
  Json post(const std::string& target, const Json& body) {
    // With exceptions turned off, a reply that is not JSON gives a discarded value instead of
    // throwing out of the parser.
    return Json::parse(get(port, target, {"Content-Type: application/json"}, "POST", body.dump()).body, nullptr, false);
  }
  std::string png(const std::string& name) {
    // Two by two RGBA pixels at one byte a channel: 2 * 2 * 4 = 16 bytes, all 200, so the alpha is
    // partial too.
    std::vector<uint8_t> px(16, 200);
    const std::string bytes =
        *platform::Codecs::pngPixels({px.data(), 2, 2, 8, platform::Codecs::Pixels::Kind::rgba}, {});
    std::ofstream(files + "/" + name, std::ios::binary) << bytes;
    return files + "/" + name;
  }
  // Keys in `more` replace the defaults or add to them. Without an "app" key the request takes the
  // image editor's path. The data is just the eight-byte PNG signature, and the name holds a space
  // so that escaping gets tested.
  Json edit(const Json& more) {
    Json body = {{"doc", "D"}, {"key", "k"}, {"name", "the pic.png"},
                 {"back", "http://127.0.0.1:" + std::to_string(port) + "/"},
                 {"data", platform::Text::base64("\x89PNG\r\n\x1a\n")}};
    for (auto& [k, v] : more.items()) body[k] = v;
    return post("/picture/edit", body);
  }
};

}  // namespace

TEST(PictureApps, ListedDefaultFirstThenByNameNeverOurselves) {
  Desk d;
  const std::string file = d.png("a.png");
  Json r = d.post("/picture/apps", {{"path", file}});
  ASSERT_EQ(r["ok"], true) << r;
  // The machine's own applications for PNG may sit among ours.
  std::vector<std::string> ids, ours, names;
  for (auto& a : r["apps"]) {
    ids.push_back(a["id"]);
    std::string n = a["name"];
    // Lower case makes the check ignore case: in plain byte order "Beta Tool" would come before
    // "alpha Paint". The cast matters because tolower is undefined for negative char values.
    for (auto& c : n) c = char(tolower(static_cast<unsigned char>(c)));
    names.push_back(n);
    if (ids.back().rfind("zqtest-", 0) == 0 || ids.back() == "com.zar.lumen.desktop") ours.push_back(ids.back());
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"zqtest-viewer.desktop", "zqtest-alpha.desktop", "zqtest-beta.desktop",
                                            "com.zar.lumen.desktop"}));
  // The check starts at the second name, as the default "zeta viewer" leads the list out of order.
  EXPECT_TRUE(std::is_sorted(names.begin() + 1, names.end()));
  // An application can be named by the cache, its own MimeType line and the defaults list at once,
  // yet must be listed once.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), d.self), 0);
  EXPECT_EQ(r["apps"][0]["name"], "Zeta Viewer");
  EXPECT_EQ(r["def"], "zqtest-viewer.desktop");
  EXPECT_EQ(d.post("/picture/apps", Json::object())["apps"], r["apps"]);  // "png" without a path
  EXPECT_EQ(d.post("/picture/apps", {{"path", d.files + "/gone.png"}}),
            (Json{{"ok", false}, {"msg", "That file is not there."}}));

  // Edit With a stand-in's id opens it on the file; Photoshop is not there.
  EXPECT_EQ(d.post("/picture/editwith", {{"path", file}, {"app", "zqtest-alpha.desktop"}}),
            (Json{{"ok", true}, {"app", "alpha Paint"}}));
  EXPECT_EQ(d.args("alpha"), std::vector<std::string>{file});
  EXPECT_EQ(d.post("/picture/editwith", {{"path", file}}),
            (Json{{"ok", false}, {"msg", "Photoshop is not on this computer."}}));
  // This entry is installed but declares only a URL scheme, so a known id alone is not enough to
  // open a PNG.
  EXPECT_EQ(d.post("/picture/editwith", {{"path", file}, {"app", "zqtest-scheme.desktop"}}),
            (Json{{"ok", false}, {"msg", "That app does not open this file."}}));
}

TEST(PictureApps, EditImageOpensTheChosenAppOrTheImageEditor) {
  Desk d;
  Json chosen = d.edit({{"app", "zqtest-beta.desktop"}});
  ASSERT_EQ(chosen["how"], "app") << chosen;
  // Kept for the checks further down: later edits send the same doc, key and name, and are
  // expected to hand over this same path.
  const std::string file = chosen["file"];
  EXPECT_EQ(d.args("beta"), std::vector<std::string>{file});
  EXPECT_EQ(chosen["msg"],
            "the pic.png is open in Beta Tool - save it there (Ctrl+S, the same file) and it comes back here.");
  EXPECT_EQ(d.edit({{"app", "photoshop"}}), (Json{{"ok", false}, {"msg", "Photoshop is not on this computer."}}));
  EXPECT_EQ(d.edit({{"app", "zqtest-nothing"}}), (Json{{"ok", false}, {"msg", "That app does not open this picture."}}));

  // The image editor from 1.19.13 on: its own address, the window's title.
  d.lumen("1.19.13");
  Json lumen = d.edit(Json::object());
  EXPECT_EQ(lumen["how"], "lumen") << lumen;
  auto url = d.args("scheme");
  ASSERT_EQ(url.size(), 1u);
  const std::string back = "http%3A%2F%2F127.0.0.1%3A" + std::to_string(d.port) + "%2F";
  std::string escapedFile;
  // Percent-encodes all but the unreserved characters, so "/" becomes %2F and a space %20. Going
  // through unsigned char keeps bytes above 127 to two hex digits, which with the percent sign and
  // the terminator fill the four-byte buffer.
  for (unsigned char c : file) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') escapedFile += char(c);
    else {
      char buf[4];
      snprintf(buf, sizeof buf, "%%%02X", c);
      escapedFile += buf;
    }
  }
  EXPECT_EQ(url[0], "zarlumen://quillbay?file=" + escapedFile + "&doc=the%20drawing&name=the%20pic.png&back=" + back);
  // An older one opens the file itself.
  d.lumen("1.19.12.9");
  EXPECT_EQ(d.edit(Json::object())["how"], "lumen-old");
  EXPECT_EQ(d.args("lumen"), std::vector<std::string>{file});
  // Without its metainfo its version is "0": older still.
  d.lumen("");
  EXPECT_EQ(d.edit(Json::object())["how"], "lumen-old");
  EXPECT_EQ(d.args("lumen"), std::vector<std::string>{file});
}

TEST(PictureApps, RevealShowsTheFileInTheFileManager) {
  Desk d;
  if (std::system("/usr/bin/python3 -c 'import gi' 2>/dev/null") != 0) GTEST_SKIP() << "python3-gi is missing";
  const std::string script = std::string(ZQ_FIXTURES) + "/file_manager.py";
  // The trailing & lets the shell return at once, so a 0 here says nothing about the script
  // itself; the wait for the .ready file does that.
  ASSERT_EQ(std::system(("DBUS_SESSION_BUS_ADDRESS='" + d.bus.address() + "' /usr/bin/python3 " + script + " " +
                         d.shown + " &")
                            .c_str()),
            0);
  ASSERT_TRUE(until([&] { return fs::exists(d.shown + ".ready"); }, GENEROUS_SECONDS));
  const std::string file = d.png("shown one.png");
  EXPECT_EQ(d.post("/picture/reveal", {{"path", file}}), (Json{{"ok", true}}));
  ASSERT_TRUE(until([&] { return fs::exists(d.shown); }, GENEROUS_SECONDS));
  // The file may exist before its text is complete, so the test pauses before reading it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(readFile(d.shown), "file://" + d.files + "/shown%20one.png\n");
  // Without this the next wait would end at once on the old record.
  fs::remove(d.shown);

  // POST /reveal: a saved drawing and a path never granted: the one alone.
  Json t = d.post("/save", {{"name", "Drawing"}, {"ext", "svg"}, {"data", platform::Text::base64("<svg/>")}});
  Json saved = t;
  // A save may answer with a ticket instead of the result. Polling ends at a path or at "done";
  // done without a path fails the assertion below, which prints the reply.
  if (t.contains("ticket"))
    until([&] {
      saved = Json::parse(get(d.port, "/result?t=" + t["ticket"].get<std::string>()).body);
      return saved.contains("path") || saved.value("done", false);
    }, GENEROUS_SECONDS);
  ASSERT_TRUE(saved.contains("path")) << saved;
  const std::string path = saved["path"];
  // other.png was written by the test directly, not saved through the program, so just one of the
  // two paths counts and n is 1.
  EXPECT_EQ(d.post("/reveal", {{"paths", {d.png("other.png"), path}}}), (Json{{"ok", true}, {"n", 1}}));
  ASSERT_TRUE(until([&] { return fs::exists(d.shown); }, GENEROUS_SECONDS));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(readFile(d.shown), "file://" + path + "\n");
  EXPECT_EQ(d.post("/picture/reveal", {{"path", d.files + "/none.png"}}),
            (Json{{"ok", false}, {"msg", "That file is not there."}}));
}

TEST(PictureApps, AKeptObjectFromAPDFAnotherProgramCopied) {
  Desk d;
  const std::string pdf = fixture::pdf("0 g 0 0 100 50 re f", "<< >>", 100, 50);
  const std::string file = d.tmp + "/copied.pdf";
  std::ofstream(file, std::ios::binary) << pdf;
  // xclip serves one paste, then ends.
  ASSERT_EQ(std::system(("xclip -selection secondary -loops 1 -t application/pdf -i '" + file + "' >/dev/null 2>&1 &").c_str()), 0);
  Json r;
  // xclip may not own the selection yet when the first request arrives, so failed pastes are tried
  // again for up to 30 seconds.
  ASSERT_TRUE(until([&] {
    r = d.post("/pdfobject", {{"clip", true}, {"name", "pasted"}});
    return r.value("ok", false);
  }, 30)) << r;
  EXPECT_EQ(r["path"], d.tmp + "/mirvo-pdfobjects-test/pasted.pdf");
  // The kept file must match the copied PDF byte for byte, though the name returned for the
  // picture ends in .jpg: the rectangle of 100 by 50 covers the whole page.
  EXPECT_EQ(readFile(d.tmp + "/mirvo-pdfobjects-test/pasted.pdf"), pdf);
  EXPECT_EQ(r["name"], "pasted.jpg");  // painted all over
}
