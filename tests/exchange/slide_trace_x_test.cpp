// The slide picture trace in the real program under the session's display
// and bus: a stand-in macro service owns PowerPoint's bus name, records the
// call and puts pictures on CLIPBOARD (through the stand-in owner), and
// xclip holds what the user had copied before.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "pictures/img.h"
#include "tests/support/doc_fixture.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

const char* GVML = "com.microsoft.Art--GVML-ClipFormat";

// What the stand-in PowerPoint does at its next call.
struct Act {
  // Pairs are offered in this order, and the first target is the one waited for. An empty list
  // leaves the clipboard as it was.
  std::vector<std::pair<std::string, std::string>> serve;  // target, file
  // Returned as the macro's result: fields parted by bars, with OK or ERR first.
  std::string answer;
  // Answers with a bus error in place of the text; anything in serve is still put on the clipboard
  // first.
  bool denied = false;
};

// Plays PowerPoint on the session bus from a thread with its own main loop, so it can answer while
// the test thread waits for the program. The test sets what comes next through next() and reads
// the record through calls(); the lock covers just those two fields. The context, the loop and the
// name's id belong to the service thread, which sets them up before the constructor returns and
// takes them down after the destructor ends the loop.
class MacroService {
 public:
  MacroService() {
    std::promise<bool> up;
    auto ready = up.get_future();
    // Started in the body because thread_ is declared before the other members, and run needs
    // those to exist. The thread borrows the local promise, so the constructor waits for its
    // answer.
    thread_ = std::thread([this, &up] { run(up); });
    EXPECT_TRUE(ready.get());
  }
  ~MacroService() {
    // Ends the loop on the other thread, which then gives up the name and the connection itself.
    // The join lets it finish while the members still exist.
    g_main_loop_quit(loop_);
    thread_.join();
  }
  MacroService(const MacroService&) = delete;
  MacroService& operator=(const MacroService&) = delete;
  void next(Act a) {
    std::lock_guard lk(m_);
    act_ = std::move(a);
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> calls() {
    std::lock_guard lk(m_);
    return calls_;
  }
  // Gives up the bus name: PowerPoint is gone.
  void leave() {
    std::promise<void> done;
    // The name is given up on the service thread, where it was taken, and the promise holds the
    // caller back until that has happened.
    g_main_context_invoke(
        ctx_,
        [](gpointer p) {
          auto* self = static_cast<std::pair<MacroService*, std::promise<void>*>*>(p);
          g_bus_unown_name(self->first->owner_);
          // Zero tells the clean-up at the end of run that no name is left to give up.
          self->first->owner_ = 0;
          self->second->set_value();
          return G_SOURCE_REMOVE;
        },
        new std::pair<MacroService*, std::promise<void>*>(this, &done));
    done.get_future().wait();
  }

 private:
  std::thread thread_;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint owner_ = 0;
  std::mutex m_;
  Act act_;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls_;

  static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                   GDBusMethodInvocation* inv, gpointer user) {
    auto* self = static_cast<MacroService*>(user);
    const gchar* macro = nullptr;
    GVariantIter* it = nullptr;
    // The & form lends the string without a copy, so macro points into params and is good only as
    // long as params lives. The iterator belongs to this function and has to be freed.
    g_variant_get(params, "(&sas)", &macro, &it);
    std::vector<std::string> args;
    const gchar* a = nullptr;
    while (g_variant_iter_next(it, "&s", &a)) args.emplace_back(a);
    g_variant_iter_free(it);
    Act act;
    {
      // The lock is held only for the record and the copy; waiting for the clipboard below can
      // take seconds and would block calls() and next(). The act is copied and not cleared, so it
      // also serves later calls until it is replaced.
      std::lock_guard lk(self->m_);
      self->calls_.emplace_back(std::string(method) + " " + macro, args);
      act = self->act_;
    }
    if (!act.serve.empty()) {
      std::vector<std::string> argv = {"--serve"};
      // Flattens the pairs into target, file, target, file after --serve.
      for (auto& [t, f] : act.serve) argv.push_back(t), argv.push_back(f);
      start(ZQ_CLIP_MANAGER, argv, {});
      const std::string want = act.serve.front().first;
      // The reply must wait until the clipboard offers the picture, because the program may read
      // it as soon as the macro returns.
      until([&] { return sh("xclip -o -selection clipboard -t TARGETS").find(want) != std::string::npos; }, 30);
    }
    if (act.denied) {
      g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.AccessDenied", "not allowed");
      return;
    }
    g_dbus_method_invocation_return_value(inv, g_variant_new("(s)", act.answer.c_str()));
  }

