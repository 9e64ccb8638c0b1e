#include "pictures/jar.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include <malloc.h>
#include <sys/mman.h>

#include "pictures/mini.h"
#include "pictures/pics.h"
#include "platform/pictures/codecs.h"
#include "platform/pictures/pdf_render.h"
#include "platform/core/queues.h"

namespace pictures::Pics {

using platform::PDFObject;

namespace {
struct Budget {
  std::mutex lock;
  std::condition_variable room;
  int64_t free = Jar::ROOM;
  std::atomic<int64_t> live{0}, peak{0};
};
Budget& budget() {
  static Budget* b = new Budget;
  return *b;
}

void take(int64_t need) {
  Budget& b = budget();
  std::unique_lock lk(b.lock);
  b.room.wait(lk, [&] { return b.free >= need; });
  b.free -= need;
}

void giveBack(int64_t need) {
  Budget& b = budget();
  {
    std::lock_guard lk(b.lock);
    b.free += need;
  }
  b.room.notify_all();
}

// Counts the pixels of one rendering bitmap while it lives.
struct Live {
  int64_t n;
  explicit Live(int64_t pixels) : n(pixels) {
    Budget& b = budget();
    int64_t now = b.live += n;
    int64_t p = b.peak.load();
    while (now > p && !b.peak.compare_exchange_weak(p, now)) {
    }
  }
  ~Live() { budget().live -= n; }
};

int64_t integerOf(const PDFObject& o) { return o.kind() == PDFObject::Kind::Int ? *o.integer() : 0; }

// The stored pixels of the largest picture a one-page PDF draws.
int64_t sourcePixels(const std::string& pdf) {
  auto doc = platform::PDFDocument::borrow(pdf);
  auto page = doc ? doc->page(1) : std::nullopt;
  return page ? page->largestImage() : 0;
}

// Colours blended with their soft mask's /Matte colour: c' = m + a (c - m).
// The renderer draws them as they are stored, too light where the mask is
// faint; undone per pixel on the drawn, premultiplied picture.
void unmatte(const platform::Bitmap& b, const std::array<double, 3>& m) {
  uint8_t* d = b.data();
  if (!d || !b.alpha()) return;
  for (int y = 0; y < b.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(d + size_t(y) * size_t(b.stride()));
    for (int x = 0; x < b.width(); ++x) {
      uint32_t p = row[x], a = p >> 24;
      if (a == 0 || a == 255) continue;
      double alpha = a / 255.0;
      uint32_t out = p & 0xff000000u;
      for (int k = 0; k < 3; ++k) {
        int shift = 16 - 8 * k;
        double stored = double((p >> shift) & 255) / a;  // c'
        double c = std::clamp(m[size_t(k)] + (stored - m[size_t(k)]) / alpha, 0.0, 1.0);
        out |= uint32_t(std::lround(c * a)) << shift;
      }
      row[x] = out;
    }
  }
  b.changed();
}
}  // namespace

std::array<double, 3> rgb(const std::string& colour) {
  std::string hex = colour.empty() ? "" : colour.substr(1);
  char* end = nullptr;
  long v = hex.empty() ? 0 : std::strtol(hex.c_str(), &end, 16);
  if (hex.empty() || *end != '\0' || v < 0) v = 0;
  return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0};
}

bool Jar::plain(const PDFObject& cs) {
  if (auto n = cs.name()) return *n == "DeviceRGB" || *n == "DeviceGray" || *n == "RGB" || *n == "G";
  if (!cs.isArray() || cs.size() < 2 || cs.at(0).name() != "ICCBased") return false;
  PDFObject icc = cs.at(1);
  if (!icc.isStream()) return false;
  int64_t n = integerOf(icc.get("N"));
  if (n == 1) return true;
  if (n != 3) return false;
  std::string data;
  Mini::Data how;
  return Mini::data(icc, data, how) && how == Mini::Data::decoded && platform::Codecs::iccIsSRGB(data);
}

