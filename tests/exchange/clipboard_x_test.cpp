// The general clipboard (CLIPBOARD) of the real program on a display of
// the test's own, with xclip as the other program: a run without the test
// port, so on the program's fixed port (these tests run alone).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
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

constexpr int PORT = 3916;  // the NORVANTA identifier's own port

// Where it may, the test takes a network of its own before any thread
// starts, so that nothing else on the machine holds the fixed port; the
// program, its display and its bus start inside it too.
const bool OWN_NETWORK = [] {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  ifreq ifr{};
  std::snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "lo");
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0 && (ifr.ifr_flags |= IFF_UP, ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0);
  if (fd >= 0) ::close(fd);
  return up;
}();

double since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// An X server of the test's own: selections are per display.
struct OwnDisplay {
  std::string name;
  Child x;
  OwnDisplay() {
    for (int n = 150; n < 250; ++n) {
      if (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock"))
        continue;
      name = ":" + std::to_string(n);
      break;
    }
    x = start("/usr/bin/Xvfb", {name, "-screen", "0", "800x600x24", "-nolisten", "tcp"}, {});
    until([&] { return fs::exists("/tmp/.X11-unix/X" + name.substr(1)); }, 30);
  }
  ~OwnDisplay() {
    // Its clients (xclip copies among them) end with it.
    ::kill(x.pid, SIGTERM);
    wait(x, 30);
  }
  std::string sh(const std::string& cmd) const { return testing_support::sh("export DISPLAY=" + name + "; " + cmd); }
};

struct GeneralRun {
  OwnDisplay display;
  PrivateBus bus;
  ProgramDir prog{std::string(ZQ_ID_NORVANTA)};
  std::string tmp = tempDir("clipx");
  Child child;
  GeneralRun() {
    std::map<std::string, std::string> env = {{"TMPDIR", tmp},
                                              {"XDG_STATE_HOME", tmp + "/state"},
                                              {"XDG_CONFIG_HOME", tmp + "/config"},
                                              {"XDG_DATA_HOME", tmp + "/data"},
                                              {"XDG_CACHE_HOME", tmp + "/cache"},
                                              {"DISPLAY", display.name},
                                              {"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                              {"ZQUILL_FILES_TEST_NOWINDOW", "1"}};
    child = start(prog.exe(), {}, env);
    EXPECT_TRUE(waitForPort(PORT, 30)) << "the program did not listen";
  }
  ~GeneralRun() {
    if (child.pid > 0) stop(child);
  }
  Json post(const std::string& path, const Json& body) {
    return Json::parse(get(PORT, path, {"Content-Type: application/json"}, "POST", body.dump()).body);
  }
  Json read(const std::string& q = "") { return Json::parse(get(PORT, "/clipboard" + q).body); }
  std::string xclip(const std::string& args) const { return display.sh("xclip -selection clipboard " + args); }
  // Another program copies a file's bytes as a target; xclip returns before
  // its copy reaches the server, so this waits until the count moves.
  void copyFile(const std::string& target, const std::string& path) {
    const Json before = read("?peek=1")["change"];
    display.sh("xclip -selection clipboard -t '" + target + "' -i '" + path + "' >/dev/null 2>&1");
    EXPECT_TRUE(until([&] { return read("?peek=1")["change"] != before; }, 30)) << path;
  }
};

const std::string LINE_PDF = fixture::pdf("1 0 0 RG 10 10 m 90 40 l S 0 0 1 rg 20 20 30 30 re f", "<< >>", 612, 792);

}  // namespace

TEST(ClipboardX, TheCopyIsWhatOtherProgramsPaste) {
  GeneralRun r;
  Json c = r.post("/clipcopy", {{"text", "hello"}, {"html", "<b>hello</b>"}, {"svg", "<svg xmlns='http://www.w3.org/2000/svg'/>"}, {"pdf", true}});
  ASSERT_EQ(c["ok"], true) << c;
  EXPECT_EQ(c["types"], (Json{"com.adobe.pdf", "public.utf8-plain-text", "public.html", "public.svg-image"}));
  EXPECT_EQ(r.read("?peek=1")["change"], c["change"]);
  const std::string targets = r.xclip("-t TARGETS -o");
  for (const char* t : {"application/pdf", "UTF8_STRING", "text/html", "image/svg+xml"})
    EXPECT_NE(targets.find(t), std::string::npos) << t << " in " << targets;
  EXPECT_EQ(r.xclip("-o"), "hello");
  EXPECT_EQ(r.xclip("-t text/html -o"), "<b>hello</b>");

  // A program waiting for the PDF gets it as soon as the page delivers.
  auto waiting = std::async(std::launch::async, [&] {
    auto t = std::chrono::steady_clock::now();
    std::string out = r.xclip("-t application/pdf -o");
    return std::make_pair(out, since(t));
  });
  std::this_thread::sleep_for(std::chrono::seconds(1));
  Json put = Json::parse(get(PORT, "/clipcopy/pdf?change=" + std::to_string(c["change"].get<long long>()),
                        {"Content-Type: application/pdf"}, "POST", LINE_PDF)
                        .body);
  EXPECT_EQ(put["put"], true) << put;
  auto [pdf, took] = waiting.get();
  EXPECT_EQ(pdf, LINE_PDF);
  EXPECT_LT(took, 3.9);  // before the owner would have given up
  // The PDF is on the pasteboard now: read back through the import.
  Json pasted = r.read();
  EXPECT_GE(pasted["paths"].get<int>(), 1);

  // A PDF that never comes: the waiting program gets nothing once the owner gives up.
  c = r.post("/clipcopy", {{"text", "later"}, {"pdf", true}});
  auto t = std::chrono::steady_clock::now();
  EXPECT_EQ(r.xclip("-t application/pdf -o 2>/dev/null"), "");
  EXPECT_GE(since(t), 3.5);
  // Asked again, the failed promise answers at once.
  t = std::chrono::steady_clock::now();
  EXPECT_EQ(r.xclip("-t application/pdf -o 2>/dev/null"), "");
  EXPECT_LT(since(t), 3.5);

  // Only HTML: nothing to copy, the pasteboard as it was.
  const std::string before = r.xclip("-t TARGETS -o");
  EXPECT_EQ(r.post("/clipcopy", {{"html", "<i>x</i>"}}), (Json{{"ok", false}, {"msg", "Nothing to copy."}}));
  EXPECT_EQ(r.xclip("-t TARGETS -o"), before);

  // Another program copies before the PDF comes: the PDF is not put.
  c = r.post("/clipcopy", {{"text", "mine"}, {"pdf", true}});
  std::ofstream(r.tmp + "/other.txt") << "other";
  r.copyFile("UTF8_STRING", r.tmp + "/other.txt");
  EXPECT_EQ(r.xclip("-o"), "other");
  Json late = Json::parse(get(PORT, "/clipcopy/pdf?change=" + std::to_string(c["change"].get<long long>()),
                              {"Content-Type: application/pdf"}, "POST", LINE_PDF)
                              .body);
  EXPECT_EQ(late["put"], false);
  EXPECT_EQ(r.read()["text"], "other");
  EXPECT_NE(r.read("?peek=1")["change"], c["change"]);
}

TEST(ClipboardX, OtherProgramsCopiesAreRead) {
  GeneralRun r;
  const std::string dir = r.tmp + "/files";
  fs::create_directories(dir);
  const std::string pics = std::string(ZQ_FIXTURES) + "/pictures/";

  // A picture as bytes.
  r.copyFile("image/png", pics + "alpha.png");
  Json png = r.read();
  EXPECT_EQ(png["pic"], true);
  EXPECT_EQ(png["mime"], "image/png");
  std::string img;
  ASSERT_TRUE(platform::Text::unbase64(png["img"].get<std::string>(), img));
  EXPECT_EQ(img, readFile(pics + "alpha.png"));
  EXPECT_EQ(png["types"], (Json{"public.png"}));

  // Files copied as files.
  fs::copy_file(pics + "split.jpg", dir + "/Photo One.JPG");
  fs::copy_file(pics + "split.tif", dir + "/scan.tif");
  ::mkfifo((dir + "/pipe.png").c_str(), 0600);
  {
    int fd = ::open((dir + "/x.png").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_EQ(::ftruncate(fd, (off_t(1) << 30) + 1), 0);  // sparse: 1 GiB + 1
    ::close(fd);
  }
  struct FileCase {
    std::string name, mime;
  };
  for (const FileCase& f : {FileCase{"Photo One.JPG", "image/jpeg"}, FileCase{"scan.tif", "image/png"},
                            FileCase{"pipe.png", ""}, FileCase{"x.png", ""}}) {
    std::ofstream(dir + "/list.txt") << "file://" << dir << "/" << (f.name == "Photo One.JPG" ? "Photo%20One.JPG" : f.name)
                                     << "\r\n";
    r.copyFile("text/uri-list", dir + "/list.txt");
    auto t = std::chrono::steady_clock::now();
    Json got = r.read();
    EXPECT_LT(since(t), 20) << f.name;  // never waits on a FIFO or reads 1 GiB
    EXPECT_EQ(got["pic"], true) << f.name;
    if (f.mime.empty()) {
      EXPECT_FALSE(got.contains("name")) << f.name;
      continue;
    }
    EXPECT_EQ(got["name"], f.name);
    EXPECT_EQ(got["mime"], f.mime);
    ASSERT_TRUE(platform::Text::unbase64(got["img"].get<std::string>(), img));
    if (f.mime == "image/jpeg") EXPECT_EQ(img, readFile(pics + "split.jpg"));
    else EXPECT_EQ(img.substr(0, 8), "\x89PNG\r\n\x1a\n");
  }

  // RTF alone, as HTML.
  std::ofstream(dir + "/words.rtf") << "{\\rtf1\\ansi {\\i slanted} words}";
  r.copyFile("text/rtf", dir + "/words.rtf");
  Json rtf = r.read();
  ASSERT_TRUE(rtf.contains("html")) << rtf;
  EXPECT_NE(rtf["html"].get<std::string>().find("<body"), std::string::npos);
  EXPECT_NE(rtf["html"].get<std::string>().find("<i>slanted</i>"), std::string::npos);

  // A one-page PDF as SVG.
  std::ofstream(dir + "/page.pdf", std::ios::binary) << LINE_PDF;
  r.copyFile("application/pdf", dir + "/page.pdf");
  Json pdf = r.read();
  EXPECT_EQ(pdf["vec"], true);
  EXPECT_GE(pdf["paths"].get<int>(), 1);
  EXPECT_NE(pdf["svg"].get<std::string>().find("<svg"), std::string::npos);
}

TEST(ClipboardX, AStalledOrFloodingOwnerHoldsUpNothing) {
  GeneralRun r;
  for (const char* mode : {"--stall", "--flood"}) {
    Child owner = start(ZQ_CLIP_MANAGER, {mode}, {{"DISPLAY", r.display.name}});
    ASSERT_TRUE(until([&] { return readFile(owner.out).find("ready") != std::string::npos; }, 30)) << mode;
    auto t = std::chrono::steady_clock::now();
    Json got = r.read();
    EXPECT_LT(since(t), 30) << mode;  // a few seconds: each type has its bound
    EXPECT_EQ(got["types"], (Json{"public.utf8-plain-text", "public.html"})) << mode;
    EXPECT_EQ(got["text"], "ok") << mode;
    EXPECT_FALSE(got.contains("html")) << mode;
    // The next request is answered as ever.
    EXPECT_EQ(get(PORT, "/ping").status, 200);
    stop(owner);
  }
}

TEST(ClipboardX, AtQuitTheCopyGoesToTheClipboardManager) {
  GeneralRun r;
  Child manager = start(ZQ_CLIP_MANAGER, {}, {{"DISPLAY", r.display.name}});
  ASSERT_TRUE(until([&] { return readFile(manager.out).find("ready") != std::string::npos; }, 30));
  Json c = r.post("/clipcopy", {{"text", "kept text"}, {"pdf", true}});
  ASSERT_EQ(c["ok"], true);
  EXPECT_EQ(r.post("/clipcopy/prefs", {{"preserve", false}}), (Json{{"ok", true}}));
  EXPECT_EQ(r.post("/testquit", Json::object())["ok"], true);
  ASSERT_TRUE(wait(r.child, 60));
  EXPECT_NE(readFile(manager.out).find("saved"), std::string::npos);
  EXPECT_EQ(r.xclip("-o"), "kept text");
  const std::string targets = r.xclip("-t TARGETS -o");
  EXPECT_NE(targets.find("com.zar.quillbay.copy-alias"), std::string::npos) << targets;
  EXPECT_EQ(targets.find("application/pdf"), std::string::npos) << targets;
  stop(manager);
}

// A large pasted text comes back as its first 100,000 characters, and
// the clipboard is free again at once. (8 MB: the whole transfer from the
// other program must fit its 2 s bound on a busy machine too.)
TEST(ClipboardX, ALargePastedTextIsCutAtItsFirstCharacters) {
  GeneralRun r;
  const std::string unit = "e\u0301abcdefghijklm";  // 16 bytes, 14 characters
  std::string text;
  text.reserve(8u << 20);
  while (text.size() < (8u << 20)) text += unit;
  const std::string path = r.tmp + "/big.txt";
  std::ofstream(path, std::ios::binary) << text;
  r.copyFile("UTF8_STRING", path);
  const auto t = std::chrono::steady_clock::now();
  Json got = r.read();
  EXPECT_LT(since(t), 60);  // a blow-up guard
  ASSERT_TRUE(got.contains("text")) << got.dump().substr(0, 300);
  // 7,142 units, then the accented e and 11 letters.
  EXPECT_EQ(got["text"].get<std::string>(), text.substr(0, 7142 * 16 + 3 + 11));
  EXPECT_EQ(r.post("/clipcopy", {{"text", "after"}})["ok"], true);
  EXPECT_EQ(r.read()["text"], "after");
}

// A session that ends the program by a signal keeps the last copy too.
TEST(ClipboardX, OnAnEndSignalTheCopyGoesToTheClipboardManager) {
  for (int sig : {SIGTERM, SIGINT}) {
    GeneralRun r;
    Child manager = start(ZQ_CLIP_MANAGER, {}, {{"DISPLAY", r.display.name}});
    ASSERT_TRUE(until([&] { return readFile(manager.out).find("ready") != std::string::npos; }, 30)) << sig;
    Json c = r.post("/clipcopy", {{"text", "kept by signal " + std::to_string(sig)}, {"html", "<b>kept</b>"}});
    ASSERT_EQ(c["ok"], true) << c;
    ::kill(r.child.pid, sig);
    ASSERT_TRUE(wait(r.child, 60)) << sig;
    EXPECT_NE(readFile(manager.out).find("saved"), std::string::npos) << sig;
    EXPECT_EQ(r.xclip("-o"), "kept by signal " + std::to_string(sig));
    EXPECT_EQ(r.xclip("-t text/html -o"), "<b>kept</b>") << sig;
    stop(manager);
  }
}
