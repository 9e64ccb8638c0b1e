/*
 * Turns a JSON request of pages into one PDF and answers with its base64 text or a failure
 * message. A page is first tried as a copy from the source document and otherwise drawn anew from
 * its items, which place pages of inline or linked PDFs as form objects. One Composer serves one
 * request and gathers destinations, skipped files and a reason against PDF/A while the pages are
 * made. The catalog is built after the pages, because it needs their object numbers, and the
 * writer is let go before the documents it copied from.
 */
#include "links/compose.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/config.h"
#include "geometry/geometry.h"
#include "geometry/path.h"
#include "links/pdf_pic.h"
#include "platform/core/colour.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/pdf/pdf_content.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/pdf/pdf_writer.h"
#include "platform/core/text.h"
#include "platform/pictures/blend.h"
#include "server/routes.h"

namespace links::PDFCompose {

namespace {

using app::Json;
using platform::PDFContent;
using platform::PDFRect;
using platform::PDFWriter;

struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// A non-finite value counts as no number, so the defaults callers give with value_or cover it too.
std::optional<double> number(const Json& v) {
  if (!v.is_number()) return std::nullopt;
  double d = v.get<double>();
  return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
}
std::optional<double> number(const Json& o, const char* key) {
  return o.is_object() && o.contains(key) ? number(o[key]) : std::nullopt;
}
std::optional<std::string> text(const Json& o, const char* key) { return app::field<std::string>(o, key); }
bool isTrue(const Json& o, const char* key) { return app::field<bool>(o, key).value_or(false); }

// Exactly n numbers, or none.
std::optional<std::vector<double>> numbers(const Json& v, size_t n) {
  if (!v.is_array() || v.size() != n) return std::nullopt;
  std::vector<double> out;
  for (const auto& e : v) {
    auto d = number(e);
    if (!d) return std::nullopt;
    out.push_back(*d);
  }
  return out;
}

// The numbers are x, y, width and height. Negative sizes pass through here; boxText and the cut in
// vecItem sort the edges themselves.
std::optional<Rect> rectOf(const Json& o, const char* key) {
  if (!o.is_object() || !o.contains(key)) return std::nullopt;
  auto n = numbers(o[key], 4);
  if (!n) return std::nullopt;
  return Rect{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
}

// An array whose elements are all objects; none otherwise.
const Json* objects(const Json& o, const char* key) {
  if (!o.is_object() || !o.contains(key) || !o[key].is_array()) return nullptr;
  for (const auto& e : o[key])
    if (!e.is_object()) return nullptr;
  // Points into o, which has to outlive the use of the list.
  return &o[key];
}

// The box's corners in PDF syntax, numbers divided by u.
std::string boxText(const Rect& r, double u) {
  // PDF wants two corners, not a size. With u = 2, x = 100 and w = -40 the edges are 60 and 100,
  // so x0 = 30 and x1 = 50. Callers keep u at 1 or more, so the division is always defined.
  double x0 = std::min(r.x, r.x + r.w) / u, y0 = std::min(r.y, r.y + r.h) / u;
  double x1 = std::max(r.x, r.x + r.w) / u, y1 = std::max(r.y, r.y + r.h) / u;
  PDFContent c;
  c.beginArray().real(x0).real(y0).real(x1).real(y1).endArray();
  return c.text();
}
std::string boxText(const PDFRect& r) { return boxText(Rect{r.x, r.y, r.w, r.h}, 1); }

// A box of a read page's own dictionary, made standard.
std::optional<PDFRect> pageBox(const platform::PDFPage& page, const char* key) {
  // A box that is missing, of the wrong length or holding something other than finite numbers
  // gives none, and copiedPage then uses the crop box.
  platform::PDFObject a = page.dict().get(key);
  if (!a.isArray() || a.size() != 4) return std::nullopt;
  double v[4];
  for (size_t i = 0; i < 4; ++i) {
    auto d = a.at(i).number();
    if (!d || !std::isfinite(*d)) return std::nullopt;
    v[i] = *d;
  }
  return PDFRect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::fabs(v[2] - v[0]), std::fabs(v[3] - v[1])};
}

// Links, as the platform's URL parser takes them: no spaces, controls or
// characters a URL never holds bare.
bool urlAccepted(const std::string& s) {
  if (s.empty()) return false;
  int hashes = 0;
  for (unsigned char c : s) {
    // Bytes 33 to 126 pass, less the listed ones, so letters outside ASCII have to come
    // percent-encoded.
    if (c <= 32 || c >= 127 || std::string_view("\"<>\\^`{|}").find(char(c)) != std::string_view::npos) return false;
    hashes += c == '#';
  }
  // One hash starts the fragment: "a#b" passes, "a#b#c" does not.
  return hashes <= 1;
}

// The page's link annotations ("/Annots [...]"), or nothing.
std::string annots(const Json& page, double unit) {
  const Json* links = objects(page, "links");
  if (!links) return {};
  PDFContent c;
  int n = 0;
  for (const auto& l : *links) {
    auto r = rectOf(l, "r");
    if (!r) continue;
    // A usable url wins over a page number. A url that is refused falls back to the page if there
    // is one; with neither, the link is dropped.
    auto url = text(l, "url");
    auto target = number(l, "page");
    std::string action;
    if (url && urlAccepted(*url))
      action = "/A << /S /URI /URI " + PDFWriter::string(*url) + " >>";
    else if (target)
      action = "/Dest " + PDFWriter::string("zq" + std::to_string((long long)std::trunc(*target)));
    else
      continue;
    // Flag 4 is Print, which PDF/A asks of annotations, and the zero border keeps viewers from
    // drawing a frame around the link.
    c.beginDict().op("/Type /Annot /Subtype /Link /F 4 /Border [0 0 0] /Rect").op(boxText(*r, unit)).op(action);
    c.endDict();
    ++n;
  }
  return n ? "/Annots [" + c.text() + "]" : std::string();
}

// The first font, in the content's resources and its forms, that is not
// embedded; empty when there is none.
std::string unembeddedFont(const platform::PDFObject& resources, std::set<uintptr_t>& seen, int depth) {
  // Resources can lead back to themselves through forms and patterns. The set of visited ids ends
  // such loops and looks into shared resources once; the depth limit bounds long chains.
  if (!resources.isDict() || depth > 16 || !seen.insert(resources.id()).second) return {};
  platform::PDFObject fonts = resources.get("Font");
  for (const auto& k : fonts.keys()) {
    platform::PDFObject f = fonts.get(k);
    std::string sub = f.get("Subtype").name().value_or("");
    // Type 3 glyphs are content streams inside the font itself, so there is no font file to look
    // for.
    if (sub == "Type3") continue;
    // A composite font keeps its descriptor on its descendant font, not on the Type0 dictionary.
    platform::PDFObject desc = sub == "Type0" ? f.get("DescendantFonts").at(0).get("FontDescriptor") : f.get("FontDescriptor");
    if (!desc.get("FontFile") && !desc.get("FontFile2") && !desc.get("FontFile3"))
      return f.get("BaseFont").name().value_or(k);
  }
  platform::PDFObject xobjects = resources.get("XObject");
  for (const auto& k : xobjects.keys()) {
    platform::PDFObject x = xobjects.get(k);
    if (x.get("Subtype").name().value_or("") != "Form") continue;
    std::string name = unembeddedFont(x.get("Resources"), seen, depth + 1);
    if (!name.empty()) return name;
  }
  // Tiling patterns carry resources of their own and may use fonts the page itself does not name.
  for (const auto& k : resources.get("Pattern").keys()) {
    std::string name = unembeddedFont(resources.get("Pattern").get(k).get("Resources"), seen, depth + 1);
    if (!name.empty()) return name;
  }
  return {};
}
std::string unembeddedFont(const platform::PDFPage& page) {
  std::set<uintptr_t> seen;
  return unembeddedFont(page.resources(), seen, 0);
}

// A linked file, opened once per request, and the forms of its pages.
struct Linked {
  std::unique_ptr<platform::PDFDocument> doc;
  std::map<int, int> forms;  // page -> form object
};

// One request's work.
struct Composer {
  const Json& request;
  Json opts;
  bool pdfa = false;
  // Let go of as soon as the file is written, before it is coded for the answer.
  std::unique_ptr<PDFWriter> writer = std::make_unique<PDFWriter>();
  // An alias into writer, so it must stay declared after it, and it must not be used once answer()
  // has reset the writer.
  PDFWriter& w = *writer;
  size_t contentLimit = platform::PDFScanner::Budget{}.maxBytes;
  // The documents are declared after the writer, so C++ alone would destroy them first; the
  // explicit reset in the destructor turns that order round.
  std::unique_ptr<platform::PDFDocument> src;
  std::map<std::string, Linked> linked;
  // Linked files left blank (encrypted, damaged, gone), each named once.
  std::vector<std::string> skipped;
  std::set<std::string> unusable;  // files that did not open
  struct Dest {
    std::string name;
    int page;
    double x, y;
  };
  // Gets one entry per finished page, named "zq" and the page's number. Links and outline entries
  // refer to the name, so they can point at pages that are not written yet.
  std::vector<Dest> dests;
  std::optional<std::string> notPDFA;  // why the file can not be PDF/A

