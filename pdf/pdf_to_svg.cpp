/*
 * Turns PDF pages into SVG text with counts of what was drawn. Pages are spread over threads, each
 * with its own parse, and each page gets a fresh converter. There a scanner reads the content and
 * hands every operator to a small function that changes the graphics state, adds to the current
 * path or paints it. Points are moved to page space, y down, as they join the path, while the
 * current point stays in user space. Painting cuts the path by the clip before it reaches the
 * device. Forms run the same way in a nested scan, and one budget bounds the work of the whole
 * page.
 */
#include "pdf/pdf_to_svg.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/fonts/font_system.h"
#include "platform/core/queues.h"

namespace pdf {

using platform::PDFObject;
using platform::PDFScanner;

namespace {

std::optional<std::string> nameOf(const PDFObject& o) { return o.name(); }

}  // namespace

double pdfUserUnit(const platform::PDFPage& page) { return page.userUnit(); }

PDFToSVG::PDFToSVG() {
  budget.maxOps = MAX_OPS;
  budget.maxBytes = MAX_CONTENT;
}

// The converter is passed twice, as itself and as its page state. The number must be a valid index
// into ops::all().
void PDFToSVG::operate(int op, PDFScanner& s) { ops::all()[size_t(op)].run(*this, *this, s); }

// ---------------------------------------------------------------- driver

namespace {

// Cores that read pages at once; 0 for every core.
std::atomic<unsigned> pageCores{0};

// One reader of the document: a parse of its own (a parse serves one thread
// at a time) and the optional content hidden in it.
struct Reader {
  std::unique_ptr<platform::PDFDocument> doc;
  // Ids of objects, gathered from this reader's own doc.
  std::set<uintptr_t> hidden;
};

// Optional content hidden by default, then as the hide map says.
std::set<uintptr_t> hiddenGroups(const platform::PDFDocument& doc, const PDFToSVG::HideMap& hide) {
  // The file's default OFF list comes first and the hide map second, so the map wins: false shows
  // a group that the file hides. The map goes by name, so it reaches every group with that name,
  // and groups without a readable name keep their default.
  std::set<uintptr_t> hidden;
  PDFObject ocp = doc.catalog().get("OCProperties");
  PDFObject off = ocp.get("D").get("OFF");
  for (size_t i = 0, n = off.size(); i < n; ++i)
    if (PDFObject g = off.at(i); g.isDict()) hidden.insert(g.id());
  if (!hide.empty()) {
    PDFObject groups = ocp.get("OCGs");
    for (size_t i = 0, n = groups.size(); i < n; ++i) {
      PDFObject g = groups.at(i);
      if (!g.isDict()) continue;
      auto name = g.get("Name").text();
      if (!name) continue;
      auto it = hide.find(*name);
      if (it == hide.end()) continue;
      if (it->second) hidden.insert(g.id());
      else hidden.erase(g.id());
    }
  }
  return hidden;
}

}  // namespace

// Read once as a conversion starts its workers, so a change does not affect one already running.
void PDFToSVG::useCores(unsigned n) { pageCores.store(n); }

// Yields one result per page read, in list order, and an empty list when the document does not
// open. The bytes are borrowed by every parse, so data must stay unchanged until this returns.
std::vector<PDFToSVG::Result> PDFToSVG::convert(const std::string& data, int maxPages, pictures::Pics::Jar* jar,
                                                const std::optional<std::vector<int>>& only,
                                                const std::function<bool()>& stop, const HideMap& hide,
                                                const std::function<void(int, int)>& progress) {
  std::vector<Result> results;
  try {
    // Shared by all the workers, so a font used on many pages is read once.
    DocFonts fonts;
    Reader first;
    first.doc = platform::PDFDocument::borrow(data);
    if (!first.doc || first.doc->pageCount() < 1) return results;
    int count = first.doc->pageCount();
    first.hidden = hiddenGroups(*first.doc, hide);

    std::vector<int> list;
    if (only) {
      // Numbers outside the document are dropped, while order and repeats stay: 3, 9, 1 in a
      // document of four pages gives 3, 1.
      for (int n : *only)
        if (n >= 1 && n <= count) list.push_back(n);
    } else {
      for (int n = 1; n <= count; ++n) list.push_back(n);
    }
    if (maxPages <= 0 || list.empty()) return results;
    const size_t total = std::min<size_t>(list.size(), size_t(maxPages));

    // Pages are read on up to every core, each reader taking the next page
    // of the list, and answered in list order. Pages from the first one
    // stopped, cut short or failed on are left out, as one reader would
    // have stopped there.
    enum class Fate : unsigned char { left, done, absent };
    std::vector<Result> out(total);
    std::vector<Fate> fate(total, Fate::left);
    // next hands out places in the list, and halt is the first place that no longer counts.
    std::atomic<size_t> next{0}, halt{total};
    // Only ever lowers halt. A failed exchange loads the newer value into h, and the loop ends if
    // that is already low enough: stops at 7 and 4 leave 4 in either order.
    auto haltAt = [&](size_t i) {
      for (size_t h = halt.load(); i < h && !halt.compare_exchange_weak(h, i);) {
      }
    };
    std::mutex told;
    int started = 0;
    auto read = [&](Reader& r, size_t i) {
      if (stop && stop()) return haltAt(i);
      if (progress) {
        // The mutex keeps progress calls from overlapping and their numbers rising. They count
        // pages started, not page numbers.
        std::lock_guard lk(told);
        progress(++started, int(total));
      }
      auto page = r.doc->page(list[i]);
      if (!page) {
        // A page that cannot be opened is skipped in the results but does not end them, unlike a
        // stop.
        fate[i] = Fate::absent;
        return;
      }
      auto p = std::make_unique<PDFToSVG>();
      p->hiddenOCG = r.hidden;
      p->jar = jar;
      p->pageNumber = list[i];
      p->budget.stop = stop;
      p->txt.docFonts = &fonts;
      Result res = p->run(*page);
      // A page cut short by a stop is not handed out half drawn.
      if (p->budget.stopped) return haltAt(i);
      // The number within the document and the document's full page count, whatever the list asked
      // for.
      res["n"] = list[i];
      res["of"] = count;
      // Each place in out and fate is written by the one worker that drew it, so neither needs a
      // lock.
      out[i] = std::move(res);
      fate[i] = Fate::done;
    };
    unsigned cores = pageCores.load();
    if (cores == 0) cores = std::max(1u, std::thread::hardware_concurrency());
    platform::parallelFor(std::min<size_t>(total, cores), [&](size_t w) {
      Reader own;
      // The first worker uses the parse opened above. The others open theirs when they get their
      // first page, so a worker that gets none parses nothing.
      Reader* r = w == 0 ? &first : &own;
      for (size_t i; (i = next.fetch_add(1)) < halt.load();) {
        try {
          if (!r->doc) {
            r->doc = platform::PDFDocument::borrow(data);
            if (!r->doc) return haltAt(i);
            r->hidden = hiddenGroups(*r->doc, hide);
          }
          read(*r, i);
        } catch (...) {
          // Out of memory or a reader fault: the pages before this one stand.
          haltAt(i);
        }
      }
    });
    // With fates done, absent, done, left, done, the first and third pages are returned: absent is
    // passed over and left ends the list.
    for (size_t i = 0, end = halt.load(); i < end; ++i)
      if (fate[i] == Fate::done) results.push_back(std::move(out[i]));
      else if (fate[i] == Fate::left) break;
  } catch (...) {
    // Out of memory or a reader fault: the pages done so far stand.
  }
  return results;
}

// Draws one page. The page transform must be set before the scan, and open groups and waiting text
// must be finished before the device writes the page.
PDFToSVG::Result PDFToSVG::run(const platform::PDFPage& page) {
  // A page with fonts will ask fontconfig about them; a worker reads its
  // configuration meanwhile, once per process.
  static std::atomic<bool> fontsAsked{false};
  // The plain load is the cheap test for later pages, and the exchange lets a single thread start
  // the work.
  if (!fontsAsked.load(std::memory_order_relaxed) && page.resources().get("Font").isDict() &&
      !fontsAsked.exchange(true))
    platform::Global::async([] { platform::prepareFonts(); });
  platform::PDFRect box = page.box(platform::PDFPage::Box::Crop);
  int rot = page.rotation();
  double w = box.w, hgt = box.h;
  if ((rot / 90) % 2 == 1) std::swap(w, hgt);
  // Turns y downwards after the page's own transform: on an upright page 100 high, a point at y 90
  // lands at y 10.
  flip = page.drawingTransform({0, 0, w, hgt}).concat(Affine{1, 0, 0, -1, 0, hgt});
  pageBox = Rect::make(0, 0, w, hgt);
  if (pageBlends(page.dict())) gs.kg = cmykGroup(page.dict());

  platform::PDFContentStream cs(page);
  PDFScanner scanner(cs, ops::table(), *this, &budget);
  scanner.scan();

  // Groups whose end mark never came are closed here, so the SVG stays balanced.
  while (!mvg.empty()) {
    mvg.pop_back();
    device.endGroup();
  }
  flushText();
  texts();

  // The user unit enlarges the outer size alone, and the drawing keeps its coordinates: a page 100
  // wide with unit 2 is reported as 200.
  double u = pdfUserUnit(page);
  std::string svg = device.page(w * u, hgt * u, w, hgt);

  Result r = Result::object();
  r["w"] = w * u;
  r["h"] = hgt * u;
  r["svg"] = std::move(svg);
  const svg::Device::Counts& n = device.counts();
  r["paths"] = n.paths;
  r["text"] = n.text;
  r["words"] = n.words;
  r["images"] = n.images;
  // Counts different clips that cut something, not the paths they cut.
  r["clips"] = masked.size();
  r["pics"] = pics;
  r["rough"] = rough;
  r["cut"] = true;
  return r;
}

// ---------------------------------------------------------------- operands

std::vector<double> PDFToSVG::nums(PDFScanner& s, int n) {
  // Operands come off the stack last one first, so the list is filled from its end. It has n
  // entries whatever is found, with 0 for a missing or infinite number, so callers can index it
  // unchecked.
  std::vector<double> v(size_t(std::max(n, 0)), 0.0);
  for (int i = n - 1; i >= 0; --i) {
    double x;
    if (s.popNumber(x) && std::isfinite(x)) v[size_t(i)] = x;
  }
  return v;
}

// Takes everything off the operand stack and gives it back in the order written.
std::vector<PDFObject> PDFToSVG::popAll(PDFScanner& s) {
  std::vector<PDFObject> v;
  PDFObject o;
  while (s.popObject(o)) v.push_back(o);
  std::reverse(v.begin(), v.end());
  return v;
}

std::vector<double> PDFToSVG::reals(const PDFObject& array) {
  std::vector<double> v;
  size_t n = array.size();
  v.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // An element that is not a number becomes 0 rather than being dropped, so places and length
    // match the array.
    double x = array.at(i).number().value_or(0);
    v.push_back(std::isfinite(x) ? x : 0);
  }
  return v;
}

