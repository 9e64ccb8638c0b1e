// The registry, its windows and the page bridge in this process: real
// windows under the test session's X display, real pages from a real
// loopback server, real script messages.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "app/config.h"
#include "app/prefs.h"
#include "platform/core/app.h"
#include "platform/core/queues.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/support/http_client.h"
#include "tests/support/main_loop.h"
#include "tests/support/program.h"
#include "windows/doc_windows.h"
#include "platform/core/menu_bar.h"
#include "platform/core/tab_host.h"
#include "shell/screen_report.h"
#include "windows/tabs.h"

using namespace testing_support;
using app::Json;
using windows::DocWindows;

namespace {

// These three are filled once by SetUpTestSuite and shared by the helpers and tests below. Without
// a display g_display stays false and SetUp skips the test.
int g_port = 0;
std::unique_ptr<server::Server> g_server;
bool g_display = false;

DocWindows& reg() { return DocWindows::shared(); }

// Keeps the main loop going for that long (pump waits at least a minute).
void settle(double seconds) {
  // Meant for waits with no condition to watch, above all to show that nothing happens. Sleeping
  // without draining would hold back the very events the caller wants to rule out.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    platform::Main::drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Handles what arrived during the last sleep, and makes even settle(0) drain once.
  platform::Main::drain();
}

std::string log() { return readFile(app::G.LOG_FILE); }
// The log is read afresh on each try, so lines written while the loop runs are found. The match
// covers the whole log and not just what is new, so a text has to be one that nothing earlier
// wrote.
bool logHas(const std::string& s, double seconds = 20) {
  return pump([&] { return log().find(s) != std::string::npos; }, seconds);
}

// A request from another thread while this one keeps the main loop going.
Json request(const std::string& method, const std::string& path, const Json& body = Json::object()) {
  // If this thread blocked in the request, the main loop would stand still, and a route that needs
  // it could not answer. The inputs are copied into the task so that it does not depend on the
  // caller's variables.
  auto f = std::async(std::launch::async,
                      [=] { return get(g_port, path, {"Content-Type: application/json"}, method, body.dump()); });
  // A wait of zero seconds only looks at the task, so the loop keeps turning. If pump gives up,
  // the get below still blocks until the request ends.
  pump([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30);
  return Json::parse(f.get().body, nullptr, false);
}

// A command on another thread while the main loop runs.
std::string shPumping(const std::string& cmd) {
  // The tools run this way act on windows of this very process, which can respond only while its
  // main loop turns.
  auto f = std::async(std::launch::async, [cmd] { return sh(cmd); });
  pump([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 30);
  return f.get();
}

void setNoWindow(bool on) { app::G.NO_WINDOW = on; }

// Settings, display and server are made once and stay for the whole suite, while windows belong to
// a single test: SetUp puts the switches back and TearDown closes whatever is open. Page scripts
// answer through callbacks on the main loop, so the helpers pump until the answer is there instead
// of blocking.
class DocWindowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmp = tempDir("docwin");
    // Keeps anything written under the user's configuration directory, such as changed
    // preferences, inside the temporary directory. It has to be set before the settings are made.
    setenv("XDG_CONFIG_HOME", (tmp + "/config").c_str(), 1);
    g_port = freePort();
    app::StartInput in;
    in.identifier = std::string(ZQ_ID_STUDIO) + ".test";
    in.shortVersion = "1.0";
    in.tempDir = tmp;
    // The port goes in through the start input rather than the real environment, so the settings
    // and the requests below agree on it.
    in.env = {{"ZQUILL_FILES_TEST_PORT", std::to_string(g_port)}};
    app::G = app::makeSettings(in);
    g_display = platform::App::initForTests();
    // The routes are in place before the server starts, so the first request already finds them.
    server::installRoutes();
    g_server = std::make_unique<server::Server>();
    g_server->start();
    ASSERT_TRUE(waitForPort(g_port, 5));
  }
  void SetUp() override {
    if (!g_display) GTEST_SKIP() << "no display";
    // Some tests turn these switches on, and nothing else turns them off again.
    setNoWindow(false);
    app::G.TEST_PAGES = false;
  }
  void TearDown() override {
    // Closing a window takes it out of the registry's map, so the loop walks a copy; walking the
    // map itself would lose its place at the first close.
    for (auto& [id, d] : std::map(reg().wins)) d->window->close();
    reg().closeStart();
    settle(0.05);
  }

  // A new document's window, once its page has loaded.
  std::shared_ptr<windows::DocWin> newWindow(std::optional<std::string> name = std::nullopt) {
    // The call that makes the document gives no id back here, so the new one is found as the id
    // that was not in the map before.
    auto before = reg().wins;
    reg().newDoc(960, 540, name, 1, false);
    std::shared_ptr<windows::DocWin> made;
    pump([&] {
      for (auto& [id, d] : reg().wins)
        if (!before.count(id)) made = d;
      return made != nullptr;
    });
    if (made) {
      // The trailing "&" ends the id, so an id that merely begins with this one does not match.
      EXPECT_TRUE(logHas("page loaded /web/doc.html?id=" + made->id + "&"));
    }
    // Null when no window came in time, which is why the callers assert the result before using
    // it.
    return made;
  }
  // Runs script in the page and waits for it.
  static Json eval(windows::DocWin& d, const std::string& js) {
    std::optional<platform::WebView::Result> r;
    d.web->view().evaluate(js, [&](const platform::WebView::Result& x) { r = x; });
    pump([&] { return r.has_value(); });
    // The value comes back as JSON text, so 1+2 gives the number 3. A script that fails gives the
    // string "error", and text that does not parse gives a discarded value instead of an
    // exception.
    return r && r->ok ? Json::parse(r->json, nullptr, false) : Json("error");
  }
  // Posts one message from the page and lets it arrive.
  static void page(windows::DocWin& d, const std::string& js) {
    // The added 0 makes the script end in a plain number, whatever the call before it returns.
    eval(d, js + "; 0");
    // The message travels apart from the script's own result, so it can still be on its way when
    // eval returns.
    settle(0.02);
  }
};

}  // namespace