  // The writer goes before the documents it copied from.
  ~Composer() { writer.reset(); }
  Composer(const Composer&) = delete;
  Composer& operator=(const Composer&) = delete;
  explicit Composer(const Json& r) : request(r) {
    opts = r.contains("opts") && r["opts"].is_object() ? r["opts"] : Json::object();
    pdfa = isTrue(opts, "pdfa");
  }

  void checkFonts(const platform::PDFPage& page, const std::string& who) {
    // The first font found settles the matter, and later calls skip the search. The reason is
    // reported by answer() after the pages are made.
    if (!pdfa || notPDFA) return;
    std::string font = unembeddedFont(page);
    if (!font.empty())
      notPDFA = "The PDF can not be PDF/A: " + who + " uses the font " + font + " without embedding it.";
  }

  bool copiedPage(const Json& page, int n) {
    auto k = number(page, "src");
    // False sends the page on to composedPage instead of failing the request. The number is
    // compared before it is truncated: with a source of three pages, 2.9 copies page 2 while 3.5
    // copies nothing.
    if (!k || !src || *k < 1 || *k > src->pageCount()) return false;
    auto p = src->page(int(std::trunc(*k)));
    if (!p) return false;
    checkFonts(*p, "page " + std::to_string(n));
    PDFRect media = p->box(platform::PDFPage::Box::Media);
    PDFRect crop = p->box(platform::PDFPage::Box::Crop);
    std::string entries = "/MediaBox " + boxText(media);
    for (auto [key, name] : {std::pair{"TrimBox", "/TrimBox "}, {"BleedBox", "/BleedBox "}, {"ArtBox", "/ArtBox "}}) {
      // A missing box takes the crop box, which is PDF's own default for these three. A box equal
      // to the media box adds nothing and is left out.
      PDFRect b = pageBox(*p, key).value_or(crop);
      bool same = b.x == media.x && b.y == media.y && b.w == media.w && b.h == media.h;
      if (b.w > 0 && b.h > 0 && !same) entries += name + boxText(b);
    }
    // Here unit divides just the link rectangles; the boxes above are written at the page's own
    // size.
    double unit = std::max(1.0, number(page, "unit").value_or(1));
    entries += " " + annots(page, unit);
    int obj = w.addCopiedPage(*p, entries);
    if (!obj) return false;
    // PDF's y axis points up, so the top left corner is at media.y + media.h.
    dests.push_back({"zq" + std::to_string(n), obj, media.x, media.y + media.h});
    return true;
  }

