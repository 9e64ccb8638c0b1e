/*
 * Opens a PDF held in memory with qpdf and shows its objects as PdfObject views. Document::open
 * parses the bytes and lists the pages; page() and xobjects() then hand out Obj views, which wrap
 * their children in further views on request. Each view shares ownership of the Impl, so it stays
 * usable after the Document itself is gone.
 */
#include "pictures/qpdf_objects.h"

// Must come before the first qpdf header: it makes qpdf's interface use std::shared_ptr alone,
// which text() relies on.
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/Buffer.hh>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

namespace pictures::Pics::Qpdf {

// qpdf reads from bytes without copying them, so they must stay unchanged while pdf lives. Members
// are destroyed in reverse order, which lets pages and pdf go before the buffer.
struct Document::Impl {
  std::string bytes;
  QPDF pdf;
  std::vector<QPDFPageObjectHelper> pages;
};

namespace {

// Copies the buffer out; a null one gives an empty string.
std::string text(const std::shared_ptr<Buffer>& b) {
  return b ? std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize()) : std::string();
}

class Obj final : public PdfObject {
 public:
  // page is true only for views made by Document::page(); wrapped children leave it false, and
  // their colorSpace() finds nothing.
  Obj(std::shared_ptr<Document::Impl> doc, QPDFObjectHandle h, bool page = false)
      : doc_(std::move(doc)), h_(std::move(h)), page_(page) {}

  // A type test may have to load an indirect object from the file and can throw on damage; such an
  // object reads as null.
  Kind kind() const override {
    try {
      if (h_.isBool()) return Kind::boolean;
      if (h_.isInteger()) return Kind::integer;
      if (h_.isReal()) return Kind::real;
      if (h_.isName()) return Kind::name;
      if (h_.isString()) return Kind::string;
      if (h_.isArray()) return Kind::array;
      if (h_.isStream()) return Kind::stream;
      if (h_.isDictionary()) return Kind::dictionary;
    } catch (const std::exception&) {
    }
    return Kind::null;
  }
  bool boolean() const override { return h_.isBool() && h_.getBoolValue(); }
  int64_t integer() const override { return h_.isInteger() ? h_.getIntValue() : 0; }
  // isNumber() covers integers too, so an integer 3 reads as 3.0.
  double real() const override { return h_.isNumber() ? h_.getNumericValue() : 0; }
  std::string name() const override {
    if (!h_.isName()) return {};
    std::string n = h_.getName();
    // qpdf keeps the slash in names: "/DeviceRGB" becomes "DeviceRGB".
    return n.empty() ? n : n.substr(1);
  }
  std::optional<std::string> string() const override {
    if (!h_.isString()) return std::nullopt;
    return h_.getStringValue();
  }
  std::optional<std::vector<PdfRef>> items() const override {
    if (!h_.isArray()) return std::nullopt;
    std::vector<PdfRef> out;
    for (int i = 0, n = h_.getArrayNItems(); i < n; ++i) out.push_back(wrap(h_.getArrayItem(i)));
    return out;
  }
  std::optional<std::vector<std::pair<std::string, PdfRef>>> entries() const override {
    QPDFObjectHandle d = dictOf();
    if (!d.isDictionary()) return std::nullopt;
    std::vector<std::pair<std::string, PdfRef>> out;
    for (const std::string& k : d.getKeys()) out.emplace_back(k.substr(1), wrap(d.getKey(k)));
    return out;
  }
  PdfRef get(const std::string& key) const override {
    QPDFObjectHandle d = dictOf();
    if (!d.isDictionary() || !d.hasKey("/" + key)) return nullptr;
    QPDFObjectHandle v = d.getKey("/" + key);
    // An entry whose value is null counts as absent, as PDF defines it.
    return v.isNull() ? nullptr : wrap(v);
  }
  bool data(std::string& out, Data& how) const override {
    if (!h_.isStream()) return false;
    try {
      QPDFObjectHandle f = h_.getDict().getKey("/Filter");
      std::vector<std::string> filters;
      if (f.isName()) filters.push_back(f.getName());
      if (f.isArray())
        for (int i = 0; i < f.getArrayNItems(); ++i)
          if (f.getArrayItem(i).isName()) filters.push_back(f.getArrayItem(i).getName());
      // Raw bytes form a JPEG or JPEG 2000 file only when that coding is the sole filter. Under
      // [/FlateDecode /DCTDecode] they are still deflated, so such a stream takes the path below.
      if (filters.size() == 1 && (filters[0] == "/DCTDecode" || filters[0] == "/JPXDecode")) {
        out = text(h_.getRawStreamData());
        how = filters[0] == "/DCTDecode" ? Data::jpeg : Data::jpeg2000;
        return true;
      }
      try {
        // This level undoes the lossless filters but not lossy ones such as DCT. qpdf throws when
        // a filter remains that it cannot undo, and the raw bytes are then given as coded.
        out = text(h_.getStreamData(qpdf_dl_specialized));
        how = Data::decoded;
      } catch (const std::exception&) {
        out = text(h_.getRawStreamData());
        how = Data::coded;
      }
      return true;
    } catch (const std::exception&) {
      return false;
    }
  }
  uint64_t identity() const override {
    QPDFObjGen g = h_.getObjGen();
    // Object number 0 marks a direct object, which has no number of its own. The view's address
    // stands in, so two views of it differ.
    if (g.getObj() == 0) return reinterpret_cast<uintptr_t>(this);
    // The generation fills the low 16 bits: object 12, generation 0 gives 786432.
    return static_cast<uint64_t>(g.getObj()) << 16 | static_cast<uint64_t>(g.getGen() & 0xffff);
  }
  PdfRef colorSpace(const std::string& n) const override {
    if (!page_) return nullptr;
    QPDFObjectHandle res = h_.getKey("/Resources");
    if (!res.isDictionary()) return nullptr;
    QPDFObjectHandle cs = res.getKey("/ColorSpace");
    if (!cs.isDictionary() || !cs.hasKey("/" + n)) return nullptr;
    return wrap(cs.getKey("/" + n));
  }