  void run(std::promise<bool>& up) {
    ctx_ = g_main_context_new();
    // GLib delivers method calls and name callbacks to the context that is the thread's default
    // when they are registered, so this has to come before both registrations.
    g_main_context_push_thread_default(ctx_);
    loop_ = g_main_loop_new(ctx_, FALSE);
    GError* err = nullptr;
    // A connection of its own, closed with the service: the name and the
    // object go with it.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    // The flags make this end log in as a client and greet the bus, which gives it the unique name
    // it needs before it can own another.
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &err)
                : nullptr;
    g_free(address);
    if (err) g_error_free(err);
    // A macro name and a list of strings go in and one string comes out, which has to agree with
    // the formats used in call().
    static const char* XML =
        "<node><interface name='com.microsoft.Powerpoint.Scripting'><method name='RunVBMacro'>"
        "<arg type='s' direction='in'/><arg type='as' direction='in'/><arg type='s' direction='out'/>"
        "</method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(XML, nullptr);
    static const GDBusInterfaceVTable vtable = {call, nullptr, nullptr, {}};
    // The object is registered before the name is asked for, so whoever sees the name finds
    // something behind it.
    bool ok = bus && g_dbus_connection_register_object(bus, "/com/microsoft/Powerpoint", info->interfaces[0], &vtable,
                                                        this, nullptr, nullptr) > 0;
    // 0 means no answer yet, 1 that the name is held, -1 that it was refused or lost. The main
    // loop is not running at this point, so the context is turned by hand until one of the
    // callbacks has set it.
    std::atomic<int> named{0};
    owner_ = g_bus_own_name_on_connection(
        bus, "com.microsoft.Powerpoint", G_BUS_NAME_OWNER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, gpointer p) { *static_cast<std::atomic<int>*>(p) = 1; },
        [](GDBusConnection*, const gchar*, gpointer p) { *static_cast<std::atomic<int>*>(p) = -1; }, &named, nullptr);
    while (ok && named == 0) g_main_context_iteration(ctx_, TRUE);
    up.set_value(ok && named == 1);
    g_main_loop_run(loop_);
    g_dbus_node_info_unref(info);
    if (owner_) g_bus_unown_name(owner_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(ctx_);
  }
};

// The tests tell these pictures apart by size alone, such as 1000 by 500 for the cropped one and
// 30 by 20 for the clipboard's own.
std::string png(int w, int h) {
  auto bm = platform::Bitmap::make(w, h, false);
  return *pictures::Img::png(*bm);
}

struct Picture {
  int w = 0, h = 0;
};
Picture sizeOf(const std::string& path) {
  auto bm = pictures::Img::cg(readFile(path));
  // A file that does not decode gives 0 by 0, so the size checks fail in the ordinary way.
  return bm ? Picture{bm->width(), bm->height()} : Picture{};
}

std::string drawingPackage(const std::string& blips, const std::string& rels,
                           std::vector<fixture::ZipMember> media) {
  // Relationship targets count from the folder of drawing1.xml: ../media/image1.png means
  // clipboard/media/image1.png, the member name that callers pass in media.
  std::vector<fixture::ZipMember> m = {
      {"[Content_Types].xml", "<Types/>"},
      {"clipboard/drawings/_rels/drawing1.xml.rels", "<Relationships>" + rels + "</Relationships>"},
      {"clipboard/drawings/drawing1.xml", "<a:graphic>" + blips + "</a:graphic>"}};
  for (auto& x : media) m.push_back(std::move(x));
  return fixture::zip(m);
}