  // The form of page n of a linked file, with its crop box and rotation.
  struct Placed {
    int form = 0;
    PDFRect crop;
    platform::PDFPage page;
  };
  std::optional<Placed> placedPage(const std::string& path, int n) {
    // Adds the memory of failures to linkedPage. A file that opened but gave no form for one page
    // is named in skipped, yet its other pages are still tried; one that did not open is not tried
    // again in this request.
    if (unusable.count(path)) return std::nullopt;
    auto placed = linkedPage(path, n);
    if (!placed) {
      // A file that did not open is not read again for its next item.
      if (!linked.count(path)) unusable.insert(path);
      if (std::find(skipped.begin(), skipped.end(), path) == skipped.end()) skipped.push_back(path);
    }
    return placed;
  }
  std::optional<Placed> linkedPage(const std::string& path, int n) {
    auto it = linked.find(path);
    if (it == linked.end()) {
      std::string bytes;
      if (!platform::Files::readRegular(path, bytes, uint64_t(app::G.MAX_BYTES))) return std::nullopt;
      auto doc = platform::PDFDocument::open(bytes);
      if (!doc || doc->pageCount() < 1) return std::nullopt;
      it = linked.emplace(path, Linked{std::move(doc), {}}).first;
    }
    Linked& l = it->second;
    // A page number past the end shows the last page: 9 in a file of four pages becomes 4. The
    // bounds are in order because a file without pages was turned away on opening.
    n = std::clamp(n, 1, l.doc->pageCount());
    auto page = l.doc->page(n);
    if (!page) return std::nullopt;
    PDFRect crop = page->box(platform::PDFPage::Box::Crop);
    auto f = l.forms.find(n);
    // Forms are kept under the clamped number, so a page placed several times is embedded and
    // checked for fonts once, and later items refer to the same object.
    if (f == l.forms.end()) {
      checkFonts(*page, platform::PathName::last(path));
      int form = w.addPageForm(*page, crop, contentLimit);
      if (!form) return std::nullopt;
      f = l.forms.emplace(n, form).first;
    }
    return Placed{f->second, crop, *page};
  }

