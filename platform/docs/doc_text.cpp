#include "platform/docs/doc_text.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-utils.h>
#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlreader.h>
#include <plist/plist.h>
#include <poppler.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/core/glib_lib.h"
#include "platform/core/lazy_library.h"
#include "platform/docs/zip_lib.h"

namespace platform::DocText {

namespace {
// Opened with the first document of its kind: most runs read none, and
// these bring GIO, GnuTLS and NSS along (libxml2 brings liblzma).
struct Xml {
  detail::LazyLibrary lib{ZQ_LIB_XML2};
  ZQ_LAZY_MEMBER(lib, xmlInitParser);
  ZQ_LAZY_MEMBER(lib, htmlReadMemory);
  ZQ_LAZY_MEMBER(lib, xmlReadMemory);
  ZQ_LAZY_MEMBER(lib, xmlDocGetRootElement);
  ZQ_LAZY_MEMBER(lib, xmlFreeDoc);
  ZQ_LAZY_MEMBER(lib, xmlGetProp);
  ZQ_LAZY_MEMBER(lib, xmlReaderForIO);
  ZQ_LAZY_MEMBER(lib, xmlTextReaderRead);
  ZQ_LAZY_MEMBER(lib, xmlTextReaderNext);
  ZQ_LAZY_MEMBER(lib, xmlTextReaderNodeType);
  ZQ_LAZY_MEMBER(lib, xmlTextReaderDepth);
  ZQ_LAZY_MEMBER(lib, xmlTextReaderIsEmptyElement);
  ZQ_LAZY_MEMBER(lib, xmlTextReaderConstLocalName);
  ZQ_LAZY_MEMBER(lib, xmlTextReaderConstValue);
  ZQ_LAZY_MEMBER(lib, xmlTextReaderMoveToNextAttribute);
  ZQ_LAZY_MEMBER(lib, xmlTextReaderMoveToElement);
  ZQ_LAZY_MEMBER(lib, xmlFreeTextReader);
  // xmlFree is the library's variable holding its deallocator.
  xmlFreeFunc* freeFn = lib.get<xmlFreeFunc>("xmlFree");
};
const Xml* libxml() {
  static const Xml* x = [] {
    static Xml lib;
    if (!lib.lib.ok()) return static_cast<Xml*>(nullptr);
    lib.xmlInitParser();
    return &lib;
  }();
  return x;
}

struct Plist {
  detail::LazyLibrary lib{ZQ_LIB_PLIST};
  ZQ_LAZY_MEMBER(lib, plist_from_memory);
  ZQ_LAZY_MEMBER(lib, plist_get_node_type);
  ZQ_LAZY_MEMBER(lib, plist_dict_get_item);
  ZQ_LAZY_MEMBER(lib, plist_get_data_ptr);
  ZQ_LAZY_MEMBER(lib, plist_get_string_ptr);
  ZQ_LAZY_MEMBER(lib, plist_free);
};
const Plist* libplist() {
  static const Plist p;
  return p.lib.ok() ? &p : nullptr;
}

struct Poppler {
  detail::LazyLibrary lib{ZQ_LIB_POPPLER_GLIB};
  ZQ_LAZY_MEMBER(lib, poppler_document_new_from_bytes);
  ZQ_LAZY_MEMBER(lib, poppler_document_get_n_pages);
  ZQ_LAZY_MEMBER(lib, poppler_document_get_page);
  ZQ_LAZY_MEMBER(lib, poppler_page_get_text);
};
const Poppler* poppler() {
  static const Poppler p;
  return p.lib.ok() && detail::glibLib() ? &p : nullptr;
}

using Zip = detail::ZipLib;
const Zip* libzip() { return detail::zipLib(); }

struct Gsf {
  detail::LazyLibrary lib{ZQ_LIB_GSF};
  ZQ_LAZY_MEMBER(lib, gsf_init);
  ZQ_LAZY_MEMBER(lib, gsf_input_memory_new);
  ZQ_LAZY_MEMBER(lib, gsf_infile_msole_new);
  ZQ_LAZY_MEMBER(lib, gsf_infile_child_by_name);
  ZQ_LAZY_MEMBER(lib, gsf_input_size);
  ZQ_LAZY_MEMBER(lib, gsf_input_read);
};
const Gsf* gsf() {
  static const Gsf* g = [] {
    static Gsf lib;
    if (!lib.lib.ok() || !detail::glibLib()) return static_cast<Gsf*>(nullptr);
    lib.gsf_init();
    return &lib;
  }();
  return g;
}

// Opened with poppler-glib or libgsf, which bring GLib along.
const detail::GLibFns& G() { return *detail::glibLib(); }

const char* name(xmlNodePtr n) { return reinterpret_cast<const char*>(n->name); }

bool among(const char* n, std::initializer_list<const char*> list) {
  for (const char* l : list)
    if (std::strcmp(n, l) == 0) return true;
  return false;
}

// Text gathered with runs of white space as one space and blocks as lines.
struct Lines {
  std::string out;
  bool space = false;  // a space is owed before the next word
  void text(const char* s) {
    for (; *s; ++s) {
      unsigned char c = static_cast<unsigned char>(*s);
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        space = true;
        continue;
      }
      if (space && !out.empty() && out.back() != '\n') out += ' ';
      space = false;
      out += static_cast<char>(c);
    }
  }
  void line() {
    if (!out.empty() && out.back() != '\n') out += '\n';
    space = false;
  }
};

void htmlWalk(xmlNodePtr n, Lines& l, int depth) {
  for (; n; n = n->next) {
    if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
      if (n->content) l.text(reinterpret_cast<const char*>(n->content));
      continue;
    }
    if (n->type != XML_ELEMENT_NODE || !n->name) continue;
    const char* tag = name(n);
    if (among(tag, {"script", "style", "head", "noscript", "template", "title", "svg", "math"})) continue;
    const bool block =
        among(tag, {"p",      "div",        "h1",     "h2",         "h3",      "h4",      "h5",      "h6",
                    "li",     "ul",         "ol",     "tr",         "table",   "section", "article", "header",
                    "footer", "blockquote", "pre",    "dd",         "dt",      "dl",      "hr",      "main",
                    "nav",    "aside",      "figure", "figcaption", "address", "caption", "form",    "fieldset"});
    if (std::strcmp(tag, "br") == 0) {
      l.out += '\n';
      l.space = false;
      continue;
    }
    if (block) l.line();
    if (depth < 256) htmlWalk(n->children, l, depth + 1);
    if (std::strcmp(tag, "td") == 0 || std::strcmp(tag, "th") == 0) l.space = true;
    if (block) l.line();
  }
}

}  // namespace

