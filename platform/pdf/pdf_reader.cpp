// Wraps qpdf's object handles and documents for the rest of the program and turns its exceptions
// into default answers. PDFDocument::opened parses the bytes and enrolls the document; pages then
// hand out PDFObject handles, whose get() and at() have an object stored in an object stream read
// alone before it is used. Page attributes go through inherited(), which climbs the /Parent chain,
// and the geometry methods build on box() and rotation(). ImageWalk follows resources and
// annotation appearances to find the largest image. Pages point back to their document without
// owning it, so the document has to outlive them.
#define POINTERHOLDER_TRANSITION 4
#include "platform/pdf/pdf_reader.h"
#include "platform/pdf/pdf_qpdf.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pipeline.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

namespace platform {

// ---------------------------------------------------------------- objects

namespace {

// Every qpdf call may throw on a damaged file; these answer a default instead.
template <class F, class T>
T guard(F f, T fallback) {
  // T is deduced from the fallback, so the 0LL in pageCount() makes the call answer a long long
  // and the count is not narrowed before it is clamped.
  try {
    return f();
  } catch (...) {
    return fallback;
  }
}

// Asking for the type makes qpdf resolve an indirect object, which may fail on damaged data; such
// an object then counts as null.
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
  // There is no next pipeline: the chain ends in the caller's string, which has to outlive this
  // object.
  Collect(std::string& out, size_t limit) : Pipeline("collect", nullptr), out_(out), limit_(limit) {}
  // Not derived from std::exception, so handlers for that type let it pass and it reaches the
  // catch-all in PDFObject::data, which answers nothing.
  struct Over {};
  void write(unsigned char const* data, size_t len) override {
    // Checked before appending, so the string never grows past the limit; data of exactly `limit`
    // bytes still passes.
    if (out_.size() + len > limit_) throw Over{};
    out_.append(reinterpret_cast<const char*>(data), len);
  }
  void finish() override {}

 private:
  std::string& out_;
  size_t limit_;
};

// An indirect object met through a dictionary or array: read it alone when
// it sits in an object stream.
void loadAlone(const QOH& v) {
  // A direct value was parsed together with its container, so there is nothing left to read.
  if (!v.isIndirect()) return;
  if (PDFDocument::Impl* m = PDFDocument::Impl::of(v)) m->ensure(v);
}

std::shared_ptr<QPDFLogger> quietLogger() {
  auto lg = QPDFLogger::create();
  lg->setInfo(lg->discard());
  lg->setWarn(lg->discard());
  lg->setError(lg->discard());
  // The false lets this replace a save pipeline that is already set.
  lg->setSave(lg->discard(), false);
  return lg;
}

void quietDefault() {
  // The default logger and the malloc setting belong to the whole process, while documents may be
  // opened on several threads, so this runs once.
  static std::once_flag once;
  std::call_once(once, [] {
    auto lg = QPDFLogger::defaultLogger();
    lg->setInfo(lg->discard());
    lg->setWarn(lg->discard());
    lg->setError(lg->discard());
    // PDF work allocates and frees stream buffers and zlib windows by the
    // thousand, and draws pieces on worker threads. With glibc's 128 KiB
    // pad every freed heap top goes back to the system and faults in again,
    // and each thread's arena grows a page (one mprotect) at a time.
    mallopt(M_TOP_PAD, 8 << 20);
  });
}

}  // namespace

// raw_ holds a live qpdf handle from construction to destruction. Constructors start it with
// placement new, assignments work on the one already there, and the destructor ends it by hand.
// Leaving out any of these would leak a reference or use dead storage.
PDFObject::PDFObject() { new (raw_) QOH(); }
PDFObject::PDFObject(const PDFObject& o) { new (raw_) QOH(OI::h(o)); }
// The source keeps a live handle after the move, since its own destructor still runs on it.
PDFObject::PDFObject(PDFObject&& o) noexcept { new (raw_) QOH(std::move(OI::h(o))); }
PDFObject& PDFObject::operator=(const PDFObject& o) {
  OI::h(*this) = OI::h(o);
  return *this;
}
PDFObject& PDFObject::operator=(PDFObject&& o) noexcept {
  OI::h(*this) = std::move(OI::h(o));
  return *this;
}
PDFObject::~PDFObject() { OI::h(*this).~QOH(); }