  // The clip path of one clip object in page space.
  static geometry::Path clipPath(const Json& clip, const geometry::Affine& toPage) {
    geometry::Path p;
    const Json* subs = objects(clip, "subs");
    if (!subs) return p;
    for (const auto& s : *subs) {
      // A subpath without a readable start is left out; the others still count.
      auto x = number(s.value("start", Json()), "x"), y = number(s.value("start", Json()), "y");
      if (!x || !y) continue;
      // Mapping a curve's control points maps the whole curve, as the transform is affine, so
      // segments need no flattening.
      auto map = [&](double a, double b) { return toPage.apply({a, b}); };
      p.moveTo(map(*x, *y));
      std::vector<std::vector<double>> segs;
      if (s.contains("segs") && s["segs"].is_array()) {
        for (const auto& g : s["segs"]) {
          std::vector<double> seg;
          bool ok = g.is_array();
          if (ok)
            for (const auto& e : g) {
              auto d = number(e);
              if (!d) ok = false;
              else seg.push_back(*d);
            }
          if (!ok) {
            // One unreadable segment discards the whole list, leaving the subpath as its bare
            // starting move rather than a half-read shape.
            segs.clear();
            break;
          }
          segs.push_back(std::move(seg));
        }
      }
      for (const auto& g : segs) {
        // Six numbers make a cubic and two a line; a segment of another length draws nothing, and
        // the next one continues from the point before it.
        if (g.size() == 6) p.curveTo(map(g[0], g[1]), map(g[2], g[3]), map(g[4], g[5]));
        if (g.size() == 2) p.lineTo(map(g[0], g[1]));
      }
      if (isTrue(s, "closed")) p.close();
    }
    return p;
  }

  // A composed page being drawn: its size and place in editor coordinates,
  // the cut, its content and the resources the content names.
  struct Sheet {
    double w = 612, h = 792, x = 0, y = 0;
    std::optional<Rect> cut;
    PDFContent c;
    std::map<std::string, int> xobjects;
    std::map<std::string, std::string> states;
    std::string xobject(int obj) {
      // Names follow the map's size, X1, X2 and so on, and stay unique because entries are not
      // removed. A form drawn twice gets two names for the same object.
      std::string name = "X" + std::to_string(xobjects.size() + 1);
      xobjects[name] = obj;
      return name;
    }
  };