// Holds what a run needs but does not start the program, because a test first chooses windows and
// pick, which take effect only through env(). trace() builds the environment again for the second
// copy, so both copies share the port and folders as long as the flags stay put. The destructor
// stops the main copy if it was started.
struct TraceRun {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("trace");
  int port = freePort();
  Child child;
  // Without windows, alerts are logged instead of shown.
  bool windows = false;
  // With a canned panel answer the pasteboard is never kept by a stage.
  bool pick = true;
  std::map<std::string, std::string> env() {
    auto e = unattendedEnv(port, tmp);
    if (!windows) e["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
    if (pick) e["ZQUILL_FILES_TEST"] = tmp + "/pick";
    return e;
  }
  std::string log() { return readFile(tmp + "/mirvo-test-" + std::to_string(port) + ".log"); }
  std::string traceDir() { return tmp + "/cache/ZAR Quill Bay/trace"; }
  std::string file(const std::string& name, const std::string& bytes) {
    // The stream closes at the end of this statement, so the bytes are on disk before the path is
    // handed out.
    std::ofstream(tmp + "/" + name, std::ios::binary) << bytes;
    return tmp + "/" + name;
  }
  // Hands the URL to the running copy and waits for the trace to end in
  // a log line that holds `ends`.
  void trace(const std::string& slide, const std::string& shape, const std::string& ends) {
    // Only text written after this point counts, so the same message from an earlier trace cannot
    // end the wait.
    const size_t before = log().size();
    Child c = start(prog.exe(), {"norvanta://trace?slide=" + slide + "&shape=" + shape}, env());
    // The second copy is expected to exit soon after passing the URL on, while the first one does
    // the trace and writes the log.
    EXPECT_TRUE(wait(c, 30));
    EXPECT_TRUE(until([&] { return log().find(ends, before) != std::string::npos; }, 60)) << ends << "\n" << log();
  }
  Json getJ(const std::string& target) { return Json::parse(get(port, target).body); }
  Json post(const std::string& target, const std::string& body = "") {
    return Json::parse(get(port, target, {"Content-Type: application/octet-stream"}, "POST", body).body);
  }
  ~TraceRun() {
    if (child.pid > 0) stop(child);
  }
};

// With nobody owning the clipboard, the error text is dropped and the result is empty.
std::string clipboard() { return sh("xclip -o -selection clipboard 2>/dev/null"); }
void copyText(const std::string& text) {
  // The text stands in single quotes, so it must not hold one itself. xclip stays in the
  // background to serve the selection, and its output is sent away so that it does not keep open
  // the pipe that sh reads. printf adds no line break, which lets the text be compared exactly.
  sh("printf '%s' '" + text + "' | xclip -selection clipboard -i >/dev/null 2>&1");
  until([&] { return clipboard() == text; }, 30);
}

}  // namespace