// ---------------------------------------------------------------- state and paths

Point PDFToSVG::dev(double x, double y) const { return flip.apply(gs.ctm.apply({x, y})); }

// The root of the area factor, one scale for both directions: a matrix that stretches by 2 and by
// 8 gives 4.
double PDFToSVG::ctmScale() const { return std::sqrt(std::fabs(gs.ctm.a * gs.ctm.d - gs.ctm.b * gs.ctm.c)); }

// Only notes the close; built() carries it out. The current point goes back to the start of the
// subpath, which is in page space and so must pass back through both inverses. A matrix without an
// inverse leaves the point where it was.
void PDFToSVG::closeSub() {
  if (path.empty()) return;
  closing = true;
  auto fi = flip.inverse();
  auto ci = gs.ctm.inverse();
  if (fi && ci) cur = ci->apply(fi->apply(path.subpathStart()));
}

// Carries out a waiting close. Call it before the path is painted, used as a clip or given a new
// subpath.
Path& PDFToSVG::built() {
  if (closing) path.close();
  closing = false;
  return path;
}

// Ends the path without painting. A clip asked for by W takes effect here, while the path still
// exists.
void PDFToSVG::finishPath() {
  built();
  if (pendingClip) {
    addClip(path, pendingEO);
    pendingClip = pendingEO = false;
  }
  path = Path();
}