std::optional<Jar::Added> Jar::add(const PDFObject& s, const platform::PDFContentStream* content,
                                   const std::optional<std::string>& fill, bool inl, const PDFObject& groupIn) {
  if (!s.dict().isDict()) return std::nullopt;
  auto obj = [&](const char* full, const char* abbr) -> PDFObject {
    PDFObject v = s.get(full);
    if (!v && *abbr) v = s.get(abbr);
    return v;
  };
  bool mask = obj("ImageMask", "IM").boolean().value_or(false);
  PDFObject wo = obj("Width", "W"), ho = obj("Height", "H");
  int64_t W = integerOf(wo);
  if (ho.kind() != PDFObject::Kind::Int) return std::nullopt;
  int64_t H = *ho.integer();
  if (W <= 0 || H <= 0 || W > 399999999 || H > 399999999 || W * H > 399999999) return std::nullopt;
  PDFObject group = mask ? PDFObject() : groupIn;

  std::string streamKey = std::to_string(s.id());
  if (mask) streamKey += "|" + fill.value_or("");
  if (group) streamKey += "|k";
  // An inline image lives only while it is drawn, so its address may come
  // back for the next one: inline images are never looked up by address.
  if (!inl) {
    std::lock_guard lk(lock_);
    if (auto it = byStream.find(streamKey); it != byStream.end()) return it->second;
  }

  std::string filter;
  if (PDFObject f = obj("Filter", "F")) {
    if (auto n = f.name()) filter = *n;
    else if (f.isArray() && f.size() > 0) filter = f.at(f.size() - 1).name().value_or("");
  }
  bool jpegCoded = filter == "DCTDecode" || filter == "DCT" || filter == "JPXDecode";
  bool alpha = mask || s.get("SMask") || s.get("Mask") || integerOf(s.get("SMaskInData")) > 0;
  std::optional<std::array<double, 3>> matte;
  if (PDFObject sm = s.get("SMask"); !mask && sm.isStream() && plain(obj("ColorSpace", "CS"))) {
    PDFObject mv = sm.get("Matte");
    if (mv.isArray() && (mv.size() == 1 || mv.size() == 3)) {
      std::array<double, 3> c{};
      for (size_t i = 0; i < 3; ++i) c[i] = std::clamp(mv.at(mv.size() == 1 ? 0 : i).number().value_or(0), 0.0, 1.0);
      matte = c;
    }
  }

  if (!group && (filter == "DCTDecode" || filter == "DCT") && !alpha && !obj("Decode", "D") &&
      plain(obj("ColorSpace", "CS"))) {
    std::string data;
    Mini::Data how;
    if (Mini::data(s, data, how) && how == Mini::Data::jpeg) {
      std::string k = key(data);
      enter({k, std::nullopt, std::move(data), int(W), int(H), false, true, std::nullopt, 0});
      Added a{k, int(W), int(H)};
      if (!inl) {
        std::lock_guard lk(lock_);
        byStream[streamKey] = a;
      }
      return a;
    }
  }

  double sc = alpha ? std::min(1.0, 4096.0 / std::max(W, H))
                    : std::min({1.0, 16384.0 / std::max(W, H), std::sqrt(64000000.0 / (double(W) * double(H)))});
  int w = std::max(1, static_cast<int>(std::lround(W * sc)));
  int h = std::max(1, static_cast<int>(std::lround(H * sc)));

  Mini m;
  m.res = content;
  auto n = m.stream(s, inl);
  if (!n || m.bad) return std::nullopt;
  std::string groupText = group ? m.value(group).text() : "";
  std::optional<std::array<double, 3>> paint;
  if (mask) paint = rgb(fill.value_or("#000000"));
  if (m.bad) groupText.clear();  // the picture goes on without its group
  std::string pdf = m.file(*n, w, h, paint, groupText);
  if (pdf.empty()) return std::nullopt;
  std::string k = key(pdf);
  enter({k, std::move(pdf), std::nullopt, w, h, alpha, jpegCoded, matte, m.source});
  Added a{k, w, h};
  if (!inl) {
    std::lock_guard lk(lock_);
    byStream[streamKey] = a;
  }
  return a;
}

namespace {
// Set by Jar::oneRun: rendering threads advise their heaps for huge pages.
std::atomic<bool> hugeHeaps{false};

// A rendering thread touches tens of megabytes of fresh heap for a large
// piece (the renderer's patch lists and scratch images), and every 4 KB
// page of it costs a fault. The thread's own malloc arena (a reservation
// aligned to its 64 MB size) is advised for huge pages once, so that it
// grows in 2 MB steps instead. The main arena and mapped blocks are left
// alone: the mapping must be an unnamed anonymous one starting at the base.
void hugeArena() {
  thread_local bool done = false;
  if (done || !hugeHeaps.load(std::memory_order_relaxed)) return;
  done = true;
  constexpr uintptr_t HEAP = uintptr_t(64) << 20;
  void* probe = std::malloc(64);
  uintptr_t at = reinterpret_cast<uintptr_t>(probe);
  std::free(probe);
  uintptr_t base = at & ~(HEAP - 1);
  FILE* maps = std::fopen("/proc/self/maps", "re");
  if (!maps) return;
  char line[512];
  bool arena = false;
  while (std::fgets(line, sizeof line, maps)) {
    unsigned long lo = 0, hi = 0, inode = 1;
    int n = 0;
    if (std::sscanf(line, "%lx-%lx %*s %*s %*s %lu %n", &lo, &hi, &inode, &n) < 3 || lo != base) continue;
    arena = inode == 0 && line[n] == '\0' && at < hi;
    break;
  }
  std::fclose(maps);
  if (arena) madvise(reinterpret_cast<void*>(base), HEAP, MADV_HUGEPAGE);
}

// One job drawn and encoded within the shared budget; none when it cannot be.
std::optional<Pic> render(const Jar::Job& job) {
  if (job.jpeg) return Pic{*job.jpeg, "image/jpeg", job.w, job.h};
  if (auto hit = cached(job.key)) return hit;
  if (!job.pdf || job.w <= 0 || job.h <= 0) return std::nullopt;
  // A piece larger than the whole budget, its pictures decoded whole
  // included, could never be rendered within it: it fails alone instead of
  // holding every other rendering back.
  if (int64_t(job.w) * job.h + job.source > Jar::ROOM) return std::nullopt;
  const int64_t need = std::min(Jar::held(job), Jar::ROOM);
  std::optional<Pic> pic;
  hugeArena();
  take(need);
  {
    Live counting(need);
    std::optional<platform::Bitmap> image = Jar::draw(job);
    if (image) {
      if (job.matte) unmatte(*image, *job.matte);
      bool jpeg = !job.alpha && (job.photo || photoLike(*image));
      if (auto bytes = encode(*image, jpeg)) {
        pic = Pic{std::move(*bytes), jpeg ? "image/jpeg" : "image/png", job.w, job.h};
        keep(job.key, *pic);
      }
    }
  }
  giveBack(need);
  return pic;
}
}  // namespace