  // A `pdf` item's first page, drawn unchanged; false when it gives none.
  bool pdfItem(const std::string& b64, Sheet& sheet, int n) {
    // Nothing is added to the sheet before the form exists, so after a false the caller can draw
    // the item's `vec` instead.
    std::string bytes;
    std::unique_ptr<platform::PDFDocument> doc;
    if (platform::Text::unbase64(b64, bytes)) doc = platform::PDFDocument::open(bytes);
    std::optional<platform::PDFPage> first;
    if (doc && doc->pageCount() >= 1) first = doc->page(1);
    if (!first) return false;
    checkFonts(*first, "page " + std::to_string(n));
    // The form's data and resources are copied at once, so the item's
    // document goes here: two hundred of them held would outweigh the answer.
    int form = w.addPageForm(*first, first->box(platform::PDFPage::Box::Crop), contentLimit);
    if (!form) return false;
    // No matrix is set, so the form lands at its own coordinates under the 1/u scale that
    // composedPage opened.
    sheet.c.op("q").name(sheet.xobject(form)).op("Do").op("Q");
    return true;
  }

  // Draws one page of a linked PDF in the order PDF needs: save, cut, clips, graphics state, form,
  // restore. It gives up before writing when the file, the matrix or the page is missing, and past
  // the "q" each way out writes its "Q", or the clips would spill onto the items after it.
  void vecItem(const Json& v, Sheet& sheet) {
    PDFContent& c = sheet.c;
    const double px = sheet.x, py = sheet.y, pw = sheet.w, ph = sheet.h;
    const std::optional<Rect>& cut = sheet.cut;
    auto file = text(v, "file");
    auto m = v.contains("m") ? numbers(v["m"], 6) : std::nullopt;
    if (!file || !m) return;
    auto [path, n] = PDFPic::split(*file);
    auto placed = placedPage(path, n);
    if (!placed) return;
    int rot = placed->page.rotation();
    double cw = placed->crop.w, ch = placed->crop.h;
    // A quarter turn swaps the visible sides. A crop of 600 by 800 at 90 degrees shows as 800 by
    // 600, and a w0 of 400 then gives s = 0.5.
    if (rot == 90 || rot == 270) std::swap(cw, ch);
    double s = 1;
    if (auto w0 = number(v, "w0"); w0 && cw > 0) s = *w0 / cw;
    // Editor coordinates run downwards and PDF's upwards, so y becomes ph + py - y. On a sheet at
    // (100, 50) that is 792 high, the editor point (100, 50) maps to (0, 792), the top left
    // corner.
    geometry::Affine toPage{1, 0, 0, -1, -px, ph + py};
    // The steps apply in the order written: the page into an upright box of cw by ch, turned to y
    // down, scaled to the width w0, placed by m in editor coordinates, and turned back to y up by
    // toPage. Swapping any two would move or mirror the picture.
    geometry::Affine t = placed->page.drawingTransform(PDFRect{0, 0, cw, ch})
                          .concat({1, 0, 0, -1, 0, ch})
                          .concat(geometry::Affine::scale(s, s))
                          .concat({(*m)[0], (*m)[1], (*m)[2], (*m)[3], (*m)[4], (*m)[5]})
                          .concat(toPage);

    c.op("q");
    if (cut) {
      // The rectangle needs its lower edge, which is the largest y in the editor. With ph = 792,
      // py = 0 and a cut from y = 100 with height 200, y1 is 300 and the lower edge is 492; the
      // top is then 692, or 792 - 100.
      double x0 = std::min(cut->x, cut->x + cut->w), y1 = std::max(cut->y, cut->y + cut->h);
      c.rect(x0 - px, ph - (y1 - py), std::fabs(cut->w), std::fabs(cut->h)).op("W n");
    }
    // Each clip narrows the region left by the cut and the clips before it, as PDF intersects
    // successive clip paths.
    if (const Json* clips = objects(v, "clips"))
      for (const auto& clip : *clips) {
        geometry::Path p = clipPath(clip, toPage);
        // A clip without any readable subpath is passed over and does not limit the item.
        if (p.elements().empty()) continue;
        // The points are already in page space, hence the empty transform.
        c.path(p, {}).op(isTrue(clip, "eo") ? "W* n" : "W n");
      }
    double opacity = number(v, "opacity").value_or(1);
    std::string_view bm = blend(text(v, "blend").value_or(""));
    std::string gs;
    // The name is empty for normal and for unknown blend modes; with no /BM entry the mode in
    // force stays as it is.
    if (!bm.empty()) gs += "/BM /" + std::string(bm) + " ";
    if (opacity < 1) {
      PDFContent a;
      // /ca covers fills and images, /CA strokes; both get the same value, and a negative opacity
      // counts as 0.
      a.op("/ca").real(std::max(0.0, opacity)).op("/CA").real(std::max(0.0, opacity));
      gs += a.text();
    }
    if (!gs.empty()) {
      std::string name = "G" + std::to_string(sheet.states.size() + 1);
      sheet.states[name] = "<< " + gs + " >>";
      c.name(name).op("gs");
    }
    if (opacity < 1) {
      // Composited once, as one group, under the opacity and blend mode.
      PDFContent inner;
      // The name X lives in the group's own resources, so it can not clash with the sheet's X1, X2
      // and so on.
      inner.matrix(t).name("X").op("Do");
      PDFContent dict;
      // The group's box is the sheet and t is applied inside it, which is why the page draws the
      // group without a matrix. Being isolated, its content is blended by itself before the result
      // meets the page.
      dict.op("<< /Type /XObject /Subtype /Form /BBox").op(boxText(Rect{0, 0, pw, ph}, 1));
      dict.op("/Group << /S /Transparency /I true >> /Resources << /XObject << /X").ref(placed->form).op(">> >> >>");
      int group = w.addStream(dict.text(), inner.text());
      // A group that could not be written leaves this item out; the page goes on.
      if (!group) {
        c.op("Q");
        return;
      }
      c.name(sheet.xobject(group)).op("Do");
    } else {
      c.matrix(t).name(sheet.xobject(placed->form)).op("Do");
    }
    c.op("Q");
  }

