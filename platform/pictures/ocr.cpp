#include "platform/pictures/ocr.h"

#include "platform/core/lazy_library.h"

#include <tesseract/capi.h>

#include <algorithm>
#include <cstdlib>
#include <array>
#include <map>
#include <mutex>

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

// Idle engines by language set; a job takes one or makes one, and gives it back.
std::mutex poolLock;
std::map<std::string, std::vector<TessBaseAPI*>> pool;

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

std::optional<std::vector<Line>> read(const Bitmap& image, const std::vector<std::string>& langs, std::string* why) {
  auto fail = [&](std::string w) -> std::optional<std::vector<Line>> {
    if (why) *why = std::move(w);
    return std::nullopt;
  };
  const Tess* t = tess(why);
  if (!t) return std::nullopt;
  if (!image || langs.empty()) return fail("nothing to read");
  std::string key;
  for (const auto& l : langs) key += (key.empty() ? "" : "+") + l;

  TessBaseAPI* api = nullptr;
  {
    std::lock_guard g(poolLock);
    auto& idle = pool[key];
    if (!idle.empty()) {
      api = idle.back();
      idle.pop_back();
    }
  }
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
  t->TessBaseAPISetSourceResolution(api, 300);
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
  {
    std::lock_guard g(poolLock);
    pool[key].push_back(api);
  }
  if (!ok) return fail("the recognition engine failed");
  return lines;
}

}  // namespace platform::Ocr