// Past the limit a save is only counted, and pop uses up that count first. With two saves over the
// limit, the next two restores change nothing and the third brings back the last state really
// saved.
void PDFToSVG::push() {
  if (stack.size() >= MAX_SAVED) {
    ++stackOverflow;
    return;
  }
  stack.push_back(gs);
}

void PDFToSVG::pop() {
  if (stackOverflow > 0) {
    --stackOverflow;
    return;
  }
  // The floor stops a form's surplus restores from taking states that belong to the content around
  // it.
  if (stack.size() > stackFloor) {
    gs = std::move(stack.back());
    stack.pop_back();
  }
}

namespace ops {
namespace {

// A segment with no current subpath starts one at the current point.
void startSub(PDFToSVG& p, PageState& st) {
  if (st.path.empty()) st.path.moveTo(p.dev(st.cur.x, st.cur.y));
}

// A new subpath: the one before it is closed now if h asked for it.
void newSub(PDFToSVG& p, Point at) { p.built().moveTo(at); }

int truncInt(double v) {
  // Written so that NaN fails too, as converting it or a huge value to int is undefined. In range,
  // 2.9 gives 2.
  if (!(v > -1e9 && v < 1e9)) return 0;
  return int(v);
}

}  // namespace

void save(PDFToSVG& p, PageState&, PDFScanner&) { p.push(); }
void restore(PDFToSVG& p, PageState&, PDFScanner&) { p.pop(); }
void concat(PDFToSVG&, PageState& st, PDFScanner& s) {
  auto v = PDFToSVG::nums(s, 6);
  // The new matrix applies before the current one: under a scale of 2, a shift by 10 moves things
  // by 20.
  st.gs.ctm = Affine{v[0], v[1], v[2], v[3], v[4], v[5]}.concat(st.gs.ctm);
}
void lineWidth(PDFToSVG&, PageState& st, PDFScanner& s) { st.gs.lw = PDFToSVG::nums(s, 1)[0]; }
void lineCap(PDFToSVG&, PageState& st, PDFScanner& s) { st.gs.cap = truncInt(PDFToSVG::nums(s, 1)[0]); }
void lineJoin(PDFToSVG&, PageState& st, PDFScanner& s) { st.gs.join = truncInt(PDFToSVG::nums(s, 1)[0]); }
void dash(PDFToSVG&, PageState& st, PDFScanner& s) {
  double phase;
  // The phase lies above the array on the stack, so it is taken off first. It is not kept.
  s.popNumber(phase);
  PDFObject a;
  // Without an array the line becomes solid.
  st.gs.dash = s.popArray(a) ? PDFToSVG::reals(a) : std::vector<double>{};
}
void moveTo(PDFToSVG& p, PageState& st, PDFScanner& s) {
  auto v = PDFToSVG::nums(s, 2);
  // Kept in user space, while the path gets the transformed point. A later matrix change therefore
  // leaves points already in the path alone.
  st.cur = {v[0], v[1]};
  newSub(p, p.dev(v[0], v[1]));
}
void lineTo(PDFToSVG& p, PageState& st, PDFScanner& s) {
  auto v = PDFToSVG::nums(s, 2);
  startSub(p, st);
  st.path.lineTo(p.dev(v[0], v[1]));
  st.cur = {v[0], v[1]};
}
void curveTo(PDFToSVG& p, PageState& st, PDFScanner& s) {
  auto v = PDFToSVG::nums(s, 6);
  startSub(p, st);
  st.path.curveTo(p.dev(v[0], v[1]), p.dev(v[2], v[3]), p.dev(v[4], v[5]));
  st.cur = {v[4], v[5]};
}
void curveToV(PDFToSVG& p, PageState& st, PDFScanner& s) {
  auto v = PDFToSVG::nums(s, 4);
  startSub(p, st);
  // The first control point is the current point, so only two points are read.
  st.path.curveTo(p.dev(st.cur.x, st.cur.y), p.dev(v[0], v[1]), p.dev(v[2], v[3]));
  st.cur = {v[2], v[3]};
}
void curveToY(PDFToSVG& p, PageState& st, PDFScanner& s) {
  auto v = PDFToSVG::nums(s, 4);
  startSub(p, st);
  // The end point serves as the second control point too.
  st.path.curveTo(p.dev(v[0], v[1]), p.dev(v[2], v[3]), p.dev(v[2], v[3]));
  st.cur = {v[2], v[3]};
}
void closePath(PDFToSVG& p, PageState&, PDFScanner&) { p.closeSub(); }
void rectangle(PDFToSVG& p, PageState& st, PDFScanner& s) {
  auto v = PDFToSVG::nums(s, 4);
  double x = v[0], y = v[1], w = v[2], hh = v[3];
  newSub(p, p.dev(x, y));
  st.path.lineTo(p.dev(x + w, y));
  st.path.lineTo(p.dev(x + w, y + hh));
  st.path.lineTo(p.dev(x, y + hh));
  // The fourth side comes from the waiting close. For 10 20 30 40 the corners are (10,20),
  // (40,20), (40,60) and (10,60), and the current point returns to the first.
  st.closing = true;
  st.cur = {x, y};
}

// The flags of paint are fill, stroke and even-odd, in that order.
void fill(PDFToSVG& p, PageState&, PDFScanner&) { p.paint(true, false, false); }
void fillEvenOdd(PDFToSVG& p, PageState&, PDFScanner&) { p.paint(true, false, true); }
void stroke(PDFToSVG& p, PageState&, PDFScanner&) { p.paint(false, true, false); }
void closeStroke(PDFToSVG& p, PageState&, PDFScanner&) {
  p.closeSub();
  p.paint(false, true, false);
}
void fillStroke(PDFToSVG& p, PageState&, PDFScanner&) { p.paint(true, true, false); }
void fillStrokeEvenOdd(PDFToSVG& p, PageState&, PDFScanner&) { p.paint(true, true, true); }
void closeFillStroke(PDFToSVG& p, PageState&, PDFScanner&) {
  p.closeSub();
  p.paint(true, true, false);
}
void closeFillStrokeEvenOdd(PDFToSVG& p, PageState&, PDFScanner&) {
  p.closeSub();
  p.paint(true, true, true);
}
void endPath(PDFToSVG& p, PageState&, PDFScanner&) { p.finishPath(); }
// Sets a flag only. The clip is added when the path is painted or ended, so that painting still
// uses the old clip.
void clip(PDFToSVG&, PageState& st, PDFScanner&) { st.pendingClip = true; }
void clipEvenOdd(PDFToSVG&, PageState& st, PDFScanner&) { st.pendingClip = st.pendingEO = true; }
void xObject(PDFToSVG& p, PageState&, PDFScanner& s) { p.doXObject(s); }
void beginMarked(PDFToSVG& p, PageState&, PDFScanner& s) { p.beginMarked(s); }
void beginMarkedPlain(PDFToSVG& p, PageState&, PDFScanner&) { p.beginMarkedPlain(); }
void endMarked(PDFToSVG& p, PageState&, PDFScanner&) { p.endMarked(); }

}  // namespace ops

