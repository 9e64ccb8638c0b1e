// The clipboard's shared state and the copy side: the page's copy, its
// promised PDF, the owner that waits for it, and the end at quit.
#include "exchange/clipboard.h"

#include <chrono>
#include <condition_variable>

#include "app/config.h"
#include "app/error.h"
#include "platform/core/pasteboard.h"
#include "platform/core/queues.h"
#include "server/routes.h"

namespace exchange {

namespace Clipboard {

namespace {
using Clock = std::chrono::steady_clock;

// The record of the latest copy, with the mutex that guards it and the condition its waiters sleep
// on. A change that can end a wait is followed by notify_all(); prefs() needs none, as no wait
// looks at preserve.
struct OwnState {
  std::mutex m;
  std::condition_variable cv;
  Own own;
};
OwnState& ownState() {
  static OwnState* s = new OwnState();  // lives until the process ends
  return *s;
}

// Fractions of a second count: 0.25 becomes 250 ms. The steady clock keeps a deadline in place
// when the system time is set.
Clock::time_point after(double seconds) {
  return Clock::now() + std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
}

std::string text(const app::Json& j, const char* key) { return app::field<std::string>(j, key).value_or(""); }

const app::Error NO_DISPLAY{"There is no clipboard here (no display)."};
}  // namespace

// Held while the clipboard is changed, and timed so that the owner and quit can give up on it.
// Where both are needed, this lock is taken before the record's mutex; no code here asks for it
// while holding that mutex.
std::timed_mutex& lock() {
  static std::timed_mutex* m = new std::timed_mutex();
  return *m;
}

// An unattended run gets its named test pasteboard or none, never the user's clipboard.
platform::Pasteboard* board() {
  if (app::G.UNATTENDED)
    return app::G.TEST_PASTEBOARD.empty() ? nullptr : platform::Pasteboard::named(app::G.TEST_PASTEBOARD);
  return platform::Pasteboard::named(platform::Pasteboard::GENERAL);
}

bool writable() { return !app::G.UNATTENDED || !app::G.TEST_PASTEBOARD.empty(); }

Own own() {
  auto& s = ownState();
  std::lock_guard<std::mutex> g(s.m);
  return s.own;
}

// Declares the types, sets the bytes at hand and leaves the PDF as a promise to be met later.
// change identifies the copy from then on: gotPDF(), pdfFor() and putPDF() compare it to tell this
// copy from a newer one.
app::Json copy(const app::Json& req) {
  if (!writable()) return server::failure({"(test copy) no pasteboard of its own"});
  const std::string t = text(req, "text"), svg = text(req, "svg"), html = text(req, "html");
  const bool pdf = app::field<bool>(req, "pdf").value_or(false);
  std::vector<std::string> written;
  if (!t.empty()) written.push_back(TEXT);
  // Text or SVG is required; HTML or the PDF flag alone is nothing to copy.
  if (t.empty() && svg.empty()) return server::failure({"Nothing to copy."});
  if (!html.empty()) written.push_back(HTML);
  if (!svg.empty()) written.push_back(SVGT);

  std::lock_guard<std::timed_mutex> g(lock());
  platform::Pasteboard* pb = board();
  if (!pb) return server::failure(NO_DISPLAY);
  std::vector<std::string> declared;
  // The promised PDF is declared first but kept out of written, which lists the types whose bytes
  // are set now and which atQuit() can copy again without the PDF.
  if (pdf) declared.push_back(PDF);
  declared.insert(declared.end(), written.begin(), written.end());
  platform::Pasteboard::Keeper keeper;
  if (pdf) keeper = [](const std::string& type) { return ClipPromise::shared().provide(type); };
  const int64_t change = pb->declare(declared, keeper);
  if (change < 0) return server::failure({"The clipboard could not be taken."});
  if (!t.empty()) pb->setData(TEXT, t);
  if (!html.empty()) pb->setData(HTML, html);
  if (!svg.empty()) pb->setData(SVGT, svg);

  auto& s = ownState();
  {
    std::lock_guard<std::mutex> o(s.m);
    // Starting from a fresh record clears the bytes and flags of the copy before it. The wake
    // below then ends waits for that older copy, as its number no longer matches.
    s.own = Own{};
    s.own.change = change;
    s.own.pdf = pdf;
    s.own.preserve = app::field<bool>(req, "preserve").value_or(false);
    s.own.types = written;
  }
  s.cv.notify_all();
  if (pdf) {
    // The deadline waits on the record, so a newer copy or the PDF ends it early.
    const auto deadline = after(app::G.CLIP_DEADLINE);
    platform::Global::async([change, deadline] {
      auto& st = ownState();
      std::unique_lock<std::mutex> l(st.m);
      st.cv.wait_until(l, deadline, [&] {
        const Own& o = st.own;
        return o.change != change || !o.pdf || o.data || o.put || o.failed;
      });
      Own& o = st.own;
      // The wait also ends when the PDF came or a newer copy replaced this one, so the state is
      // tested again and failed is set just for a promise still open.
      if (o.change == change && o.pdf && !o.data && !o.put && !o.failed) {
        o.failed = true;
        st.cv.notify_all();
      }
    });
  }
  return app::Json{{"ok", true}, {"change", change}, {"types", declared}, {"pdf", pdf}};
}

// Takes the page's PDF for the copy numbered change. A PDF for an older copy is dropped with put
// false, which is not an error.
app::Json gotPDF(int64_t change, const std::string& bytes, bool failed) {
  auto& s = ownState();
  {
    std::lock_guard<std::mutex> o(s.m);
    if (s.own.change != change || !s.own.pdf)
      return app::Json{{"ok", true}, {"put", false}, {"msg", "The clipboard holds another copy now."}};
    // A failed or malformed PDF marks the record too, so waiters stop now and not at their time
    // limit.
    if (failed || bytes.size() < 8 || bytes.compare(0, 4, "%PDF") != 0) {
      s.own.failed = true;
      s.cv.notify_all();
      return server::failure({"No PDF of the copy."}, {{"put", false}});
    }
    // Stored even if the deadline has already set failed: that flag ends waits, and pdfFor() still
    // hands out bytes that came late. Storing before taking the clipboard lock matters because
    // atQuit() can hold that lock while it waits for these bytes.
    s.own.data = bytes;
  }
  // Wakes a waiting owner or quit before this waits for the lock.
  s.cv.notify_all();
  bool put = false;
  {
    std::lock_guard<std::timed_mutex> g(lock());
    if (platform::Pasteboard* pb = board()) put = putPDF(*pb, change, bytes);
  }
  return app::Json{{"ok", true}, {"put", put}, {"bytes", bytes.size()}};
}

// Expects the caller to hold lock(). The result is true when the PDF is on the clipboard,
// including when an earlier call put it there. The record's mutex is released around the clipboard
// calls, so the copy's number is compared again before the record is changed.
bool putPDF(platform::Pasteboard& pb, int64_t change, const std::string& bytes) {
  auto& s = ownState();
  {
    std::lock_guard<std::mutex> o(s.m);
    if (s.own.change != change || s.own.put) return s.own.change == change && s.own.put;
  }
  if (pb.changeCount() == change && pb.setData(PDF, bytes)) {
    {
      std::lock_guard<std::mutex> o(s.m);
      if (s.own.change == change) {
        s.own.put = true;
        // The clipboard has the bytes now, so the record's copy is let go; from here pdfFor()
        // returns none for this copy.
        s.own.data.reset();
      }
    }
    s.cv.notify_all();
    return true;
  }
  // The clipboard still holds this copy but the write failed. The record stays as it is, so stored
  // bytes remain for another try.
  if (pb.changeCount() == change) return false;
  {
    std::lock_guard<std::mutex> o(s.m);
    if (s.own.change == change) {
      s.own.data.reset();
      // Another copy has taken the clipboard, so this PDF can no longer be placed and its waiters
      // are released.
      s.own.failed = true;
    }
  }
  s.cv.notify_all();
  return false;
}

// Waits up to the given seconds for the PDF of one copy. None is returned for another copy, a copy
// without a PDF, a failure, or a PDF already put.
std::optional<std::string> pdfFor(int64_t change, double wait) {
  auto& s = ownState();
  std::unique_lock<std::mutex> l(s.m);
  if (s.own.change != change || !s.own.pdf) return std::nullopt;
  const bool came = s.cv.wait_until(l, after(wait), [&] {
    const Own& o = s.own;
    return o.data || o.put || o.failed || o.change != change;
  });
  // A timeout means the condition is still false, so the record still belongs to this copy and can
  // be marked as failed.
  if (!came) {
    s.own.failed = true;
    s.cv.notify_all();
  }
  if (s.own.change == change && !s.own.put) return s.own.data;
  return std::nullopt;
}

void prefs(const app::Json& req) {
  if (auto p = app::field<bool>(req, "preserve")) {
    auto& s = ownState();
    std::lock_guard<std::mutex> o(s.m);
    s.own.preserve = *p;
  }
}

// Without its page a promised PDF will not come, so waiters are released at once. Bytes already
// stored or put no longer need the page and are left alone.
void pageGone() {
  auto& s = ownState();
  {
    std::lock_guard<std::mutex> o(s.m);
    if (!s.own.pdf || s.own.data || s.own.put) return;
    s.own.failed = true;
  }
  s.cv.notify_all();
}

// Settles an open PDF promise before the program ends: it is either met, or taken off by copying
// the other types again. Nothing is touched if the clipboard has moved on or the copy had no PDF.
app::Json atQuit(std::optional<bool> preserve) {
  if (!writable()) return app::Json{{"ok", true}, {"did", "nothing"}, {"why", "no pasteboard of its own"}};
  std::unique_lock<std::timed_mutex> g(lock(), std::chrono::milliseconds(static_cast<long long>(QUIT_LOCK_WAIT * 1000)));
  if (!g.owns_lock()) return server::failure({"the clipboard was busy"}, {{"did", "nothing"}}, "why");
  platform::Pasteboard* pb = board();
  if (!pb) return app::Json{{"ok", true}, {"did", "nothing"}, {"why", "no clipboard here (no display)"}};
  const Own o = own();
  const int64_t now = pb->changeCount();
  if (o.change < 0 || o.change != now)
    return app::Json{{"ok", true}, {"did", "nothing"}, {"why", "the clipboard holds another copy"}, {"change", now}};
  if (!o.pdf) return app::Json{{"ok", true}, {"did", "nothing"}, {"why", "no PDF was copied"}, {"change", now}};
  // A choice passed in wins over the preference recorded with the copy.
  const bool keep = preserve ? *preserve : o.preserve;
  if (keep) {
    auto kept = [&] { return app::Json{{"ok", true}, {"did", "kept"}, {"change", pb->changeCount()}}; };
    if (o.put) return kept();
    if (auto bytes = pdfFor(o.change, QUIT_PDF_WAIT); bytes && putPDF(*pb, o.change, *bytes)) return kept();
    // pdfFor() returns none both for a PDF that never came and for one already put, so the record
    // is read again to tell them apart.
    const Own again = own();
    if (again.change == o.change && again.put) return kept();
  }
  // Taking the promise off: the copy again without the PDF, and the alias
  // by which a later read knows it.
  std::vector<std::pair<std::string, std::string>> pairs;
  // The bytes are read back before declare() below replaces the contents. A type that cannot be
  // read within the size and time limits is left out of the new copy.
  for (const auto& t : o.types)
    if (auto d = pb->data(t, uint64_t(app::G.MAX_BYTES), READ_WAIT)) pairs.emplace_back(t, std::move(*d));
  std::vector<std::string> declared{ALIAS}, kept;
  for (const auto& [t, d] : pairs) declared.push_back(t), kept.push_back(t);
  const int64_t change = pb->declare(declared);
  if (change < 0) return server::failure({"the clipboard could not be taken"}, {{"did", "nothing"}}, "why");
  for (auto& [t, d] : pairs) pb->setData(t, std::move(d));
  // Holds the old number and the new one: if copy 41 is replaced by 42, it reads "41 42".
  pb->setData(ALIAS, std::to_string(o.change) + " " + std::to_string(change));
  auto& s = ownState();
  {
    std::lock_guard<std::mutex> l(s.m);
    s.own = Own{};
    s.own.change = change;
    s.own.preserve = o.preserve;
    s.own.types = o.types;
  }
  s.cv.notify_all();
  return app::Json{{"ok", true}, {"did", keep ? "no PDF came - taken off" : "taken off"}, {"change", change},
                   {"types", kept}};
}

// The promise is settled before the hand-over, so the manager receives the final contents. The
// hand-over goes ahead whatever atQuit() reported.
void quitting() {
  atQuit(std::nullopt);
  if (app::G.UNATTENDED) return;  // a test pasteboard stays with its run
  if (platform::Pasteboard* pb = platform::Pasteboard::named(platform::Pasteboard::GENERAL)) pb->handToManager();
}

}  // namespace Clipboard

ClipPromise& ClipPromise::shared() {
  static ClipPromise* p = new ClipPromise();
  return *p;
}

// Supplies the PDF when the pasteboard asks the keeper for it. The wait for the bytes comes before
// the clipboard lock is requested, so a copy or an arriving PDF is not held up meanwhile.
std::optional<std::string> ClipPromise::provide(const std::string& type) {
  platform::Pasteboard* pb = Clipboard::board();
  if (!pb) return std::nullopt;
  const int64_t change = pb->changeCount();
  auto bytes = Clipboard::pdfFor(change, Clipboard::OWNER_WAIT);
  if (!bytes) return std::nullopt;
  std::unique_lock<std::timed_mutex> g(Clipboard::lock(), std::chrono::milliseconds(
                                                               static_cast<long long>(Clipboard::OWNER_LOCK_WAIT * 1000)));
  // With the lock, putPDF() also records that the PDF was put. If the lock stays busy, the bytes
  // are set directly and the record is left unchanged; the caller gets them either way.
  if (g.owns_lock()) Clipboard::putPDF(*pb, change, *bytes);
  else pb->setData(type, *bytes);
  return bytes;
}

}  // namespace exchange