namespace {
// One strip of a piece: its rows top...end - 1, drawn with its margins as
// rows from...to - 1 of the piece, at row `at` of the bitmap that holds
// every strip one under another.
struct Strip {
  int top, end, from, to, at;
};

std::vector<Strip> stripsOf(int h, int n) {
  std::vector<Strip> out;
  int at = 0;
  for (int i = 0; i < n; ++i) {
    int top = int(int64_t(h) * i / n), end = int(int64_t(h) * (i + 1) / n);
    int from = std::max(0, top - Jar::MARGIN), to = std::min(h, end + Jar::MARGIN);
    out.push_back({top, end, from, to, at});
    at += to - from;
  }
  return out;
}

// Each strip parses the piece and walks its content again: strips of a few
// rows would cost more than they give.
int clampStrips(int n, int h) { return std::clamp(n, 1, std::max(1, h / 64)); }
}  // namespace

int Jar::strips(const Job& job) {
  return int64_t(job.w) * job.h > BANDED && job.source <= BANDED ? clampStrips(STRIPS, job.h) : 1;
}

int64_t Jar::held(const Job& job) {
  int n = strips(job);
  if (n == 1) return int64_t(job.w) * job.h + job.source;
  const Strip last = stripsOf(job.h, n).back();
  return int64_t(job.w) * (last.at + last.to - last.from) + job.source * n;
}