std::optional<std::string> html(std::string_view bytes, const std::string& encoding) {
  const Xml* x = libxml();
  if (!x || bytes.size() > INT32_MAX) return std::nullopt;
  htmlDocPtr doc = x->htmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr,
                                     encoding.empty() ? nullptr : encoding.c_str(),
                                     HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_RECOVER);
  if (!doc) return std::nullopt;
  Lines l;
  xmlNodePtr root = x->xmlDocGetRootElement(doc);
  xmlNodePtr start = root;
  for (xmlNodePtr c = root ? root->children : nullptr; c; c = c->next)
    if (c->type == XML_ELEMENT_NODE && std::strcmp(name(c), "body") == 0) start = c;
  if (start) htmlWalk(start == root ? root : start->children, l, 0);
  x->xmlFreeDoc(doc);
  return l.out;
}

namespace {
// What reading a property list may make.
struct PlistLimits {
  int depth;
  uint64_t objects, bytes;
};
PlistLimits plistLimits(std::size_t size) {
  // Twice the file's size: UTF-16 text grows as UTF-8.
  return {MAX_PLIST_DEPTH, MAX_PLIST_OBJECTS, 2 * uint64_t(size) + MAX_PLIST_REPEATS};
}

// The nesting of an XML property list and its elements, counted over its
// tags (comments, CDATA and declarations skipped); false past the limits
// or at a tag never closed.
bool xmlWithin(std::string_view b, const PlistLimits& most) {
  int depth = 0;
  uint64_t elements = 0;
  for (std::size_t at = b.find('<'); at != std::string_view::npos; at = b.find('<', at)) {
    const std::string_view rest = b.substr(at);
    std::string_view close = ">";
    if (rest.starts_with("<!--")) close = "-->";
    else if (rest.starts_with("<![CDATA[")) close = "]]>";
    const std::size_t end = b.find(close, at + 1);
    if (end == std::string_view::npos) return false;
    if (rest.size() > 1 && rest[1] == '/') {
      --depth;
    } else if (rest.size() > 1 && rest[1] != '?' && rest[1] != '!') {
      if (++elements > most.objects) return false;
      if (b[end - 1] != '/' && ++depth > most.depth) return false;
    }
    at = end + close.size();
  }
  return true;
}

// A binary property list followed from its top object through every
// array, set and dictionary without recursion: its nesting, and what the
// library makes of it, which copies an object once for every reference
// to it (objects, and bytes of text and data). False past the limits, at
// a reference outside the list or at a loop. Objects it cannot follow are
// left to the library, which refuses them.
bool binaryWithin(std::string_view b, const PlistLimits& most) {
  constexpr std::size_t HEAD = 8, TRAILER = 32;
  if (b.size() < HEAD + TRAILER) return true;
  auto uint = [&](std::size_t at, std::size_t n) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  const std::size_t t = b.size() - TRAILER;
  const std::size_t offSize = static_cast<unsigned char>(b[t + 6]), refSize = static_cast<unsigned char>(b[t + 7]);
  const uint64_t count = uint(t + 8, 8), top = uint(t + 16, 8), table = uint(t + 24, 8);
  if (offSize < 1 || offSize > 8 || refSize < 1 || refSize > 8 || count == 0 || top >= count ||
      count > b.size() / offSize || table > t || count * offSize > t - table)
    return true;
  if (count > most.objects) return false;
  // An object's references: where they start and how many (keys and
  // values of a dictionary both); none for a leaf or what cannot be read.
  // A leaf's bytes: what the library copies of its text or data.
  auto read = [&](uint64_t i, std::size_t& first, uint64_t& n, uint64_t& bytes) {
    n = 0;
    bytes = 0;
    const uint64_t at = uint(static_cast<std::size_t>(table + i * offSize), offSize);
    if (at < HEAD || at >= t) return;
    const unsigned char marker = static_cast<unsigned char>(b[at]);
    const unsigned kind = marker >> 4;
    const bool container = kind == 0xA || kind == 0xC || kind == 0xD;
    if (!container && (kind < 0x4 || kind > 0x7)) return;
    uint64_t items = marker & 0x0F;
    std::size_t p = static_cast<std::size_t>(at) + 1;
    if (items == 0x0F) {
      if (p >= t || (static_cast<unsigned char>(b[p]) >> 4) != 0x1) return;
      const std::size_t width = std::size_t{1} << (b[p] & 0x03);
      if (p + 1 + width > t) return;
      items = uint(p + 1, width);
      p += 1 + width;
    }
    if (!container) {
      // Data, ASCII and UTF-8 text as they stand; UTF-16 as UTF-8, up to
      // three bytes a unit. Lengths past the list are the library's to refuse.
      bytes = std::min<uint64_t>(items, b.size()) * (kind == 0x6 ? 3 : 1);
      return;
    }
    if (kind == 0xD) items *= 2;
    if (items > (t - p) / refSize) return;
    first = p;
    n = items;
  };
  enum : unsigned char { UNSEEN, OPEN, DONE };
  std::vector<unsigned char> state(static_cast<std::size_t>(count), UNSEEN);
  // What one object becomes, its references expanded: counted once per
  // object, then added to every object that refers to it.
  struct Made {
    uint64_t objects = 0, bytes = 0;
  };
  std::vector<Made> made(static_cast<std::size_t>(count));
  auto add = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  struct Step {
    uint64_t obj;
    std::size_t first;
    uint64_t n, next;
  };
  std::vector<Step> path;
  auto enter = [&](uint64_t i) {
    Step s{i, 0, 0, 0};
    uint64_t bytes = 0;
    read(i, s.first, s.n, bytes);
    made[static_cast<std::size_t>(i)] = Made{1, bytes};
    state[static_cast<std::size_t>(i)] = OPEN;
    path.push_back(s);
    return static_cast<int>(path.size()) <= most.depth;
  };
  if (!enter(top)) return false;
  while (!path.empty()) {
    Step& s = path.back();
    if (s.next == s.n) {
      const Made m = made[static_cast<std::size_t>(s.obj)];
      state[static_cast<std::size_t>(s.obj)] = DONE;
      path.pop_back();
      if (m.objects > most.objects || m.bytes > most.bytes) return false;
      if (!path.empty()) {
        Made& parent = made[static_cast<std::size_t>(path.back().obj)];
        parent.objects = add(parent.objects, m.objects);
        parent.bytes = add(parent.bytes, m.bytes);
      }
      continue;
    }
    const uint64_t child = uint(s.first + static_cast<std::size_t>(s.next++) * refSize, refSize);
    if (child >= count || state[static_cast<std::size_t>(child)] == OPEN) return false;
    if (state[static_cast<std::size_t>(child)] == UNSEEN) {
      if (!enter(child)) return false;
      continue;
    }
    // Seen before: its copy adds what it made again.
    const Made m = made[static_cast<std::size_t>(child)];
    Made& here = made[static_cast<std::size_t>(s.obj)];
    here.objects = add(here.objects, m.objects);
    here.bytes = add(here.bytes, m.bytes);
    if (here.objects > most.objects || here.bytes > most.bytes) return false;
  }
  return true;
}

// Whether bytes present themselves as a property list: the binary magic,
// or a plist element near the start of XML.
bool looksLikePlist(std::string_view b) {
  if (b.starts_with("bplist")) return true;
  return b.substr(0, 1024).find("<plist") != std::string_view::npos;
}
}  // namespace

