// Paste reading: what the pasteboard holds, converted for the page; the
// Office package; the test pasteboard's filling and report.
#include <algorithm>
#include <cmath>
#include <functional>

#include "app/config.h"
#include "app/exts.h"
#include "exchange/clipboard.h"
#include "exchange/rtf_html.h"
#include "pdf/pdf_to_svg.h"
#include "pictures/img.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/core/pasteboard.h"
#include "platform/core/text.h"
#include "platform/fonts/unicode_text.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/pictures/codecs.h"
#include "platform/pictures/pdf_render.h"
#include "psd/model.h"
#include "psd/render.h"

namespace exchange::Clipboard {

namespace {

// The two CHARS limits count graphemes and the others count bytes. Plain text over its limit is
// shortened, while HTML, RTF or SVG over its limit is left out whole, because a cut would leave
// broken markup.
constexpr size_t TEXT_CHARS = 100000;
constexpr size_t HTML_CHARS = 3999999;
constexpr size_t RTF_BYTES = 3999999;
constexpr size_t APP_SVG_BYTES = 79999999;
constexpr size_t SOURCE_BYTES = 4095;
constexpr size_t REPORT_B64_BYTES = 8000000;

// The presence of one of these type names is enough for the reply's pic flag. A copied file counts
// here whatever its extension, so pic can be true although no img follows.
const std::vector<std::string> PIC_HINTS = {"public.png", "public.jpeg", "public.tiff", "public.heic", FILE_URL};
const std::vector<std::string> VEC_HINTS = {PDF, SVGT, "com.adobe.illustrator.svg", "image/svg+xml"};
// Order matters: the first of these types whose bytes pass the checks becomes appSvg.
const std::vector<std::string> APP_SVG = {"com.adobe.illustrator.svg", SVGT, "image/svg+xml"};
const std::vector<std::string> PIC_EXTS(app::Exts::PICTURES.begin(), app::Exts::PICTURES.end());
const std::vector<std::pair<std::string, std::string>> SOURCES = {
    {"powerpoint", "PowerPoint"}, {"word", "Word"}, {"excel", "Excel"}};
// Left out of the report in testRead.
const std::vector<std::string> LEGACY = {"Apple PDF pasteboard type", "NSStringPboardType"};

bool has(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}
bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// Both limits apply to each type separately, so reading several types from a slow owner can take
// several times READ_WAIT, with lock() held throughout.
std::optional<std::string> get(platform::Pasteboard& pb, const std::string& type) {
  return pb.data(type, uint64_t(app::G.MAX_BYTES), READ_WAIT);
}

// A type's bytes, from wherever the selection is read.
using Get = std::function<std::optional<std::string>(const std::string& type)>;

// Only hay is lowered, so needle must already be in lower case.
bool containsNoCase(const std::string& hay, std::string_view needle) {
  return platform::Text::lower(hay).find(needle) != std::string::npos;
}

// The copy alias: the copy's number and the one its rewrite got.
void alias(const Get& get, int64_t now, app::Json& reply) {
  // The data must hold exactly two decimal numbers parted by spaces, the second being the present
  // change count. With "12 15" and now at 15, change becomes 12 and rewritten 15. With now at 16
  // the alias belongs to an earlier state of the pasteboard and the reply keeps its own change.
  auto d = get(ALIAS);
  if (!d || !platform::Text::isValidUTF8(*d)) return;
  std::vector<int64_t> nums;
  size_t i = 0;
  while (i < d->size()) {
    size_t j = d->find(' ', i);
    if (j == std::string::npos) j = d->size();
    std::string piece = d->substr(i, j - i);
    // Steps over the space. After the last piece this is one past the end, which ends the loop.
    i = j + 1;
    if (piece.empty()) continue;
    // One leading sign is allowed; a sign with no digits after it is skipped like any other word.
    size_t k = (piece[0] == '+' || piece[0] == '-') ? 1 : 0;
    if (k == piece.size() || !std::all_of(piece.begin() + long(k), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    // Digits alone can still exceed 64 bits, which makes stoll throw. Such a number is dropped, so
    // it doesn't count towards the two.
    try {
      nums.push_back(std::stoll(piece));
    } catch (...) {
    }
  }
  if (nums.size() == 2 && nums[1] == now) {
    reply["change"] = nums[0];
    reply["rewritten"] = nums[1];
  }
}

// Page 1 of a PDF: svg and its counts; none when it does not convert.
std::optional<app::Json> firstPage(const std::string& bytes) {
  // Asks for one page only. The checks below let callers index "svg" without testing for it, while
  // the counts may still be missing and go through count().
  auto pages = pdf::PDFToSVG::convert(bytes, 1);
  if (pages.empty() || !pages[0].is_object() || pages[0].empty() || !pages[0].contains("svg") ||
      !pages[0]["svg"].is_string())
    return std::nullopt;
  return pages[0];
}
long long count(const app::Json& page, const char* key) {
  return page.contains(key) && page[key].is_number() ? page[key].get<long long>() : 0;
}

// The first picture file among the copied files.
void pictureFile(const Get& get, app::Json& reply) {
  // The list has one file URL per line, with lines starting with # as comments and either LF or
  // CRLF endings.
  auto list = get(FILE_URL);
  if (!list) return;
  size_t i = 0;
  while (i < list->size()) {
    size_t j = list->find('\n', i);
    if (j == std::string::npos) j = list->size();
    std::string line = list->substr(i, j - i);
    i = j + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    auto path = platform::Files::pathFromFileURL(line);
    if (!path) continue;
    const std::string ext = platform::PathName::lowerExtension(*path);
    // Files of other kinds are passed over. The first one with a picture extension decides the
    // outcome: if it can't be read or decoded, later files are not tried.
    if (!has(PIC_EXTS, ext)) continue;
    std::string bytes;
    // A regular file of at most MAX_BYTES only: a FIFO or a device never blocks.
    if (!platform::Files::readRegular(*path, bytes, uint64_t(app::G.MAX_BYTES))) return;
    // Set before decoding, so a reply can hold a name without an img. The caller then still looks
    // for a picture on the pasteboard itself.
    reply["name"] = platform::PathName::last(*path);
    // PNG and JPEG files are sent byte for byte, with the mime type taken from the extension
    // alone; nothing is decoded here.
    if (ext == "png") {
      reply["img"] = platform::Text::base64(bytes);
      reply["mime"] = "image/png";
      return;
    }
    if (ext == "jpg" || ext == "jpeg") {
      reply["img"] = platform::Text::base64(bytes);
      reply["mime"] = "image/jpeg";
      return;
    }
    // Rendered to PNG by the psd code. When that throws Bad, control falls through to the general
    // decoder below.
    if (ext == "psd" || ext == "psb") {
      try {
        psd::Page page = psd::page(bytes, 6000);
        reply["img"] = platform::Text::base64(page.png);
        reply["mime"] = "image/png";
        return;
      } catch (const psd::Bad&) {
      }
    }
    if (auto bmp = pictures::Img::cg(bytes))
      if (auto png = pictures::Img::png(*bmp)) {
        reply["img"] = platform::Text::base64(*png);
        reply["mime"] = "image/png";
      }
    return;
  }
}

// Pictures on the pasteboard itself.
void pictures(const Get& get, const std::vector<std::string>& types, app::Json& reply) {
  // PNG comes first, then JPEG, both passed on unchanged. The type list is consulted before each
  // get, so the owner isn't asked for data it did not offer.
  if (auto png = has(types, "public.png") ? get("public.png") : std::nullopt) {
    reply["img"] = platform::Text::base64(*png);
    reply["mime"] = "image/png";
    return;
  }
  if (auto jpeg = has(types, "public.jpeg") ? get("public.jpeg") : std::nullopt) {
    reply["img"] = platform::Text::base64(*jpeg);
    reply["mime"] = "image/jpeg";
    return;
  }
  // These two are decoded and written again as PNG. If one can't be fetched or decoded, the loop
  // goes on to the next.
  for (const char* t : {"public.tiff", "public.heic"}) {
    if (!has(types, t)) continue;
    auto bytes = get(t);
    if (!bytes) continue;
    if (auto bmp = pictures::Img::cg(*bytes))
      if (auto png = pictures::Img::png(*bmp)) {
        reply["img"] = platform::Text::base64(*png);
        reply["mime"] = "image/png";
        return;
      }
  }
}

// Page 1 of a PDF for the harness report: its size, counts and a picture of
// at most 1024 pixels a side and 2 pixels a point.
std::optional<app::Json> pdfReport(const std::string& bytes) {
  auto doc = platform::PDFDocument::open(bytes);
  if (!doc || doc->pageCount() < 1) return std::nullopt;
  auto page = doc->page(1);
  if (!page) return std::nullopt;
  const platform::PDFRect box = page->box(platform::PDFPage::Box::Media);
  app::Json out{{"pages", doc->pageCount()}, {"w", box.w}, {"h", box.h}};
  // When the page does not convert, the counts are missing from the report instead of zero, which
  // tells a failed conversion from an empty page.
  if (auto p = firstPage(bytes)) {
    out["paths"] = count(*p, "paths");
    out["images"] = count(*p, "images");
    out["text"] = count(*p, "text");
  }
  // A 2048 by 1024 point page gets k = 1024 / 2048 = 0.5 and a picture of 1024 by 512 pixels. A
  // 300 by 200 page would get about 3.4, is held to 2, and becomes 600 by 400. The first branch
  // avoids dividing by a zero or tiny side, and max keeps each side at one pixel or more.
  const double longer = std::max(box.w, box.h);
  const double k = longer <= 1 ? 2.0 : std::min(1024.0 / longer, 2.0);
  const int pw = std::max(1, static_cast<int>(std::floor(box.w * k)));
  const int ph = std::max(1, static_cast<int>(std::floor(box.h * k)));
  if (auto bmp = platform::Bitmap::make(pw, ph, true)) {
    platform::Canvas c(*bmp);
    // White paper first, since a PDF page paints only its own marks.
    c.fill(1, 1, 1);
    if (platform::PdfRender::drawFirstPageScaled(bytes, c, k, box.x, box.y))
      if (auto png = platform::Codecs::png(*bmp)) {
        out["png"] = platform::Text::base64(*png);
        out["k"] = k;
      }
  }
  return out;
}

// True only while the pasteboard still holds the recorded copy and its promised PDF has not been
// written. Any later copy moves the change count and makes this false.
bool pendingOwn(const Own& o, int64_t now) { return o.change == now && o.pdf && !o.put; }

}  // namespace

// Only "gvml" selects the gvml type; every other kind, including the "pptx" used by reply, means
// the slides package. Matching ignores case, but the type is returned as it was spelled, because
// that spelling is needed to fetch its data.
std::optional<std::string> officeType(const std::vector<std::string>& types, const std::string& kind) {
  const std::string_view want = kind == "gvml" ? "gvml" : "slides-package";
  for (const auto& t : types) {
    const std::string l = platform::Text::lower(t);
    if (startsWith(l, "com.microsoft.") && l.find(want) != std::string::npos) return t;
  }
  return std::nullopt;
}

std::optional<std::string> office(platform::Pasteboard& pb, const std::string& kind) {
  auto type = officeType(pb.types(), kind);
  if (!type) return std::nullopt;
  auto bytes = get(pb, *type);
  // The package is a ZIP archive, whose bytes begin with PK. Anything else under that type name is
  // treated as no package.
  if (!bytes || bytes->size() < 23 || bytes->compare(0, 2, "PK") != 0) return std::nullopt;
  return bytes;
}

namespace {
// Each type is checked on its own, so a rejected text does not stop the HTML. The text is cut at a
// grapheme boundary, which keeps a combined character whole and the result valid UTF-8. HTML needs
// at least one '<', so plain text offered under the HTML type is ignored.
void words(const Get& get, const std::vector<std::string>& types, app::Json& reply) {
  if (auto t = has(types, TEXT) ? get(TEXT) : std::nullopt; t && platform::Text::isValidUTF8(*t))
    reply["text"] = t->substr(0, platform::Unicode::graphemesEnd(*t, TEXT_CHARS));
  if (auto h = has(types, HTML) ? get(HTML) : std::nullopt; h && platform::Text::isValidUTF8(*h))
    if (h->find('<') != std::string::npos && platform::Unicode::graphemesEnd(*h, HTML_CHARS) == h->size())
      reply["html"] = *h;
  // RTF is converted only when no HTML was accepted, which includes HTML that was offered but
  // turned down above.
  if (!reply.contains("html") && has(types, RTF)) {
    auto rtf = get(RTF);
    if (rtf && rtf->size() <= RTF_BYTES)
      // unrtf writes what bytes the RTF holds where it has no mapping for them.
      if (auto html = rtfToHTML(*rtf); html && containsNoCase(*html, "<body"))
        reply["html"] = platform::Text::validUTF8(*html);
  }
}

// Shared by read and readTargets, which differ only in the get they pass in. The steps run from
// cheap to costly: type names, then the early return for peek, then the contents. Even a peek may
// fetch the copy alias and the source program's id. Calling own() takes the record's mutex, so a
// caller may hold lock() but not that mutex.
app::Json reply(int64_t now, const std::vector<std::string>& types, const Get& get, bool peek, bool pdfFlag) {
  app::Json reply{{"ok", true}, {"change", now}};
  if (has(types, ALIAS)) alias(get, now, reply);
  bool officeFound = false;
  // With the flag set the Office types are ignored, so the reply goes on to the PDF, SVG and
  // pictures even when a package is present.
  if (!pdfFlag) {
    app::Json kinds = app::Json::object();
    for (const char* kind : {"pptx", "gvml"})
      if (officeType(types, kind)) kinds[kind] = true;
    if (!kinds.empty()) {
      officeFound = true;
      reply["office"] = kinds;
      std::string id;
      if (auto d = has(types, "com.microsoft.appbundleid") ? get("com.microsoft.appbundleid") : std::nullopt;
          d && d->size() <= SOURCE_BYTES)
        // UTF-16 text of Latin letters is valid UTF-8 too, a NUL before each
        // letter: text holding a NUL is read as UTF-16.
        id = d->find('\0') == std::string::npos && platform::Text::isValidUTF8(*d)
                 ? *d
                 : platform::Unicode::fromUTF16(*d).value_or(std::string());
      // The id is matched by substring without regard to case, and the first key found wins. An
      // unreadable id is empty, matches nothing and leaves from unset.
      const std::string l = platform::Text::lower(id);
      for (const auto& [key, name] : SOURCES)
        if (l.find(key) != std::string::npos) {
          reply["from"] = name;
          break;
        }
    }
  }
  reply["pic"] = std::any_of(PIC_HINTS.begin(), PIC_HINTS.end(), [&](const auto& t) { return has(types, t); });
  reply["vec"] = std::any_of(VEC_HINTS.begin(), VEC_HINTS.end(), [&](const auto& t) { return has(types, t); });
  if (peek) return reply;
  reply["types"] = types;
  // With an Office package present only the words are added. The reply says which kinds exist, and
  // office() fetches the bytes of one.
  if (officeFound) {
    words(get, types, reply);
    return reply;
  }
  // The page's own copy still waiting for its PDF: the PDF is not asked for.
  if (!pendingOwn(own(), now) && has(types, PDF)) {
    if (auto bytes = get(PDF))
      if (auto page = firstPage(*bytes)) {
        reply["svg"] = (*page)["svg"];
        reply["paths"] = count(*page, "paths");
        reply["svgText"] = count(*page, "text");
        reply["svgImages"] = count(*page, "images");
      }
  }
  // Used when the PDF is absent, still pending or does not convert. This SVG is not parsed, so
  // paths is a fixed 1 and not a count.
  if (!reply.contains("svg") && has(types, SVGT))
    if (auto s = get(SVGT); s && platform::Text::isValidUTF8(*s)) {
      reply["svg"] = *s;
      reply["paths"] = 1;
    }
  // Filled independently of svg, so a reply can carry both the converted PDF and the SVG text as
  // the source program wrote it. A type that fails a check gives way to the next.
  for (const auto& t : APP_SVG) {
    if (reply.contains("appSvg")) break;
    if (!has(types, t)) continue;
    auto s = get(t);
    if (s && s->size() <= APP_SVG_BYTES && platform::Text::isValidUTF8(*s) && s->find("<svg") != std::string::npos)
      reply["appSvg"] = *s;
  }
  if (!reply.contains("from")) {
    if (std::any_of(types.begin(), types.end(), [](const auto& t) { return startsWith(t, "com.adobe.illustrator"); }))
      reply["from"] = "Illustrator";
    else if (std::any_of(types.begin(), types.end(),
                         [](const auto& t) { return platform::Text::lower(t).find("indesign") != std::string::npos; }))
      reply["from"] = "InDesign";
  }
  // Judged from type names alone: one type from a listed drawing program is enough.
  const bool objects = std::any_of(types.begin(), types.end(), [](const std::string& t) {
    const std::string l = platform::Text::lower(t);
    return startsWith(l, "com.adobe.illustrator") || l.find("indesign") != std::string::npos ||
           startsWith(l, "com.apple.iwork") || startsWith(l, "com.seriflabs") || startsWith(l, "com.bohemiancoding") ||
           startsWith(l, "com.figma");
  });
  if (objects) reply["objects"] = true;
  // A copied picture file takes precedence: the pasteboard's own pictures are read only if the
  // file gave no img.
  if (has(types, FILE_URL)) pictureFile(get, reply);
  if (!reply.contains("img")) pictures(get, types, reply);
  words(get, types, reply);
  return reply;
}
}  // namespace

void words(platform::Pasteboard& pb, const std::vector<std::string>& types, app::Json& reply) {
  words([&](const std::string& t) { return get(pb, t); }, types, reply);
}

app::Json read(bool peek, bool pdfFlag) {
  // Held until the reply is complete, so no other route can change the pasteboard between reading
  // its change count and its data.
  std::lock_guard<std::timed_mutex> g(lock());
  platform::Pasteboard* pb = board();
  if (!pb) {
    // Without a pasteboard the reply keeps the usual fields, with change 0, so the page needs no
    // special case.
    app::Json empty{{"ok", true}, {"change", 0}, {"pic", false}, {"vec", false}};
    if (!peek) empty["types"] = app::Json::array();
    return empty;
  }
  const int64_t now = pb->changeCount();
  return reply(now, pb->types(), [&](const std::string& t) { return get(*pb, t); }, peek, pdfFlag);
}

app::Json readTargets(const platform::Pasteboard::Targets& targets, int64_t change) {
  std::vector<std::string> types;
  for (const auto& [t, bytes] : targets) types.push_back(t);
  // The bytes are already in memory, so nothing waits and lock() isn't taken here. Data over
  // MAX_BYTES counts as absent, and for a repeated type the first entry decides.
  auto get = [&](const std::string& type) -> std::optional<std::string> {
    for (const auto& [t, bytes] : targets)
      if (t == type) return bytes.size() <= uint64_t(app::G.MAX_BYTES) ? std::optional(bytes) : std::nullopt;
    return std::nullopt;
  };
  return reply(change, types, get, false, false);
}

app::Json testClip(const app::Json& body) {
  const app::Json items = body.contains("items") && body["items"].is_object() ? body["items"] : app::Json::object();
  std::lock_guard<std::timed_mutex> g(lock());
  platform::Pasteboard* pb = board();
  if (!pb) return app::Json{{"ok", true}, {"n", 0}, {"change", 0}};
  std::vector<std::string> types;
  for (auto it = items.begin(); it != items.end(); ++it) types.push_back(it.key());
  // All types are declared before any data is set. A negative result means the declaration failed:
  // the loop is skipped and n stays 0.
  const int64_t declared = pb->declare(types);
  int n = 0;
  for (auto it = items.begin(); it != items.end() && declared >= 0; ++it) {
    // An item that is skipped here or below stays declared but has no data, and is not counted in
    // n.
    if (!it->is_object()) continue;
    std::string bytes;
    // "text" is taken as it stands and wins over "b64", which must decode.
    if (auto t = app::field<std::string>(*it, "text")) bytes = *t;
    else if (auto b = app::field<std::string>(*it, "b64"); !b || !platform::Text::unbase64(*b, bytes)) continue;
    if (pb->setData(it.key(), std::move(bytes))) ++n;
  }
  return app::Json{{"ok", true}, {"n", n}, {"change", pb->changeCount()}};
}

app::Json testRead() {
  std::lock_guard<std::timed_mutex> g(lock());
  platform::Pasteboard* pb = board();
  // Taken after lock(), the order the two mutexes require.
  const Own o = own();
  const int64_t now = pb ? pb->changeCount() : 0;
  const bool pending = pendingOwn(o, now);
  // Without a pasteboard the list is empty, so the loop below does not run and pb is not
  // dereferenced.
  const std::vector<std::string> types = pb ? pb->types() : std::vector<std::string>{};
  app::Json reply{{"ok", true},          {"change", now},         {"own", o.change},
                  {"pending", pending},  {"pdfWanted", o.pdf},    {"preserve", o.preserve},
                  {"failed", o.failed},  {"types", types}};
  app::Json data = app::Json::object();
  for (const auto& t : types) {
    if (has(LEGACY, t)) continue;
    // Asking for the promised PDF would mean waiting for the page. It is left out of data
    // altogether, whereas a type that can't be read appears with n 0.
    if (pending && t == PDF) continue;
    auto bytes = get(*pb, t);
    if (!bytes) {
      data[t] = app::Json{{"n", 0}};
      continue;
    }
    app::Json e{{"n", bytes->size()}};
    // Larger data is reported by its size alone, which keeps the reply within bounds.
    if (bytes->size() <= REPORT_B64_BYTES) e["b64"] = platform::Text::base64(*bytes);
    data[t] = std::move(e);
    if (t == PDF)
      if (auto p = pdfReport(*bytes)) reply["pdf"] = std::move(*p);
  }
  reply["data"] = std::move(data);
  return reply;
}

}  // namespace exchange::Clipboard