TEST_F(DocWindowsTest, NewRouteClampsItsValuesAndNamesDocuments) {
  struct Case {
    Json body;
    double w, h;
    int pages;
    bool facing;
    std::string name, url;
  };
  const double MAX = app::G.MAX_PAGE_PT;
  // The second case raises 0 and -5 to 1, cuts 2.9 pages to 2 and takes "yes" as no Boolean. The
  // third lowers 1e9 and 5000 to their limits, falls back to 540 for the string "7", and treats a
  // name of blanks as none. The fourth raises 0 pages to 1 and keeps the slash in the name but not
  // in the address. A lone line break does count as a name.
  std::vector<Case> cases = {
      {Json::object(), 960, 540, 1, false, "Untitled-", ""},
      {{{"w", 0}, {"h", -5}, {"pages", 2.9}, {"facing", "yes"}}, 1, 1, 2, false, "Untitled-", ""},
      {{{"w", 1e9}, {"h", "7"}, {"pages", 5000}, {"name", " \t\u3000"}}, MAX, 540, 999, false, "Untitled-", ""},
      {{{"pages", 0}, {"name", "A/B"}, {"facing", true}}, 960, 540, 1, true, "A/B", "/A-B"},
      {{{"name", "\n"}}, 960, 540, 1, false, "\n", "/\n"},
  };
  for (const Case& c : cases) {
    auto before = reg().docIds();
    // Read before the request, because making an untitled document raises it; the expected name is
    // this value plus one.
    int counter = reg().untitled;
    EXPECT_EQ(request("POST", "/new", c.body), (Json{{"ok", true}})) << c.body;
    std::string id;
    // The document can be listed before its window exists, so the wait needs both.
    ASSERT_TRUE(pump([&] {
      for (auto& i : reg().docIds())
        if (std::find(before.begin(), before.end(), i) == before.end()) id = i;
      return !id.empty() && reg().wins.count(id);
    })) << c.body;
    Json d = *reg().doc(id);
    std::string name = c.name == "Untitled-" ? "Untitled-" + std::to_string(counter + 1) : c.name;
    // The whole object is compared, so a field added to a document has to be added here as well.
    EXPECT_EQ(d, (Json{{"ok", true},
                       {"id", id},
                       {"kind", "new"},
                       {"name", name},
                       {"w", c.w},
                       {"h", c.h},
                       {"pages", c.pages},
                       {"facing", c.facing},
                       {"path", ""},
                       {"folder", ""}}));
    auto& win = *reg().wins[id];
    EXPECT_EQ(win.window->title(), name);
    EXPECT_EQ(win.url, c.url.empty() ? "/" + name : c.url);
    EXPECT_EQ(win.window->representedPath(), "");
  }
}

TEST_F(DocWindowsTest, ScriptMessagesActOnTheirWindow) {
  auto d = newWindow();
  ASSERT_TRUE(d);
  auto& w = *d->window;
  // dirty: a Boolean sets the mark, anything else clears it.
  page(*d, "testMessages.dirty(true)");
  EXPECT_TRUE(d->dirty);
  EXPECT_TRUE(w.edited());
  page(*d, "testMessages.dirty('yes')");
  EXPECT_FALSE(d->dirty);
  EXPECT_FALSE(w.edited());
  // Messages for another id, or not objects, change nothing.
  page(*d, "testPost({id: 'nope', type: 'dirty', on: true})");
  page(*d, "webkit.messageHandlers.zquillfiles.postMessage('dirty')");
  // A type that only begins with a known one is not taken for it.
  page(*d, "testPost({type: 'dirtyish', on: true})");
  EXPECT_FALSE(d->dirty);
  // view replaces the stored view with the whole body.
  page(*d, "testMessages.view({a: 1, b: 2})");
  page(*d, "testMessages.view({a: 3})");
  // The b of the first message is gone, so nothing is merged, and the id and type that came with
  // the message are stored too.
  EXPECT_EQ(d->view, (Json{{"a", 3}, {"id", d->id}, {"type", "view"}}));
  // log writes text as it is and anything else as JSON.
  page(*d, "testMessages.log('plain words')");
  page(*d, "testMessages.log([1, 'two'])");
  page(*d, "testPost({type: 'log'})");
  EXPECT_TRUE(logHas("  [files] plain words\n"));
  EXPECT_TRUE(logHas("  [files] [1,\"two\"]\n"));
  // A log message without a value still writes its line, with nothing after the prefix.
  EXPECT_TRUE(logHas("  [files] \n"));
  // saved: an empty path changes nothing; a path names the window.
  page(*d, "testMessages.saved('')");
  // The title still carries the number of the latest untitled document, so the empty path did not
  // rename it.
  EXPECT_EQ(w.title(), "Untitled-" + std::to_string(reg().untitled));
  page(*d, "testMessages.saved('/home/someone/Work/A.mirvo')");
  EXPECT_EQ(w.title(), "A.mirvo");
  EXPECT_EQ(w.representedPath(), "/home/someone/Work/A.mirvo");
  EXPECT_EQ(d->url, "/home/someone/Work/A.mirvo");
  // keep outside a quit review does nothing.
  page(*d, "testMessages.keep()");
  EXPECT_FALSE(reg().reviewing);
  // close: the window goes, and with it the document.
  const std::string id = d->id;
  // A change to a registered document reports true. The same call after the close has to report
  // false.
  EXPECT_TRUE(reg().updateDoc(id, [](Json& doc) { doc["picked"] = Json::array({2}); }));
  EXPECT_EQ(reg().doc(id)->at("picked"), Json::array({2}));
  page(*d, "testMessages.close()");
  EXPECT_TRUE(d->forceClose);
  // The test's own pointer keeps the window object alive after the registry has let go of it, so w
  // can still be read.
  EXPECT_TRUE(w.isClosed());
  EXPECT_FALSE(reg().wins.count(id));
  EXPECT_FALSE(reg().doc(id).has_value());
  // A change that arrives late (a page read, a copy read back) never
  // registers the closed document again.
  EXPECT_FALSE(reg().updateDoc(id, [](Json& doc) { doc["picked"] = Json::array({1}); }));
  EXPECT_FALSE(reg().doc(id).has_value());
  // The order of use is kept apart from the map of windows, so it has to drop the id as well.
  EXPECT_TRUE(std::find(reg().lastUsed.begin(), reg().lastUsed.end(), id) == reg().lastUsed.end());
}