// ---------------------------------------------------------------- painting

svg::Look PDFToSVG::look(const std::optional<std::string>& fp, const std::optional<std::string>& sp,
                         bool evenOdd) const {
  svg::Look l;
  l.fill = fp;
  l.stroke = sp;
  l.evenOdd = evenOdd;
  l.fillOpacity = gs.ca;
  l.strokeOpacity = gs.CA;
  if (sp) {
    double k = ctmScale();
    // The width is scaled to page space and kept at 0.25 or more, so hairlines stay visible: width
    // 0.1 at scale 2 gives 0.2 and is raised to 0.25.
    l.strokeWidth = std::max(0.25, k * gs.lw);
    l.cap = gs.cap;
    l.join = gs.join;
    // A dash list with nothing above zero is left out, which draws a solid line.
    if (std::any_of(gs.dash.begin(), gs.dash.end(), [](double v) { return v > 0; }))
      for (double v : gs.dash) l.dash.push_back(v * k);
  }
  l.blend = gs.blend;
  return l;
}

// 64 units of work count as one operator. The cap keeps the value within what a long long can
// hold.
void PDFToSVG::charge(double work) { budget.ops += static_cast<long long>(std::min(work / 64, 1e15)); }

// Path booleans may take time quadratic in the path's size when it crosses
// itself often, and even a small one costs about as much as a few hundred
// operators.
void PDFToSVG::chargeBoolean(double n) { charge(n * n + 32000); }