std::optional<platform::Bitmap> Jar::draw(const Job& job, int threads, int strips) {
  if (!job.pdf || job.w <= 0 || job.h <= 0) return std::nullopt;
  strips = clampStrips(strips > 0 ? strips : Jar::strips(job), job.h);
  if (strips == 1) {
    bool drawn = false;
    auto image = pixels(job.w, job.h, job.alpha, [&](platform::Canvas& c) {
      drawn = platform::PdfRender::drawFirstPage(*job.pdf, c, job.w, job.h);
    });
    if (!drawn) return std::nullopt;
    return image;
  }
  // The renderer's groups and masks end softly at the edge of what it draws
  // on: each strip is drawn with a margin of rows that is then left out.
  // The strips, margins included, lie one under another in one bitmap, and
  // are then moved up over the margins.
  const std::vector<Strip> parts = stripsOf(job.h, strips);
  auto tall = platform::Bitmap::make(job.w, parts.back().at + parts.back().to - parts.back().from, job.alpha);
  if (!tall || !tall->data()) return std::nullopt;
  if (threads <= 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<size_t> next{0};
  std::atomic<bool> drawn{true};
  platform::parallelFor(size_t(std::clamp(threads, 1, strips)), [&](size_t) {
    for (size_t i; (i = next++) < parts.size();) {
      const Strip& s = parts[i];
      platform::Bitmap rows = tall->rows(s.at, s.to - s.from);
      platform::Canvas c(rows);
      if (!c.ok()) {
        drawn = false;
        continue;
      }
      if (!job.alpha) c.fill(1, 1, 1);
      if (!platform::PdfRender::drawFirstPageRows(*job.pdf, c, job.w, job.h, s.from)) drawn = false;
    }
  });
  if (!drawn) return std::nullopt;
  uint8_t* d = tall->data();
  const size_t stride = size_t(tall->stride());
  // Each strip moves up to rows the strips before it have left.
  for (const Strip& s : parts)
    std::memmove(d + size_t(s.top) * stride, d + size_t(s.at + s.top - s.from) * stride,
                 size_t(s.end - s.top) * stride);
  tall->changed();
  return tall->rows(0, job.h);
}

// Pieces handed in while the import still reads its pages are drawn at
// once by workers of their own, so that drawing overlaps reading; finish()
// draws what they have not taken.
struct Jar::Ahead {
  std::mutex m;
  std::condition_variable idle;
  std::deque<Job> queue;
  std::set<std::string> taken;
  std::map<std::string, Pic> done;
  unsigned running = 0;
  bool closed = false;

  static void work(const std::shared_ptr<Ahead>& a) {
    for (;;) {
      Job job;
      {
        std::lock_guard lk(a->m);
        if (a->closed || a->queue.empty()) {
          --a->running;
          a->idle.notify_all();
          return;
        }
        // The largest waiting piece first.
        auto big = std::max_element(a->queue.begin(), a->queue.end(),
                                    [](const Job& x, const Job& y) { return int64_t(x.w) * x.h < int64_t(y.w) * y.h; });
        job = std::move(*big);
        a->queue.erase(big);
        a->taken.insert(job.key);
      }
      auto pic = render(job);
      std::lock_guard lk(a->m);
      if (pic) a->done[job.key] = std::move(*pic);
    }
  }
};

Jar::Jar() : ahead_(std::make_shared<Ahead>()) {}

Jar::~Jar() {
  // Workers still running finish the piece in hand and stop; the jar waits
  // for them, so no drawing outlives the import that asked for it (nor the
  // libraries, when the process ends).
  std::unique_lock lk(ahead_->m);
  ahead_->closed = true;
  ahead_->queue.clear();
  ahead_->idle.wait(lk, [&] { return ahead_->running == 0; });
}

bool Jar::enter(Job job) {
  std::lock_guard lk(lock_);
  if (!keys.insert(job.key).second) return false;
  jobs.push_back(std::move(job));
  return true;
}

std::string Jar::addPDF(const std::string& pdf, int w, int h, std::optional<int64_t> source) {
  std::string k = key(pdf);
  Job job{k, pdf, std::nullopt, w, h, true, false, std::nullopt, source ? *source : sourcePixels(pdf)};
  // The job is copied for the workers before the jar keeps it: another
  // page's thread may grow `jobs` meanwhile.
  Job ahead = job;
  if (!enter(std::move(job))) return k;
  // The reading threads read on; up to one worker per other core draws.
  unsigned most = std::max(1u, std::thread::hardware_concurrency()) - 1;
  std::lock_guard lk(ahead_->m);
  if (most == 0 || ahead_->closed) return k;
  ahead_->queue.push_back(std::move(ahead));
  if (ahead_->running < most) {
    ++ahead_->running;
    platform::Global::async([a = ahead_] { Ahead::work(a); });
  }
  return k;
}

app::Json Jar::finish() {
  app::Json out = app::Json::object();
  for (const auto& [k, p] : finishPictures()) out[k] = json(p);
  return out;
}

std::map<std::string, Pic> Jar::finishPictures() {
  std::vector<const Job*> rest;
  {
    std::lock_guard lk(ahead_->m);
    ahead_->queue.clear();
    for (const Job& job : jobs)
      if (!ahead_->taken.count(job.key)) rest.push_back(&job);
  }
  // The largest pieces start first, so that the last to finish is a small one.
  std::stable_sort(rest.begin(), rest.end(),
                   [](const Job* a, const Job* b) { return int64_t(a->w) * a->h > int64_t(b->w) * b->h; });
  std::mutex resultLock;
  std::map<std::string, Pic> result;
  platform::parallelFor(rest.size(), [&](std::size_t i) {
    if (auto pic = render(*rest[i])) {
      std::lock_guard lk(resultLock);
      result[rest[i]->key] = std::move(*pic);
    }
  });
  {
    std::unique_lock lk(ahead_->m);
    ahead_->idle.wait(lk, [&] { return ahead_->running == 0; });
    for (auto& [k, p] : ahead_->done) result[k] = std::move(p);
    ahead_->done.clear();
    ahead_->taken.clear();
  }
  return result;
}

void Jar::oneRun() {
  // Blocks up to 32 MB come from the heap and stay there when freed, for
  // the next piece to reuse without faulting them in again.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  hugeHeaps = true;
}

Jar::Room::Room(int64_t pixels) : n_(std::clamp<int64_t>(pixels, 0, ROOM)) { take(n_); }
Jar::Room::~Room() { giveBack(n_); }

int64_t Jar::freePixels() {
  Budget& b = budget();
  std::lock_guard lk(b.lock);
  return b.free;
}

int64_t Jar::peakPixels() { return budget().peak.load(); }

}  // namespace pictures::Pics
