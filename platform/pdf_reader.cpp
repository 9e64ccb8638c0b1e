// Reads PDF files through qpdf and hands their content to callbacks, one operator at a time. An
// opened document owns the file's bytes, the qpdf object and the page handles; a page adds its
// geometry and resources, and a content stream gathers the streams to run. The scanner joins the
// decoded streams into one buffer, lexes it, stacks operands and calls the function the operator
// table holds for an operator, which pops its operands in reverse. Failures inside qpdf end as
// null objects, empty optionals or defaults rather than exceptions. Pages, content streams and
// scanners refer back to the document without owning it, so it has to outlive them.
#define POINTERHOLDER_TRANSITION 4
#include "platform/pdf_reader.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

namespace platform {

using QOH = QPDFObjectHandle;

// ---------------------------------------------------------------- objects

static_assert(sizeof(QOH) <= 16 && alignof(QOH) <= 8, "PDFObject's storage is too small");

// Reaches the qpdf handle that lives inside PDFObject's raw bytes. Both h() overloads assume a
// constructed QOH is there, which the constructors establish and the destructor ends. std::launder
// is needed because a pointer to the byte array is not by itself a pointer to the object created
// in it.
struct PDFObject::Impl {
  static QOH& h(PDFObject& o) { return *std::launder(reinterpret_cast<QOH*>(o.raw_)); }
  static const QOH& h(const PDFObject& o) { return *std::launder(reinterpret_cast<const QOH*>(o.raw_)); }
  // The default constructor has already put an empty handle into o, so this assigns over it rather
  // than constructing a second one in the same bytes.
  static PDFObject make(QOH q) {
    PDFObject o;
    h(o) = std::move(q);
    return o;
  }
};
using OI = PDFObject::Impl;

namespace {

// Every qpdf call may throw on a damaged file; these answer a default instead.
template <class F, class T>
T guard(F f, T fallback) {
  // The fallback's type fixes the return type, so a lambda's result must convert to it. The
  // fallback is built before f runs, even when f succeeds.
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

// Asking for the type can make qpdf resolve an indirect reference, which parses more of the file
// and may throw. A handle that cannot be resolved counts as null.
qpdf_object_type_e typeOf(const QOH& c) {
  try {
    return const_cast<QOH&>(c).getTypeCode();
  } catch (...) {
    return ::ot_null;
  }
}

// Collects decoded data and gives up past a limit, so a small stream cannot
// inflate into all of memory.
class Collect : public Pipeline {
 public:
  // Passing nullptr as the next stage makes this the end of the pipeline. out is held by reference
  // and must outlive the collector.
  Collect(std::string& out, size_t limit) : Pipeline("collect", nullptr), out_(out), limit_(limit) {}
  // Not derived from std::exception, so a handler for that type does not swallow it; data() turns
  // it into nullopt in its catch-all.
  struct Over {};
  void write(unsigned char const* data, size_t len) override {
    // The check comes before the append, so out_ does not grow past the limit: with limit 100 and
    // 90 bytes held, a write of 10 passes and one of 11 throws.
    if (out_.size() + len > limit_) throw Over{};
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

 private:
  std::string& out_;
  size_t limit_;
};

// A logger of its own for one document, with its channels discarded, so that a damaged file writes
// nothing to the program's output.
std::shared_ptr<QPDFLogger> quietLogger() {
  auto lg = QPDFLogger::create();
  lg->setInfo(lg->discard());
  lg->setWarn(lg->discard());
  lg->setError(lg->discard());
  lg->setSave(lg->discard(), false);
  return lg;
}

// Silences qpdf's process-wide default logger, which covers messages not tied to a document's own
// logger. call_once keeps documents opened on several threads from changing it at the same time.
void quietDefault() {
  static std::once_flag once;
  std::call_once(once, [] {
    auto lg = QPDFLogger::defaultLogger();
    lg->setInfo(lg->discard());
    lg->setWarn(lg->discard());
    lg->setError(lg->discard());
  });
}

}  // namespace

// The constructors use placement new because raw_ is plain storage without a handle in it yet.
PDFObject::PDFObject() { new (raw_) QOH(); }
PDFObject::PDFObject(const PDFObject& o) { new (raw_) QOH(OI::h(o)); }
// The source keeps a constructed, moved-from handle, so its destructor still has something valid
// to destroy and it can be assigned to again.
PDFObject::PDFObject(PDFObject&& o) noexcept { new (raw_) QOH(std::move(OI::h(o))); }
// Assigns to the living handle instead of constructing anew, so the reference it held before is
// released. Copies share the underlying qpdf object; they do not clone it.
PDFObject& PDFObject::operator=(const PDFObject& o) {
  OI::h(*this) = OI::h(o);
  return *this;
}
PDFObject& PDFObject::operator=(PDFObject&& o) noexcept {
  OI::h(*this) = std::move(OI::h(o));
  return *this;
}
// raw_ has no destructor of its own, so the handle's must be called by hand or its reference would
// leak.
PDFObject::~PDFObject() { OI::h(*this).~QOH(); }

// The typed getters test this first and answer nullopt or an empty value on a mismatch, which
// avoids qpdf's own conversions and warnings for a wrong type. A handle that was never set, or
// whose object is gone, reads as Null.
PDFObject::Kind PDFObject::kind() const {
  const QOH& q = OI::h(*this);
  if (!q.isInitialized()) return Kind::Null;
  switch (typeOf(q)) {
    case ::ot_uninitialized:
    case ::ot_null:
    case ::ot_destroyed:
      return Kind::Null;
    case ::ot_boolean: return Kind::Bool;
    case ::ot_integer: return Kind::Int;
    case ::ot_real: return Kind::Real;
    case ::ot_name: return Kind::Name;
    case ::ot_string: return Kind::String;
    case ::ot_array: return Kind::Array;
    case ::ot_dictionary: return Kind::Dict;
    case ::ot_stream: return Kind::Stream;
    default: return Kind::Other;
  }
}

std::optional<bool> PDFObject::boolean() const {
  if (kind() != Kind::Bool) return std::nullopt;
  return guard([&]() -> std::optional<bool> { return const_cast<QOH&>(OI::h(*this)).getBoolValue(); },
               std::optional<bool>());
}

std::optional<long long> PDFObject::integer() const {
  if (kind() != Kind::Int) return std::nullopt;
  return guard([&]() -> std::optional<long long> { return const_cast<QOH&>(OI::h(*this)).getIntValue(); },
               std::optional<long long>());
}

// Takes integers and reals alike, unlike integer(), which refuses a real even when its value is
// whole.
std::optional<double> PDFObject::number() const {
  Kind k = kind();
  if (k != Kind::Int && k != Kind::Real) return std::nullopt;
  return guard([&]() -> std::optional<double> { return const_cast<QOH&>(OI::h(*this)).getNumericValue(); },
               std::optional<double>());
}

// Returns the name without its leading slash: /Font gives "Font". get() puts the slash back, so a
// result can be passed on as a key.
std::optional<std::string> PDFObject::name() const {
  if (kind() != Kind::Name) return std::nullopt;
  return guard(
      [&]() -> std::optional<std::string> {
        std::string n = const_cast<QOH&>(OI::h(*this)).getName();
        if (!n.empty() && n[0] == '/') n.erase(0, 1);
        return n;
      },
      std::optional<std::string>());
}

// The string's bytes as stored, with no change of encoding; text() converts them to UTF-8.
std::optional<std::string> PDFObject::bytes() const {
  if (kind() != Kind::String) return std::nullopt;
  return guard([&]() -> std::optional<std::string> { return const_cast<QOH&>(OI::h(*this)).getStringValue(); },
               std::optional<std::string>());
}

std::optional<std::string> PDFObject::text() const {
  if (kind() != Kind::String) return std::nullopt;
  return guard([&]() -> std::optional<std::string> { return const_cast<QOH&>(OI::h(*this)).getUTF8Value(); },
               std::optional<std::string>());
}

size_t PDFObject::size() const {
  if (kind() != Kind::Array) return 0;
  return guard([&]() -> size_t { return size_t(std::max(0, const_cast<QOH&>(OI::h(*this)).getArrayNItems())); },
               size_t(0));
}

// size() is 0 for anything but an array, so the first test also rejects other kinds. The second
// keeps the cast to int in range.
PDFObject PDFObject::at(size_t i) const {
  if (i >= size() || i > size_t(INT32_MAX)) return {};
  return guard([&] { return OI::make(const_cast<QOH&>(OI::h(*this)).getArrayItem(int(i))); }, PDFObject());
}

// For a stream this is its dictionary, which lets get() and keys() work on dictionaries and
// streams alike.
PDFObject PDFObject::dict() const {
  Kind k = kind();
  if (k == Kind::Dict) return *this;
  if (k != Kind::Stream) return {};
  return guard([&] { return OI::make(const_cast<QOH&>(OI::h(*this)).getDict()); }, PDFObject());
}

// The key comes without a slash. A missing key, a wrong kind of object and a qpdf error all give a
// null object, so lookups can be chained without a test between them.
PDFObject PDFObject::get(std::string_view key) const {
  PDFObject d = dict();
  if (d.isNull()) return {};
  return guard(
      [&] {
        std::string k;
        k.reserve(key.size() + 1);
        k += '/';
        k += key;
        return OI::make(OI::h(d).getKey(k));
      },
      PDFObject());
}

std::vector<std::string> PDFObject::keys() const {
  PDFObject d = dict();
  if (d.isNull()) return {};
  return guard(
      [&] {
        std::vector<std::string> out;
        for (const auto& k : OI::h(d).getKeys()) out.push_back(k.size() && k[0] == '/' ? k.substr(1) : k);
        return out;
      },
      std::vector<std::string>());
}

// Decodes a stream into at most limit bytes. The last filter in the list decides the format: an
// image codec there stays undone and is reported as JPEG or JPEG2000, otherwise the result is Raw.
// Not being a stream, exceeding the limit or failing to decode gives nullopt.
std::optional<PDFObject::Data> PDFObject::data(size_t limit) const {
  if (kind() != Kind::Stream) return std::nullopt;
  QOH s = OI::h(*this);
  try {
    // The filter chain: JPEG and JPEG 2000 data stay encoded.
    std::vector<std::string> filters;
    // /Filter may be one name or an array of names, in the order they are undone when decoding.
    // Both shapes become one list here.
    QOH f = s.getDict().getKey("/Filter");
    if (f.isName()) filters.push_back(f.getName());
    else if (f.isArray())
      for (auto& e : f.aitems())
        if (e.isName()) filters.push_back(e.getName());
    Data d;
    if (!filters.empty() && (filters.back() == "/DCTDecode" || filters.back() == "/DCT" ||
                             filters.back() == "/JPXDecode")) {
      d.format = filters.back() == "/JPXDecode" ? Format::JPEG2000 : Format::JPEG;
      // With the codec as the sole filter, the stored data already is the image file, so nothing
      // needs decoding.
      if (filters.size() == 1) {
        auto raw = s.getRawStreamData();
        if (raw->getSize() > limit) return std::nullopt;
        d.bytes.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        return d;
      }
      // Undo the filters in front of the image codec on a copy.
      QPDF* q = s.getOwningQPDF();
      // The copy has to be made in a document, so a stream that belongs to none cannot take this
      // path.
      if (!q) return std::nullopt;
      auto raw = s.getRawStreamData();
      QOH copy = q->newStream(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
      QOH fa = QOH::newArray();
      // Stops one short of the end to leave out the codec: [/FlateDecode /DCTDecode] becomes
      // [/FlateDecode], and decoding the copy yields the JPEG bytes. Changing the original's
      // dictionary instead would alter the document for later readers.
      for (size_t i = 0; i + 1 < filters.size(); ++i) fa.appendItem(QOH::newName(filters[i]));
      copy.getDict().replaceKey("/Filter", fa);
      QOH parms = s.getDict().getKey("/DecodeParms");
      // Parameters pair with filters by position, so the array is cut to the same length as the
      // shortened filter list.
      if (parms.isArray()) {
        QOH pa = QOH::newArray();
        for (int i = 0; i + 1 < int(filters.size()) && i < parms.getArrayNItems(); ++i)
          pa.appendItem(parms.getArrayItem(i));
        copy.getDict().replaceKey("/DecodeParms", pa);
      }
      Collect c(d.bytes, limit);
      bool filtered = false;
      // filtered tells whether qpdf really applied the filters. Without that test, bytes that are
      // still compressed could be passed off as a JPEG.
      if (!copy.pipeStreamData(&c, &filtered, 0, qpdf_dl_specialized, true) || !filtered) return std::nullopt;
      return d;
    }
    Collect c(d.bytes, limit);
    bool filtered = false;
    // The specialized level undoes the general filters and the lossless special ones but leaves
    // lossy image data alone. The last argument suppresses warnings.
    bool ok = s.pipeStreamData(&c, &filtered, 0, qpdf_dl_specialized, true);
    if (!ok || (!filters.empty() && !filtered)) {
      // A broken filter still hands over what it decoded before the damage.
      if (d.bytes.empty()) return std::nullopt;
    }
    return d;
  } catch (...) {
    return std::nullopt;
  }
}

// The address of the shared qpdf object, so copies of one handle give the same id. It identifies
// the object just while that object lives; 0 stands for null. The scanner uses it as the key of
// its cache of decoded streams.
uintptr_t PDFObject::id() const {
  const QOH& q = OI::h(*this);
  if (!q.isInitialized() || isNull()) return 0;
  return reinterpret_cast<uintptr_t>(q.getObjectPtr());
}

// ---------------------------------------------------------------- documents

struct PDFDocument::Impl {
  // qpdf reads from this buffer without copying it, so it must stay unchanged while q is in use.
  // Members are destroyed in reverse order, which makes the declaration order matter: pages go
  // first, then q, then the bytes.
  std::string bytes;
  QPDF q;
  std::vector<QOH> pages;
  bool encrypted = false;
};

PDFDocument::PDFDocument() : impl_(std::make_unique<Impl>()) {}
PDFDocument::~PDFDocument() = default;

// Returns null on failure and puts the reason into why, if given. An unreadable page tree is no
// failure: the document opens with zero pages and its catalog can still be asked for.
std::unique_ptr<PDFDocument> PDFDocument::open(std::string_view bytes, PDFOpenFailure* why) {
  quietDefault();
  auto fail = [&](PDFOpenFailure f) {
    if (why) *why = f;
    return nullptr;
  };
  if (why) *why = PDFOpenFailure::none;
  // Without the header in the first kilobyte, where readers look for it, a
  // file that does not open was no PDF to begin with.
  PDFOpenFailure broken = bytes.substr(0, 1024).find("%PDF-") == std::string_view::npos ? PDFOpenFailure::notPDF
                                                                                          : PDFOpenFailure::damaged;
  // Empty input holds no header, so it is reported as notPDF.
  if (bytes.empty()) return fail(broken);
  std::unique_ptr<PDFDocument> doc(new PDFDocument());
  Impl& m = *doc->impl_;
  m.bytes.assign(bytes);
  try {
    // The logger and the warning switch are set before parsing, since parsing is what produces the
    // messages.
    m.q.setLogger(quietLogger());
    m.q.setSuppressWarnings(true);
    // The empty password opens files that only carry an owner password.
    m.q.processMemoryFile("document", m.bytes.data(), m.bytes.size(), "");
    m.encrypted = m.q.isEncrypted();
  } catch (const QPDFExc& e) {
    // A wrong password is told apart from damage, so that the caller can tell a locked file from a
    // broken one.
    return fail(e.getErrorCode() == qpdf_e_password ? PDFOpenFailure::password : broken);
  } catch (...) {
    return fail(broken);
  }
  try {
    m.pages = m.q.getAllPages();
  } catch (...) {
    m.pages.clear();
  }
  return doc;
}

bool PDFDocument::encrypted() const { return impl_->encrypted; }
int PDFDocument::pageCount() const { return int(std::min<size_t>(impl_->pages.size(), INT32_MAX)); }

// Page numbers start at 1: page(1) is pages[0]. An entry that is not a dictionary gives nullopt
// although pageCount() counts it.
std::optional<PDFPage> PDFDocument::page(int n) const {
  if (n < 1 || n > pageCount()) return std::nullopt;
  PDFPage p;
  p.dict_ = OI::make(impl_->pages[size_t(n - 1)]);
  if (!p.dict_.isDict()) return std::nullopt;
  // The page keeps a plain pointer, so it must not outlive the document. The const is cast away
  // because scanning a page's content adds streams to the document for inline images.
  p.doc_ = const_cast<PDFDocument*>(this);
  return p;
}

PDFObject PDFDocument::catalog() const {
  return guard([&] { return OI::make(impl_->q.getRoot()); }, PDFObject());
}

// ---------------------------------------------------------------- pages

namespace {

// Accepts two opposite corners in either order: [612 792 0 0] gives x 0, y 0, w 612, h 792.
// Anything other than four finite numbers is refused. qpdf exceptions pass through to the guard in
// box().
std::optional<PDFRect> rectOf(const QOH& a) {
  if (typeOf(a) != ::ot_array) return std::nullopt;
  QOH arr = a;
  if (arr.getArrayNItems() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    QOH e = arr.getArrayItem(i);
    if (!e.isNumber()) return std::nullopt;
    v[i] = e.getNumericValue();
    if (!std::isfinite(v[i])) return std::nullopt;
  }
  PDFRect r;
  r.x = std::min(v[0], v[2]);
  r.y = std::min(v[1], v[3]);
  r.w = std::fabs(v[2] - v[0]);
  r.h = std::fabs(v[3] - v[1]);
  return r;
}

// Looks the key up on the page and then in its parents in the page tree. The false tells qpdf not
// to copy a shared value first, so the result may belong to other pages too and must not be
// modified.
QOH inherited(const PDFObject& page, const char* key) {
  QOH p = OI::h(page);
  return QPDFPageObjectHelper(p).getAttribute(key, false);
}

}  // namespace

// A missing or malformed media box becomes 612 by 792, US Letter in points. The crop box is cut to
// the media box, and one that lies outside it is ignored. Media 0 0 612 792 with crop 10 10 700
// 800 gives x 10, y 10, w 602, h 782.
PDFRect PDFPage::box(Box which) const {
  return guard(
      [&] {
        PDFRect media = rectOf(inherited(dict_, "/MediaBox")).value_or(PDFRect{0, 0, 612, 792});
        if (which == Box::Media) return media;
        auto crop = rectOf(inherited(dict_, "/CropBox"));
        if (!crop) return media;
        // The crop box never reaches outside the media box.
        double x0 = std::max(crop->x, media.x), y0 = std::max(crop->y, media.y);
        double x1 = std::min(crop->x + crop->w, media.x + media.w), y1 = std::min(crop->y + crop->h, media.y + media.h);
        if (x1 <= x0 || y1 <= y0) return media;
        return PDFRect{x0, y0, x1 - x0, y1 - y0};
      },
      PDFRect{0, 0, 612, 792});
}

int PDFPage::rotation() const {
  return guard(
      [&] {
        QOH r = inherited(dict_, "/Rotate");
        if (!r.isInteger()) return 0;
        // C++ keeps the sign of the dividend, so negative angles need the correction below: -90
        // becomes 270, and 450 becomes 90. Angles that are no multiple of 90 count as 0.
        long long v = r.getIntValue() % 360;
        if (v < 0) v += 360;
        return v % 90 == 0 ? int(v) : 0;
      },
      0);
}

// Read from the page's own dictionary without looking at its parents. A missing, zero, negative or
// infinite value gives 1.
double PDFPage::userUnit() const {
  auto u = dict_.get("UserUnit").number();
  return u && *u > 0 && std::isfinite(*u) ? *u : 1.0;
}

// Maps the chosen box, upright after its rotation, into the middle of the target rectangle. It
// shrinks to fit but does not enlarge, and keeps the proportions. A 612 by 792 box turned by 90
// becomes 792 by 612; in a 396 by 612 target the scale is 0.5 and ty is (612 - 306) / 2 = 153.
PDFMatrix PDFPage::drawingTransform(PDFRect into, Box which) const {
  PDFRect b = box(which);
  int rot = rotation();
  double w = b.w, h = b.h;
  if (rot == 90 || rot == 270) std::swap(w, h);
  // The box turned clockwise by its rotation, with its lower left at the origin.
  PDFMatrix m;
  double x0 = b.x, y0 = b.y, x1 = b.x + b.w, y1 = b.y + b.h;
  switch (rot) {
    // Here x' = y - y0 and y' = x1 - x. The lower left corner (x0, y0) goes to (0, x1 - x0), the
    // upper left, which is a clockwise quarter turn.
    case 90: m = {0, -1, 1, 0, -y0, x1}; break;
    case 180: m = {-1, 0, 0, -1, x1, y1}; break;
    case 270: m = {0, 1, -1, 0, y1, -x0}; break;
    default: m = {1, 0, 0, 1, -x0, -y0}; break;
  }
  double s = 1;
  // An empty box keeps scale 1, which avoids dividing by zero.
  if (w > 0 && h > 0) s = std::min({1.0, into.w / w, into.h / h});
  double tx = into.x + (into.w - w * s) / 2, ty = into.y + (into.h - h * s) / 2;
  // The scale applies to the offsets e and f as well, since they are in page units; tx and ty are
  // already in target units and are added afterwards.
  return PDFMatrix{m.a * s, m.b * s, m.c * s, m.d * s, m.e * s + tx, m.f * s + ty};
}

PDFObject PDFPage::resources() const {
  return guard([&] { return OI::make(inherited(dict_, "/Resources")); }, PDFObject());
}

// ---------------------------------------------------------------- content streams

PDFContentStream::PDFContentStream(const PDFPage& page) : resources_(page.resources()), doc_(page.document()) {
  // /Contents may be one stream or an array of them. Array entries that are not streams are left
  // out, and a page without contents ends up with an empty list.
  PDFObject c = page.dict().get("Contents");
  if (c.isStream()) streams_.push_back(c);
  else if (c.isArray())
    for (size_t i = 0, n = c.size(); i < n; ++i)
      if (PDFObject s = c.at(i); s.isStream()) streams_.push_back(s);
}

// For content run from within other content. parent is kept as a plain pointer and must outlive
// this object; it supplies the document as well. Without a parent there is no document, and inline
// images then reach the EI callback without a stream.
PDFContentStream::PDFContentStream(PDFObject stream, PDFObject resources, const PDFContentStream* parent)
    : resources_(std::move(resources)), parent_(parent), doc_(parent ? parent->doc_ : nullptr) {
  if (stream.isStream()) streams_.push_back(std::move(stream));
}

// The innermost resources win. If they lack the entry, the enclosing contents are tried one after
// another.
PDFObject PDFContentStream::resource(std::string_view category, std::string_view name) const {
  for (const PDFContentStream* s = this; s; s = s->parent_) {
    PDFObject r = s->resources_.get(category).get(name);
    if (!r.isNull()) return r;
  }
  return {};
}

// ---------------------------------------------------------------- operator table

namespace {
// Packs the characters into one integer, first character highest: "re" becomes 0x7265. The callers
// limit names to three characters, so nothing is shifted out, and 0 is left to mark a free slot.
inline uint32_t opKey(std::string_view op) {
  uint32_t k = 0;
  for (char c : op) k = (k << 8) | static_cast<unsigned char>(c);
  return k;
}
// Multiplicative hashing that keeps the top 8 bits, so the result is 0 to 255. It is used as an
// index directly, so SLOTS must not be below 256.
inline size_t opSlot(uint32_t k) { return (k * 2654435761u) >> 24; }
}  // namespace

// Open addressing with linear probing. Setting an operator again replaces its callback. Names that
// are empty or longer than three characters are ignored, and so is a new operator when the table
// is full.
void PDFOperatorTable::set(std::string_view op, PDFCallback cb) {
  if (op.empty() || op.size() > 3) return;
  uint32_t k = opKey(op);
  for (size_t i = opSlot(k), n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n)
    if (keys_[i] == 0 || keys_[i] == k) {
      keys_[i] = k;
      cbs_[i] = cb;
      return;
    }
}

PDFCallback PDFOperatorTable::find(std::string_view op) const {
  if (op.empty() || op.size() > 3) return nullptr;
  uint32_t k = opKey(op);
  for (size_t i = opSlot(k), n = 0; n < SLOTS; i = (i + 1) % SLOTS, ++n) {
    if (keys_[i] == k) return cbs_[i];
    // A free slot ends the probe, because set() would have used it for this key. This holds as
    // long as entries are not removed.
    if (keys_[i] == 0) return nullptr;
  }
  return nullptr;
}

// ---------------------------------------------------------------- scanner

struct PDFScanner::Operand {
  enum K { Num, Int, Name, Obj } k = Num;
  double n = 0;
  std::string s;
  PDFObject o;
};

PDFScanner::PDFScanner(const PDFContentStream& cs, const PDFOperatorTable& table, void* info, Budget* budget)
    : cs_(cs), table_(table), info_(info), budget_(budget) {}
PDFScanner::~PDFScanner() = default;
size_t PDFScanner::depth() const { return stack_.size(); }

namespace {

// The slow path of number(), for tokens too long for its shortcuts. Values outside the range of a
// double come out as 0.
double toDouble(const std::string& t) {
  double v = 0;
  const char* b = t.data();
  const char* e = b + t.size();
  // from_chars does not accept a leading plus sign.
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc()) {
    // Forms such as "-.5" or "4." that from_chars may refuse.
    std::string fixed;
    // Puts a zero in front of a leading point and behind a trailing one: "-.5" becomes "-0.5" and
    // "4." becomes "4.0".
    for (const char* p = b; p != e; ++p) {
      if (*p == '.' && (p == b || p[-1] == '-')) fixed += '0';
      fixed += *p;
    }
    if (!fixed.empty() && fixed.back() == '.') fixed += '0';
    auto r2 = std::from_chars(fixed.data(), fixed.data() + fixed.size(), v);
    if (r2.ec != std::errc()) v = 0;
  }
  return std::isfinite(v) ? v : 0;
}

QOH toQ(const PDFScanner::Operand& op) {
  switch (op.k) {
    // Six decimals with trailing zeros trimmed: 12.3456789 is stored as 12.345679.
    case PDFScanner::Operand::Num: return QOH::newReal(op.n, 6, true);
    case PDFScanner::Operand::Int:
      // Integers beyond 64 bits are read as reals.
      if (op.n >= -9.2e18 && op.n <= 9.2e18) return QOH::newInteger(static_cast<long long>(op.n));
      return QOH::newReal(op.n, 6, true);
    case PDFScanner::Operand::Name: return QOH::newName("/" + op.s);
    default: return OI::h(op.o);
  }
}

// An array or dictionary whose closing bracket has not come yet. A dictionary's keys and values
// alternate in items until close() pairs them.
struct Frame {
  bool dict = false;
  std::vector<QOH> items;
};

// Bounds how deeply content can nest the qpdf objects built from it. Deeper containers are
// skipped, not treated as an error.
constexpr size_t MAX_NESTING = 64;

}  // namespace

namespace {

// The content-stream lexer. Content is read far more often than anything
// else in a file, so it gets its own tight loop; objects are still qpdf's.
inline bool isWhite(unsigned char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0; }
inline bool isDelim(unsigned char c) {
  return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' ||
         c == '%';
}
inline int hexVal(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over bytes it does not own. The methods leave p just behind what they consumed and do
// not read at or past end; cut-off input yields what was there.
struct Lexer {
  const char* p;
  const char* end;

  void skipWhite() {
    while (p < end) {
      unsigned char c = static_cast<unsigned char>(*p);
      if (isWhite(c)) ++p;
      else if (c == '%') {
        while (p < end && *p != '\n' && *p != '\r') ++p;
      } else
        break;
    }
  }
  // May return an empty view when p stands on white space or a delimiter. The view points into the
  // buffer, not into a copy.
  std::string_view regular() {
    const char* s = p;
    while (p < end && !isWhite(static_cast<unsigned char>(*p)) && !isDelim(static_cast<unsigned char>(*p))) ++p;
    return {s, size_t(p - s)};
  }
  // Decodes #xx escapes: "A#20B" becomes "A B". A # without two hex digits after it stays as it
  // is.
  std::string name() {
    std::string_view raw = regular();
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
      if (raw[i] == '#' && i + 2 < raw.size()) {
        int h1 = hexVal(static_cast<unsigned char>(raw[i + 1]));
        int h2 = hexVal(static_cast<unsigned char>(raw[i + 2]));
        if (h1 >= 0 && h2 >= 0) {
          out += char(h1 * 16 + h2);
          i += 2;
          continue;
        }
      }
      out += raw[i];
    }
    return out;
  }
  // Balanced parentheses inside belong to the string and need no escape: after the opening one,
  // "a(b)c)" gives "a(b)c". depth starts at 1 for the parenthesis the caller already consumed.
  std::string literal() {  // after the opening parenthesis
    std::string out;
    int depth = 1;
    while (p < end) {
      char c = *p++;
      if (c == '\\') {
        if (p >= end) break;
        char e = *p++;
        switch (e) {
          case 'n': out += '\n'; break;
          case 'r': out += '\r'; break;
          case 't': out += '\t'; break;
          case 'b': out += '\b'; break;
          case 'f': out += '\f'; break;
          // A backslash before a line end continues the string on the next line, so neither goes
          // into the result. CR LF counts as one line end.
          case '\r':
            if (p < end && *p == '\n') ++p;
            break;
          case '\n': break;
          default:
            if (e >= '0' && e <= '7') {
              int v = e - '0';
              // Up to three octal digits in all: \101 is 65, the letter A. Values above 255 lose
              // their high bit below, so \400 gives 0.
              for (int k = 0; k < 2 && p < end && *p >= '0' && *p <= '7'; ++k) v = v * 8 + (*p++ - '0');
              out += char(v & 0xff);
            } else {
              out += e;
            }
        }
      } else if (c == '(') {
        ++depth;
        out += c;
      } else if (c == ')') {
        if (--depth == 0) break;
        out += c;
      } else if (c == '\r') {
        // An unescaped line end becomes a single \n, whether it was CR, LF or CR LF.
        if (p < end && *p == '\n') ++p;
        out += '\n';
      } else {
        out += c;
      }
    }
    return out;
  }
  // Bytes that are not hex digits are skipped. A lone last digit is taken as the high half: "414>"
  // gives 0x41 0x40.
  std::string hex() {  // after the opening angle bracket
    std::string out;
    int hi = -1;
    while (p < end && *p != '>') {
      int v = hexVal(static_cast<unsigned char>(*p++));
      if (v < 0) continue;
      if (hi < 0) hi = v;
      else {
        out += char(hi * 16 + v);
        hi = -1;
      }
    }
    if (p < end) ++p;
    if (hi >= 0) out += char(hi * 16);
    return out;
  }
};

// A number when the token reads as one.
bool number(std::string_view t, double& v, bool& isInt) {
  if (t.empty()) return false;
  bool digit = false, dot = false;
  for (size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    if (c >= '0' && c <= '9') digit = true;
    else if (c == '.') {
      if (dot) return false;
      dot = true;
    } else if ((c == '-' || c == '+') && i == 0) {
    } else
      return false;
  }
  if (!digit) return false;
  isInt = !dot;
  // Fewer than 16 characters means at most 15 digits, which a long long and a double both hold
  // exactly.
  if (!dot && t.size() < 16) {
    long long x = 0;
    size_t i = 0;
    bool neg = false;
    if (t[0] == '-' || t[0] == '+') neg = t[0] == '-', i = 1;
    for (; i < t.size(); ++i) x = x * 10 + (t[i] - '0');
    v = double(neg ? -x : x);
    return true;
  }
  // Up to 15 digits the count and the power of ten are exact doubles, so
  // one division rounds exactly as a full parse would.
  if (t.size() <= 17) {
    static constexpr double TEN[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    long long m = 0;
    int digits = 0, frac = 0;
    bool neg = false, after = false;
    size_t i = 0;
    if (t[0] == '-' || t[0] == '+') neg = t[0] == '-', i = 1;
    for (; i < t.size(); ++i) {
      if (t[i] == '.') {
        after = true;
        continue;
      }
      m = m * 10 + (t[i] - '0');
      ++digits;
      if (after) ++frac;
    }
    if (digits <= 15) {
      double x = double(m) / TEN[frac];
      v = neg ? -x : x;
      return true;
    }
  }
  v = toDouble(std::string(t));
  return true;
}

}  // namespace

// Runs the content from start to end. False means the budget was already used up or none of the
// streams could be read; having no streams at all is a success. Once lexing has begun the answer
// is true, even if damage or the budget cuts it short.
bool PDFScanner::scan() {
  if (budget_ && budget_->exhausted()) return false;
  std::string data;
  // What the budget still allows, or 1 GiB without one. The comparison avoids an unsigned
  // wraparound when bytes has already passed maxBytes.
  size_t limit = budget_ ? (budget_->maxBytes > budget_->bytes ? budget_->maxBytes - budget_->bytes : 0)
                         : (size_t(1) << 30);
  bool any = false;
  for (const auto& s : cs_.streams_) {
    if (budget_) {
      auto it = budget_->decoded.find(s.id());
      if (it != budget_->decoded.end()) {
        // A stream that does not fit is left out, but the loop goes on, as a smaller one after it
        // may still fit.
        if (data.size() + it->second->size() > limit) continue;
        any = true;
        data += *it->second;
        // The line end keeps the last token of one stream from merging with the first of the next.
        // Operands may still sit in one stream and their operator in the following one.
        data += '\n';
        continue;
      }
    }
    auto d = s.data(limit > data.size() ? limit - data.size() : 0);
    // Unreadable streams and image data are skipped, and the others still run.
    if (!d || d->format != PDFObject::Format::Raw) continue;
    any = true;
    data += d->bytes;
    data += '\n';
    // Keeps small decoded streams for content that is run repeatedly. Single entries are limited
    // to 1 MiB, and nothing is added once 64 MiB have been stored. The size is counted before the
    // string is moved away.
    if (budget_ && d->bytes.size() <= (size_t(1) << 20) && budget_->decodedBytes < (size_t(64) << 20)) {
      budget_->decodedBytes += d->bytes.size();
      budget_->decoded[s.id()] = std::make_shared<const std::string>(std::move(d->bytes));
    }
  }
  if (!any) return cs_.streams_.empty();
  // Streams taken from the cache are charged too, because they have to be lexed again.
  if (budget_) budget_->bytes += data.size();

  try {
    Lexer lx{data.data(), data.data() + data.size()};
    std::vector<Frame> frames;
    size_t skipDepth = 0;  // containers opened past the nesting limit
    size_t biMark = SIZE_MAX;

    // Inside an open container a finished value becomes one of its items; otherwise it is an
    // operand for the next operator.
    auto push = [&](Operand&& op) {
      if (!frames.empty()) frames.back().items.push_back(toQ(op));
      else stack_.push_back(std::move(op));
    };
    // Once one container is skipped, those inside it are counted as well, so that the closing
    // brackets match up. With 64 frames open, the next two openings make skipDepth 2, and two
    // closings bring it back to 0.
    auto open = [&](bool dict) {
      if (skipDepth || frames.size() >= MAX_NESTING) ++skipDepth;
      else frames.push_back(Frame{dict, {}});
    };
    // Builds the innermost container and pushes it as one value. The frame is popped first, so
    // push() hands the result to the enclosing container rather than to itself. The kind comes
    // from the opening bracket, and a closing one with nothing open is ignored.
    auto close = [&] {
      if (skipDepth) {
        --skipDepth;
        return;
      }
      if (frames.empty()) return;
      Frame f = std::move(frames.back());
      frames.pop_back();
      QOH made;
      if (f.dict) {
        made = QOH::newDictionary();
        // Takes the items in pairs. A pair whose key is not a name is dropped, as is a last item
        // without a partner; a repeated key keeps its last value.
        for (size_t i = 0; i + 1 < f.items.size(); i += 2)
          if (f.items[i].isName()) made.replaceKey(f.items[i].getName(), f.items[i + 1]);
      } else {
        made = QOH::newArray(f.items);
      }
      Operand o;
      o.k = Operand::Obj;
      o.o = OI::make(std::move(made));
      push(std::move(o));
    };

    while (true) {
      lx.skipWhite();
      if (lx.p >= lx.end) break;
      unsigned char c = static_cast<unsigned char>(*lx.p);
      if (skipDepth && c != '[' && c != ']' && c != '<' && c != '>') {
        // Inside containers too deep to keep: only their brackets count.
        if (c == '(') {
          ++lx.p;
          lx.literal();
        } else if (c == '/' || c == '{' || c == '}' || c == ')') {
          ++lx.p;
          lx.regular();
        } else {
          lx.regular();
          if (lx.p < lx.end && !isWhite(static_cast<unsigned char>(*lx.p)) &&
              !isDelim(static_cast<unsigned char>(*lx.p)))
            ++lx.p;
        }
        continue;
      }
      switch (c) {
        case '/': {
          ++lx.p;
          Operand o;
          o.k = Operand::Name;
          o.s = lx.name();
          push(std::move(o));
          continue;
        }
        case '(': {
          ++lx.p;
          Operand o;
          o.k = Operand::Obj;
          o.o = OI::make(QOH::newString(lx.literal()));
          push(std::move(o));
          continue;
        }
        case '<':
          ++lx.p;
          if (lx.p < lx.end && *lx.p == '<') {
            ++lx.p;
            open(true);
          } else if (!skipDepth) {
            Operand o;
            o.k = Operand::Obj;
            o.o = OI::make(QOH::newString(lx.hex()));
            push(std::move(o));
          } else {
            lx.hex();
          }
          continue;
        case '>':
          ++lx.p;
          if (lx.p < lx.end && *lx.p == '>') {
            ++lx.p;
            close();
          }
          continue;
        case '[': ++lx.p; open(false); continue;
        case ']': ++lx.p; close(); continue;
        case '{': case '}': case ')': ++lx.p; continue;
        default: break;
      }
      // Skipped containers do not get this far, so skipDepth is 0 from here on and clearing frames
      // is enough to return to the top level.
      std::string_view t = lx.regular();
      if (t.empty()) {
        ++lx.p;  // a lone byte that is neither white nor a delimiter we handle
        continue;
      }
      double v;
      bool isInt;
      if (number(t, v, isInt)) {
        Operand o;
        o.k = isInt ? Operand::Int : Operand::Num;
        o.n = v;
        push(std::move(o));
        continue;
      }
      if (t == "true" || t == "false" || t == "null") {
        Operand o;
        o.k = Operand::Obj;
        o.o = OI::make(t == "null" ? QOH::newNull() : QOH::newBool(t == "true"));
        push(std::move(o));
        continue;
      }
      // An operator ends any container left open.
      frames.clear();
      // The entries up to ID are pushed as ordinary operands. The stack is emptied first, so they
      // start at index 0, which biMark records.
      if (t == "BI") {
        run(t);
        stack_.clear();
        biMark = 0;
        continue;
      }
      if (t == "ID") {
        QOH dict = QOH::newDictionary();
        // Without a BI before it, from equals the stack size and the dictionary stays empty.
        size_t from = biMark == SIZE_MAX ? stack_.size() : std::min(biMark, stack_.size());
        for (size_t i = from; i + 1 < stack_.size(); i += 2)
          if (stack_[i].k == Operand::Name) dict.replaceKey("/" + stack_[i].s, toQ(stack_[i + 1]));
        stack_.clear();
        biMark = SIZE_MAX;
        if (lx.p < lx.end) ++lx.p;  // the single white-space byte after ID
        // The data runs to an EI that stands alone between white space.
        const char* s = lx.p;
        const char* q = s;
        const char* found = nullptr;
        // Image data is binary and may contain the letters EI, so they count just as a separate
        // word: "xEIy" is passed over, " EI " ends the data. If none is found, the rest of the
        // buffer is the data.
        while (q + 1 < lx.end) {
          if (q[0] == 'E' && q[1] == 'I' && (q == s || isWhite(static_cast<unsigned char>(q[-1]))) &&
              (q + 2 >= lx.end || isWhite(static_cast<unsigned char>(q[2])) || isDelim(static_cast<unsigned char>(q[2])))) {
            found = q;
            break;
          }
          ++q;
        }
        const char* stop = found ? found : lx.end;
        const char* dataEnd = stop;
        // One white-space byte before EI is a separator and not part of the data.
        if (dataEnd > s && isWhite(static_cast<unsigned char>(dataEnd[-1]))) --dataEnd;
        if (cs_.doc_) {
          QOH st = cs_.doc_->impl()->q.newStream(std::string(s, size_t(dataEnd - s)));
          // Entries go over as written, abbreviated keys included, so the callback has to know
          // forms such as /W. The data stays encoded.
          for (const auto& k : dict.getKeys()) st.getDict().replaceKey(k, dict.getKey(k));
          Operand o;
          o.k = Operand::Obj;
          o.o = OI::make(st);
          stack_.push_back(std::move(o));
        }
        lx.p = found ? found + 2 : lx.end;
        // The callback for EI finds the finished stream as its single operand, or an empty stack
        // when there is no document.
        run("EI");
        stack_.clear();
        if (budget_ && budget_->exhausted()) return true;
        continue;
      }
      run(t);
      // Operands the callback did not pop are dropped here, so they cannot slip into the next
      // operator.
      stack_.clear();
      if (budget_ && budget_->exhausted()) return true;
    }
  } catch (...) {
    // Damaged content: what was read so far stays drawn.
  }
  // Operands left at the end without an operator, or after an exception, are thrown away.
  stack_.clear();
  return true;
}

// Counts the operator, known or not, and asks the stop function once per 4096 operators, as it may
// be costly. With the budget exhausted the callback is not called. Operators without an entry in
// the table are ignored.
void PDFScanner::run(std::string_view op) {
  if (budget_) {
    if ((++budget_->ops & 4095) == 0 && budget_->stop && budget_->stop()) budget_->stopped = true;
    if (budget_->exhausted()) return;
  }
  if (PDFCallback cb = table_.find(op)) cb(*this, info_);
}

// The pop functions take the last operand first: for "10 20 m" the first call gives 20. When the
// top operand has another kind they return false and leave the stack untouched, so a caller can
// try a different one.
bool PDFScanner::popNumber(double& out) {
  if (stack_.empty()) return false;
  Operand& o = stack_.back();
  if (o.k != Operand::Num && o.k != Operand::Int) {
    if (o.k == Operand::Obj) {
      if (auto n = o.o.number()) {
        out = *n;
        stack_.pop_back();
        return true;
      }
    }
    return false;
  }
  out = o.n;
  stack_.pop_back();
  return true;
}

bool PDFScanner::popName(std::string& out) {
  if (stack_.empty() || stack_.back().k != Operand::Name) return false;
  out = std::move(stack_.back().s);
  stack_.pop_back();
  return true;
}

namespace {
// Shared by the typed pops. out is changed just on success.
bool popKind(std::vector<PDFScanner::Operand>& st, PDFObject::Kind k, PDFObject& out) {
  if (st.empty() || st.back().k != PDFScanner::Operand::Obj || st.back().o.kind() != k) return false;
  out = std::move(st.back().o);
  st.pop_back();
  return true;
}
}  // namespace

bool PDFScanner::popString(std::string& out) {
  PDFObject o;
  if (!popKind(stack_, PDFObject::Kind::String, o)) return false;
  out = o.bytes().value_or("");
  return true;
}
bool PDFScanner::popArray(PDFObject& out) { return popKind(stack_, PDFObject::Kind::Array, out); }
bool PDFScanner::popDict(PDFObject& out) { return popKind(stack_, PDFObject::Kind::Dict, out); }
bool PDFScanner::popStream(PDFObject& out) { return popKind(stack_, PDFObject::Kind::Stream, out); }

// Takes whatever is on top, turning a number or name into a qpdf object. If that conversion
// throws, out is null, but the operand is still removed and the answer is true.
bool PDFScanner::popObject(PDFObject& out) {
  if (stack_.empty()) return false;
  Operand& o = stack_.back();
  if (o.k == Operand::Obj) out = std::move(o.o);
  else
    try {
      out = OI::make(toQ(o));
    } catch (...) {
      out = PDFObject();
    }
  stack_.pop_back();
  return true;
}

}  // namespace platform