 private:
  // For anything but a stream the handle comes back as it is, so callers must test isDictionary()
  // themselves.
  QPDFObjectHandle dictOf() const { return h_.isStream() ? h_.getDict() : h_; }
  PdfRef wrap(QPDFObjectHandle h) const { return std::make_shared<Obj>(doc_, std::move(h)); }
  std::shared_ptr<Document::Impl> doc_;  // keeps the document open
  mutable QPDFObjectHandle h_;
  bool page_;
};

}  // namespace

std::shared_ptr<Document> Document::open(std::string bytes) {
  auto d = std::make_shared<Document>();
  d->impl = std::make_shared<Impl>();
  // The bytes reach their final place before parsing, because qpdf keeps pointing at them.
  d->impl->bytes = std::move(bytes);
  try {
    d->impl->pdf.setSuppressWarnings(true);
    d->impl->pdf.processMemoryFile("pdf", d->impl->bytes.data(), d->impl->bytes.size());
    // Listing the pages walks the page tree, so it sits inside the try: a broken tree also makes
    // open() return null.
    d->impl->pages = QPDFPageDocumentHelper(d->impl->pdf).getAllPages();
  } catch (const std::exception&) {
    return nullptr;
  }
  return d;
}

int Document::pages() const { return static_cast<int>(impl->pages.size()); }

PdfRef Document::page(int i) const {
  if (i < 0 || i >= pages()) return nullptr;
  return std::make_shared<Obj>(impl, impl->pages[static_cast<std::size_t>(i)].getObjectHandle(), true);
}

std::vector<std::pair<std::string, PdfRef>> Document::xobjects(int i) const {
  std::vector<std::pair<std::string, PdfRef>> out;
  if (i < 0 || i >= pages()) return out;
  try {
    // getAttribute also finds resources inherited from a parent node of the page tree; false asks
    // it not to copy shared ones.
    QPDFObjectHandle res = impl->pages[static_cast<std::size_t>(i)].getAttribute("/Resources", false);
    QPDFObjectHandle xo = res.isDictionary() ? res.getKey("/XObject") : QPDFObjectHandle::newNull();
    if (!xo.isDictionary()) return out;
    // If reading fails partway, the entries gathered so far are still returned.
    for (const std::string& k : xo.getKeys()) out.emplace_back(k.substr(1), std::make_shared<Obj>(impl, xo.getKey(k)));
  } catch (const std::exception&) {
  }
  return out;
}

}  // namespace pictures::Pics::Qpdf
