// The clipboard through the real program in runs with pages under test: a
// test pasteboard of its own (an X selection on the test session's display)
// driven over real HTTP by the harness routes and the page's routes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/core/text.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

struct ClipRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("clip");
  int port = freePort();
  Child child;
  explicit ClipRun(std::map<std::string, std::string> extra = {}) {
    auto env = unattendedEnv(port, tmp);
    env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
    env["ZQUILL_FILES_TEST_PAGES"] = "1";
    env["ZQUILL_FILES_TEST_PASTEBOARD"] = "ZQ_TEST_BOARD_" + std::to_string(port);
    for (auto& [k, v] : extra) env[k] = v;
    child = start(prog.exe(), {}, env);
    EXPECT_TRUE(waitForPort(port, 30)) << "the program did not listen";
  }
  ~ClipRun() {
    if (child.pid > 0) stop(child);
  }
  Json post(const std::string& path, const Json& body) {
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body);
  }
  Json postRaw(const std::string& target, const std::string& body) {
    return Json::parse(get(port, target, {"Content-Type: application/pdf"}, "POST", body).body);
  }
  Json read(const std::string& query = "") { return Json::parse(get(port, "/clipboard" + query).body); }
  Json report() { return post("/testclipread", Json::object()); }
  Json clip(const Json& items) { return post("/testclip", {{"items", items}}); }
};

std::string b64(const std::string& s) { return platform::Text::base64(s); }
std::string unb64(const std::string& s) {
  std::string out;
  EXPECT_TRUE(platform::Text::unbase64(s, out));
  return out;
}
// Width and height from a PNG's header.
std::pair<int, int> pngSize(const std::string& png) {
  if (png.size() < 24) return {0, 0};
  auto be = [&](size_t i) {
    return int((unsigned char)png[i]) << 24 | int((unsigned char)png[i + 1]) << 16 |
           int((unsigned char)png[i + 2]) << 8 | int((unsigned char)png[i + 3]);
  };
  return {be(16), be(20)};
}
const std::string LINE_PDF = fixture::pdf("1 0 0 RG 10 10 m 90 40 l S 0 0 1 rg 20 20 30 30 re f", "<< >>", 612, 792);

}  // namespace