// The other accessors test this first, so it must not throw: an empty handle is caught before
// typeOf, and typeOf answers null on failure.
PDFObject::Kind PDFObject::kind() const {
  const QOH& q = OI::h(*this);
  if (!q.isInitialized()) return Kind::Null;
  switch (typeOf(q)) {
    case ::ot_uninitialized:
    case ::ot_null:
    case ::ot_destroyed: return Kind::Null;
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

// The kind is tested first because qpdf answers a default value for the wrong type; without the
// test a name would read as false instead of nothing. The accessors below do the same.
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

std::optional<double> PDFObject::number() const {
  Kind k = kind();
  if (k != Kind::Int && k != Kind::Real) return std::nullopt;
  return guard([&]() -> std::optional<double> { return const_cast<QOH&>(OI::h(*this)).getNumericValue(); },
               std::optional<double>());
}

std::optional<std::string> PDFObject::name() const {
  if (kind() != Kind::Name) return std::nullopt;
  return guard(
      [&]() -> std::optional<std::string> {
        std::string n = const_cast<QOH&>(OI::h(*this)).getName();
        // qpdf keeps the slash as part of the name: "/Image" becomes "Image", and a bare "/"
        // becomes an empty string, which is still a name.
        if (!n.empty() && n[0] == '/') n.erase(0, 1);
        return n;
      },
      std::optional<std::string>());
}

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

// Anything but an array has size 0, so loops over size() need no check of their own.
size_t PDFObject::size() const {
  if (kind() != Kind::Array) return 0;
  return guard([&]() -> size_t { return size_t(std::max(0, const_cast<QOH&>(OI::h(*this)).getArrayNItems())); },
               size_t(0));
}

PDFObject PDFObject::at(size_t i) const {
  // qpdf takes an int index, so a larger value must not reach the cast. Through size() this also
  // turns away objects that are not arrays.
  if (i >= size() || i > size_t(INT32_MAX)) return {};
  return guard(
      [&] {
        QOH v = const_cast<QOH&>(OI::h(*this)).getArrayItem(int(i));
        loadAlone(v);
        return OI::make(v);
      },
      PDFObject());
}

PDFObject PDFObject::dict() const {
  Kind k = kind();
  if (k == Kind::Dict) return *this;
  if (k != Kind::Stream) return {};
  return guard([&] { return OI::make(const_cast<QOH&>(OI::h(*this)).getDict()); }, PDFObject());
}

// Anything without a dictionary answers the null object, so lookups can be chained:
// get("AP").get("N") needs no test in between. The key comes without its slash, which is added
// here.
PDFObject PDFObject::get(std::string_view key) const {
  PDFObject d = dict();
  if (d.isNull()) return {};
  return guard(
      [&] {
        std::string k;
        k.reserve(key.size() + 1);
        k += '/';
        k += key;
        QOH v = OI::h(d).getKey(k);
        loadAlone(v);
        return OI::make(v);
      },
      PDFObject());
}

std::vector<std::string> PDFObject::keys() const {
  PDFObject d = dict();
  if (d.isNull()) return {};
  return guard(
      [&] {
        std::vector<std::string> out;
        // qpdf returns the keys as a set, so they come out sorted and without duplicates.
        for (const auto& k : OI::h(d).getKeys()) out.push_back(k.size() && k[0] == '/' ? k.substr(1) : k);
        return out;
      },
      std::vector<std::string>());
}

// The last filter decides the path. If it is an image codec, the filters before it are undone and
// the codec's bytes are returned with their format; otherwise the whole chain is decoded as Raw.
// For [/FlateDecode /DCTDecode] the result is the inflated data, a JPEG file.
std::optional<PDFObject::Data> PDFObject::data(size_t limit) const {
  if (kind() != Kind::Stream) return std::nullopt;
  QOH s = OI::h(*this);
  try {
    // The filter chain: JPEG and JPEG 2000 data stay encoded.
    std::vector<std::string> filters;
    QOH f = s.getDict().getKey("/Filter");
    if (f.isName()) filters.push_back(f.getName());
    else if (f.isArray())
      for (auto& e : f.aitems())
        if (e.isName()) filters.push_back(e.getName());
    Data d;
    if (!filters.empty() &&
        (filters.back() == "/DCTDecode" || filters.back() == "/DCT" || filters.back() == "/JPXDecode")) {
      d.format = filters.back() == "/JPXDecode" ? Format::JPEG2000 : Format::JPEG;
      // With the codec as the only filter the stored bytes already are the image.
      if (filters.size() == 1) {
        auto raw = s.getRawStreamData();
        if (raw->getSize() > limit) return std::nullopt;
        d.bytes.assign(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
        return d;
      }
      // Undo the filters in front of the image codec on a copy.
      QPDF* q = s.getOwningQPDF();
      if (!q) return std::nullopt;
      auto raw = s.getRawStreamData();
      // The copy takes the bytes as stored, so its dictionary has to name the filters that still
      // apply; the original stream's dictionary stays untouched.
      QOH copy = q->newStream(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()));
      QOH fa = QOH::newArray();
      // Stops one short of the end, which drops the image codec: of two filters only the first is
      // kept.
      for (size_t i = 0; i + 1 < filters.size(); ++i) fa.appendItem(QOH::newName(filters[i]));
      copy.getDict().replaceKey("/Filter", fa);
      QOH parms = s.getDict().getKey("/DecodeParms");
      // Parameters belong to filters by position, so the list is cut to the same length as the
      // shortened filter list.
      if (parms.isArray()) {
        QOH pa = QOH::newArray();
        for (int i = 0; i + 1 < int(filters.size()) && i < parms.getArrayNItems(); ++i)
          pa.appendItem(parms.getArrayItem(i));
        copy.getDict().replaceKey("/DecodeParms", pa);
      }
      Collect c(d.bytes, limit);
      bool filtered = false;
      // This decode level covers the general filters and run-length but not JPEG. When `filtered`
      // stays false the bytes came through undecoded and are not the image, so nothing is
      // returned.
      if (!copy.pipeStreamData(&c, &filtered, 0, qpdf_dl_specialized, true) || !filtered) return std::nullopt;
      return d;
    }
    Collect c(d.bytes, limit);
    bool filtered = false;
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

uintptr_t PDFObject::id() const {
  const QOH& q = OI::h(*this);
  if (!q.isInitialized() || isNull()) return 0;
  // The address of the object qpdf shares among its handles, so two handles on one object give the
  // same value.
  return reinterpret_cast<uintptr_t>(q.getObjectPtr());
}

std::optional<std::pair<int, int>> PDFObject::objectNumber() const {
  const QOH& q = OI::h(*this);
  if (!q.isInitialized() || !q.isIndirect()) return std::nullopt;
  QPDFObjGen og = q.getObjGen();
  return std::make_pair(og.getObj(), og.getGen());
}

bool PDFObject::indirect() const {
  const QOH& q = OI::h(*this);
  return q.isInitialized() && q.isIndirect();
}

// ---------------------------------------------------------------- documents

PDFDocument::PDFDocument() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, where Impl is a complete type, because the unique_ptr has to delete it.
PDFDocument::~PDFDocument() = default;

std::unique_ptr<PDFDocument> PDFDocument::open(std::string_view bytes, PDFOpenFailure* why) {
  return opened(bytes, why, true);
}

std::unique_ptr<PDFDocument> PDFDocument::borrow(std::string_view bytes, PDFOpenFailure* why) {
  return opened(bytes, why, false);
}

// With `copy` the document keeps its own bytes; without it the caller's bytes are read in place.
// `why` may be null; otherwise it is set to none first and overwritten only on failure.
std::unique_ptr<PDFDocument> PDFDocument::opened(std::string_view bytes, PDFOpenFailure* why, bool copy) {
  quietDefault();
  auto fail = [&](PDFOpenFailure f) {
    if (why) *why = f;
    return nullptr;
  };
  if (why) *why = PDFOpenFailure::none;
  // Without the header in the first kilobyte, where readers look for it, a
  // file that does not open was no PDF to begin with.
  PDFOpenFailure broken =
      bytes.substr(0, 1024).find("%PDF-") == std::string_view::npos ? PDFOpenFailure::notPDF : PDFOpenFailure::damaged;
  // Empty input has no header, so this reports notPDF.
  if (bytes.empty()) return fail(broken);
  std::unique_ptr<PDFDocument> doc(new PDFDocument());
  Impl& m = *doc->impl_;
  if (copy) {
    // qpdf reads from this memory for as long as the document lives, so the view is moved to the
    // copy before parsing. Impl declares the bytes ahead of the QPDF, which is therefore destroyed
    // first.
    m.bytes.assign(bytes);
    bytes = m.bytes;
  }
  try {
    m.q.setLogger(quietLogger());
    m.q.setSuppressWarnings(true);
    // The empty password opens files that only carry an owner password.
    m.q.processMemoryFile("document", bytes.data(), bytes.size(), "");
    m.encrypted = m.q.isEncrypted();
  } catch (const QPDFExc& e) {
    // Only a password error is told apart; other failures go by the header test above.
    return fail(e.getErrorCode() == qpdf_e_password ? PDFOpenFailure::password : broken);
  } catch (...) {
    return fail(broken);
  }
  m.enroll();
  return doc;
}

bool PDFDocument::encrypted() const { return impl_->encrypted; }
int PDFDocument::pageCount() const {
  // A page tree that cannot be read counts as 0 pages, and a count beyond an int is cut to the
  // largest int.
  return int(std::min<long long>(guard([&] { return impl_->pageCount(); }, 0LL), INT32_MAX));
}

std::optional<PDFPage> PDFDocument::page(int n) const {
  if (n < 1 || n > pageCount()) return std::nullopt;
  PDFPage p;
  // A failed lookup becomes the null object, which the dictionary test below turns into no page.
  p.dict_ = OI::make(guard([&] { return impl_->page(n); }, QOH::newNull()));
  if (!p.dict_.isDict()) return std::nullopt;
  p.doc_ = const_cast<PDFDocument*>(this);
  return p;
}

PDFObject PDFDocument::catalog() const {
  return guard(
      [&] {
        QOH root = impl_->q.getTrailer().getKey("/Root");
        // Must come before getRoot(), which resolves the catalog and would parse its whole object
        // stream.
        impl_->ensure(root);
        return OI::make(impl_->q.getRoot());
      },
      PDFObject());
}

// ---------------------------------------------------------------- pages

namespace {

// Takes exactly four finite numbers, as any two opposite corners: [612 792 0 0] gives x 0, y 0,
// width 612, height 792.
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

// An attribute of the page or, for the inheritable ones, of its nearest
// ancestor that has it; a few hops at most, so a /Parent cycle ends.
QOH inherited(const PDFObject& page, const char* key) {
  QOH d = OI::h(page);
  PDFDocument::Impl* m = PDFDocument::Impl::of(d);
  for (int hop = 0; hop < 64 && d.isDictionary(); ++hop) {
    QOH v = d.getKey(key);
    // Has to come before isNull(), which would make qpdf resolve the object with its whole object
    // stream. An entry that is null counts as missing, so the search goes on to the parent.
    if (m) m->ensure(v);
    if (!v.isNull()) return v;
    QOH up = d.getKey("/Parent");
    if (m) m->ensure(up);
    d = up;
  }
  return QOH::newNull();
}

}  // namespace

// A missing or malformed media box becomes 612 by 792, and a missing crop box becomes the media
// box. With media 0 0 612 792 and a crop from (-10, -10) to (600, 800), the result is 0 0 600 792.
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
        // A crop box that misses the media box would leave an empty page, so the media box is
        // used.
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
        // The remainder keeps its sign, so negative angles are lifted by a full turn: -90 gives
        // 270 and 450 gives 90, while 45 is no quarter turn and gives 0.
        long long v = r.getIntValue() % 360;
        if (v < 0) v += 360;
        return v % 90 == 0 ? int(v) : 0;
      },
      0);
}

double PDFPage::userUnit() const {
  // Read from the page itself, not from its ancestors; a missing, zero or negative unit counts as
  // 1.
  auto u = dict_.get("UserUnit").number();
  return u && *u > 0 && std::isfinite(*u) ? *u : 1.0;
}

geometry::Affine PDFPage::drawingTransform(PDFRect into, Box which) const {
  PDFRect b = box(which);
  int rot = rotation();
  double w = b.w, h = b.h;
  if (rot == 90 || rot == 270) std::swap(w, h);
  // The box turned clockwise by its rotation, with its lower left at the origin.
  geometry::Affine m;
  double x0 = b.x, y0 = b.y, x1 = b.x + b.w, y1 = b.y + b.h;
  switch (rot) {
    // For 90 degrees a point (x, y) goes to (y - y0, x1 - x), so the box's lower right corner
    // lands on the origin.
    case 90: m = {0, -1, 1, 0, -y0, x1}; break;
    case 180: m = {-1, 0, 0, -1, x1, y1}; break;
    case 270: m = {0, 1, -1, 0, y1, -x0}; break;
    default: m = {1, 0, 0, 1, -x0, -y0}; break;
  }
  double s = 1;
  // Uses the sides after turning. A 612 by 792 page turned by 90 is 792 by 612; into 396 by 396 it
  // is scaled by min(1, 0.5, 0.647) = 0.5, and the spare height of 90 is split into 45 above and
  // below.
  if (w > 0 && h > 0) s = std::min({1.0, into.w / w, into.h / h});
  double tx = into.x + (into.w - w * s) / 2, ty = into.y + (into.h - h * s) / 2;
  return geometry::Affine{m.a * s, m.b * s, m.c * s, m.d * s, m.tx * s + tx, m.ty * s + ty};
}

PDFObject PDFPage::resources() const {
  return guard([&] { return OI::make(inherited(dict_, "/Resources")); }, PDFObject());
}

namespace {
// An image stream's stored pixels; 0 for anything else.
int64_t pixelsOf(const PDFObject& s) {
  if (!s.isStream()) return 0;
  auto w = s.get("Width").integer(), h = s.get("Height").integer();
  if (!w || !h || *w <= 0 || *h <= 0) return 0;
  // Beyond this no reader draws it; the product stays in range.
  constexpr long long SIDE = 1LL << 24;
  // Each side is at most 2^24, so the product is at most 2^48 and fits easily.
  return int64_t(std::min(*w, SIDE)) * std::min(*h, SIDE);
}

// One walk over everything a page may draw. `seen` holds streams and `walked` dictionaries;
// together they end cycles and keep shared objects from being visited twice.
struct ImageWalk {
  std::set<uintptr_t> seen;
  // Dictionaries walked already: documents share one resource dictionary
  // (every pattern and mask of the document in it) among many forms and
  // masks, each of which would otherwise walk it all again.
  std::set<uintptr_t> walked;
  int64_t largest = 0;

  // Answers true once per dictionary and marks it as it does so, so it has to be called exactly
  // when the walk is about to begin.
  bool first(const PDFObject& d) { return d.isDict() && walked.insert(d.id()).second; }

  void resources(const PDFObject& r, int depth) {
    if (depth > 32 || !first(r)) return;
    for (const char* kind : {"XObject", "Pattern"}) {
      const PDFObject all = r.get(kind);
      if (first(all))
        for (const std::string& k : all.keys()) stream(all.get(k), depth);
    }
    const PDFObject states = r.get("ExtGState");
    // /SMask may also be a name such as /None; get() on it gives the null object, which stream()
    // ignores.
    if (first(states))
      for (const std::string& k : states.keys()) stream(states.get(k).get("SMask").get("G"), depth);
  }

  void stream(const PDFObject& s, int depth) {
    if (!s.isStream() || !seen.insert(s.id()).second) return;
    if (s.get("Subtype").name() == "Image") {
      int64_t n = pixelsOf(s);
      // Masks are added to their image: 1000 by 1000 with a soft mask of 500 by 500 counts as
      // 1,250,000. A /Mask that is an array of colours is no stream and adds 0.
      for (const char* mask : {"SMask", "Mask"}) n += pixelsOf(s.get(mask));
      largest = std::max(largest, n);
      return;
    }
    // A form, a tiling pattern or a soft mask's group: what it draws.
    resources(s.get("Resources"), depth + 1);
  }
};
}  // namespace

int64_t PDFPage::largestImage() const { return largestImageOf(dict_, resources()); }

int64_t largestImageOf(const PDFObject& page, const PDFObject& resources) {
  ImageWalk walk;
  walk.resources(resources, 0);
  // Annotations are drawn with the page from their appearance forms.
  const PDFObject annots = page.get("Annots");
  for (size_t i = 0; i < annots.size() && i < 10000; ++i) {
    // /N is either one form or a dictionary with a form for each state. All states are walked,
    // since any of them may be the one shown; a missing /N has no keys.
    const PDFObject normal = annots.at(i).get("AP").get("N");
    if (normal.isStream()) walk.stream(normal, 0);
    else
      for (const std::string& k : normal.keys()) walk.stream(normal.get(k), 0);
  }
  return walk.largest;
}

}  // namespace platform