// Paints the current path and ends it. Every way out goes through end, so a clip waiting from W is
// added and the path emptied even when nothing is drawn. Cheap reasons to draw nothing are tested
// first, then soft masks, and the costly cutting comes last.
void PDFToSVG::paint(bool F, bool S, bool E) {
  built();
  auto end = [&] {
    softAny = false;
    if (pendingClip) {
      addClip(path, pendingEO);
      pendingClip = pendingEO = false;
    }
    path = Path();
  };
  if ((!F && !S) || path.empty() || hiddenDepth > 0) return end();

  std::optional<std::string> fp, sp;
  if (F) fp = gs.fillGrad ? std::optional<std::string>(svg::reference(*gs.fillGrad)) : gs.fill;
  // A gradient under a soft mask takes the mask into its stop opacities
  // when it can; otherwise the paint may go to the raster fallback.
  bool maskedFill = false;
  if (F && gs.smask && jar && gs.fillGrad) {
    auto it = gradOf.find(*gs.fillGrad);
    if (it != gradOf.end()) {
      // The mask is worked into a copy of the gradient under a new id, because the original may
      // serve other paths that are not masked.
      if (auto g = maskedGrad(it->second, path.bounds(), path)) {
        std::string id = "g" + std::to_string(++gradN);
        device.addDef(gradDef(*g, id, std::nullopt));
        fp = svg::reference(id);
        maskedFill = true;
      } else {
        softAny = true;
      }
    }
  }
  if (S) sp = gs.strokeGrad ? std::optional<std::string>(svg::reference(*gs.strokeGrad)) : gs.stroke;
  if (!fp && !sp) return end();

  Rect box = path.bounds();
  const ClipState& clip = gs.clip;
  if (clip.active() && !box.isNull) {
    // The boxes are widened by 1 and by the line width, so a thin line or a stroke reaching over
    // the clip's edge is not dropped.
    if (!clip.box.grown(1).intersects(box.grown(gs.lw))) return end();
  }
  // A fill whose gradient already carries the mask needs no fallback, so it is not passed on; a
  // stroke beside it still is.
  if (gs.smask && jar && !(maskedFill && !sp) && softPaint(fp && !maskedFill, sp.has_value(), E)) return end();

  // Notes the clip only when it can cut something: not when it covers the page to within 2 units,
  // nor when its box holds the whole path.
  if (clip.active() && !clip.box.grown(2).contains(pageBox) && !clip.box.contains(box)) masked.insert(clip.lastId());

  // Cutting costs grow with the product of the clip's and the path's sizes;
  // that work counts against the page's budget so that no content can make
  // it unbounded.
  double work = 0;
  for (const auto& c : clip.list)
    if (!c->rect) work += 8 * pieces(c->subs);
  charge(work);
  if (budget.exhausted()) return end();

  auto cuts = cutting(box);
  if (!cuts.empty()) {
    const Path& reg = region(cuts);
    if (budget.exhausted()) return end();
    if (fp && pieces(path) > MAX_BOOL) {
      // Too large to cut in bounded time: written whole.
      device.path(path, look(fp, std::nullopt, E));
    } else if (fp) {
      // 100 pieces in all cost 100 * 100 + 32000 = 42000 units, or 656 operators. If that uses up
      // the budget, the fill is left out.
      chargeBoolean(pieces(path) + pieces(reg));
      Path r = budget.exhausted() ? Path{} : reg.intersection(path, rule(E));
      if (!r.empty()) {
        // The intersection has already applied the path's fill rule, so its result is written as
        // nonzero.
        device.path(r, look(fp, std::nullopt, false));
      }
    }
    if (sp) {
      // The operators left, turned back into work units: 1000 left allow 64000. The work really
      // done is charged afterwards.
      double work = 0, limit = double(std::max(0LL, budget.maxOps - budget.ops)) * 64;
      Path r = linesInside(path, reg, &work, limit);
      charge(work);
      if (!r.empty()) {
        device.path(r, look(std::nullopt, sp, false));
      }
    }
    return end();
  }

  std::string data;
  // Convex subpaths that do not overlap fill alike under both rules, so
  // they need no fix.
  if (!sp && fp && !E && entryCount(path) > 4 && pieces(path) <= MAX_BOOL && !simpleOutline(path)) {
    chargeBoolean(pieces(path));
    // If the path cannot be rewritten, it is written as it stands.
    if (auto fixed = geometry::Fonts::windFix(path)) data = geometry::Fonts::svgD(*fixed);
    else data = geometry::Fonts::svgD(path);
  } else {
    data = geometry::Fonts::svgD(path);
  }
  device.path(data, look(fp, sp, E));
  end();
}