Archive webArchive(std::string_view bytes) {
  const Plist* pl = libplist();
  Archive out;
  if (!pl || bytes.size() > UINT32_MAX) return out;
  const bool plist = looksLikePlist(bytes);
  const Archive unreadable{Archive::Is::unreadable, {}};
  const PlistLimits most = plistLimits(bytes.size());
  const bool within = bytes.starts_with("bplist00") ? binaryWithin(bytes, most) : xmlWithin(bytes, most);
  if (!within) return plist ? unreadable : out;
  plist_t root = nullptr;
  pl->plist_from_memory(bytes.data(), static_cast<uint32_t>(bytes.size()), &root);
  if (!root) return plist ? unreadable : out;
  out = unreadable;
  plist_t main =
      pl->plist_get_node_type(root) == PLIST_DICT ? pl->plist_dict_get_item(root, "WebMainResource") : nullptr;
  if (main && pl->plist_get_node_type(main) == PLIST_DICT) {
    plist_t data = pl->plist_dict_get_item(main, "WebResourceData");
    if (data && pl->plist_get_node_type(data) == PLIST_DATA) {
      Resource r;
      uint64_t n = 0;
      const char* d = pl->plist_get_data_ptr(data, &n);
      if (d) r.data.assign(d, n);
      // The library's C-string reader asserts that a text holds no NUL;
      // one that does is a damaged file.
      bool whole = true;
      auto text = [&](const char* key) {
        std::string s;
        plist_t v = pl->plist_dict_get_item(main, key);
        if (v && pl->plist_get_node_type(v) == PLIST_STRING) {
          uint64_t len = 0;
          const char* t = pl->plist_get_string_ptr(v, &len);
          if (t) s.assign(t, len);
          whole = whole && s.find('\0') == std::string::npos;
        }
        return s;
      };
      r.encoding = text("WebResourceTextEncodingName");
      r.mime = text("WebResourceMIMEType");
      if (whole) out = Archive{Archive::Is::archive, std::move(r)};
    }
  }
  pl->plist_free(root);
  return out;
}