TEST_F(DocWindowsTest, WindowActionsFillAndCentre) {
  auto d = newWindow();
  ASSERT_TRUE(d);
  auto screen = platform::Screens::main();
  ASSERT_TRUE(screen);
  platform::Rect vf = screen->visible;
  d->window->setFrame({100, 100, 600, 500});
  // The window system applies a frame some time after the call, so the test waits for it before
  // asking for the next move.
  ASSERT_TRUE(pump([&] { return d->window->frame() == platform::Rect{100, 100, 600, 500}; }, 5));
  page(*d, "testMessages.window('center')");
  // Half of the space left over goes on each side. A work area of 1920 x 1080 at 0, 0 puts this
  // window at 660, 290.
  platform::Rect centred{vf.x + (vf.w - 600) / 2, vf.y + (vf.h - 500) / 2, 600, 500};
  EXPECT_TRUE(pump([&] { return d->window->frame() == centred; }, 5));
  page(*d, "testMessages.window('fill')");
  EXPECT_TRUE(pump([&] { return d->window->frame() == vf; }, 5));
  page(*d, "testMessages.window('sideways')");
  // An unknown action gives nothing to wait for, so the test lets time pass and checks that the
  // frame is still the same.
  settle(0.2);
  EXPECT_EQ(d->window->frame(), vf);
}

TEST_F(DocWindowsTest, MenuCommandsAndMenuStateReachTheFrontPage) {
  // Without a document window the callback comes at once.
  bool called = false;
  reg().askMenuState([&] { called = true; });
  // Checked without pumping, because the callback has to run inside the call itself.
  EXPECT_TRUE(called);

  auto d = newWindow();
  ASSERT_TRUE(d);
  // The checks below name the front document, so they have to wait until the window has the
  // keyboard.
  ASSERT_TRUE(pump([&] { return reg().keyFront() == d; }, 10)) << "the new window did not take the focus";
  EXPECT_EQ(reg().menuDoc(), d);
  EXPECT_EQ(reg().frontDoc(), d);
  reg().tell("tcase:upper");
  EXPECT_TRUE(logHas("  [files] page menu tcase:upper\n"));
  // A command id is always one string in the page, whatever it holds.
  reg().tell("x'); QuillBayDiscover.notRun('\"\u2028");
  EXPECT_TRUE(logHas("  [files] page menu x'); QuillBayDiscover.notRun('\"\u2028\n"));
  // The id above closes a quoted string and then calls notRun. Pasted into a script as it is, it
  // would have run that call, and the page would have logged it.
  EXPECT_EQ(log().find("page notRun"), std::string::npos);

  called = false;
  reg().askMenuState([&] { called = true; });
  ASSERT_TRUE(pump([&] { return called; }));
  EXPECT_EQ(d->menuState, (Json{{"page", "doc"}, {"id", d->id}, {"undo", true}}));
  // A page without a menu state leaves an empty one.
  page(*d, "window.QuillDoc.menuState = undefined");
  called = false;
  reg().askMenuState([&] { called = true; });
  ASSERT_TRUE(pump([&] { return called; }));
  // The state from the previous question is replaced and not kept, so the menus do not show ticks
  // the page no longer reports.
  EXPECT_EQ(d->menuState, Json::object());
}

TEST_F(DocWindowsTest, FrontDocumentFollowsFocusAndUse) {
  auto a = newWindow();
  auto b = newWindow();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(pump([&] { return reg().keyFront() == b; }, 10));
  // The list runs from the least to the most recently used, so the front document is at its end.
  EXPECT_EQ(reg().lastUsed.back(), b->id);
  reg().bringForward(*a);
  ASSERT_TRUE(pump([&] { return reg().keyFront() == a; }, 10));
  EXPECT_EQ(reg().lastUsed.back(), a->id);
  EXPECT_EQ(reg().frontDoc(), a);
  // Under the no-window switch nothing comes forward.
  setNoWindow(true);
  reg().bringForward(*b);
  // Gives a change of focus time to happen, so that the check below would notice one.
  settle(0.3);
  EXPECT_EQ(reg().keyFront(), a);
}