TEST(Clipboard, CopyPromiseDeliveryAndQuitOnTheTestPasteboard) {
  ClipRun r;
  // Only HTML: nothing is written and the record stays as it was.
  Json before = r.report();
  EXPECT_EQ(r.post("/clipcopy", {{"html", "<b>x</b>"}}), (Json{{"ok", false}, {"msg", "Nothing to copy."}}));
  EXPECT_EQ(r.report()["change"], before["change"]);
  EXPECT_EQ(r.report()["own"], -1);

  // Text with a promised PDF: the PDF first, and the change the next read reports.
  Json c = r.post("/clipcopy", {{"text", "hello"}, {"html", "<b>hello</b>"}, {"svg", "<svg/>"}, {"pdf", true}});
  ASSERT_EQ(c["ok"], true) << c;
  EXPECT_EQ(c["types"], (Json{"com.adobe.pdf", "public.utf8-plain-text", "public.html", "public.svg-image"}));
  EXPECT_EQ(c["pdf"], true);
  EXPECT_EQ(r.read("?peek=1")["change"], c["change"]);
  Json rep = r.report();
  EXPECT_EQ(rep["pending"], true);
  EXPECT_EQ(rep["pdfWanted"], true);
  EXPECT_FALSE(rep["data"].contains("com.adobe.pdf"));
  EXPECT_FALSE(rep.contains("pdf"));
  EXPECT_EQ(unb64(rep["data"]["public.utf8-plain-text"]["b64"]), "hello");
  // A read while the PDF is promised leaves it alone but takes the SVG text.
  Json full = r.read();
  EXPECT_EQ(full["svg"], "<svg/>");
  EXPECT_EQ(full["paths"], 1);
  EXPECT_EQ(full["text"], "hello");
  EXPECT_EQ(full["html"], "<b>hello</b>");
  EXPECT_EQ(full["vec"], true);

  // Deliveries: another copy's number, then a good PDF.
  const long long change = c["change"];
  EXPECT_EQ(r.postRaw("/clipcopy/pdf?change=" + std::to_string(change - 1), LINE_PDF),
            (Json{{"ok", true}, {"put", false}, {"msg", "The clipboard holds another copy now."}}));
  EXPECT_EQ(r.postRaw("/clipcopy/pdf", LINE_PDF)["put"], false);  // no change: -1
  Json put = r.postRaw("/clipcopy/pdf?change=" + std::to_string(change), LINE_PDF);
  EXPECT_EQ(put, (Json{{"ok", true}, {"put", true}, {"bytes", LINE_PDF.size()}}));
  rep = r.report();
  EXPECT_EQ(rep["pending"], false);
  EXPECT_EQ(unb64(rep["data"]["com.adobe.pdf"]["b64"]), LINE_PDF);
  EXPECT_EQ(rep["pdf"]["pages"], 1);
  EXPECT_GE(rep["pdf"]["paths"].get<int>(), 1);
  Json pasted = r.read();
  EXPECT_GE(pasted["paths"].get<int>(), 1);
  EXPECT_NE(pasted["svg"].get<std::string>().find("<svg"), std::string::npos);

  // Keeping at quit: the written PDF stays.
  EXPECT_EQ(r.post("/testclipend", {{"preserve", true}}), (Json{{"ok", true}, {"did", "kept"}, {"change", change}}));

  // Not keeping: written again without the PDF, with the alias.
  Json end = r.post("/testclipend", {{"preserve", false}});
  EXPECT_EQ(end["did"], "taken off");
  EXPECT_EQ(end["types"], (Json{"public.utf8-plain-text", "public.html", "public.svg-image"}));
  rep = r.report();
  EXPECT_EQ(rep["types"], (Json{"com.zar.quillbay.copy-alias", "public.utf8-plain-text", "public.html",
                                "public.svg-image"}));
  EXPECT_EQ(unb64(rep["data"]["com.zar.quillbay.copy-alias"]["b64"]),
            std::to_string(change) + " " + std::to_string(end["change"].get<long long>()));
  Json after = r.read();
  EXPECT_EQ(after["change"], change);
  EXPECT_EQ(after["rewritten"], end["change"]);
  EXPECT_EQ(after["text"], "hello");
  // Another quit finds no PDF copied.
  EXPECT_EQ(r.post("/testclipend", Json::object())["why"], "no PDF was copied");

  // A bad PDF fails the copy; a quit that wants to keep it does not wait.
  c = r.post("/clipcopy", {{"text", "two"}, {"pdf", true}, {"preserve", true}});
  const std::string cs = std::to_string(c["change"].get<long long>());
  for (const std::string& bad : {std::string("%PDF-1."), std::string("not a pdf at all")})
    EXPECT_EQ(r.postRaw("/clipcopy/pdf?change=" + cs, bad),
              (Json{{"ok", false}, {"put", false}, {"msg", "No PDF of the copy."}}));
  EXPECT_EQ(r.postRaw("/clipcopy/pdf?failed=1&change=" + cs, LINE_PDF)["msg"], "No PDF of the copy.");
  EXPECT_EQ(r.report()["failed"], true);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(r.post("/testclipend", Json::object())["did"], "no PDF came - taken off");
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.5);

  // Preferences given as text change nothing and still answer ok.
  c = r.post("/clipcopy", {{"text", "three"}, {"pdf", true}});
  EXPECT_EQ(r.post("/clipcopy/prefs", {{"preserve", "yes"}}), (Json{{"ok", true}}));
  EXPECT_EQ(r.report()["preserve"], false);
  EXPECT_EQ(r.post("/clipcopy/prefs", {{"preserve", true}}), (Json{{"ok", true}}));
  EXPECT_EQ(r.report()["preserve"], true);
  // Another write of the pasteboard: quit leaves it alone.
  r.clip({{"public.utf8-plain-text", {{"text", "other"}}}});
  EXPECT_EQ(r.post("/testclipend", Json::object())["why"], "the clipboard holds another copy");
}