TEST(SlideTrace, TracesThePictureOfAShape) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("DISPLAY")) GTEST_SKIP() << "run inside scripts/session.sh";
  TraceRun r;
  // Windows are needed here because the test later looks for one by its title.
  r.windows = true;
  r.child = start(r.prog.exe(), {}, r.env());
  ASSERT_TRUE(waitForPort(r.port, 30));
  MacroService ppt;
  const std::string SVG = R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"/>)";

  // A cropped bitmap from the package.
  copyText("what the user copied");
  // The crop values are thousandths of a percent: 10% off the left and 20% off the right leave 700
  // of 1000 pixels, and 50% off the bottom leaves 250 of 500.
  ppt.next({{{GVML, r.file("a.zip", drawingPackage(
                                        R"(<a:blip r:embed="rId1"/><a:srcRect l="10000" r="20000" b="50000"/>)",
                                        R"(<Relationship Id="rId1" Target="../media/image1.png"/>)",
                                        {{"clipboard/media/image1.png", png(1000, 500)}}))}},
            "OK|10.5|20|x||90|1|0|Q3/Q4 Results|png"});
  r.trace("3", "7", "Image Trace: Q3/Q4 Results from slide 3 (png, ");
  ASSERT_EQ(ppt.calls().size(), 1u);
  EXPECT_EQ(ppt.calls()[0].first, "RunVBMacro ZAR_QuillBay.ppam!ZQuill.ZQuill_CopyPic");
  // Slide and shape from the URL reach the macro as strings, in that order.
  EXPECT_EQ(ppt.calls()[0].second, (std::vector<std::string>{"3", "7"}));
  // The slash in the name becomes a dash in the file name, while the log line, the title and the
  // origin keep it.
  Picture p = sizeOf(r.traceDir() + "/Q3-Q4 Results.png");
  EXPECT_EQ(p.w, 700);
  EXPECT_EQ(p.h, 250);
  // The trace used the clipboard for the picture, so the user's text has to be put back
  // afterwards.
  EXPECT_EQ(clipboard(), "what the user copied");
  Json docs;
  ASSERT_TRUE(until([&] { return (docs = r.getJ("/testdocs"))["docs"].size() == 1; }, 60)) << docs;
  Json doc = r.getJ("/doc?id=" + docs["docs"][0]["id"].get<std::string>());
  EXPECT_EQ(doc["title"], "Trace Picture - Q3/Q4 Results");
  EXPECT_EQ(doc["trace"], true);
  // The fields of the answer in order: 10.5 and 20 are the position, x and the empty field are not
  // numbers and become 0, 90 is the rotation, and 1 and 0 become true and false.
  EXPECT_EQ(doc["origin"], (Json{{"slide", "3"}, {"shape", "7"}, {"name", "Q3/Q4 Results"}, {"l", 10.5}, {"t", 20.0},
                                 {"w", 0.0}, {"h", 0.0}, {"rot", 90.0}, {"fh", true}, {"fv", false}}));
  EXPECT_TRUE(until(
      [&] {
        return !sh("xdotool search --all --name '^Trace Picture - Q3/Q4 Results$'").empty();
      },
      30));

  // A vector picture beside a bitmap: the SVG, uncropped, to edit.
  ppt.next({{{GVML, r.file("b.zip", drawingPackage(
                                        R"(<a:blip r:embed="rId1"><asvg:svgBlip r:embed="rId2"/></a:blip>)"
                                        R"(<a:srcRect l="50000"/>)",
                                        R"(<Relationship Id="rId1" Target="../media/image1.png"/>)"
                                        R"(<Relationship Id="rId2" Target="../media/image2.svg"/>)",
                                        {{"clipboard/media/image1.png", png(10, 10)},
                                         {"clipboard/media/image2.svg", SVG}}))}},
            "OK|1|2|3|4|0|0|0|Logo|svg"});
  r.trace("4", "1", "Image Trace: Logo from slide 4 (svg, ");
  // Equal bytes show that the SVG was saved as it came, without the 50% crop that the drawing asks
  // for.
  EXPECT_EQ(readFile(r.traceDir() + "/Logo.svg"), SVG);
  ASSERT_TRUE(until([&] { return (docs = r.getJ("/testdocs"))["docs"].size() == 2; }, 60)) << docs;
  // Documents are told apart by title, so nothing depends on the order of the list.
  for (const auto& d : docs["docs"]) {
    Json one = r.getJ("/doc?id=" + d["id"].get<std::string>());
    if (one["title"] != "Edit - Logo") continue;
    EXPECT_EQ(one["trace"], false);
    EXPECT_EQ(one["origin"]["graphic"], true);
  }
  EXPECT_EQ(clipboard(), "what the user copied");

  // A package picture that does not decode: the pasteboard's PNG as it is.
  const std::string boardPng = png(30, 20);
  // The answer says emf but the expected log line says png: the kind follows the picture actually
  // used, not the macro's word.
  ppt.next({{{GVML, r.file("c.zip", drawingPackage(R"(<a:blip r:embed="rId1"/>)",
                                                   R"(<Relationship Id="rId1" Target="../media/image1.emf"/>)",
                                                   {{"clipboard/media/image1.emf", "not a picture"}}))},
             {"image/png", r.file("c.png", boardPng)}},
            "OK|0|0|0|0|0|0|0|Meta|emf"});
  r.trace("5", "2", "Image Trace: Meta from slide 5 (png, ");
  // The same bytes, so the picture was neither decoded and written again nor cropped.
  EXPECT_EQ(readFile(r.traceDir() + "/Meta.png"), boardPng);

  // A PDF on the pasteboard: its page, 2000 pixels on the longer side.
  ppt.next({{{"application/pdf", r.file("d.pdf", fixture::pdf("0 0 1 rg 0 0 9 9 re f", "<< >>", 720, 540))}},
            "OK|0|0|0|0|0|0|0|Page|pdf"});
  r.trace("6", "3", "Image Trace: Page from slide 6 (png, ");
  p = sizeOf(r.traceDir() + "/Page.png");
  EXPECT_EQ(p.w, 2000);
  EXPECT_EQ(p.h, 1500);
  EXPECT_EQ(clipboard(), "what the user copied");
}