  bool composedPage(const Json& page, int n) {
    Sheet sheet;
    sheet.w = number(page, "w").value_or(612), sheet.h = number(page, "h").value_or(792);
    sheet.x = number(page, "x").value_or(0), sheet.y = number(page, "y").value_or(0);
    sheet.cut = rectOf(page, "cut");
    // A unit below 1 counts as 1. The content shrinks through the matrix below and the boxes
    // through boxText, so both must use the same u: a sheet 20000 wide with unit 2 becomes a page
    // 10000 wide.
    double u = std::max(1.0, number(page, "unit").value_or(1));
    std::string entries;
    // Trim and bleed are taken in page coordinates as they stand, unlike the cut, which is in
    // editor coordinates and is turned over in vecItem.
    if (auto trim = rectOf(page, "trim")) entries += "/TrimBox " + boxText(*trim, u) + " /ArtBox " + boxText(*trim, u);
    if (auto bleed = rectOf(page, "bleed")) entries += " /BleedBox " + boxText(*bleed, u);
    entries += " " + annots(page, u);

    sheet.c.op("q").matrix({1 / u, 0, 0, 1 / u, 0, 0});
    if (const Json* list = objects(page, "items"))
      for (const auto& item : *list) {
        // A `pdf` item that gives no page falls back to its `vec`.
        if (auto b64 = text(item, "pdf"); b64 && pdfItem(*b64, sheet, n)) continue;
        if (item.contains("vec") && item["vec"].is_object()) vecItem(item["vec"], sheet);
      }
    sheet.c.op("Q");

    PDFContent res;
    // The resources can be written out just now, because drawing the items is what filled both
    // maps.
    res.beginDict();
    if (!sheet.xobjects.empty()) {
      res.op("/XObject").beginDict();
      for (const auto& [name, obj] : sheet.xobjects) res.name(name).ref(obj);
      res.endDict();
    }
    if (!sheet.states.empty()) {
      res.op("/ExtGState").beginDict();
      for (const auto& [name, dict] : sheet.states) res.name(name).op(dict);
      res.endDict();
    }
    res.endDict();
    int obj = w.addPage(boxText(Rect{0, 0, sheet.w, sheet.h}, u), sheet.c.text() + "\n", res.text(), entries);
    if (!obj) return false;
    dests.push_back({"zq" + std::to_string(n), obj, 0, sheet.h / u});
    return true;
  }