TEST(Clipboard, APromisedPDFFailsAtItsDeadline) {
  ClipRun r(std::map<std::string, std::string>{{"ZQUILL_FILES_TEST_CLIPWAIT", "2"}});
  Json c = r.post("/clipcopy", {{"text", "late"}, {"pdf", true}});
  ASSERT_EQ(c["ok"], true);
  EXPECT_EQ(r.report()["failed"], false);
  EXPECT_TRUE(until([&] { return r.report()["failed"] == true; }, 60));
  // A PDF that comes after all is still taken while the pasteboard holds the copy.
  EXPECT_EQ(r.postRaw("/clipcopy/pdf?change=" + std::to_string(c["change"].get<long long>()), LINE_PDF)["put"], true);
}

// The web processes the program started.
std::vector<int> webProcesses(int pid) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    std::string n = e.path().filename();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string st = readFile(e.path().string() + "/stat");
    auto close = st.rfind(')');
    int ppid = 0;
    char s = 0;
    if (close != std::string::npos && sscanf(st.c_str() + close + 1, " %c %d", &s, &ppid) == 2 && ppid == pid &&
        readFile(e.path().string() + "/comm").rfind("WebKitWebProces", 0) == 0)
      out.push_back(std::stoi(n));
  }
  return out;
}

TEST(Clipboard, AStoppedPageFailsAPromisedPDF) {
  ClipRun r;
  ASSERT_EQ(r.post("/new", Json::object()), (Json{{"ok", true}}));
  // Killed while it starts, a web process takes the program with it: the page loads first.
  const std::string log = r.tmp + "/mirvo-test-" + std::to_string(r.port) + ".log";
  ASSERT_TRUE(until([&] { return readFile(log).find("page loaded /web/doc.html?id=") != std::string::npos; }, 60));
  ASSERT_EQ(webProcesses(r.child.pid).size(), 1u);
  // A page that stops: the window stays, the promise goes.
  ASSERT_EQ(r.post("/clipcopy", {{"text", "a"}, {"pdf", true}})["ok"], true);
  EXPECT_EQ(r.report()["failed"], false);
  ::kill(webProcesses(r.child.pid)[0], SIGKILL);
  EXPECT_TRUE(until([&] { return r.report()["failed"] == true; }, 60));
}

TEST(Clipboard, HarnessFillsAndReportsTheTestPasteboard) {
  ClipRun r;
  Json w = r.clip({{"public.utf8-plain-text", {{"text", "hi"}}}, {"x.broken", {{"b64", "%%%"}}}, {"x.number", 5}});
  EXPECT_EQ(w["n"], 1);
  EXPECT_EQ(w["change"], r.report()["change"]);
  Json rep = r.report();
  EXPECT_EQ(rep["types"], (Json{"public.utf8-plain-text", "x.broken", "x.number"}));
  EXPECT_EQ(rep["data"]["x.broken"], (Json{{"n", 0}}));
  EXPECT_EQ(rep["data"]["public.utf8-plain-text"], (Json{{"n", 2}, {"b64", b64("hi")}}));
  // Nothing declares nothing.
  EXPECT_EQ(r.clip(Json::object())["n"], 0);
  EXPECT_EQ(r.report()["types"], Json::array());
  Json empty = r.read();
  EXPECT_EQ(empty, (Json{{"ok", true}, {"change", empty["change"]}, {"pic", false}, {"vec", false}, {"types", Json::array()}}));

  // Page 1 of a PDF drawn at most 1024 a side and 2 pixels a point.
  struct Case {
    double w, h, k;
    int pw, ph;
  };
  for (const Case& c : {Case{612, 792, 1024.0 / 792, 791, 1024}, Case{100, 50, 2, 200, 100}}) {
    const std::string pdf = fixture::pdf("0 0 1 rg 0 0 10 10 re f", "<< >>", c.w, c.h);
    r.clip({{"com.adobe.pdf", {{"b64", b64(pdf)}}}});
    Json p = r.report()["pdf"];
    EXPECT_EQ(p["pages"], 1);
    EXPECT_EQ(p["w"], c.w);
    EXPECT_EQ(p["h"], c.h);
    EXPECT_NEAR(p["k"].get<double>(), c.k, 1e-9);
    EXPECT_EQ(pngSize(unb64(p["png"])), std::make_pair(c.pw, c.ph)) << c.w;
    EXPECT_EQ(p["paths"], 1);
  }
  // Bytes that are no PDF keep their data entry, without pdf.
  r.clip({{"com.adobe.pdf", {{"text", "%PDF broken"}}}});
  rep = r.report();
  EXPECT_EQ(rep["data"]["com.adobe.pdf"]["n"], 11);
  EXPECT_FALSE(rep.contains("pdf"));
}