TEST(SlideTrace, FailuresEndInOneAlert) {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS") || !std::getenv("DISPLAY")) GTEST_SKIP() << "run inside scripts/session.sh";
  TraceRun r;
  // Windows stay off in this run, so alerts go to the log, where trace() can wait for them.
  r.child = start(r.prog.exe(), {}, r.env());
  ASSERT_TRUE(waitForPort(r.port, 30));
  copyText("kept");
  const std::string ALERT = "test: alert not shown - ";
  {
    MacroService ppt;
    ppt.next({{}, "ERR|Nope"});
    r.trace("1", "1", ALERT + "Nope\n");
    // One field short: the good answers above have ten, this one has nine and ends at the name.
    // The alert then quotes the whole answer.
    ppt.next({{}, "OK|1|2|3|4|5|1|0|eight"});
    r.trace("1", "1", ALERT + "PowerPoint answered: OK|1|2|3|4|5|1|0|eight\n");
    Act denied;
    // A refusal by the bus gets a message of its own about the policy, apart from the one for no
    // answer.
    denied.denied = true;
    ppt.next(denied);
    r.trace("1", "1",
            ALERT + "This computer is blocking ZAR Quill Bay Ambrel from asking PowerPoint for the picture: allow "
                    "\"ZAR Quill Bay Ambrel\" to call Microsoft PowerPoint (com.microsoft.Powerpoint) in the session "
                    "bus's policy.\n");
    // A target outside the package, with a real picture there, and no other.
    fs::create_directories(r.tmp + "/x");
    // Two of the four steps up already reach the top of the package, so the target lies outside
    // it. A picture named e.png waits both inside the zip and on disk, and neither may be taken in
    // its place.
    ppt.next({{{GVML, r.file("x/e.zip", drawingPackage(R"(<a:blip r:embed="rId1"/>)",
                                                       R"(<Relationship Id="rId1" Target="../../../../e.png"/>)",
                                                       {{"e.png", png(5, 5)}}))}},
              "OK|0|0|0|0|0|0|0|Outside|png"});
    std::ofstream(r.tmp + "/e.png", std::ios::binary) << png(5, 5);
    r.trace("2", "2", ALERT + "PowerPoint did not hand over this picture.\n");
    EXPECT_FALSE(fs::exists(r.traceDir() + "/Outside.png"));
    // Four traces and four calls: no failure made the program ask PowerPoint a second time.
    EXPECT_EQ(ppt.calls().size(), 4u);
    // From here on nobody owns PowerPoint's bus name, though the service object itself still
    // exists.
    ppt.leave();
    r.trace("1", "1", ALERT + "PowerPoint did not answer. (0)\n");
  }
  // None of the failures may cost the user what they had copied, nor open a document.
  EXPECT_EQ(clipboard(), "kept");
  EXPECT_EQ(r.getJ("/testdocs")["docs"], Json::array());
}

