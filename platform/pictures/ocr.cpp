#include "platform/pictures/ocr.h"

#include "platform/core/lazy_library.h"

#include <malloc.h>
#include <tesseract/capi.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>

#include "platform/core/queues.h"

namespace platform::Ocr {
namespace {

struct Tess {
  platform::detail::LazyLibrary lib{ZQ_LIB_TESSERACT};
  ZQ_LAZY_MEMBER(lib, TessBaseAPICreate);
  ZQ_LAZY_MEMBER(lib, TessBaseAPIDelete);
  ZQ_LAZY_MEMBER(lib, TessBaseAPIInit3);
  ZQ_LAZY_MEMBER(lib, TessBaseAPISetVariable);
  ZQ_LAZY_MEMBER(lib, TessBaseAPIGetAvailableLanguagesAsVector);
  ZQ_LAZY_MEMBER(lib, TessDeleteTextArray);
  ZQ_LAZY_MEMBER(lib, TessDeleteText);
  ZQ_LAZY_MEMBER(lib, TessBaseAPISetImage);
  ZQ_LAZY_MEMBER(lib, TessBaseAPISetSourceResolution);
  ZQ_LAZY_MEMBER(lib, TessBaseAPIRecognize);
  ZQ_LAZY_MEMBER(lib, TessBaseAPIGetIterator);
  ZQ_LAZY_MEMBER(lib, TessBaseAPIClear);
  ZQ_LAZY_MEMBER(lib, TessBaseAPIClearPersistentCache);
  ZQ_LAZY_MEMBER(lib, TessResultIteratorGetPageIterator);
  ZQ_LAZY_MEMBER(lib, TessResultIteratorGetUTF8Text);
  ZQ_LAZY_MEMBER(lib, TessResultIteratorNext);
  ZQ_LAZY_MEMBER(lib, TessResultIteratorDelete);
  ZQ_LAZY_MEMBER(lib, TessPageIteratorBoundingBox);
  std::array<const platform::detail::LazyLibrary*, 1> libs() const { return {&lib}; }
};

// Tesseract's OpenMP teams of up to ten spinning threads per call make it
// many times slower on a busy machine (and jobs already run side by side):
// its OpenMP runtime, loaded with it, reads its thread limit once, now. The
// setting is taken back at once, so no child process inherits it.
const Tess* tess(std::string* why = nullptr) {
  static const bool opened = [] {
    // A limit the user set stays theirs.
    const bool mine = !std::getenv("OMP_THREAD_LIMIT") && ::setenv("OMP_THREAD_LIMIT", "1", 1) == 0;
    const bool ok = platform::detail::openTable<Tess>() != nullptr;
    if (mine) ::unsetenv("OMP_THREAD_LIMIT");
    return ok;
  }();
  (void)opened;
  return platform::detail::openTable<Tess>(why);
}

// A new engine for the languages ("ara+eng"); null when they cannot be loaded.
TessBaseAPI* makeEngine(const Tess& t, const std::string& langs) {
  TessBaseAPI* api = t.TessBaseAPICreate();
  if (!api) return nullptr;
  if (t.TessBaseAPIInit3(api, nullptr, langs.c_str()) != 0) {
    t.TessBaseAPIDelete(api);
    return nullptr;
  }
  // Its notes ("Estimating resolution...") are not ours to print.
  t.TessBaseAPISetVariable(api, "debug_file", "/dev/null");
  return api;
}

// Idle engines by language set: a job takes one or makes one, and gives it
// back. A few stay warm for the next job; the rest, and those left unused
// for a while, are ended (each holds tens of MB of models).
constexpr std::size_t KEEP = 2;
constexpr auto IDLE = std::chrono::seconds(15);

using Clock = std::chrono::steady_clock;
struct Idle {
  TessBaseAPI* api;
  Clock::time_point since;
};
std::mutex poolLock;
std::condition_variable poolWake;
std::map<std::string, std::vector<Idle>> pool;
bool reaping = false;

// Ends engines. The dictionaries they shared stay in the library's own
// cache until asked to go (only those no engine still uses go), and what
// they held stays with malloc until handed back to the system.
void end(const Tess& t, const std::vector<TessBaseAPI*>& apis) {
  if (apis.empty()) return;
  for (TessBaseAPI* api : apis) t.TessBaseAPIDelete(api);
  t.TessBaseAPIClearPersistentCache(nullptr);
  ::malloc_trim(0);
}

// Ends engines as they pass their idle time; stops when none is left.
void reap(const Tess* t) {
  std::unique_lock g(poolLock);
  for (;;) {
    std::vector<TessBaseAPI*> old;
    std::optional<Clock::time_point> next;
    const auto now = Clock::now();
    for (auto it = pool.begin(); it != pool.end();) {
      auto& idle = it->second;
      std::erase_if(idle, [&](const Idle& e) {
        if (e.since + IDLE > now) return false;
        old.push_back(e.api);
        return true;
      });
      for (const auto& e : idle) next = next ? std::min(*next, e.since + IDLE) : e.since + IDLE;
      it = idle.empty() ? pool.erase(it) : std::next(it);
    }
    if (!old.empty()) {
      g.unlock();
      end(*t, old);
      g.lock();
      continue;
    }
    if (!next) {
      reaping = false;
      return;
    }
    poolWake.wait_until(g, *next);
  }
}

TessBaseAPI* take(const std::string& key) {
  std::lock_guard g(poolLock);
  auto it = pool.find(key);
  if (it == pool.end() || it->second.empty()) return nullptr;
  // The most recently used: the others may then reach their idle time.
  TessBaseAPI* api = it->second.back().api;
  it->second.pop_back();
  return api;
}

void giveBack(const Tess& t, const std::string& key, TessBaseAPI* api) {
  bool surplus = false, start = false;
  {
    std::lock_guard g(poolLock);
    auto& idle = pool[key];
    surplus = idle.size() >= KEEP;
    if (!surplus) idle.push_back({api, Clock::now()});
    if (!surplus && !reaping) reaping = start = true;
  }
  if (surplus) end(t, {api});
  if (start) platform::Global::async([tp = &t] { reap(tp); });
}

}  // namespace

std::vector<std::string> languages() {
  static const std::vector<std::string> found = [] {
    std::vector<std::string> out;
    const Tess* t = tess();
    if (!t) return out;
    for (const char* probe : {"eng", "ara"}) {
      TessBaseAPI* api = makeEngine(*t, probe);
      if (!api) continue;
      if (char** list = t->TessBaseAPIGetAvailableLanguagesAsVector(api)) {
        for (char** p = list; *p; ++p)
          if (std::string(*p) != "osd") out.emplace_back(*p);
        t->TessDeleteTextArray(list);
      }
      t->TessBaseAPIDelete(api);
      break;
    }
    return out;
  }();
  return found;
}

std::optional<std::vector<Line>> read(const Bitmap& image, const std::vector<std::string>& langs, double dpi,
                                      std::string* why) {
  auto fail = [&](std::string w) -> std::optional<std::vector<Line>> {
    if (why) *why = std::move(w);
    return std::nullopt;
  };
  const Tess* t = tess(why);
  if (!t) return std::nullopt;
  if (!image || langs.empty()) return fail("nothing to read");
  std::string key;
  for (const auto& l : langs) key += (key.empty() ? "" : "+") + l;

  TessBaseAPI* api = take(key);
  if (!api) api = makeEngine(*t, key);
  if (!api) return fail("the recognition models for " + key + " could not be loaded");

  // Grey over white: transparent parts read as paper.
  const int w = image.width(), h = image.height();
  std::vector<uint8_t> grey(std::size_t(w) * std::size_t(h));
  const bool alpha = image.alpha();
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(image.data() + std::size_t(y) * std::size_t(image.stride()));
    uint8_t* out = grey.data() + std::size_t(y) * std::size_t(w);
    for (int x = 0; x < w; ++x) {
      const uint32_t p = row[x];
      const int white = alpha ? 255 - int(p >> 24) : 0;
      const int r = int((p >> 16) & 255) + white, g = int((p >> 8) & 255) + white, b = int(p & 255) + white;
      out[x] = uint8_t((299 * r + 587 * g + 114 * b + 500) / 1000);
    }
  }
  t->TessBaseAPISetImage(api, grey.data(), w, h, 1, w);
  // The picture's own resolution sizes what Tesseract takes for text; 300
  // when it records none.
  t->TessBaseAPISetSourceResolution(api, dpi > 0 && dpi < 100000 ? int(std::lround(dpi)) : 300);
  std::vector<Line> lines;
  bool ok = t->TessBaseAPIRecognize(api, nullptr) == 0;
  if (ok) {
    if (TessResultIterator* it = t->TessBaseAPIGetIterator(api)) {
      do {
        char* text = t->TessResultIteratorGetUTF8Text(it, tesseract::RIL_TEXTLINE);
        if (!text) continue;
        std::string s(text);
        t->TessDeleteText(text);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
        while (!s.empty() && s.front() == ' ') s.erase(s.begin());
        int l = 0, top = 0, r = 0, b = 0;
        if (s.empty() || !t->TessPageIteratorBoundingBox(t->TessResultIteratorGetPageIterator(it), tesseract::RIL_TEXTLINE, &l,
                                                         &top, &r, &b))
          continue;
        lines.push_back({std::move(s), l, top, r - l, b - top});
      } while (t->TessResultIteratorNext(it, tesseract::RIL_TEXTLINE));
      t->TessResultIteratorDelete(it);
    }
  }
  t->TessBaseAPIClear(api);
  giveBack(*t, key, api);
  if (!ok) return fail("the recognition engine failed");
  return lines;
}

}  // namespace platform::Ocr