// ---------------------------------------------------------------- marked content

void PDFToSVG::beginMarked(PDFScanner& s) {
  // Taken off even inside hidden content. mcDepth is raised before any return, so each start mark
  // has its end mark to match.
  auto ops = popAll(s);
  ++mcDepth;
  if (hiddenDepth >= 1) {
    // Inside hidden content only the depth matters, so that the right end mark shows things again.
    ++hiddenDepth;
    return;
  }
  if (ops.empty()) return;
  auto tag = nameOf(ops[0]);
  if (tag && *tag == "MIRVOGroup") {
    device.beginGroup();
    // Remembers the depth at which the group began, so endMarked can tell its end mark from those
    // nested in it.
    mvg.push_back(mcDepth);
    return;
  }
  if (ops.size() >= 2 && tag && *tag == "OC") {
    PDFObject props = ops[1];
    // The layer may be given as a name, looked up in the resources, or as a dictionary written in
    // place.
    if (auto n = nameOf(props)) {
      PDFObject r = s.contentStream().resource("Properties", *n);
      if (!r.isNull()) props = r;
    }
    if (props.isDict() && hiddenOCG.count(props.id())) hiddenDepth = 1;
  }
}

void PDFToSVG::beginMarkedPlain() {
  ++mcDepth;
  if (hiddenDepth > 0) ++hiddenDepth;
}

