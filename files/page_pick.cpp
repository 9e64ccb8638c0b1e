#include "files/page_pick.h"

#include <atomic>
#include <chrono>
#include <charconv>
#include <cmath>
#include <map>
#include <mutex>
#include <semaphore>
#include <set>
#include <deque>

#include "app/config.h"
#include "app/dialogs.h"
#include "files/dialogs.h"
#include "files/regular_file.h"
#include "platform/pictures/codecs.h"
#include "platform/core/ids.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/pictures/pdf_render.h"
#include "platform/core/queues.h"
#include "server/routes.h"
#include "windows/doc_windows.h"

namespace files::PagePick {

namespace {
// Every table below is guarded by `lock`, never held while a file is read
// or a page drawn.
std::mutex lock;
std::map<std::string, std::string> files;  // token -> path
std::deque<std::string> order;             // oldest first
std::string dataKey;
Bytes data;
double dataTime = 0;  // the file's modification time when `data` was read
std::map<std::string, std::string> thumbs;
long long held = 0;

// The documents the thumbnails of one picker are drawn from, opened once
// rather than for every page: one per render running at once, at most GATE.
// They go with their token, when the picker reads its pages, when the file
// changes, or after IDLE_SECONDS without a thumbnail.
using Doc = std::unique_ptr<platform::PdfRender::Document>;
struct Opened {
  std::string token;
  double mtime = 0;  // of the file they were opened from
  std::vector<Doc> idle;
  std::chrono::steady_clock::time_point used;
  bool sweeping = false;
};
// Never destroyed: at exit the renderer may be gone before this table.
Opened& opened = *new Opened;
std::atomic<long long> opens{0};

// Takes the documents away from `opened` when they belong to t (any token
// when t is empty); the caller drops them outside the lock.
std::vector<Doc> takeOpened(const std::string& t) {
  std::vector<Doc> out;
  if (!t.empty() && opened.token != t) return out;
  out.swap(opened.idle);
  opened.token.clear();
  return out;
}

void sweepLater();
void sweep() {
  std::vector<Doc> gone;
  bool again = false;
  {
    std::lock_guard lk(lock);
    opened.sweeping = false;
    if (opened.token.empty()) return;
    if (std::chrono::steady_clock::now() - opened.used >= std::chrono::seconds(IDLE_SECONDS)) {
      gone = takeOpened({});
    } else {
      opened.sweeping = again = true;
    }
  }
  if (again) sweepLater();
}
void sweepLater() { platform::Main::after(IDLE_SECONDS / 2.0, sweep); }

// An idle document of t's file as modified at mtime; none when there is none.
Doc borrow(const std::string& t, double mtime) {
  std::vector<Doc> stale;
  std::lock_guard lk(lock);
  if (opened.token != t || opened.mtime != mtime) {
    stale = takeOpened({});
    opened.token = t;
    opened.mtime = mtime;
  }
  opened.used = std::chrono::steady_clock::now();
  if (opened.idle.empty()) return nullptr;
  Doc d = std::move(opened.idle.back());
  opened.idle.pop_back();
  return d;
}

// Back to the idle ones while they still serve that file.
void giveBack(const std::string& t, double mtime, Doc d) {
  if (!d) return;
  bool schedule = false;
  {
    std::lock_guard lk(lock);
    if (opened.token != t || opened.mtime != mtime || opened.idle.size() >= GATE) return;  // d goes on return
    opened.idle.push_back(std::move(d));
    opened.used = std::chrono::steady_clock::now();
    schedule = !opened.sweeping;
    opened.sweeping = true;
  }
  if (schedule) sweepLater();
}

std::counting_semaphore<GATE> gate(GATE);
std::atomic<int> rendering{0}, peak{0};

// Seconds as the shortest text that reads back the same, always with a
// fraction: 1700000000.0, 1700000000.25.
std::string timeText(double t) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, t);
  std::string s(buf, r.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

long long length(const platform::PDFObject& stream) {
  auto n = stream.dict().get("Length").integer();
  return n && *n > 0 ? *n : 0;
}

void visit(const platform::PDFObject& resources, int level, std::set<uintptr_t>& seen, Weight& w) {
  platform::PDFObject xobjects = resources.get("XObject");
  if (!xobjects.isDict()) return;
  for (const std::string& key : xobjects.keys()) {
    platform::PDFObject x = xobjects.get(key);
    if (!x.isStream() || !x.dict().isDict() || !seen.insert(x.id()).second) continue;
    auto subtype = x.dict().get("Subtype").name();
    if (subtype == "Image") {
      double width = x.dict().get("Width").number().value_or(0);
      double height = x.dict().get("Height").number().value_or(0);
      w.px += width * height;
    } else if (subtype == "Form") {
      w.bytes += length(x);
      platform::PDFObject res = x.dict().get("Resources");
      if (res.isDict() && level + 1 <= 4) visit(res, level + 1, seen, w);
    }
  }
}

// A page's size in points times its user unit, turned by its rotation.
void pageSize(const platform::PDFPage& page, double& w, double& h) {
  platform::PDFRect box = page.box(platform::PDFPage::Box::Crop);
  double u = page.userUnit();
  w = box.w * u;
  h = box.h * u;
  if (page.rotation() % 180 == 90) std::swap(w, h);
}

}  // namespace

std::string token(const std::string& path) {
  std::string t = platform::uuid();
  std::vector<Doc> gone;
  std::lock_guard lk(lock);
  files[t] = path;
  order.push_back(t);
  while (order.size() > TOKENS) {
    files.erase(order.front());
    auto expired = takeOpened(order.front());
    for (auto& d : expired) gone.push_back(std::move(d));
    order.pop_front();
  }
  return t;
}

std::optional<std::string> url(const std::string& t) {
  std::lock_guard lk(lock);
  auto it = files.find(t);
  if (it == files.end()) return std::nullopt;
  return it->second;
}

Bytes bytes(const std::string& t) {
  auto path = url(t);
  if (!path) return nullptr;
  // Kept bytes serve only while the file is unchanged: a changed file is
  // read again, so a new thumbnail key never shows old content.
  std::optional<double> now = modificationTime(*path);
  {
    std::lock_guard lk(lock);
    if (dataKey == t && data && now && *now == dataTime) return data;
  }
  std::string why;
  auto file = RegularFile::open(*path, why);
  if (!file || file->size() > static_cast<uint64_t>(app::G.MAX_BYTES)) return nullptr;
  Bytes read = file->read(why);
  if (!read) return nullptr;
  std::lock_guard lk(lock);
  dataKey = t;
  data = read;
  dataTime = file->mtime();
  return read;
}

Weight weight(const platform::PDFPage& page) {
  Weight w;
  platform::PDFObject dict = page.dict();
  if (!dict.isDict()) return w;
  platform::PDFObject contents = dict.get("Contents");
  if (contents.isArray()) {
    for (size_t i = 0; i < contents.size(); ++i)
      if (platform::PDFObject s = contents.at(i); s.isStream()) w.bytes += length(s);
  } else if (contents.isStream()) {
    w.bytes += length(contents);
  }
  std::set<uintptr_t> seen;
  platform::PDFObject res = page.resources();
  if (res.isDict()) visit(res, 0, seen, w);
  return w;
}

std::optional<app::Json> peek(const std::string& path, const Bytes& b) {
  if (!b) return std::nullopt;
  auto doc = platform::PDFDocument::open(*b);
  if (!doc) return std::nullopt;
  int count = doc->pageCount();
  if (count <= 1) return std::nullopt;
  app::Json pw = app::Json::array(), ph = app::Json::array(), kb = app::Json::array(), mp = app::Json::array();
  for (int n = 1; n <= count; ++n) {
    auto page = doc->page(n);
    if (!page) {
      pw.push_back(0.0), ph.push_back(0.0), kb.push_back(0), mp.push_back(0.0);
      continue;
    }
    double w, h;
    pageSize(*page, w, h);
    Weight wt = weight(*page);
    pw.push_back(w);
    ph.push_back(h);
    kb.push_back(wt.bytes / 1024);
    mp.push_back(std::round(wt.px / 100000.0) / 10.0);
  }
  std::optional<double> when = modificationTime(path);
  std::string t = token(path);
  if (b->size() < KEEP && when) {
    std::lock_guard lk(lock);
    dataKey = t;
    data = b;
    dataTime = *when;
  }
  return app::Json{{"pick", t}, {"count", count}, {"pw", pw}, {"ph", ph}, {"kb", kb}, {"mp", mp}};
}

std::optional<std::string> thumb(const std::string& t, int n, int px) {
  auto path = url(t);
  if (!path) return std::nullopt;
  const double mtime = modificationTime(*path).value_or(0.0);
  std::string key = *path + "|" + timeText(mtime) + "|" + std::to_string(n) + "|" + std::to_string(px);
  {
    std::lock_guard lk(lock);
    if (auto it = thumbs.find(key); it != thumbs.end()) return it->second;
  }
  if (n <= 0) return std::nullopt;
  gate.acquire();
  int now = ++rendering;
  for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {
  }
  // Inside the gate, so that no more documents are open than renders run.
  Doc doc = borrow(t, mtime);
  if (!doc) {
    if (Bytes b = bytes(t)) {
      ++opens;
      doc = platform::PdfRender::Document::open(b);
    }
  }
  std::optional<std::string> jpeg;
  std::optional<platform::Bitmap> bmp;
  if (doc) bmp = doc->renderPage(n, px);
  if (bmp) jpeg = platform::Codecs::jpeg(*bmp, 0.9);
  giveBack(t, mtime, std::move(doc));
  --rendering;
  gate.release();
  if (!jpeg) return std::nullopt;
  std::lock_guard lk(lock);
  if (held > HELD) {
    thumbs.clear();
    held = 0;
  }
  held += static_cast<long long>(jpeg->size());
  thumbs[key] = *jpeg;
  return jpeg;
}

void read(const std::string& t, const std::vector<int>& pages, const std::string& ticket,
          const std::optional<std::string>& doc) {
  // The picker ends here: its documents are not drawn from again.
  release(t);
  platform::Global::async([t, pages, ticket, doc] {
    auto& tickets = app::Dialogs::shared();
    auto path = url(t);
    if (!path) {
      tickets.finish(ticket,
                     server::failure({"That file is not open here any more - open it again."}, {{"done", true}}));
      return;
    }
    if (pages.empty()) {
      tickets.finish(ticket, server::failure({"No pages picked."}, {{"done", true}}));
      return;
    }
    app::Json r = Dialogs::load(*path, ticket, false, pages);
    if (doc && r.value("ok", false) && !r.contains("cancelled")) {
      windows::DocWindows::shared().updateDoc(*doc, [&r](app::Json& d) {
        if (r.contains("picked")) d["picked"] = r["picked"];
        else d.erase("picked");
      });
    }
    tickets.finish(ticket, std::move(r));
  });
}

int peakRenders() { return peak.load(); }

void release(const std::string& t) {
  std::vector<Doc> gone;
  std::lock_guard lk(lock);
  gone = takeOpened(t);
}

long long documentOpens() { return opens.load(); }

int documentsHeld() {
  std::lock_guard lk(lock);
  return static_cast<int>(opened.idle.size());
}

}  // namespace files::PagePick
