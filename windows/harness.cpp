/*
 * Drives and inspects document windows for unattended runs, answering in JSON. TestWin emulates
 * full screen and window actions by resizing windows parked off screen, with its flags, saved
 * frames and log held in function statics that carry no lock. The tab probe opens throwaway
 * windows, joins and merges them as tabs, reports the outcome and closes them. The Harness calls
 * do their window work inside Main::sync, while file reading and the wait for a page's answer stay
 * on the calling thread. Emulated resizes are queued, so a call can return before they have run.
 */
#include "windows/harness.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

#include "app/config.h"
#include "app/json.h"
#include "app/prefs.h"
#include "exchange/place_api.h"
#include "platform/app.h"
#include "platform/codecs.h"
#include "platform/pdf_reader.h"
#include "platform/pdf_render.h"
#include "platform/prefstore.h"
#include "platform/queues.h"
#include "platform/tab_host.h"
#include "platform/text.h"
#include "server/routes.h"
#include "windows/doc_windows.h"
#include "windows/tabs.h"

namespace windows {

// Empty until someone assigns it; Harness::tabs then reports "ok" false under "dupes".
std::function<app::Json()> tabDupes;

namespace {
using platform::Rect;
using platform::Window;
namespace Tabs = platform::Tabs;

// Emulated full screen state by document id, not by window; an id without an entry counts as not
// full.
std::map<std::string, bool>& fullMap() {
  static std::map<std::string, bool> m;
  return m;
}
// The frame each document had when it last entered emulated full screen, which toggle reads back
// for the size to return to.
std::map<std::string, Rect>& before() {
  static std::map<std::string, Rect> m;
  return m;
}
// Used for both x and y: a window 1920 wide placed here ends at x = -6080, left of a screen that
// starts at 0.
constexpr double OFF = -8000;

// The comparisons are strict, so rectangles that only share an edge do not meet: x 0 with width
// 100 against x 100 fails on 100 < 100.
bool meets(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}
bool onAScreen(const Rect& r) {
  for (const auto& s : platform::Screens::list())
    if (meets(r, s.frame)) return true;
  return false;
}
}  // namespace

// ---- emulated full screen and window actions ---------------------------------------------

namespace TestWin {

bool isFull(const std::string& id) {
  // Looks up with find, since operator[] would add an entry for every id asked about.
  auto it = fullMap().find(id);
  return it != fullMap().end() && it->second;
}

// Actions in the order they were asked for; Harness::window hands the list out and empties it on
// request.
std::vector<std::string>& log() {
  static std::vector<std::string> l;
  return l;
}

// Resizes in n equal parts, 0.04 seconds apart, and returns before the first has run. From width
// 1180 to 1920 in 8 steps, the first gives 1180 + 92.5, rounded to 1273, and the last lands on
// 1920. Fewer than 2 steps means a single jump. Each step also moves the window to OFF, so its
// former position is not kept.
void size(Window& w, double width, double height, int steps, std::function<void()> done) {
  const Rect start = w.frame();
  const int n = steps < 2 ? 1 : steps;
  // The steps hold the window weakly, so a pending resize does not keep it alive. If it closes
  // midway the remaining steps do nothing, yet `done` still runs at the last one.
  std::weak_ptr<Window> weak = w.weak_from_this();
  for (int i = 1; i <= n; ++i) {
    const double f = static_cast<double>(i) / n;
    const double sw = std::round(start.w + f * (width - start.w)), sh = std::round(start.h + f * (height - start.h));
    auto step = [weak, sw, sh, last = i == n, done] {
      if (auto win = weak.lock(); win && !win->isClosed()) win->setFrame({OFF, OFF, sw, sh});
      if (last && done) done();
    };
    if (i == 1) platform::Main::async(step);
    else platform::Main::after((i - 1) * 0.04, step);
  }
}

// Flips the flag at once, so isFull gives the new state while the window is still resizing;
// enteredFull or leftFull follows only after the last step.
void toggle(DocWin& d) {
  const bool was = isFull(d.id);
  fullMap()[d.id] = !was;
  log().push_back(std::string("full screen ") + (was ? "off" : "on"));
  const std::string id = d.id;
  if (!was) {
    before()[id] = d.window->frame();
    Rect target{0, 0, 1920, 1080};
    if (auto s = platform::Screens::main()) target = s->frame;
    // Captures the id and looks the document up again, because the DocWin reference may be dead by
    // the time the steps end.
    size(*d.window, target.w, target.h, 8, [id] {
      if (auto doc = DocWindows::shared().winById(id)) DocWindows::shared().enteredFull(*doc);
    });
  } else {
    // Without a saved frame the target is the current size; the steps then change no size but
    // still lead to leftFull.
    Rect target = d.window->frame();
    if (auto it = before().find(id); it != before().end()) target = it->second;
    size(*d.window, target.w, target.h, 8, [id] {
      if (auto doc = DocWindows::shared().winById(id)) DocWindows::shared().leftFull(*doc);
    });
  }
}

// Every action is logged, but only "fill" and "zoom" resize anything. The size to fill is the main
// screen's visible area less 28 in height, or 1920 by 1027 when there is no screen.
void act(DocWin& d, const std::string& act) {
  log().push_back("window " + act);
  double uw = 1920, uh = 1027;
  if (auto s = platform::Screens::main()) {
    uw = s->visible.w;
    uh = s->visible.h - 28;
  }
  if (act == "fill") {
    size(*d.window, uw, uh, 8);
  } else if (act == "zoom") {
    // Zoom toggles by width alone, with one unit of slack: for a usable width of 1920, a window
    // 1918 wide grows and one of 1919 or more goes to 1180 by 780.
    if (d.window->frame().w < uw - 1) size(*d.window, uw, uh, 8);
    else size(*d.window, 1180, 780, 8);
  }
}

}  // namespace TestWin

// ---- the tab probe ------------------------------------------------------------------------

namespace TabProbe {
// Moves a frame that would touch a screen to -9000, -9000 and keeps its size; other frames pass
// unchanged.
Rect off(Rect r) {
  if (!onAScreen(r)) return r;
  return {-9000, -9000, r.w, r.h};
}
// Titles of the windows that were asked to appear on a screen; testTabs clears the list at its
// start and reports it as "onScreenTries".
std::vector<std::string>& tries() {
  static std::vector<std::string> t;
  return t;
}
void setFrame(Window& w, Rect r) {
  Rect o = off(r);
  if (!(o == r)) tries().push_back(w.title());
  w.setFrame(o);
}
}  // namespace TabProbe

namespace {
// One window's tab state. A window without a group reports 0 tabs, yet lists its own title in
// "names" and counts as "front".
app::Json st(Window& w) {
  auto group = Tabs::group(w);
  Window* sel = Tabs::selected(w);
  app::Json names = app::Json::array();
  if (group.empty()) names.push_back(w.title());
  for (Window* g : group) names.push_back(g->title());
  return {{"title", w.title()},
          {"mode", Tabs::name(Tabs::mode(w))},
          {"id", Tabs::identifier(w)},
          {"tabs", group.size()},
          {"names", names},
          {"bar", !group.empty() && Tabs::barShown(w)},
          {"front", group.empty() || !sel || sel == &w},
          {"offScreen", !onAScreen(w.frame())}};
}

// Makes a window marked as a probe, which is how testTabs later finds any left open. It cannot
// become key, so it does not take the keyboard focus. Returns null when no window could be made.
std::shared_ptr<Window> probe(Rect at, const std::string& title) {
  auto w = Window::make(at, false);
  if (!w) return nullptr;
  platform::Probe::make(*w);
  w->setCanBecomeKey(false);
  w->setTitle(title);
  TabProbe::setFrame(*w, at);
  return w;
}
}  // namespace

// Opens a series of windows, then one that was shown untabbed first, then a merge of all, then a
// utility window, taking the state after each stage. The report therefore depends on this order.
app::Json DocWindows::testTabs(int n) {
  TabProbe::tries().clear();
  std::vector<std::shared_ptr<Window>> held;
  // Opens one window and tries to join it to a host chosen among the probes so far and the open
  // documents. With the docTabs preference off no host is sought, so "joined" is false and "host"
  // is empty.
  auto open = [&](const std::string& title) -> app::Json {
    const bool tabs = docTabs();
    auto w = probe({-9000, -9000, 1180, 780}, title);
    if (!w) return app::Json::object();
    tabbable(*w, tabs);
    bool joined = false;
    Window* host = nullptr;
    if (docTabs()) {
      std::vector<Window*> all;
      for (auto& h : held) all.push_back(h.get());
      for (auto& [id, d] : wins) all.push_back(d->window.get());
      host = tabHost(all);
      if (host) joined = joinTabs(*w, *host);
    }
    w->orderFront();
    // Added only after the host search, so a window is not offered as its own host; the list also
    // keeps it alive until the end.
    held.push_back(w);
    app::Json out = st(*w);
    out["joined"] = joined;
    out["host"] = host ? host->title() : "";
    // True when the window prefers tabs but has no group, or its group shows no tab bar.
    out["needsBar"] = Tabs::mode(*w) == Tabs::Mode::preferred && (Tabs::group(*w).empty() || !Tabs::barShown(*w));
    return out;
  };

  // Anything below 3 gives 2 windows, 3 to 6 gives that many, and more is cut to 6.
  const int count = std::min(n < 3 ? 2 : n, 6);
  app::Json opened = app::Json::array();
  for (int i = 1; i <= count; ++i) opened.push_back(open("Drawing " + std::to_string(i)));

  app::Json movedOut = app::Json::object();
  // Shown first as not tabbable, so that it stands alone, and then given the current preference,
  // like a tab dragged out of its group. The next window opened shows whether it joins this one.
  if (auto m = probe({-9000, -12000, 1180, 780}, "Moved out")) {
    tabbable(*m, false);
    m->orderFront();
    tabbable(*m, docTabs());
    m->orderFront();
    held.push_back(m);
    movedOut = st(*m);
  }
  app::Json nextToMoved = open("Drawing after");
  app::Json nextToFirst, merged, utility, afterUtility;
  std::shared_ptr<Window> util;
  if (!held.empty()) {
    Window& first = *held.front();
    // Orders the first group's selected tab to the front before opening another window, falling
    // back to the first window when nothing is selected.
    Window* front = Tabs::selected(first);
    (front ? front : &first)->orderFront();
    nextToFirst = open("Drawing last");
    Tabs::mergeAll(first);
    merged = st(first);
    // Kept out of `held`, so it is not a host candidate, and so the off-screen check and the
    // closing below must name it separately.
    util = probe({-9000, -9000, 1180, 780}, "Settings");
    if (util) {
      tabbable(*util, false);
      util->orderFront();
      utility = st(*util);
    }
    // Taken again so that it can be compared with "merged": a difference means the utility window
    // disturbed the group.
    afterUtility = st(first);
  }
  app::Json hidden = app::Json::array();
  for (auto& [id, d] : wins) hidden.push_back(st(*d->window));
  // Covers the probe windows only; the documents' own windows report "offScreen" each for
  // themselves.
  bool allOff = !(util && onAScreen(util->frame()));
  for (auto& h : held)
    if (onAScreen(h->frame())) allOff = false;
  app::Json result = {{"opened", opened},
                      {"movedOut", movedOut},
                      {"nextToMoved", nextToMoved},
                      {"nextToFirst", nextToFirst},
                      {"merged", merged},
                      {"utility", utility},
                      {"afterUtility", afterUtility},
                      {"hiddenDrawings", hidden},
                      {"allOffScreen", allOff},
                      {"onScreenTries", TabProbe::tries()},
                      {"docTabs", docTabs()},
                      {"prefDefault", !app::Prefs::d().get("docTabs").has_value()},
                      {"studio", app::G.STUDIO}};
  // Closing comes after the report is built, since titles, groups and frames are read from the
  // open windows.
  if (util) util->close();
  for (auto& h : held) h->close();
  // Counts the probe windows still visible after closing, so anything but 0 means one was left
  // behind.
  int left = 0;
  for (Window* w : platform::App::orderedWindows())
    if (platform::Probe::is(*w) && w->isVisible()) ++left;
  result["left"] = left;
  return result;
}

// ---- the harness calls ---------------------------------------------------------------------

namespace {

std::string without(std::string s, char c) {
  s.erase(std::remove(s.begin(), s.end(), c), s.end());
  return s;
}

// The file's first `limit` bytes (all with limit 0); only regular files, so
// a FIFO or a device never blocks a server thread.
std::optional<std::string> readRegular(const std::string& path, std::size_t limit, off_t* size) {
  // O_NONBLOCK matters for the open itself: opening a FIFO to read would otherwise wait for a
  // writer before its type could be checked.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  // Checks the descriptor rather than the path, so the file tested is the one that gets read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  // The size of the whole file, even when `limit` cuts the reading short.
  if (size) *size = st.st_size;
  std::string out;
  char buf[65536];
  while (limit == 0 || out.size() < limit) {
    // Never asks for more than is left up to the limit, so the result cannot exceed it.
    std::size_t want = limit == 0 ? sizeof buf : std::min(sizeof buf, limit - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      out.clear();  // a read error counts as no bytes
      break;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

// Page 1 drawn into at most 256 pixels a side, as PNG in base64.
std::optional<app::Json> pdfSummary(const std::string& bytes) {
  auto doc = platform::PDFDocument::open(bytes);
  if (!doc || doc->pageCount() < 1) return std::nullopt;
  auto page = doc->page(1);
  if (!page) return std::nullopt;
  const platform::PDFRect box = page->box(platform::PDFPage::Box::Media);
  const double w = box.w, h = box.h;
  // Scales the longer side to 256: a 612 by 792 page gets a factor of about 0.323 and a width of
  // 197. Smaller pages are enlarged, 128 by 64 becoming 256 by 128. The 1.0 keeps an empty box
  // from dividing by zero.
  const double s = 256 / std::max({w, h, 1.0});
  std::string png;
  int pw = static_cast<int>(w * s), ph = static_cast<int>(h * s);
  // A very thin page can round down to 0 pixels, as 1000 by 2 does in height; "png" then stays
  // empty while the page count and size are still returned.
  if (auto bmp = pw > 0 && ph > 0 ? platform::Bitmap::make(pw, ph, true) : std::nullopt) {
    platform::Canvas c(*bmp);
    c.fill(1, 1, 1);
    if (platform::PdfRender::drawFirstPageScaled(bytes, c, s, box.x, box.y))
      if (auto p = platform::Codecs::png(*bmp)) png = platform::Text::base64(*p);
  }
  return app::Json{{"pages", doc->pageCount()}, {"w", w}, {"h", h}, {"png", png}};
}

}  // namespace

namespace Harness {

// Lists a folder under TEST_PICK or reads one file from it; TEST_PICK must be set beforehand.
// Slashes are removed rather than followed, so "a/b" means "ab" and only one folder level can be
// named. A folder starting with a dot falls back to TEST_PICK itself, while such a file name is
// refused.
app::Json read(const std::string& dirAsked, const std::string& nameAsked, bool list, bool pdf) {
  std::string dir = without(dirAsked, '/');
  if (!dir.empty() && dir[0] == '.') dir.clear();
  const std::string base = *app::G.TEST_PICK + (dir.empty() ? "" : "/" + dir);
  if (list) {
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list, still with "ok" true.
    if (DIR* d = ::opendir(base.c_str())) {
      while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
      }
      ::closedir(d);
    }
    // readdir promises no order, so sorting keeps the answer the same from run to run.
    std::sort(names.begin(), names.end());
    return {{"ok", true}, {"names", names}};
  }
  const std::string name = without(nameAsked, '/');
  const app::Json none = server::failure({"no such file"});
  if (name.empty() || name[0] == '.') return none;
  const std::string file = base + "/" + name;
  off_t size = 0;
  // The text covers at most the first 4 MiB, whereas "size" is that of the whole file, so a caller
  // can tell when it was cut.
  auto head = readRegular(file, std::size_t(4) << 20, &size);
  if (!head) return none;
  app::Json out = {{"ok", true}, {"text", platform::Text::validUTF8(*head)}, {"size", size}};
  if (!pdf) return out;
  // Read again in full, because the first read may have been cut. If that fails now, the plain
  // answer is returned without the extra fields.
  auto all = readRegular(file, 0, nullptr);
  if (!all) return out;
  if (auto p = pdfSummary(*all)) out["pdf"] = *p;
  // Opening by kind belongs to the file loader; without it there is none.
  if (auto& load = DocWindows::shared().hooks.load) {
    app::Json opened = load(file, std::nullopt, false, std::nullopt);
    if (opened.is_object()) opened.erase("pics");
    out["open"] = opened;
  }
  out["b64"] = platform::Text::base64(*all);
  return out;
}

namespace {
// An empty id means the front document; the result is null when there is no match.
std::shared_ptr<DocWin> docFor(const std::string& id) {
  auto& reg = DocWindows::shared();
  return id.empty() ? reg.frontDoc() : reg.winById(id);
}
}  // namespace

// Resizes, toggles emulated full screen and reports the state, in one visit to the main queue.
// Fields that are missing or of the wrong type are skipped, not reported as errors.
app::Json window(const app::Json& b) {
  app::Json out;
  platform::Main::sync([&] {
    auto d = docFor(app::field<std::string>(b, "id").value_or(""));
    if (!d) {
      out = server::failure({"no such drawing window"}, {}, "error");
      return;
    }
    auto w = b.find("w"), h = b.find("h"), steps = b.find("steps");
    // Sizes a window can take, and no more steps than a few seconds of them.
    auto side = [](const app::Json& v) { return std::clamp(v.get<double>(), 1.0, 32000.0); };
    if (w != b.end() && h != b.end() && w->is_number() && h->is_number())
      TestWin::size(
          *d->window, side(*w), side(*h),
          steps != b.end() && steps->is_number() ? static_cast<int>(std::clamp(steps->get<double>(), 0.0, 250.0)) : 1);
    // Toggles only when the wanted state differs, so asking for the same state twice does nothing
    // the second time.
    if (auto f = b.find("full"); f != b.end() && f->is_boolean() && f->get<bool>() != TestWin::isFull(d->id))
      TestWin::toggle(*d);
    // Copied before the clearing below, so the answer still holds the entries being dropped,
    // including a toggle made by this very call.
    app::Json log = TestWin::log();
    if (auto l = b.find("log"); l != b.end() && l->is_boolean() && l->get<bool>()) TestWin::log().clear();
    // The resize steps are only queued at this point, so this is the frame before them, while
    // "full" already has its new value. Ask again later for the final size.
    platform::Rect f = d->window->frame();
    out = {{"ok", true},
           {"w", f.w},
           {"h", f.h},
           {"full", TestWin::isFull(d->id)},
           {"showFull", d->showFull},
           {"showWant", d->showWant},
           {"log", log}};
  });
  return out;
}

namespace {
// Mac virtual key codes by the key they stand for (letters, digits, named keys).
const char* macKey(long code) {
  // The codes follow key positions, not the alphabet: 0 is "a" and 1 is "s". Codes without an
  // entry, such as 10, give null.
  static const std::map<long, const char*> table = {
      {0, "a"},      {1, "s"},       {2, "d"},           {3, "f"},          {4, "h"},        {5, "g"},
      {6, "z"},      {7, "x"},       {8, "c"},           {9, "v"},          {11, "b"},       {12, "q"},
      {13, "w"},     {14, "e"},      {15, "r"},          {16, "y"},         {17, "t"},       {18, "1"},
      {19, "2"},     {20, "3"},      {21, "4"},          {22, "6"},         {23, "5"},       {25, "9"},
      {26, "7"},     {28, "8"},      {29, "0"},          {31, "o"},         {32, "u"},       {34, "i"},
      {35, "p"},     {36, "Return"}, {37, "l"},          {38, "j"},         {40, "k"},       {45, "n"},
      {46, "m"},     {48, "Tab"},    {49, "space"},      {51, "BackSpace"}, {53, "Escape"},  {96, "F5"},
      {97, "F6"},    {98, "F7"},     {99, "F3"},         {100, "F8"},       {101, "F9"},     {103, "F11"},
      {109, "F10"},  {111, "F12"},   {115, "Home"},      {116, "Page_Up"},  {117, "Delete"}, {118, "F4"},
      {119, "End"},  {120, "F2"},    {121, "Page_Down"}, {122, "F1"},       {123, "Left"},   {124, "Right"},
      {125, "Down"}, {126, "Up"}};
  auto it = table.find(code);
  return it == table.end() ? nullptr : it->second;
}
}  // namespace

// Builds a key press from characters, modifiers and an optional Mac key code, and sends it to the
// front document's window. Unknown modifier names are ignored.
app::Json nativeKey(const app::Json& b) {
  platform::NativeKey::Press p;
  if (auto m = b.find("mods"); m != b.end() && m->is_array())
    for (const auto& e : *m) {
      if (!e.is_string()) continue;
      const std::string s = e.get<std::string>();
      // The shortcut key here is Control; the Mac's control key is Super.
      if (s == "cmd") p.control = true;
      else if (s == "ctrl") p.super = true;
      else if (s == "alt") p.alt = true;
      else if (s == "shift") p.shift = true;
    }
  const std::string chars = app::field<std::string>(b, "chars").value_or("");
  const std::string ign = app::field<std::string>(b, "ign").value_or(chars);
  long code = 0;
  // Needed because 0 is a real code, the "a" key, and could not be told from a missing one.
  bool codeGiven = false;
  if (auto c = b.find("code"); c != b.end() && c->is_number_integer()) {
    code = c->get<long>();
    codeGiven = true;
  }
  app::Json out;
  platform::Main::sync([&] {
    auto d = DocWindows::shared().frontDoc();
    if (!d) {
      out = server::failure({"no drawing window"}, {}, "error");
      return;
    }
    const app::Json noEvent = server::failure({"no event"}, {}, "error");
    if (code < 0 || code > 65535) {
      out = noEvent;
      return;
    }
    const char* named = codeGiven ? macKey(code) : nullptr;
    // Tries the characters first, then `ign`, and last the key's name. Code 123 without characters
    // thus becomes "Left".
    p.keyval = platform::NativeKey::keyvalOf(chars);
    if (!p.keyval) p.keyval = platform::NativeKey::keyvalOf(ign);
    if (!p.keyval && named) p.keyval = platform::NativeKey::keyvalNamed(named);
    if (!p.keyval) {
      out = noEvent;
      return;
    }
    // The physical key comes from the given code when it is known, even if the characters decided
    // the keyval: code 0 with "å" sends that letter on the "a" key.
    p.keycode = platform::NativeKey::keycodeOf(named ? platform::NativeKey::keyvalNamed(named) : p.keyval);
    auto sent = platform::NativeKey::send(*d->window, p);
    if (!sent.made) {
      out = noEvent;
      return;
    }
    out = {{"ok", true}, {"how", sent.how}, {"key", sent.key}, {"first", sent.first}};
  });
  return out;
}

// Runs a script in a document's page and, when "shot" is true, adds a picture of the page.
app::Json eval(const app::Json& b) {
  std::shared_ptr<platform::WebView> view;
  platform::Main::sync([&] {
    // Only the view is fetched on the main queue; the script is awaited outside it so that the
    // queue stays free. The shared pointer keeps the view alive if the window closes meanwhile.
    if (auto d = docFor(app::field<std::string>(b, "id").value_or(""))) view = d->web->shared();
  });
  if (!view) return server::failure({"no such drawing window"}, {}, "error");
  app::Json out = exchange::PlaceAPI::ask(view, app::field<std::string>(b, "js").value_or("return null"),
                                          app::Json::object(), 300, true);
  auto shot = b.find("shot");
  if (shot == b.end() || !shot->is_boolean() || !shot->get<bool>()) return out;
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::string png;
  };
  // Shared with the callback, so a snapshot that arrives after the timeout still writes to live
  // memory.
  auto wait = std::make_shared<Wait>();
  platform::Main::async([view, wait] {
    platform::Snapshot::png(*view, [wait](std::string png) {
      std::lock_guard lk(wait->m);
      wait->png = std::move(png);
      wait->done = true;
      wait->cv.notify_all();
    });
  });
  std::unique_lock lk(wait->m);
  // The predicate covers a snapshot that finished before the wait began, as well as spurious
  // wake-ups.
  bool came = wait->cv.wait_for(lk, std::chrono::seconds(30), [&] { return wait->done; });
  // A timeout and a failed snapshot look the same to the caller: an empty string.
  out["png"] = came && !wait->png.empty() ? platform::Text::base64(wait->png) : "";
  return out;
}

// Runs the whole tab probe in one main queue visit, so the caller waits until its windows are
// closed again.
app::Json tabs(int n, bool dupes) {
  app::Json out;
  platform::Main::sync([&] {
    out = DocWindows::shared().testTabs(n);
    out["ok"] = true;
    if (dupes) out["dupes"] = tabDupes ? tabDupes() : app::Json{{"ok", false}};
  });
  return out;
}

}  // namespace Harness

}  // namespace windows