  // The named destinations, the outline, PDF/A's metadata: the catalog's
  // entries.
  std::string catalog(int pages) {
    // A name tree must be sorted as text for viewers to find its entries, which is not page order:
    // zq10 comes before zq2.
    std::sort(dests.begin(), dests.end(), [](const Dest& a, const Dest& b) { return a.name < b.name; });
    PDFContent c;
    c.op("/Names << /Dests << /Names [");
    for (const auto& d : dests)
      c.op(PDFWriter::string(d.name)).beginArray().ref(d.page).op("/XYZ").real(d.x).real(d.y).op("null").endArray();
    c.op("] >> >>");

    std::vector<std::pair<std::string, int>> entries;
    if (const Json* outline = objects(opts, "outline"))
      for (const auto& e : *outline) {
        auto title = text(e, "title");
        auto page = number(e, "page");
        // Entries without a title, or pointing outside pages 1 to `pages`, are dropped here, so
        // the sibling links below join the remaining ones without gaps.
        if (!title || !page || std::trunc(*page) < 1 || std::trunc(*page) > pages) continue;
        entries.emplace_back(*title, int(std::trunc(*page)));
      }
    if (!entries.empty()) {
      // Object numbers are reserved first, since an entry names its parent and its next sibling
      // before those are written.
      int root = w.reserve();
      std::vector<int> nums;
      for (size_t i = 0; i < entries.size(); ++i) nums.push_back(w.reserve());
      for (size_t i = 0; i < entries.size(); ++i) {
        PDFContent e;
        e.op("<< /Title").op(PDFWriter::textString(entries[i].first)).op("/Parent").ref(root);
        if (i > 0) e.op("/Prev").ref(nums[i - 1]);
        if (i + 1 < entries.size()) e.op("/Next").ref(nums[i + 1]);
        e.op("/Dest").op(PDFWriter::string("zq" + std::to_string(entries[i].second))).op(">>");
        w.set(nums[i], e.text());
      }
      PDFContent r;
      r.op("<< /Type /Outlines /First").ref(nums.front()).op("/Last").ref(nums.back());
      // The outline is flat, so the count of visible entries is simply the number of entries.
      r.op("/Count").integer(int64_t(nums.size())).op(">>");
      w.set(root, r.text());
      c.op("/Outlines").ref(root);
    }
    if (pdfa) c.add(pdfaEntries());
    return c.text();
  }

  // The information entries, as (PDF key, XMP element) with their text.
  std::vector<std::pair<std::string, std::string>> info() const {
    std::vector<std::pair<std::string, std::string>> out;
    // The option drops just this entry; title, author, subject and keywords are written whenever
    // they are given.
    if (!isTrue(opts, "noinfo")) out.emplace_back("Creator", "NORVANTA");
    for (auto [key, name] : {std::pair{"title", "Title"}, {"author", "Author"}, {"subject", "Subject"},
                             {"keywords", "Keywords"}})
      if (auto t = text(opts, key); t && !t->empty()) out.emplace_back(name, *t);
    return out;
  }

  PDFContent pdfaEntries() {
    std::string rdf;
    auto esc = [](const std::string& s) { return platform::Text::markup(s, false); };
    // Reads the same list as the information dictionary in answer(), because PDF/A wants the
    // metadata and that dictionary to agree. A key added to info() needs its element here too.
    for (const auto& [key, value] : info()) {
      if (key == "Creator") rdf += "<xmp:CreatorTool>" + esc(value) + "</xmp:CreatorTool>";
      if (key == "Title") rdf += "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">" + esc(value) + "</rdf:li></rdf:Alt></dc:title>";
      if (key == "Author") rdf += "<dc:creator><rdf:Seq><rdf:li>" + esc(value) + "</rdf:li></rdf:Seq></dc:creator>";
      if (key == "Subject")
        rdf += "<dc:description><rdf:Alt><rdf:li xml:lang=\"x-default\">" + esc(value) + "</rdf:li></rdf:Alt></dc:description>";
      if (key == "Keywords") rdf += "<pdf:Keywords>" + esc(value) + "</pdf:Keywords>";
    }
    std::string xmp =
        "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\""
        " xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:pdf=\"http://ns.adobe.com/pdf/1.3/\""
        " xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">"
        "<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>" +
        rdf + "</rdf:Description></rdf:RDF></x:xmpmeta>\n<?xpacket end=\"w\"?>";
    PDFContent c;
    int meta = w.addStream("<< /Type /Metadata /Subtype /XML >>", xmp);
    // /N has to match the profile's number of colour components, three for RGB.
    int icc = w.addStream("<< /N 3 >>", platform::Colour::Profile::sRGB().bytes());
    c.op("/Metadata").ref(meta).op("/OutputIntents [<< /Type /OutputIntent /S /GTS_PDFA1");
    c.op("/OutputConditionIdentifier (sRGB IEC61966-2.1) /Info (sRGB IEC61966-2.1) /DestOutputProfile").ref(icc);
    c.op(">>]");
    return c;
  }