TEST(Clipboard, ReadingTheTestPasteboardFollowsTheTypes) {
  ClipRun r;
  auto next = [&] { return r.report()["change"].get<long long>() + 1; };  // the count itself, not the alias
  // The copy alias: valid only with two numbers, the second the count now.
  struct Alias {
    std::string text;  // {N}: the change count the write gets
    bool valid;
  };
  for (const Alias& a : {Alias{"41 {N}", true}, Alias{"word 41  {N}", true}, Alias{"41 {M}", false},
                         Alias{"41 {N} 7", false}, Alias{"41", false}}) {
    long long n = next();
    std::string t = a.text;
    if (auto i = t.find("{N}"); i != std::string::npos) t.replace(i, 3, std::to_string(n));
    if (auto i = t.find("{M}"); i != std::string::npos) t.replace(i, 3, std::to_string(n + 1));
    r.clip({{"com.zar.quillbay.copy-alias", {{"text", t}}}, {"public.utf8-plain-text", {{"text", "a"}}}});
    Json got = r.read();
    EXPECT_EQ(got["change"], a.valid ? 41 : n) << t;
    EXPECT_EQ(got.contains("rewritten"), a.valid) << t;
  }

  // Words: 100,001 characters (each a letter and a combining accent) give
  // 100,000; HTML of 4,000,000 characters is dropped.
  std::string accented;
  for (int i = 0; i < 100001; ++i) accented += "e\xCC\x81";
  r.clip({{"public.utf8-plain-text", {{"text", accented}}}, {"public.html", {{"text", std::string(4000000, '<')}}}});
  Json words = r.read();
  EXPECT_EQ(words["text"].get<std::string>(), accented.substr(0, accented.size() - 3));
  EXPECT_FALSE(words.contains("html"));
  r.clip({{"public.html", {{"text", "<p>" + std::string(3999996, 'x')}}}});
  EXPECT_EQ(r.read()["html"].get<std::string>().size(), 3999999u);
  // RTF stands in for HTML that is dropped, when its HTML has a body.
  const std::string rtf = "{\\rtf1\\ansi {\\b bold} plain}";
  r.clip({{"public.html", {{"text", std::string(4000000, '<')}}}, {"public.rtf", {{"text", rtf}}}});
  Json fromRtf = r.read();
  ASSERT_TRUE(fromRtf.contains("html")) << fromRtf.dump().substr(0, 300);
  EXPECT_NE(fromRtf["html"].get<std::string>().find("<b>bold</b>"), std::string::npos);
  EXPECT_NE(fromRtf["html"].get<std::string>().find("<body"), std::string::npos);
  r.clip({{"public.rtf", {{"text", ""}}}});  // unrtf fails on nothing
  EXPECT_FALSE(r.read().contains("html"));

  // SVG text: the SVG type gives svg and appSvg; capitals give no appSvg.
  r.clip({{"public.svg-image", {{"text", "<svg><path d='M0 0'/></svg>"}}}});
  Json s = r.read();
  EXPECT_EQ(s["paths"], 1);
  EXPECT_EQ(s["appSvg"], "<svg><path d='M0 0'/></svg>");
  r.clip({{"public.svg-image", {{"text", "<SVG/>"}}}});
  s = r.read();
  EXPECT_EQ(s["svg"], "<SVG/>");
  EXPECT_FALSE(s.contains("appSvg"));

  // Office content: kinds, the source, the words, never converted.
  const std::string slides = "PK" + std::string(40, 's'), drawing = "PK" + std::string(30, 'g');
  Json office = {{"com.microsoft.PowerPoint-14.0-Slides-Package", {{"b64", b64(slides)}}},
                 {"com.microsoft.Art--GVML-ClipFormat", {{"b64", b64(drawing)}}},
                 {"com.microsoft.appbundleid", {{"text", "com.microsoft.Powerpoint"}}},
                 {"com.adobe.pdf", {{"b64", b64(LINE_PDF)}}},
                 {"public.utf8-plain-text", {{"text", "slide"}}}};
  r.clip(office);
  Json o = r.read();
  EXPECT_EQ(o["office"], (Json{{"gvml", true}, {"pptx", true}}));
  EXPECT_EQ(o["from"], "PowerPoint");
  EXPECT_EQ(o["text"], "slide");
  EXPECT_FALSE(o.contains("svg"));
  Json asPdf = r.read("?pdf=1");
  EXPECT_FALSE(asPdf.contains("office"));
  EXPECT_TRUE(asPdf.contains("svg"));
  EXPECT_EQ(r.read("?peek=yes").contains("types"), true);  // only "1" peeks
  // The source named in UTF-16, either byte order, with or without a mark.
  auto utf16 = [](const std::string& ascii, bool big, bool mark) {
    std::string out = mark ? (big ? "\xFE\xFF" : "\xFF\xFE") : "";
    for (char ch : ascii) out += big ? std::string{'\0', ch} : std::string{ch, '\0'};
    return out;
  };
  struct Source {
    std::string bytes;
    const char* from;  // null: none
  };
  for (const Source& src : {Source{utf16("com.microsoft.Word", false, false), "Word"},
                            Source{utf16("com.microsoft.Excel", true, true), "Excel"},
                            Source{utf16("com.microsoft.Powerpoint", true, false), "PowerPoint"},
                            Source{"\xFF\xFE" + std::string("\x3D\xD8", 2) + utf16("word", false, false), nullptr},
                            Source{"\xFF" + utf16("excel", false, false), nullptr}}) {
    Json named = office;
    named["com.microsoft.appbundleid"] = {{"b64", b64(src.bytes)}};
    r.clip(named);
    Json got = r.read("?peek=1");
    EXPECT_EQ(got.contains("from"), src.from != nullptr) << got;
    if (src.from) EXPECT_EQ(got["from"], src.from);
  }

  // The package route: each kind, its CORS lines only for an allowed origin.
  Reply pkg = get(r.port, "/clipboard/office");
  EXPECT_EQ(pkg.status, 200);
  EXPECT_EQ(pkg.body, slides);
  EXPECT_EQ(pkg.header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(pkg.header("Access-Control-Allow-Origin"), "");
  Reply gvml = get(r.port, "/clipboard/office?kind=gvml", {"Origin: http://127.0.0.1:" + std::to_string(r.port)});
  EXPECT_EQ(gvml.body, drawing);
  EXPECT_EQ(gvml.header("Access-Control-Allow-Origin"), "http://127.0.0.1:" + std::to_string(r.port));
  EXPECT_EQ(gvml.header("Vary"), "Origin");
  EXPECT_EQ(get(r.port, "/clipboard/office", {"Origin: http://evil.example"}).status, 403);
  // 22 bytes, or another kind: 404 "none".
  office["com.microsoft.PowerPoint-14.0-Slides-Package"] = {{"b64", b64("PK" + std::string(20, 's'))}};
  office["com.microsoft.appbundleid"] = {{"text", std::string(4096, 'w')}};
  r.clip(office);
  for (const char* q : {"", "?kind=other"}) {
    Reply none = get(r.port, std::string("/clipboard/office") + q);
    EXPECT_EQ(none.status, 404) << q;
    EXPECT_EQ(none.body, "none") << q;
  }
  EXPECT_FALSE(r.read().contains("from"));  // a bundle id of 4,096 bytes is not read

  // Files copied as files: pictures by extension, read only when regular.
  const std::string dir = r.tmp + "/files";
  fs::create_directories(dir);
  const std::string png = readFile(std::string(ZQ_FIXTURES) + "/web/Logo.PNG");
  std::ofstream(dir + "/Photo One.PNG", std::ios::binary) << png;
  std::ofstream(dir + "/notes.txt") << "words";
  ::mkfifo((dir + "/pipe.png").c_str(), 0600);
  struct FileCase {
    std::string uri;
    bool named;
  };
  for (const FileCase& f : {FileCase{"file://" + dir + "/Photo%20One.PNG", true}, FileCase{"file://" + dir + "/notes.txt", false},
                            FileCase{"file://" + dir + "/pipe.png", false}, FileCase{"file://" + dir + "/gone.png", false}}) {
    r.clip({{"public.file-url", {{"text", f.uri + "\r\n"}}}});
    Json got = r.read();
    EXPECT_EQ(got["pic"], true) << f.uri;
    EXPECT_EQ(got.contains("name"), f.named) << f.uri;
    if (f.named) {
      EXPECT_EQ(got["name"], "Photo One.PNG");
      EXPECT_EQ(unb64(got["img"]), png);
      EXPECT_EQ(got["mime"], "image/png");
    }
  }
}

TEST(Clipboard, AClosedWindowFailsAPromisedPDF) {
  ClipRun r;
  ASSERT_EQ(r.post("/new", Json::object()), (Json{{"ok", true}}));
  const std::string log = r.tmp + "/mirvo-test-" + std::to_string(r.port) + ".log";
  ASSERT_TRUE(until([&] { return readFile(log).find("page loaded /web/doc.html?id=") != std::string::npos; }, 60));
  Json docs = Json::parse(get(r.port, "/testdocs").body);
  ASSERT_EQ(docs["docs"].size(), 1u) << docs;
  Json c = r.post("/clipcopy", {{"text", "from the window"}, {"pdf", true}});
  ASSERT_EQ(c["ok"], true) << c;
  // Well before its deadline, the copy is only waiting.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Json rep = r.report();
  EXPECT_EQ(rep["pending"], true);
  EXPECT_EQ(rep["failed"], false);
  const auto t0 = std::chrono::steady_clock::now();
  // The page asks its window to close, as the editor does after saving.
  Json asked = r.post("/testeval", {{"id", docs["docs"][0]["id"]},
                                    {"js", "setTimeout(function () { testMessages.close(); }, 50); return true"}});
  EXPECT_EQ(asked, (Json{{"ok", true}, {"value", true}}));
  EXPECT_TRUE(until([&] { return r.report()["failed"] == true; }, 20));
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 20.0);
  EXPECT_EQ(Json::parse(get(r.port, "/testdocs").body)["docs"], Json::array());
  // Quit does not wait for a PDF that will not come: the copy stays, without it.
  const auto q0 = std::chrono::steady_clock::now();
  Json end = r.post("/testclipend", {{"preserve", true}});
  EXPECT_EQ(end["did"], "no PDF came - taken off") << end;
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - q0).count(), 2.5);
  EXPECT_EQ(r.read()["text"], "from the window");
}