TEST(PlaceOnSlideX, DoneBringsBackTheClipboardOfTheStage) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "run inside scripts/session.sh";
  TraceRun r;
  r.windows = true;
  // Without the canned answer a stage remembers the clipboard, which is what this test is about.
  r.pick = false;
  r.child = start(r.prog.exe(), {}, r.env());
  ASSERT_TRUE(waitForPort(r.port, 30));
  const std::string folder = r.tmp + "/cache/MIRVO/Place";
  copyText("at the first stage");
  ASSERT_EQ(r.post("/place/stage", "PKaaaa")["ok"], true);
  copyText("at the second stage");
  Json second = r.post("/place/stage", "PKbbbb");
  ASSERT_EQ(second["ok"], true);
  EXPECT_EQ(second["path"], folder + "/" + second["name"].get<std::string>());
  std::vector<std::string> staged;
  for (const auto& e : fs::directory_iterator(folder)) staged.push_back(e.path().filename().string());
  // The second stage has removed the first file, so a single name is left.
  EXPECT_EQ(staged, std::vector<std::string>{second["name"].get<std::string>()});
  copyText("what the add-in put there");
  EXPECT_EQ(r.post("/place/done"), (Json{{"ok", true}}));
  // What was on the clipboard at the latest stage comes back, neither the first stage's text nor
  // what was put there since.
  EXPECT_EQ(clipboard(), "at the second stage");
  EXPECT_TRUE(fs::is_empty(folder));
  // A done without a stage leaves the clipboard alone.
  copyText("later");
  EXPECT_EQ(r.post("/place/done"), (Json{{"ok", true}}));
  EXPECT_EQ(clipboard(), "later");
  EXPECT_NE(sh("xclip -o -selection clipboard -t TARGETS"), "");
}

TEST(PlaceOnSlideX, FrontRaisesPowerPoint) {
  if (!std::getenv("DISPLAY") || sh("command -v openbox").empty() || sh("command -v xdotool").empty())
    GTEST_SKIP() << "needs a display (scripts/session.sh), openbox and xdotool";
  // The active window is something a window manager keeps track of, so xdotool can neither read
  // nor set it without one.
  Child wm = start("/usr/bin/openbox", {"--sm-disable"}, {});
  auto window = [](const std::string& cls) {
    std::string id;
    // Windows take a moment to appear, so the search is repeated; where several match, the first
    // id is used.
    until([&] { return !(id = sh("xdotool search --classname '^" + cls + "$' 2>/dev/null")).empty(); }, 30);
    return id.substr(0, id.find('\n'));
  };
  auto active = [] {
    std::string a = sh("xdotool getactivewindow 2>/dev/null");
    return a.substr(0, a.find('\n'));
  };
  // PowerPoint's windows carry its desktop entry's StartupWMClass; without
  // an entry naming one, the entry's id.
  for (const std::string cls : {"com.microsoft.Powerpoint", "StandInPoint"}) {
    SCOPED_TRACE(cls);
    TraceRun r;
    r.windows = true;
    // The entry is written before the program starts, so it is in place for the first lookup. The
    // other round has no such entry and relies on the id.
    if (cls == "StandInPoint") {
      fs::create_directories(r.tmp + "/data/applications");
      std::ofstream(r.tmp + "/data/applications/com.microsoft.Powerpoint.desktop")
          << "[Desktop Entry]\nType=Application\nName=PowerPoint\nExec=/usr/bin/true\nStartupWMClass=StandInPoint\n";
    }
    r.child = start(r.prog.exe(), {}, r.env());
    ASSERT_TRUE(waitForPort(r.port, 30));
    // The -name option sets the window's instance name, which is what the search by class name
    // looks at.
    Child ppt = start("/usr/bin/xmessage", {"-name", cls, "PowerPoint"}, {});
    Child other = start("/usr/bin/xmessage", {"-name", "other", "Other"}, {});
    const std::string pptWin = window(cls), otherWin = window("other");
    ASSERT_FALSE(pptWin.empty());
    ASSERT_FALSE(otherWin.empty());
    // The other window is brought forward first, so that PowerPoint becoming active is a change
    // that /front must have made.
    sh("xdotool windowactivate " + otherWin);
    ASSERT_TRUE(until([&] { return active() == otherWin; }, 30));
    EXPECT_EQ(r.post("/front"), (Json{{"ok", true}}));
    EXPECT_TRUE(until([&] { return active() == pptWin; }, 30)) << active();

    // None running: nothing happens.
    stop(ppt);
    sh("xdotool windowactivate " + otherWin);
    ASSERT_TRUE(until([&] { return active() == otherWin; }, 30));
    EXPECT_EQ(r.post("/front"), (Json{{"ok", true}}));
    // There is no event to wait for when nothing should happen, so a wrong raise gets one second
    // to show itself.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(active(), otherWin);
    stop(other);
    stop(r.child);
  }
  // Stopped only after both rounds, since each needs it for raising windows.
  stop(wm);
}