TEST_F(DocWindowsTest, ContextMenuGetsOurItemsAfterPaste) {
  auto d = newWindow();
  ASSERT_TRUE(d);
  ASSERT_TRUE(pump([&] { return reg().keyFront() == d; }, 10));
  unsigned long xid = d->window->nativeId();
  ASSERT_NE(xid, 0u);
  // A right click into the page's text field: the engine's menu has Paste.
  shPumping("xdotool mousemove --window " + std::to_string(xid) + " 100 120 click 3");
  // The titles are recorded when the engine opens its menu, which happens some time after the
  // click.
  ASSERT_TRUE(pump([&] { return !d->web->view().lastMenuTitles().empty(); }, 10));
  // Closes the menu before the test goes on; the recorded titles can still be read.
  sh("xdotool key Escape");
  std::vector<std::string> titles = d->web->view().lastMenuTitles();
  auto paste = std::find(titles.begin(), titles.end(), "Paste");
  ASSERT_NE(paste, titles.end());
  // The added part is seven entries long: the separator, Glyphs, the Change Case title and its
  // four items, each listed under its parent's name.
  std::vector<std::string> tail(titles.end() - 7, titles.end());
  EXPECT_EQ(tail,
            (std::vector<std::string>{"-", "Glyphs", "Change Case", "Change Case/UPPERCASE", "Change Case/lowercase",
                                      "Change Case/Title Case", "Change Case/Sentence case"}));
  EXPECT_TRUE(d->web->view().chooseLastMenuItem("Change Case/Title Case"));
  EXPECT_TRUE(logHas("  [files] page menu tcase:title\n"));
  EXPECT_FALSE(d->web->view().chooseLastMenuItem("Change Case"));  // a title only

  // Only letters, numbers and ":" reach the page.
  d->web->special("x y");
  d->web->special("x'y");
  d->web->special("");
  // Letters and digits beyond ASCII count too: an accented e and the Arabic-Indic digit one both
  // pass.
  d->web->special("char:\u00e9\u0661");
  EXPECT_TRUE(logHas("  [files] page menu char:\u00e9\u0661\n"));
  // The line awaited above came from the last call, so the refused ones before it would have been
  // in the log by now.
  EXPECT_EQ(log().find("page menu x"), std::string::npos);

  // Without a Paste item the menu stays as the engine made it.
  platform::WebView::ContextMenu m;
  m.items = {{"", "Reload"}, {"", "Back"}};
  d->web->willOpenMenu(m);
  EXPECT_TRUE(m.added.empty());
  m.items.push_back({"paste", "Paste"});
  d->web->willOpenMenu(m);
  // Three and not seven, because the four case items sit inside the Change Case entry: separator,
  // Glyphs, Change Case.
  EXPECT_EQ(m.added.size(), 3u);
}

TEST_F(DocWindowsTest, StartWindowComesAndGoesWithDocuments) {
  reg().showStart();
  platform::Window* s = reg().startWindow();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->title(), "NORVANTA");
  auto v = s->content();
  ASSERT_TRUE(v);
  EXPECT_TRUE(pump([&] { return v->uri().find("/web/start.html?studio=1&v=") != std::string::npos; }));
  std::optional<std::string> title;
  // The title can change after the address is known, so the question is put again until the answer
  // fits. The answer is JSON, hence the quotes inside the expected text.
  ASSERT_TRUE(pump([&] {
    v->evaluate("document.title", [&](const platform::WebView::Result& r) { title = r.json; });
    // Lets the answer to this round's question arrive before the comparison.
    settle(0.05);
    return title == "\"start without handler\"";
  })) << title.value_or("");
  // Asking again brings the same window forward.
  reg().showStart();
  // The same pointer shows that the open window was used again and no second one was made.
  EXPECT_EQ(reg().startWindow(), s);
  // A document window closes it.
  auto d = newWindow();
  ASSERT_TRUE(d);
  EXPECT_EQ(reg().startWindow(), nullptr);
  // Under the no-window switch there is none.
  setNoWindow(true);
  reg().showStart();
  EXPECT_EQ(reg().startWindow(), nullptr);
}