TEST(Clipboard, PhotoshopFilesCopiedAsFilesPasteAsPictures) {
  ClipRun r;
  const std::string dir = r.tmp + "/files", fix = std::string(ZQ_FIXTURES) + "/psd/";
  fs::create_directories(dir);
  fs::copy_file(fix + "ps-one-layer.psd", dir + "/Poster.PSD");
  fs::copy_file(fix + "im-rgb8-big.psb", dir + "/Big canvas.psb");
  std::ofstream(dir + "/Broken.psd", std::ios::binary) << "8BPS" << std::string(60, '\x01');
  const std::string logo = readFile(std::string(ZQ_FIXTURES) + "/web/Logo.PNG");
  struct Case {
    std::string file;  // as copied
    int w, h;          // 0: no picture from the file
    bool named;
  };
  for (const Case& c : {Case{"Poster.PSD", 640, 400, true}, Case{"Big canvas.psb", 64, 48, true},
                        Case{"Broken.psd", 0, 0, true}, Case{"Gone.psd", 0, 0, false}}) {
    std::string uri = "file://" + dir + "/" + c.file;
    if (auto sp = uri.find(' '); sp != std::string::npos) uri.replace(sp, 1, "%20");
    // The board's own PNG stands behind the file.
    r.clip({{"public.file-url", {{"text", uri}}}, {"public.png", {{"b64", b64(logo)}}}});
    Json got = r.read();
    EXPECT_EQ(got["pic"], true) << c.file;
    EXPECT_EQ(got.contains("name"), c.named) << c.file;
    if (c.named) EXPECT_EQ(got["name"], c.file);
    if (c.w) {
      EXPECT_EQ(got["mime"], "image/png") << c.file;
      EXPECT_EQ(pngSize(unb64(got["img"])), std::make_pair(c.w, c.h)) << c.file;
    } else {
      // A file that is not there or does not read: the board's own picture.
      EXPECT_EQ(unb64(got["img"]), logo) << c.file;
    }
  }
}