// A user's run (no test port): a new deck goes to the default application
// for .pptx, here a stand-in desktop entry chosen in mimeapps.list.
TEST(NewDeckX, TheDefaultApplicationForSlidesGetsTheNewDeck) {
  const int port = 3912;  // the test identifier's own when no test port is given
  // A listener already on this fixed port would be taken for the program under test, so the test
  // steps aside.
  if (waitForPort(port, 0.1)) GTEST_SKIP() << "port " << port << " is taken";
  PrivateBus bus;  // a copy of the program in another session never answers for this one
  ASSERT_FALSE(bus.address().empty());
  const std::string tmp = tempDir("deckopen");
  const std::string opened = tmp + "/opened.txt", handler = tmp + "/standin-slides";
  // The handler writes one line for each file it is given, so the record shows both which file was
  // opened and how often.
  std::ofstream(handler) << "#!/bin/sh\nfor f in \"$@\"; do printf '%s\\n' \"$f\" >> '" << opened << "'; done\n";
  // The desktop entry runs this script directly, so it needs the right to execute.
  fs::permissions(handler, fs::perms::owner_all);
  const std::string PPTX = "application/vnd.openxmlformats-officedocument.presentationml.presentation";
  fs::create_directories(tmp + "/data/applications");
  fs::create_directories(tmp + "/config");
  // The %f in Exec is replaced by the path of a single file.
  std::ofstream(tmp + "/data/applications/zq-standin-slides.desktop")
      << "[Desktop Entry]\nType=Application\nName=Stand-in Slides\nNoDisplay=true\nExec=" << handler
      << " %f\nMimeType=" << PPTX << ";\n";
  std::ofstream(tmp + "/config/mimeapps.list") << "[Default Applications]\n" << PPTX << "=zq-standin-slides.desktop\n";
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  // The list is written out in full and not taken from unattendedEnv, because this run must have
  // no test port. Home, settings, data, state and cache all lie under tmp, which keeps the real
  // user's decks and defaults out of it.
  std::map<std::string, std::string> env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                                            {"HOME", tmp + "/home"},
                                            {"TMPDIR", tmp},
                                            {"XDG_STATE_HOME", tmp + "/state"},
                                            {"XDG_CONFIG_HOME", tmp + "/config"},
                                            {"XDG_DATA_HOME", tmp + "/data"},
                                            {"XDG_CACHE_HOME", tmp + "/cache"},
                                            {"XDG_DATA_DIRS", "/usr/share"}};
  Child c = start(prog.exe(), {}, env);
  ASSERT_TRUE(waitForPort(port, 30)) << "the program did not listen";
  const std::string deck = std::string("PK\x03\x04", 4) + "slides";
  Reply r = get(port, "/ppt/newdeck?name=Quarterly%20Plan", {"Content-Type: application/octet-stream"}, "POST", deck);
  // In a user's run decks go to the Documents folder of HOME, not to the temporary folder used in
  // unattended runs.
  const std::string path = tmp + "/home/Documents/MIRVO Decks/Quarterly Plan.pptx";
  EXPECT_EQ(Json::parse(r.body),
            (Json{{"ok", true}, {"path", path}, {"name", "Quarterly Plan.pptx"}, {"opened", true}}))
      << readFile(tmp + "/state/ZAR Quill Bay.log");
  EXPECT_EQ(readFile(path), deck);
  // The handler is a process of its own and may write after the reply, so its record is polled.
  // Matching the whole text means the deck was handed over exactly once.
  EXPECT_TRUE(until([&] { return readFile(opened) == path + "\n"; }, 30))
      << readFile(opened) << "\n" << readFile(tmp + "/state/ZAR Quill Bay.log");
  stop(c);
  // Removed only after the program has stopped, as it keeps its log and other state in here.
  fs::remove_all(tmp);
}