namespace {
// One zip entry as the XML parser's input: inflated as the parser asks,
// stopping at MAX_CONTENT.
struct EntryStream {
  const Zip* z;
  zip_file_t* f;
  uint64_t got = 0;
  bool tooBig = false, failed = false;
  static int read(void* ctx, char* buf, int len) {
    auto* e = static_cast<EntryStream*>(ctx);
    if (len <= 0) return 0;
    const zip_int64_t n = e->z->zip_fread(e->f, buf, static_cast<zip_uint64_t>(len));
    if (n < 0) {
      e->failed = true;
      return -1;
    }
    e->got += static_cast<uint64_t>(n);
    if (e->got > MAX_CONTENT) {
      e->tooBig = true;
      return -1;
    }
    return static_cast<int>(n);
  }
  static int close(void*) { return 0; }
};

bool named(const xmlChar* n, const char* want) { return n && std::strcmp(reinterpret_cast<const char*>(n), want) == 0; }

// The words of office:body, read node by node: nothing of the document is
// held but its words. Spaces in OpenDocument text are written out as
// elements; the text itself keeps what it holds.
Words odtWords(const Xml& x, EntryStream& in) {
  Words w;
  w.is = Words::Is::unreadable;
  xmlTextReaderPtr r = x.xmlReaderForIO(&EntryStream::read, &EntryStream::close, &in, nullptr, nullptr,
                                        XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!r) return w;
  std::string& out = w.text;
  bool inBody = false, bodySeen = false;
  int ret = x.xmlTextReaderRead(r);
  while (ret == 1) {
    const int type = x.xmlTextReaderNodeType(r);
    const int depth = x.xmlTextReaderDepth(r);
    const xmlChar* tag = x.xmlTextReaderConstLocalName(r);
    if (!inBody) {
      // office:document-content / office:body / office:text
      if (type == XML_READER_TYPE_ELEMENT && depth == 1 && named(tag, "body") &&
          !x.xmlTextReaderIsEmptyElement(r))
        inBody = bodySeen = true;
      ret = x.xmlTextReaderRead(r);
      continue;
    }
    if (depth <= 1) {  // the body's end
      inBody = false;
      ret = x.xmlTextReaderRead(r);
      continue;
    }
    bool skip = false;
    if (type == XML_READER_TYPE_TEXT || type == XML_READER_TYPE_WHITESPACE ||
        type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) {
      if (const xmlChar* v = x.xmlTextReaderConstValue(r)) out += reinterpret_cast<const char*>(v);
    } else if (type == XML_READER_TYPE_ELEMENT) {
      const bool empty = x.xmlTextReaderIsEmptyElement(r) == 1;
      if (named(tag, "annotation") || named(tag, "tracked-changes") || named(tag, "notes") ||
          named(tag, "note-citation")) {
        skip = !empty;
      } else if (named(tag, "s")) {
        int count = 1;
        while (x.xmlTextReaderMoveToNextAttribute(r) == 1)
          if (named(x.xmlTextReaderConstLocalName(r), "c"))
            if (const xmlChar* c = x.xmlTextReaderConstValue(r))
              count = std::max(1, std::min(1000, std::atoi(reinterpret_cast<const char*>(c))));
        x.xmlTextReaderMoveToElement(r);
        out.append(static_cast<std::size_t>(count), ' ');
        skip = !empty;
      } else if (named(tag, "tab")) {
        out += '\t';
        skip = !empty;
      } else if (named(tag, "line-break")) {
        out += '\n';
        skip = !empty;
      } else if (empty && (named(tag, "p") || named(tag, "h"))) {
        out += '\n';
      }
    } else if (type == XML_READER_TYPE_END_ELEMENT && (named(tag, "p") || named(tag, "h"))) {
      out += '\n';
    }
    if (out.size() > MAX_WORDS) {
      x.xmlFreeTextReader(r);
      return Words{Words::Is::tooBig, {}};
    }
    ret = skip ? x.xmlTextReaderNext(r) : x.xmlTextReaderRead(r);
  }
  x.xmlFreeTextReader(r);
  if (in.tooBig) return Words{Words::Is::tooBig, {}};
  if (ret != 0 || in.failed || !bodySeen) return Words{Words::Is::unreadable, {}};
  w.is = Words::Is::words;
  return w;
}
}  // namespace