TEST(Clipboard, WithoutADisplayThereIsNoBoard) {
  // A run whose X display cannot be reached: every route answers, none reaches a board.
  ClipRun r(std::map<std::string, std::string>{{"DISPLAY", ""}});
  EXPECT_EQ(r.read(), (Json{{"ok", true}, {"change", 0}, {"pic", false}, {"vec", false}, {"types", Json::array()}}));
  EXPECT_EQ(r.read("?peek=1"), (Json{{"ok", true}, {"change", 0}, {"pic", false}, {"vec", false}}));
  EXPECT_EQ(r.post("/clipcopy", {{"text", "x"}, {"pdf", true}}),
            (Json{{"ok", false}, {"msg", "There is no clipboard here (no display)."}}));
  EXPECT_EQ(r.postRaw("/clipcopy/pdf?change=0", LINE_PDF),
            (Json{{"ok", true}, {"put", false}, {"msg", "The clipboard holds another copy now."}}));
  EXPECT_EQ(r.clip({{"public.utf8-plain-text", {{"text", "hi"}}}}), (Json{{"ok", true}, {"n", 0}, {"change", 0}}));
  Json rep = r.report();
  EXPECT_EQ(rep["types"], Json::array());
  EXPECT_EQ(rep["own"], -1);
  EXPECT_EQ(r.post("/testclipend", Json::object()),
            (Json{{"ok", true}, {"did", "nothing"}, {"why", "no clipboard here (no display)"}}));
  Reply office = get(r.port, "/clipboard/office");
  EXPECT_EQ(office.status, 404);
  EXPECT_EQ(office.body, "none");
  // Still a server: another request after all of these.
  EXPECT_EQ(get(r.port, "/ping").status, 200);
}

