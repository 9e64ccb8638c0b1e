// The page tree and objects read one at a time out of object streams.
//
// qpdf's own page list resolves every page object, and resolving one object
// of an object stream parses all the objects of that stream: a big
// document's first page costs as much as its whole file. Here a page is
// found by walking /Kids guided by /Count, and an object kept in an object
// stream is parsed alone from its slice of the stream and handed to qpdf as
// that object's value.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFXRefEntry.hh>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/pdf/pdf_qpdf.h"
#include "platform/pdf/pdf_reader.h"

namespace platform {

namespace {

// The open documents by their qpdf handle, so that objects reached from
// anywhere find the document that reads them.
std::mutex docsLock;
std::unordered_map<const QPDF*, PDFDocument::Impl*>& docs() {
  static auto* m = new std::unordered_map<const QPDF*, PDFDocument::Impl*>();
  return *m;
}

// Object streams larger than this are left to qpdf.
constexpr size_t MAX_STREAM = size_t(64) << 20;
// Streams kept decoded at once.
constexpr size_t HELD = 4;
// Deeper trees are no page trees; cycles end here too.
constexpr int MAX_DEPTH = 256;

std::pair<int, int> key(const QOH& h) {
  QPDFObjGen og = h.getObjGen();
  return {og.getObj(), og.getGen()};
}

bool isName(QOH v, const char* name) { return v.isName() && v.getName() == name; }

// A /Pages node rather than a page: so typed, or untyped with /Kids.
bool isNode(QOH& d) {
  QOH t = d.getKey("/Type");
  if (isName(t, "/Pages")) return true;
  if (isName(t, "/Page")) return false;
  return d.getKey("/Kids").isArray();
}

long long countOf(QOH& node) {
  QOH c = node.getKey("/Count");
  if (!c.isInteger()) return -1;
  long long v = c.getIntValue();
  return v < 0 ? -1 : v;
}

}  // namespace

// Bumped whenever a document goes, so that a thread's last answer of `of`
// is only reused while no document has gone since.
std::atomic<unsigned long> docsGone{0};

PDFDocument::Impl::~Impl() {
  std::lock_guard lk(docsLock);
  auto it = docs().find(&q);
  if (it != docs().end() && it->second == this) docs().erase(it);
  docsGone.fetch_add(1);
}

void PDFDocument::Impl::enroll() {
  std::lock_guard lk(docsLock);
  docs()[&q] = this;
}

PDFDocument::Impl* PDFDocument::Impl::of(const QOH& h) {
  QPDF* q = h.getOwningQPDF();
  if (!q) return nullptr;
  // Every object lookup asks this; threads reading documents of their own
  // would otherwise queue on the one lock.
  struct Last {
    QPDF* q = nullptr;
    Impl* m = nullptr;
    unsigned long gone = 0;
  };
  thread_local Last last;
  unsigned long gone = docsGone.load();
  if (last.q == q && last.m && last.gone == gone) return last.m;
  std::lock_guard lk(docsLock);
  auto it = docs().find(q);
  Impl* m = it == docs().end() ? nullptr : it->second;
  last = {q, m, gone};
  return m;
}

// ---------------------------------------------------------------- objects

void PDFDocument::Impl::readXref() {
  if (xrefRead) return;
  xrefRead = true;
  try {
    auto table = q.getXRefTable();
    objects = (long long)table.size();
    for (const auto& [og, e] : table)
      if (e.getType() == 2 && og.getGen() == 0) streamOf[og.getObj()] = e.getObjStreamNumber();
  } catch (...) {
  }
}

void PDFDocument::Impl::ensure(const QOH& h) {
  if (!h.isInitialized() || !h.isIndirect()) return;
  auto [n, gen] = key(h);
  if (gen != 0 || n <= 0) return;
  try {
    readXref();
    auto where = streamOf.find(n);
    if (where == streamOf.end() || !loaded.insert(n).second) return;
    int sn = where->second;
    auto it = std::find_if(held.begin(), held.end(), [&](const Held& s) { return s.number == sn; });
    if (it == held.end()) {
      Held s;
      s.number = sn;
      QOH stream = q.getObjectByID(sn, 0);
      if (!stream.isStream()) return;
      QOH d = stream.getDict();
      QOH nObj = d.getKey("/N"), first = d.getKey("/First");
      if (!nObj.isInteger() || !first.isInteger()) return;
      long long count = nObj.getIntValue(), start = first.getIntValue();
      auto data = OI::make(stream).data(MAX_STREAM);
      if (!data || start < 0 || size_t(start) > data->bytes.size()) return;
      s.data = std::move(data->bytes);
      // The head: pairs of object number and offset from /First.
      const char* p = s.data.data();
      const char* end = p + start;
      for (long long i = 0; i < count && p < end; ++i) {
        char* e = nullptr;
        long num = std::strtol(p, &e, 10);
        if (e == p || e > end) break;
        p = e;
        long off = std::strtol(p, &e, 10);
        if (e == p || e > end) break;
        p = e;
        if (num <= 0 || num > INT_MAX || off < 0 || size_t(off) > s.data.size() - size_t(start)) continue;
        s.at.emplace_back(size_t(start) + size_t(off), int(num));
      }
      std::sort(s.at.begin(), s.at.end());
      for (size_t i = 0; i < s.at.size(); ++i) s.index.emplace_back(s.at[i].second, i);
      std::sort(s.index.begin(), s.index.end());
      if (held.size() >= HELD) held.erase(held.begin());
      held.push_back(std::move(s));
      it = held.end() - 1;
    }
    const Held& s = *it;
    auto found = std::lower_bound(s.index.begin(), s.index.end(), std::make_pair(n, size_t(0)));
    if (found != s.index.end() && found->first == n) {
      size_t i = found->second;
      size_t from = s.at[i].first, to = s.data.size();
      for (size_t j = i + 1; j < s.at.size(); ++j)
        if (s.at[j].first > from) {
          to = s.at[j].first;
          break;
        }
      QOH v = QOH::parse(&q, s.data.substr(from, to - from), "");
      // Anything odd is left to qpdf, which reads the whole stream.
      if (v.isInitialized() && !v.isIndirect() && !v.isNull()) {
        q.replaceObject(QPDFObjGen(n, 0), v);
        alone.push_back(std::move(v));
      }
      return;
    }
  } catch (...) {
  }
}

// ---------------------------------------------------------------- pages

QOH PDFDocument::Impl::pagesRoot() {
  QOH root = q.getTrailer().getKey("/Root");
  ensure(root);
  QOH pages = root.getKey("/Pages");
  ensure(pages);
  return pages.isDictionary() ? pages : QOH::newNull();
}

void PDFDocument::Impl::walk() {
  walked = true;
  leaves.clear();
  sums.clear();
  QOH root = pagesRoot();
  if (!root.isDictionary()) return;
  // Every node once: a node met again (a cycle, or one shared by two
  // parents) adds nothing, so the walk ends and stays linear.
  std::set<std::pair<int, int>> seen;
  struct Frame {
    QOH kids;
    int i = 0, n = 0;
  };
  std::vector<Frame> stack;
  auto enter = [&](QOH d) {
    if (!d.isDictionary()) return;
    if (!isNode(d)) {
      if (leaves.size() < size_t(INT_MAX)) leaves.push_back(d);
      return;
    }
    if (d.isIndirect() && !seen.insert(key(d)).second) return;
    if (stack.size() >= size_t(MAX_DEPTH)) return;
    QOH kids = d.getKey("/Kids");
    if (kids.isArray()) stack.push_back({kids, 0, kids.getArrayNItems()});
  };
  enter(root);
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.i >= f.n) {
      stack.pop_back();
      continue;
    }
    QOH kid = f.kids.getArrayItem(f.i++);
    ensure(kid);
    enter(kid);
  }
}