Words odt(std::string_view bytes) {
  const Zip* z = libzip();
  const Xml* x = libxml();
  if (!z || !x) return {};
  zip_error_t err;
  std::memset(&err, 0, sizeof err);
  zip_source_t* src = z->zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  if (!src) return {};
  zip_t* archive = z->zip_open_from_source(src, ZIP_RDONLY, &err);
  if (!archive) {
    z->zip_source_free(src);
    return {};
  }
  Words w{Words::Is::unreadable, {}};
  // The sizes the archive states are never used: the entry is read as it
  // inflates.
  zip_int64_t index = z->zip_name_locate(archive, "content.xml", 0);
  if (index >= 0) {
    if (zip_file_t* f = z->zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0)) {
      EntryStream in{z, f};
      w = odtWords(*x, in);
      z->zip_fclose(f);
    }
  }
  z->zip_discard(archive);
  return w;
}

std::optional<std::string> pdf(std::string_view bytes) {
  const Poppler* pp = poppler();
  if (!pp || bytes.empty()) return std::nullopt;
  GBytes* b = G().g_bytes_new_static(bytes.data(), bytes.size());
  PopplerDocument* doc = pp->poppler_document_new_from_bytes(b, nullptr, nullptr);
  G().g_bytes_unref(b);
  if (!doc) return std::nullopt;
  std::string out;
  const int n = pp->poppler_document_get_n_pages(doc);
  for (int i = 0; i < n; ++i) {
    PopplerPage* page = pp->poppler_document_get_page(doc, i);
    if (!page) continue;
    if (char* t = pp->poppler_page_get_text(page)) {
      if (!out.empty()) out += '\n';
      out += t;
      G().g_free(t);
    }
    G().g_object_unref(page);
  }
  G().g_object_unref(doc);
  return out;
}