TEST(Clipboard, TheHarnessRoutesNeedATestPasteboard) {
  // A run with pages under test but without a test pasteboard: the page's
  // copy is refused and the harness routes are not there.
  ProgramDir prog(std::string(ZQ_ID_STUDIO) + ".test");
  std::string tmp = tempDir("clipnone");
  int port = freePort();
  auto env = unattendedEnv(port, tmp);
  env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
  env["ZQUILL_FILES_TEST_PAGES"] = "1";
  env["ZQUILL_FILES_TEST_PASTEBOARD"] = "CLIPBOARD";  // never the user's
  Child c = start(prog.exe(), {}, env);
  ASSERT_TRUE(waitForPort(port, 30));
  auto post = [&](const std::string& path, const Json& body) {
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body);
  };
  EXPECT_EQ(post("/clipcopy", {{"text", "x"}}), (Json{{"ok", false}, {"msg", "(test copy) no pasteboard of its own"}}));
  for (const char* p : {"/testclip", "/testclipread", "/testclipend"})
    EXPECT_EQ(post(p, Json::object()), (Json{{"ok", false}, {"msg", std::string("unknown request ") + p}})) << p;
  Json read = Json::parse(get(port, "/clipboard").body);
  EXPECT_EQ(read["types"], Json::array());
  // Our own Host only.
  EXPECT_EQ(exchange(port, {"GET /clipboard HTTP/1.1\r\nHost: evil.example:" + std::to_string(port) + "\r\n\r\n"}).status,
            403);
  EXPECT_EQ(get(port, "/clipboard").status, 200);
  stop(c);
}