TEST_F(DocWindowsTest, AlertsShowOrOnlyLog) {
  setNoWindow(true);
  reg().alert("Could not open X.pdf.");
  EXPECT_TRUE(logHas("  [files] test: alert not shown - Could not open X.pdf.\n", 1));
  setNoWindow(false);
  // A real alert waits until it is answered (Return on its window).
  std::atomic<bool> shown{false};
  // Started before the alert, because the alert holds this thread until someone answers it.
  auto answer = std::async(std::launch::async, [&shown] {
    std::string seen;
    // At most 200 rounds with a pause of 0.1 s, so about 20 s or somewhat more, and it stops early
    // once the alert has returned. Return is sent again in each round, in case an earlier one came
    // before the window was ready.
    for (int i = 0; i < 200 && !shown; ++i) {
      std::string id = sh("xdotool search --all --pid " + std::to_string(getpid()) + " --name '^NORVANTA$'");
      // Keeps the first id when several windows match; an empty result stays empty.
      id = id.substr(0, id.find('\n'));
      if (!id.empty()) {
        seen = id;
        sh("xdotool windowfocus --sync " + id + " key Return");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return seen;
  });
  reg().alert("Something to read.");
  // Set after the alert has returned, so it means that the alert was answered and ends the loop in
  // the other thread.
  shown = true;
  // Waits for the other thread, which still uses the flag above, and fails if that thread found no
  // window.
  EXPECT_FALSE(answer.get().empty());
}

TEST_F(DocWindowsTest, PagesFollowTheInterfaceScale) {
  // Set before the window exists, to show that a new page starts at the scale. The changes below
  // show that an open page follows it.
  app::Prefs::set({{"uiScale", 1.25}});
  auto d = newWindow();
  ASSERT_TRUE(d);
  EXPECT_DOUBLE_EQ(d->web->view().zoom(), 1.25);
  app::Prefs::set({{"uiScale", 0.9}});
  EXPECT_TRUE(pump([&] { return d->web->view().zoom() == 0.9; }, 5));
  app::Prefs::reset();
  EXPECT_TRUE(pump([&] { return d->web->view().zoom() == 1.0; }, 5));
}

TEST_F(DocWindowsTest, AsyncPageFunctionsTakeArguments) {
  auto d = newWindow();
  ASSERT_TRUE(d);
  std::optional<platform::WebView::Result> r;
  // The keys of the JSON object become variables in the function's body. The input mixes nested
  // values with both kinds of quotes, which have to come back unchanged.
  d->web->view().callAsync("return window.QuillDoc && QuillDoc.api ? await QuillDoc.api(name, input) : {ok: false}",
                           R"({"name": "mirvo_status", "input": {"a": [1, 2.5, "x'\""], "b": true, "c": {"d": -3}}})",
                           [&](const platform::WebView::Result& x) { r = x; });
  ASSERT_TRUE(pump([&] { return r.has_value(); }));
  ASSERT_TRUE(r->ok) << r->error;
  EXPECT_EQ(Json::parse(r->json), (Json{{"ok", true},
                                        {"name", "mirvo_status"},
                                        {"input", {{"a", {1, 2.5, "x'\""}}, {"b", true}, {"c", {{"d", -3}}}}}}));
  // Without this the next wait would end at once on the old result.
  r.reset();
  d->web->view().callAsync("throw new Error('no drawing')", "{}", [&](const platform::WebView::Result& x) { r = x; });
  ASSERT_TRUE(pump([&] { return r.has_value(); }));
  // An exception in the page becomes a failed result that carries its message, and the callback
  // still runs.
  EXPECT_FALSE(r->ok);
  EXPECT_NE(r->error.find("no drawing"), std::string::npos);
}

TEST_F(DocWindowsTest, OpeningWithoutTheFileServicesFails) {
  // Both start empty, so the checks below can tell a missing value from an empty text.
  std::optional<std::string> gotId, gotMsg;
  bool called = false;
  reg().open("/tmp/Nothing Here.pdf", true, std::nullopt, std::nullopt, false,
             [&](std::optional<std::string> id, std::optional<std::string> msg) {
               called = true;
               gotId = id;
               gotMsg = msg;
             });
  ASSERT_TRUE(pump([&] { return called; }));
  EXPECT_FALSE(gotId);
  // The message names the file by the last part of its path.
  EXPECT_EQ(gotMsg, "Could not open Nothing Here.pdf.");
  // Leaves time for an alert that would come after the callback.
  settle(0.2);
  EXPECT_EQ(log().find("Nothing Here"), std::string::npos);  // quiet: no alert
}

TEST_F(DocWindowsTest, OffScreenWindowsTakeMenuCommandsWithoutFocus) {
  // Both switches have to be on before the window is made, because they decide where it goes.
  setNoWindow(true);
  app::G.TEST_PAGES = true;
  auto d = newWindow();
  ASSERT_TRUE(d);
  EXPECT_TRUE(logHas("test: new drawing " + d->id + " - its page in a window off the screen\n"));
  EXPECT_EQ(d->window->frame(), (platform::Rect{-8000, -8000, 1400, 900}));
  // At -8000, -8000 and 1400 x 900 the window ends far left of and above the origin, so it lies on
  // no screen.
  EXPECT_FALSE(d->window->screen().has_value());
  settle(0.3);
  EXPECT_EQ(reg().keyFront(), nullptr);
  // Menu commands go to the front document even though no window is key.
  EXPECT_EQ(reg().menuDoc(), d);
  reg().tell("glyphs");
  EXPECT_TRUE(logHas("  [files] page menu glyphs\n"));
  // Makes the registry act as if no document were in front, although the window is still there. It
  // is put back at once, because the registry is shared.
  reg().testNoFront = true;
  EXPECT_EQ(reg().menuDoc(), nullptr);
  reg().testNoFront = false;
  // Window actions of off-screen windows belong to the window harness: it
  // fills the main screen's work area less 28 points, far off the screen.
  page(*d, "testMessages.window('fill')");
  settle(0.6);
  auto s = platform::Screens::main();
  ASSERT_TRUE(s);
  // The corner stays where it was and only the size changes: a work area of 1920 x 1080 gives 1920
  // x 1052.
  EXPECT_EQ(d->window->frame(), (platform::Rect{-8000, -8000, s->visible.w, s->visible.h - 28}));
}

TEST_F(DocWindowsTest, ShellMessagesReachTheShellWhereItListens) {
  auto d = newWindow();
  ASSERT_TRUE(d);
  std::vector<Json> shapes;
  std::vector<std::vector<std::string>> menus;
  std::vector<std::pair<Json, bool>> colours;
  // The hooks write into this test's local variables, so they have to be taken out of the shared
  // registry before the test returns.
  reg().hooks.shapeSections = [&](const Json& s) { shapes.push_back(s); };
  reg().hooks.runMenu = [&](const std::vector<std::string>& p) {
    menus.push_back(p);
    // The result tells the registry whether a menu item ran. Here that holds for a path of two
    // parts under Edit.
    return p.size() == 2 && p[0] == "Edit";
  };
  reg().hooks.pickColor = [&](windows::DocWin& w, const Json& body, bool show) {
    EXPECT_EQ(&w, d.get());
    colours.emplace_back(body, show);
  };
  page(*d, "testMessages.shapes('none')");
  // One entry that is not an object drops the whole list, so the shape beside the 3 does not
  // arrive either.
  page(*d, "testMessages.shapes([{title: 'A'}, 3])");
  page(*d, "testMessages.shapes([{title: 'A', n: 2}])");
  page(*d, "testMessages.menu(['Edit', 'Copy'])");
  // A path with a part that is not text reaches the hook as an empty path and not cut down to
  // "Format". The hook then returns false, and the page is told.
  page(*d, "testMessages.menu(['Format', 7])");
  page(*d, "testMessages.pickColor('T1', '#ff0000')");
  settle(0.2);
  EXPECT_EQ(shapes, (std::vector<Json>{Json::array({{{"title", "A"}, {"n", 2}}})}));
  EXPECT_EQ(menus, (std::vector<std::vector<std::string>>{{"Edit", "Copy"}, {}}));
  // A path that ran nothing tells the page once.
  EXPECT_TRUE(logHas("  [files] page notRun\n"));
  std::string l = log();
  // The first and the last match are at the same place, so the line stands in the log exactly
  // once. The successful Edit path therefore told the page nothing.
  EXPECT_EQ(l.find("page notRun"), l.rfind("page notRun"));
  // Stops the test here if the count is wrong, since the lines below read the first entry.
  ASSERT_EQ(colours.size(), 1u);
  EXPECT_EQ(colours[0].first["token"], "T1");
  EXPECT_EQ(colours[0].first["hex"], "#ff0000");
  EXPECT_TRUE(colours[0].second);
  reg().hooks = {};
}

namespace {
// The save sheet that is up, as the window manager lists it; empty when none.
std::string sheetUp() {
  std::string out = shPumping("wmctrl -l");
  std::size_t at = out.find(" Do you want to save the changes you made to ");
  if (at == std::string::npos) return "";
  // The match lies in the window's title, while the id opens the same line. The search goes back
  // to the line break before it, or to the start of the text for the first line, and takes
  // everything up to the first space.
  std::size_t start = out.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return out.substr(start, out.find(' ', start) - start);
}
// Presses keys in the sheet that is up.
bool answerSheet(const std::string& keys) {
  std::string id;
  // Remembers the sheet found by the wait, so that the end of this function can tell it from the
  // next one.
  if (!pump([&] { return !(id = sheetUp()).empty(); }, 10)) return false;
  // The keys go to whichever window has the keyboard, so the sheet is brought forward first and
  // given a moment to take it.
  shPumping("wmctrl -i -a " + id);
  settle(0.3);
  shPumping("xdotool key --clearmodifiers " + keys);
  // Waits for this sheet to go and not for there to be none, because a review can put up the next
  // sheet right after it.
  return pump([&] { return sheetUp() != id; }, 10);
}
}  // namespace

TEST_F(DocWindowsTest, QuitReviewClosesUnsavedWindowsOneAfterAnother) {
  if (sh("command -v openbox").empty() || sh("command -v wmctrl").empty()) GTEST_SKIP() << "needs openbox and wmctrl";
  Child wm = start("/usr/bin/openbox", {"--sm-disable"}, {});
  // The window manager answers this query once it is running. Before that the sheets could not be
  // listed or brought forward.
  ASSERT_TRUE(pump([] { return !sh("wmctrl -m").empty(); }, 10));
  auto a = newWindow(), b = newWindow(), c = newWindow();
  ASSERT_TRUE(a && b && c);
  // Two of the three windows are marked unsaved; the third stays clean, to show that a review
  // leaves it alone.
  page(*a, "testMessages.dirty(true)");
  page(*b, "testMessages.dirty(true)");
  EXPECT_EQ(reg().dirtyCount(), 2);
  std::vector<bool> replies;
  reg().hooks.replyToTermination = [&](bool yes) { replies.push_back(yes); };
  // Sets the two flags a review runs under and queues its first step on the main loop, so this
  // function returns at once and the test can go on to answer the sheet.
  auto review = [] {
    reg().reviewing = reg().quitting = true;
    platform::Main::async([] { reg().reviewNext(); });
  };

  // Don't Save on the first sheet brings the second; Cancel there stops the
  // review and the quit, and that window stays, unsaved.
  review();
  ASSERT_TRUE(answerSheet("d"));
  // Three windows less the one that was not saved.
  EXPECT_TRUE(pump([&] { return reg().wins.size() == 2; }));
  ASSERT_TRUE(answerSheet("Escape"));
  // Exactly one answer, a no: closing the first window must not have replied by itself.
  EXPECT_TRUE(pump([&] { return replies == std::vector<bool>{false}; }));
  EXPECT_FALSE(reg().reviewing);
  EXPECT_FALSE(reg().quitting);
  // The test does not assume which of the two unsaved windows was asked about first.
  auto left = a->window->isClosed() ? b : a;
  EXPECT_FALSE(left->window->isClosed());
  EXPECT_TRUE(left->dirty);

  // Save asks the page; its "keep" (a cancelled save panel) stops a review too.
  review();
  ASSERT_TRUE(answerSheet("Return"));
  // Save leaves the window open and hands the work to the page, so the review now waits for the
  // page's message.
  EXPECT_TRUE(logHas("page saveThenClose false"));
  page(*left, "testMessages.keep()");
  // The second no comes from this review; the first is the one from before.
  EXPECT_EQ(replies, (std::vector<bool>{false, false}));
  EXPECT_FALSE(left->window->isClosed());

  // Once no unsaved window is left, the review lets the program quit.
  review();
  ASSERT_TRUE(answerSheet("ctrl+d"));
  EXPECT_TRUE(pump([&] { return replies == std::vector<bool>{false, false, true}; }));
  EXPECT_FALSE(reg().reviewing);
  // After a yes the flag stays up, since the program would now end. The test goes on instead, so
  // it clears the flag itself.
  EXPECT_TRUE(reg().quitting);
  EXPECT_FALSE(c->window->isClosed());  // a clean window is not the review's
  reg().quitting = false;
  reg().hooks.replyToTermination = nullptr;
  stop(wm);
}

TEST(DocTabs, KindBadgesFollowTheExtension) {
  using windows::Badge;
  const Badge blue{"MIRVO", 0.08, 0.45, 0.9}, grey{"NEW", 0.45, 0.45, 0.48};
  struct Case {
    const char* url;
    Badge badge;
  };
  // The label is mostly the extension in capitals, but eps shows as AI, indd as IDML and quillbay
  // as MIRVO. The formats svgz, bmp and heif keep their own label on grey. A name without an
  // extension is NEW, even when it begins with "AI".
  for (const Case& c : {Case{"/Users/a/Slides.PPTX", {"PPTX", 0.91, 0.35, 0.05}},
                        Case{"/Users/a/Photo.JPEG", {"JPEG", 0.44, 0.28, 0.91}},
                        Case{"/Untitled-1", grey},
                        Case{"/AI Vector", grey},
                        Case{"/d/Drawing.mirvo", blue},
                        Case{"/d/Old.quillbay", blue},
                        Case{"/d/a.vector", {"VECTOR", 0.08, 0.45, 0.9}},
                        Case{"/d/Doc.pdf", {"PDF", 0.86, 0.22, 0.24}},
                        Case{"/d/x.eps", {"AI", 0.96, 0.62, 0}},
                        Case{"/d/x.svg", {"SVG", 0.18, 0.62, 0.27}},
                        Case{"/d/x.svgz", {"SVGZ", 0.45, 0.45, 0.48}},
                        Case{"/d/x.indd", {"IDML", 0.84, 0.2, 0.42}},
                        Case{"/d/x.psb", {"PSB", 0.44, 0.28, 0.91}},
                        Case{"/d/x.heic", {"HEIC", 0.44, 0.28, 0.91}},
                        Case{"/d/x.tiff", {"TIFF", 0.44, 0.28, 0.91}},
                        Case{"/d/x.bmp", {"BMP", 0.45, 0.45, 0.48}},
                        Case{"/d/x.heif", {"HEIF", 0.45, 0.45, 0.48}}})
    EXPECT_EQ(windows::kindBadge(c.url), c.badge) << c.url;
  // A saved document shows its full path, while an unsaved one shows its title, without the slash
  // its address begins with.
  EXPECT_EQ(windows::tabTooltip("/Users/a/A.mirvo", "A.mirvo"), "/Users/a/A.mirvo");
  EXPECT_EQ(windows::tabTooltip("/Untitled-1", "Untitled-1"), "Untitled-1");
}

TEST_F(DocWindowsTest, NewWindowsJoinAsTabsAndLeaveWithoutReloading) {
  auto a = newWindow();
  auto b = newWindow();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(windows::docTabs());
  EXPECT_EQ(platform::Tabs::group(*a->window).size(), 2u);
  // The window that joined last is the tab in front.
  EXPECT_EQ(platform::Tabs::selected(*a->window), b->window.get());
  EXPECT_EQ(platform::Tabs::mode(*a->window), platform::Tabs::Mode::preferred);
  EXPECT_EQ(platform::Tabs::identifier(*a->window), windows::DocWindows::TAB_ID);
  // Selecting and moving out move the page, never load it again.
  reg().bringForward(*a);
  // Asked through the other window, since any member of a group can answer for it.
  EXPECT_EQ(platform::Tabs::selected(*b->window), a->window.get());
  EXPECT_EQ(platform::Tabs::menuTitles(*a->window),
            (std::vector<std::string>{"Show All Tabs", "Move Tab to New Window", "Merge All Windows",
                                      "Move Tab to Other Screen", "Close Tab"}));
  EXPECT_TRUE(platform::Tabs::runMenuItem(*b->window, "Move Tab to New Window"));
  settle(0.2);
  // A window by itself may be reported as a group of one or as no group, and both are accepted.
  EXPECT_TRUE(platform::Tabs::group(*a->window).size() <= 1);
  EXPECT_TRUE(platform::Tabs::group(*b->window).size() <= 1);
  EXPECT_TRUE(platform::Tabs::runMenuItem(*a->window, "Merge All Windows"));
  EXPECT_EQ(platform::Tabs::group(*a->window).size(), 2u);
  // The page still runs scripts after it was moved out and back in.
  EXPECT_EQ(eval(*b, "1+2"), Json(3));
  settle(0.3);
  for (auto& d : {a, b}) {
    std::string l = log(), line = "page loaded /web/doc.html?id=" + d->id + "&";
    // The first and the last match are the same, so the page was loaded once in spite of the
    // moves.
    EXPECT_EQ(l.find(line), l.rfind(line)) << "the page of " << d->id << " loaded again";
  }
  // A tab's close closes that document only.
  EXPECT_TRUE(platform::Tabs::runMenuItem(*b->window, "Close Tab"));
  EXPECT_TRUE(pump([&] { return !reg().winById(b->id); }, 5));
  EXPECT_TRUE(reg().winById(a->id));
  EXPECT_FALSE(a->window->isClosed());
}

TEST_F(DocWindowsTest, ASyntheticShortcutReachesTheBarInsideATabGroup) {
  // A bar of one item; each test runs in a process of its own.
  namespace MB = platform::MenuBar;
  MB::Item save;
  save.id = 0;
  save.title = "Save";
  save.key = 's';
  save.mods = MB::Key::Ctrl;
  MB::Item file;
  file.title = "File";
  file.hasSubmenu = true;
  file.submenu = {save};
  std::vector<std::pair<char32_t, unsigned>> keys;
  MB::Handlers h;
  // Notes each key offered to the bar and takes only "s"; returning false lets the key go on.
  h.key = [&](char32_t k, unsigned mods) {
    keys.push_back({k, mods});
    return k == 's';
  };
  // Installed before the windows are made, so that they come up with this bar.
  MB::install({file}, "", h);
  auto a = newWindow();
  auto b = newWindow();
  ASSERT_TRUE(a && b);
  ASSERT_EQ(platform::Tabs::group(*b->window).size(), 2u);
  EXPECT_EQ(MB::titles(*b->window), std::vector<std::string>{"File"});
  // The keyboard elsewhere (the start window): the group's window is not the key window.
  reg().showStart();
  // The case under test is a window without the keyboard, so the press must not be sent while it
  // still has it.
  EXPECT_TRUE(pump([&] { return !b->window->isKey(); }, 5));
  platform::NativeKey::Press p;
  p.keyval = platform::NativeKey::keyvalOf("s");
  p.keycode = platform::NativeKey::keycodeOf(p.keyval);
  p.control = true;
  auto sent = platform::NativeKey::send(*b->window, p);
  EXPECT_TRUE(sent.made);
  // The press was made and the bar took it, although the window was not the key window.
  EXPECT_FALSE(sent.key);
  EXPECT_EQ(sent.how, "menu");
  EXPECT_EQ(keys, (std::vector<std::pair<char32_t, unsigned>>{{U's', MB::Key::Ctrl}}));
  // A key no item takes goes on to the page.
  p.keyval = platform::NativeKey::keyvalOf("j");
  p.keycode = platform::NativeKey::keycodeOf(p.keyval);
  // Control is still held in this press. The handler is offered the key, returns false, and the
  // press ends up in the page.
  EXPECT_EQ(platform::NativeKey::send(*b->window, p).how, "keyDown");
}

TEST_F(DocWindowsTest, ScreenReportAndMoveToTheOtherScreen) {
  auto d = newWindow();
  ASSERT_TRUE(d);
  // Gives the report something to show: these two values come back as the menu's ticks, in
  // alphabetical order and without the id and type of the message.
  page(*d, "testMessages.view({rulers: true, mode: 'edit'})");
  shell::cmdScreenReport();
  EXPECT_TRUE(logHas("Screen report - " + d->window->title() + ": window 1920x1080 on a 1920x1080 @1.0x screen, 1 tabs, "
                     "the menu's ticks {\"mode\":\"edit\",\"rulers\":true}; the page: no answer\n"))
      << log();

  // Two screens side by side: the window fills the second's work area.
  platform::Screens::setForTests({{{0, 0, 960, 1080}, {0, 0, 960, 1080}}, {{960, 0, 960, 1080}, {960, 0, 960, 1040}}});
  // The second screen is 960 x 1080 with a work area of 960 x 1040. The log names the size of the
  // screen, while the window takes the work area.
  windows::toOtherScreen(*d->window);
  EXPECT_TRUE(logHas("Moved " + d->window->title() + " to the other screen (960 x 1080).\n"));
  EXPECT_TRUE(pump([&] { return d->window->frame() == platform::Rect{960, 0, 960, 1040}; }, 5));
  setNoWindow(true);
  windows::toOtherScreen(*d->window);
  EXPECT_TRUE(logHas("test: Move Tab to Other Screen - not moved (a test copy's windows stay off the screen)"));
  platform::Screens::setForTests({});
  // Called by hand so that the report finds no window. It runs again after the test, with nothing
  // left to close.
  TearDown();
  settle(0.2);
  shell::cmdScreenReport();
  EXPECT_TRUE(logHas("Screen report: no drawing window."));
}

std::vector<int> webProcesses(int pid);  // recovery_test.cpp

TEST_F(DocWindowsTest, ACrashedPageComesBackUnderItsRecoveredNameOnItsTab) {
  auto d = newWindow();
  ASSERT_TRUE(d);
  // The tab's label follows the title a little later, so the test waits for the old name before it
  // looks for the new one.
  ASSERT_TRUE(pump([&] { return platform::Tabs::shownTitle(*d->window) == d->window->title(); }, 5));
  // The registry's document came back from a copy named Poster.
  ASSERT_TRUE(reg().updateDoc(d->id, [](Json& x) { x["recovered"] = {{"name", "Poster"}, {"why", "page"}}; }));
  const std::string loaded = "page loaded /web/doc.html?id=" + d->id + "&";
  // Ends the web processes of this test's own process, which the registry sees as a crash of the
  // page.
  for (int kid : webProcesses(getpid())) ::kill(kid, SIGKILL);
  EXPECT_TRUE(pump([&] { return d->window->title() == "Poster (Recovered)"; }));
  EXPECT_EQ(platform::Tabs::shownTitle(*d->window), "Poster (Recovered)");
  EXPECT_TRUE(pump([&] {
    std::string l = log();
    // Two different places mean that the page was loaded again after the crash.
    return l.find(loaded) != l.rfind(loaded);
  }));
}

TEST_F(DocWindowsTest, ANewTabJoinsAWindowOnTheCurrentWorkspace) {
  if (sh("command -v openbox").empty() || sh("command -v wmctrl").empty()) GTEST_SKIP() << "needs openbox and wmctrl";
  Child wm = start("/usr/bin/openbox", {"--sm-disable"}, {});
  ASSERT_TRUE(pump([] { return !sh("wmctrl -m").empty(); }, 10));
  shPumping("wmctrl -n 2");
  auto a = newWindow(), b = newWindow();
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(platform::Tabs::runMenuItem(*b->window, "Move Tab to New Window"));
  // The two windows have to stand apart and be shown before the choice between them means
  // anything.
  ASSERT_TRUE(pump([&] { return platform::Tabs::group(*a->window).size() <= 1 && b->window->isVisible(); }, 5));
  // No document window is key: the start window is.
  reg().showStart();
  ASSERT_TRUE(pump([&] { return reg().startWindow()->isKey(); }, 10));
  ASSERT_FALSE(a->window->isKey() || b->window->isKey());
  std::vector<platform::Window*> both = {a->window.get(), b->window.get()};
  // Which of the two is chosen first is not assumed; the test sends that one away and expects the
  // other.
  platform::Window* front = windows::tabHost(both);
  ASSERT_TRUE(front);
  platform::Window* other = front == a->window.get() ? b->window.get() : a->window.get();
  // The front one goes to the second workspace: still shown there, but the
  // one here is the host.
  shPumping("wmctrl -i -r " + std::to_string(front->nativeId()) + " -t 1");
  ASSERT_TRUE(pump([&] { return !platform::Workspaces::current(*front); }, 5));
  EXPECT_TRUE(platform::Workspaces::current(*other));
  // The window still counts as shown on its other workspace, so being visible is not enough to be
  // chosen as host.
  EXPECT_TRUE(front->isVisible() && !front->isMiniaturized());
  EXPECT_EQ(windows::tabHost(both), other);
  auto c = newWindow();
  ASSERT_TRUE(c);
  auto g = platform::Tabs::group(*c->window);
  // The new tab joins the window on this workspace, and the next check makes sure the one sent
  // away is not in its group.
  EXPECT_TRUE(std::find(g.begin(), g.end(), other) != g.end());
  EXPECT_TRUE(std::find(g.begin(), g.end(), front) == g.end());
  // Its own workspace made current, it is on it again.
  shPumping("wmctrl -s 1");
  EXPECT_TRUE(pump([&] { return platform::Workspaces::current(*front); }, 5));
  // The answer follows the current workspace, so the two windows have changed roles.
  EXPECT_FALSE(platform::Workspaces::current(*other));
  // Goes back to the first workspace before the window manager is stopped.
  shPumping("wmctrl -s 0");
  stop(wm);
}