bool isCompound(std::string_view bytes) {
  const Gsf* g = gsf();
  if (!g || bytes.size() < 512) return false;
  GsfInput* in = g->gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                         static_cast<gsf_off_t>(bytes.size()), FALSE);
  if (!in) return false;
  GsfInfile* ole = g->gsf_infile_msole_new(in, nullptr);
  if (ole) G().g_object_unref(ole);
  G().g_object_unref(in);
  return ole != nullptr;
}

std::optional<std::string> compoundStream(std::string_view bytes, const std::string& stream, uint64_t maxBytes) {
  const Gsf* g = gsf();
  if (!g || bytes.size() < 512) return std::nullopt;
  GsfInput* in = g->gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                         static_cast<gsf_off_t>(bytes.size()), FALSE);
  if (!in) return std::nullopt;
  std::optional<std::string> out;
  GsfInfile* ole = g->gsf_infile_msole_new(in, nullptr);
  if (ole) {
    if (GsfInput* child = g->gsf_infile_child_by_name(ole, stream.c_str())) {
      // A stream is stored in the file, uncompressed: a directory that
      // claims more than the file holds is lying, and nothing is made for
      // its claim before the bytes are read.
      gsf_off_t size = g->gsf_input_size(child);
      if (size >= 0 && static_cast<uint64_t>(size) <= std::min<uint64_t>(maxBytes, bytes.size())) {
        std::string data;
        bool ok = true;
        for (std::size_t at = 0; at < static_cast<std::size_t>(size) && ok;) {
          const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(size) - at, 1 << 20);
          data.resize(at + n);
          ok = g->gsf_input_read(child, n, reinterpret_cast<guint8*>(data.data() + at)) != nullptr;
          at += n;
        }
        if (ok) out = std::move(data);
      }
      G().g_object_unref(child);
    }
    G().g_object_unref(ole);
  }
  G().g_object_unref(in);
  return out;
}

}  // namespace platform::DocText