void PDFToSVG::endMarked() {
  // Compared before the depth is lowered: a group begun at depth 3 ends with the mark that closes
  // depth 3. A surplus end mark does nothing, as both counts stop at 0.
  if (!mvg.empty() && mvg.back() == mcDepth) {
    mvg.pop_back();
    device.endGroup();
  }
  if (mcDepth > 0) --mcDepth;
  if (hiddenDepth > 0) --hiddenDepth;
}

// ---------------------------------------------------------------- forms

void PDFToSVG::doXObject(PDFScanner& s) {
  std::string name;
  if (!s.popName(name)) return;
  PDFObject x = s.contentStream().resource("XObject", name);
  if (!x.isStream()) return;
  PDFObject dict = x.dict();
  if (dict.isNull()) return;
  auto sub = dict.get("Subtype").name();
  if (sub && *sub == "Image") {
    image(x, s, false);
    return;
  }
  if (!sub || *sub != "Form") return;
  // A form is never drawn again inside itself, directly or through others.
  if (depth > MAX_FORM_DEPTH || hiddenDepth > 0 || s.contentStream().draws(x)) return;
  // Counts every form drawn on the page, nested or repeated, and further ones are left out.
  if (++forms > MAX_FORMS) return;
  // Compositing flat SVG cannot show goes to the raster fallback.
  if (jar && (gs.smask || (gs.blend && blends(dict, 0))) && softForm(x, dict)) return;

  auto m = reals(dict.get("Matrix"));

  // The form runs inside a saved state that its own q and Q cannot reach:
  // whatever it leaves unbalanced ends with it.
  GS saved = gs;
  size_t savedSize = stack.size(), savedFloor = stackFloor;
  long long savedOverflow = stackOverflow;
  stackFloor = stack.size();
  // Cleared so the form's restores do not use up saves counted outside it. The outer count comes
  // back at the end.
  stackOverflow = 0;

  // The form's matrix applies before the current one, and a matrix without exactly six entries is
  // ignored. This comes before enterForm because the form's box is in the form's own space.
  if (m.size() == 6) gs.ctm = Affine{m[0], m[1], m[2], m[3], m[4], m[5]}.concat(gs.ctm);
  gs.base = gs.ctm;
  enterForm(dict);

  PDFObject res = dict.get("Resources");
  platform::PDFContentStream cs(x, res.isDict() ? res : dict, &s.contentStream());
  // The same budget as the page, so nested content cannot get a fresh allowance.
  PDFScanner inner(cs, ops::table(), *this, &budget);
  // The form builds its paths in the same members, so an unfinished outer path and its waiting
  // close and clip are set aside and put back.
  Path aside = std::move(path);
  path = Path();
  bool clipWaiting = pendingClip, eoWaiting = pendingEO, closeWaiting = closing;
  pendingClip = pendingEO = closing = false;
  ++depth;
  inner.scan();
  --depth;
  path = std::move(aside);
  closing = closeWaiting;
  pendingClip = clipWaiting;
  pendingEO = eoWaiting;

  // Drops states the form saved and never restored.
  if (stack.size() > savedSize) stack.resize(savedSize);
  gs = std::move(saved);
  stackFloor = savedFloor;
  stackOverflow = savedOverflow;
}

void PDFToSVG::enterForm(const PDFObject& form) {
  PDFObject bb = form.get("BBox");
  if (bb.isArray() && bb.size() == 4) {
    bool numbers = true;
    // Checked first because reals would turn an entry that is not a number into 0 and clip to the
    // wrong box.
    for (size_t i = 0; i < 4; ++i) numbers = numbers && bb.at(i).number().has_value();
    // The box becomes four transformed corners, so it still fits under a rotated or slanted
    // matrix.
    if (numbers) addClip(quad(reals(bb), gs.ctm), false);
  }
  enterGroup(form);
}

}  // namespace pdf