  Json answer() {
    const Json* pages = objects(request, "pages");
    if (!pages || pages->empty()) return server::failure({"No pages."});
    std::string user = text(opts, "user").value_or(""), owner = text(opts, "owner").value_or("");
    if (pdfa && (!user.empty() || !owner.empty()))
      return server::failure({"A PDF/A file can not have a password: export it without one, or not as PDF/A."});
    if (auto b64 = text(request, "src")) {
      std::string bytes;
      // A source that does not decode or open is no error by itself: src stays null, copiedPage
      // declines, and the pages are composed from their items.
      if (platform::Text::unbase64(*b64, bytes)) src = platform::PDFDocument::open(bytes);
    }
    int n = 0;
    for (const auto& page : *pages) {
      // Counted from 1, and this is the number in the "zq" names, so it has to advance for each
      // page of the request.
      ++n;
      if (!copiedPage(page, n) && !composedPage(page, n)) return server::failure({"Could not make the PDF."});
    }
    if (notPDFA) return server::failure({*notPDFA});

    PDFWriter::Options o;
    o.compressPlain = true;
    PDFContent inf;
    inf.beginDict();
    for (const auto& [key, value] : info()) inf.name(key).op(PDFWriter::textString(value));
    inf.endDict();
    o.info = inf.text();
    if (!user.empty() || !owner.empty()) {
      o.userPassword = user;
      // With a user password alone, the same word also serves as the owner password.
      o.ownerPassword = owner.empty() ? user : owner;
      o.aes128 = true;
      o.permissions = 255;
      // Limits apply just when an owner password is given. Print and copy are allowed unless set
      // to false: both allowed gives 32 + 3 + 16 = 51, and without print it is 48.
      if (!owner.empty())
        o.permissions = 32 | (app::field<bool>(opts, "print").value_or(true) ? 3 : 0) |
                        (app::field<bool>(opts, "copy").value_or(true) ? 16 : 0);
    } else {
      // The option "fast" has an effect only on files without a password.
      o.linearize = isTrue(opts, "fast");
    }
    if (pdfa) {
      // PDF/A-2, the part declared in the metadata, is based on PDF 1.7.
      o.version = "1.7";
      // Streams of linked files coded in ways PDF/A forbids (LZW) are decoded
      // and coded anew.
      o.compress = true;
    }
    // The argument is evaluated before the call, so the outline, metadata and profile objects are
    // in the writer by the time the file is put together.
    std::string file = w.document(catalog(n), o);
    if (file.empty()) return server::failure({"Could not make the PDF."});
    // Same order as in the destructor, writer first and then its documents. Freeing them here
    // keeps them from sharing memory with both the file and its base64 text.
    writer.reset();
    linked.clear();
    src.reset();
    Json out = Json::object();
    out["ok"] = true;
    out["b64"] = platform::Text::base64(file);
    // Linked files that could not be used do not fail the request; the answer names them beside
    // the finished file.
    if (!skipped.empty()) out["skipped"] = skipped;
    return out;
  }
};

}  // namespace

std::string_view blend(std::string_view css) {
  // Unknown names and normal both give an empty view, which vecItem takes as no blend mode to
  // write.
  auto mode = platform::blendNamed(&platform::BlendName::css, css);
  return mode && *mode != platform::Blend::normal ? platform::blendNames(*mode).pdf : std::string_view();
}

Json run(const Json& request) {
  // The composer keeps a reference to the request, so it must not outlive this call.
  Composer c(request);
  return c.answer();
}

}  // namespace links::PDFCompose