const std::vector<long long>* PDFDocument::Impl::kidSums(QOH& node, std::vector<long long>& scratch) {
  std::vector<long long>* out = &scratch;
  if (node.isIndirect()) {
    auto k = key(node);
    if (auto it = sums.find(k); it != sums.end()) return it->second.empty() ? nullptr : &it->second;
    out = &sums[k];
  }
  QOH kids = node.getKey("/Kids");
  long long total = 0;
  out->clear();
  int n = kids.isArray() ? kids.getArrayNItems() : 0;
  out->reserve(size_t(n) + 1);
  for (int i = 0; i < n; ++i) {
    QOH kid = kids.getArrayItem(i);
    ensure(kid);
    if (kid.isDictionary()) {
      long long c = isNode(kid) ? countOf(kid) : 1;
      if (c < 0 || c > (LLONG_MAX >> 2) - total) {
        out->clear();
        return nullptr;
      }
      total += c;
    }
    out->push_back(total);
  }
  // The node's own count must be what its kids add up to.
  if (countOf(node) != total) {
    out->clear();
    return nullptr;
  }
  out->push_back(total);  // a non-empty marker: the sums were read
  return out;
}

long long PDFDocument::Impl::pageCount() {
  if (walked) return (long long)leaves.size();
  if (count >= 0) return count;
  try {
    QOH root = pagesRoot();
    if (!root.isDictionary()) {
      walked = true;
      return count = 0;
    }
    if (!isNode(root)) {
      walked = true;
      leaves.push_back(root);
      return count = 1;
    }
    // The root's count, when its kids add up to it and it could be pages of
    // this file; else the walk counts.
    std::vector<long long> scratch;
    const std::vector<long long>* s = kidSums(root, scratch);
    readXref();
    if (s && s->back() <= objects && s->back() <= INT_MAX) return count = s->back();
  } catch (...) {
  }
  walk();
  return (long long)leaves.size();
}

QOH PDFDocument::Impl::page(long long want) {
  if (want < 1 || want > pageCount()) return QOH::newNull();
  if (walked) return leaves[size_t(want - 1)];
  try {
    long long n = want;
    QOH node = pagesRoot();
    std::set<std::pair<int, int>> path;
    std::vector<long long> scratch;
    for (int depth = 0; depth < MAX_DEPTH && node.isDictionary(); ++depth) {
      if (!isNode(node)) {
        if (n == 1) return node;
        break;
      }
      if (node.isIndirect() && !path.insert(key(node)).second) break;
      const std::vector<long long>* s = kidSums(node, scratch);
      if (!s || n > s->back()) break;
      // The first kid whose running count reaches n holds it.
      auto at = std::lower_bound(s->begin(), s->end() - 1, n);
      if (at == s->end() - 1) break;
      size_t i = size_t(at - s->begin());
      n -= i ? (*s)[i - 1] : 0;
      node = node.getKey("/Kids").getArrayItem(int(i));
      ensure(node);
    }
  } catch (...) {
  }
  // The counts led nowhere: the walk decides.
  walk();
  return want <= (long long)leaves.size() ? leaves[size_t(want - 1)] : QOH::newNull();
}

}  // namespace platform
