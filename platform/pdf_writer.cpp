// Builds a PDF in memory on top of qpdf and returns it as a string. Objects get a number first and
// their content later, from PDF syntax or copied out of another document, so that they can refer
// to each other in either direction. Pages gather in a list that document() turns into the page
// tree, while onePage() makes a tree of its own; both end in bytes(), which sets the root and
// writes. A failure while building objects from syntax marks the whole writer as failed, and
// bytes() then returns an empty string. The define must come before the qpdf headers, which read
// it.
#define POINTERHOLDER_TRANSITION 4
#include "platform/pdf_writer.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/pdf_qpdf.h"

#include <set>
#include <vector>

namespace platform {

struct PDFWriter::Impl {
  QPDF q;
  // Stays set once set, so callers may chain calls and test just the final string.
  bool failed = false;
  int pages = 0;  // the page tree, once there is one
  // Object numbers of the pages in the order they were added, which becomes the page order.
  std::vector<int> kids;
};

namespace {
// A logger of its own, so that silencing this document leaves qpdf's shared default logger as it
// is.
std::shared_ptr<QPDFLogger> quiet() {
  auto lg = QPDFLogger::create();
  lg->setInfo(lg->discard());
  lg->setWarn(lg->discard());
  lg->setError(lg->discard());
  return lg;
}
// PDF syntax to an object; refuses text that qpdf could only read with repairs.
QOH parse(QPDF& q, std::string_view text) {
  // getWarnings also empties the list. Called first, it drops old warnings, so the check below
  // sees those of this text alone.
  q.getWarnings();
  QOH v = QOH::parse(&q, std::string(text));
  if (!q.getWarnings().empty()) throw std::runtime_error("damaged PDF syntax");
  return v;
}
}  // namespace

// An exception from qpdf ends up in the failed flag instead of leaving the constructor.
PDFWriter::PDFWriter() : impl_(std::make_unique<Impl>()) {
  try {
    impl_->q.setLogger(quiet());
    impl_->q.setSuppressWarnings(true);
    impl_->q.emptyPDF();
  } catch (...) {
    impl_->failed = true;
  }
}

PDFWriter::~PDFWriter() = default;

// Returns 0 on failure, a number no usable PDF object has.
int PDFWriter::reserve() {
  try {
    // Reserved as an empty stream: a stream cannot take a number made for
    // another object later, while any object can replace a stream.
    return impl_->q.newStream().getObjectID();
  } catch (...) {
    impl_->failed = true;
    return 0;
  }
}

bool PDFWriter::set(int n, std::string_view syntax) {
  try {
    QOH v = parse(impl_->q, syntax);
    // A reference such as "7 0 R" is valid syntax too, and isStream looks through it to the object
    // it names.
    if (v.isStream()) throw std::logic_error("a stream goes through setStream");
    impl_->q.replaceObject(n, 0, v);
    return true;
  } catch (...) {
    impl_->failed = true;
    return false;
  }
}

bool PDFWriter::setStream(int n, std::string_view dict, std::string data) {
  try {
    QPDF& q = impl_->q;
    QOH d = parse(q, dict);
    if (!d.isDictionary()) throw std::logic_error("a stream's dictionary");
    QOH s = q.getObjectByID(n, 0);
    // The number must still hold the stream reserve() put there; after set() has replaced it, this
    // fails.
    if (!s.isStream()) throw std::logic_error("not a reserved number");
    // The nulls clear the old filter entries, so this comes before the keys are copied, which may
    // bring a new /Filter. The data must already be coded the way that filter says. /Length is
    // skipped below because qpdf derives it from the data.
    s.replaceStreamData(data, QOH::newNull(), QOH::newNull());
    QOH sd = s.getDict();
    for (const auto& k : d.getKeys())
      if (k != "/Length") sd.replaceKey(k, d.getKey(k));
    return true;
  } catch (...) {
    impl_->failed = true;
    return false;
  }
}

int PDFWriter::add(std::string_view syntax) {
  int n = reserve();
  return n && set(n, syntax) ? n : 0;
}

int PDFWriter::addStream(std::string_view dict, std::string data) {
  int n = reserve();
  return n && setStream(n, dict, std::move(data)) ? n : 0;
}

namespace {
std::string ref(int n) { return std::to_string(n) + " 0 R"; }
}  // namespace

int PDFWriter::addPage(std::string_view mediaBox, std::string content, std::string_view resources,
                       std::string_view extra) {
  // The tree's number is needed now for /Parent, although its list of pages is known only in
  // document().
  if (!impl_->pages) impl_->pages = reserve();
  int c = addStream("<< >>", std::move(content));
  std::string page = "<< /Type /Page /Parent " + ref(impl_->pages) + " /MediaBox ";
  page.append(mediaBox).append(" /Resources ").append(resources).append(" /Contents ").append(ref(c)).append(" ");
  page.append(extra).append(" >>");
  // Without a content stream no page is made, and a page that failed does not enter the list.
  int n = c ? add(page) : 0;
  if (n) impl_->kids.push_back(n);
  return n;
}

// Results in between go unchecked because a failed step leaves the flag set for bytes(). Pages 5
// and 7 give "/Kids [5 0 R 7 0 R ] /Count 2".
std::string PDFWriter::document(std::string_view catalogExtra, const Options& options) {
  if (!impl_->pages) impl_->pages = reserve();
  std::string kids;
  for (int k : impl_->kids) kids += ref(k) + " ";
  set(impl_->pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(impl_->kids.size()) + " >>");
  std::string catalog = "<< /Type /Catalog /Pages " + ref(impl_->pages) + " ";
  catalog.append(catalogExtra).append(" >>");
  return bytes(add(catalog), options);
}

// Keeps its tree number local, so pages added through addPage do not appear in the result.
std::string PDFWriter::onePage(std::string_view mediaBox, std::string content, std::string_view resources,
                               std::string_view extra) {
  int pages = reserve();
  int c = addStream("<< >>", std::move(content));
  if (!pages || !c) return {};
  std::string page = "<< /Type /Page /Parent " + ref(pages) + " /MediaBox ";
  page.append(mediaBox).append(" /Resources ").append(resources).append(" /Contents ").append(ref(c)).append(" ");
  page.append(extra).append(" >>");
  int n = add(page);
  if (!n || !set(pages, "<< /Type /Pages /Kids [" + ref(n) + "] /Count 1 >>")) return {};
  int root = add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return root ? bytes(root) : std::string();
}

namespace {
// A value of a read document in this one: objects of their own copied with
// what they refer to, direct arrays and dictionaries rebuilt around copies.
QOH copyAny(QPDF& q, QOH v) {
  // copyForeignObject accepts only indirect objects, hence the rebuilding of direct ones below.
  // The recursion stops at references, so a cycle through them cannot trap it.
  if (v.isIndirect()) return q.copyForeignObject(v);
  if (v.isArray()) {
    QOH a = QOH::newArray();
    for (auto& e : v.getArrayAsVector()) a.appendItem(copyAny(q, e));
    return a;
  }
  if (v.isDictionary()) {
    QOH d = QOH::newDictionary();
    for (const auto& k : v.getKeys()) d.replaceKey(k, copyAny(q, v.getKey(k)));
    return d;
  }
  return v.shallowCopy();
}

// /Contents may be one stream or an array of them; a page without it gives an empty list, and
// array entries that are no streams are dropped.
std::vector<QOH> contentStreams(QOH page) {
  QOH c = page.getKey("/Contents");
  std::vector<QOH> out;
  if (c.isStream()) out.push_back(c);
  if (c.isArray())
    for (auto& e : c.getArrayAsVector())
      if (e.isStream()) out.push_back(e);
  return out;
}
}  // namespace

// Failures return 0 without marking the writer as failed, so the caller can still do something
// else with the page.
int PDFWriter::addPageForm(const PDFPage& page, const PDFRect& bbox, size_t contentLimit) {
  if (impl_->failed) return 0;
  try {
    QPDF& q = impl_->q;
    QOH p = PDFObject::Impl::h(page.dict());
    if (!p.isDictionary()) return 0;
    std::vector<QOH> streams = contentStreams(p);
    QOH form;
    if (streams.size() == 1 && streams[0].isIndirect()) {
      // Copied as coded: the form's data is read from the source file when
      // the file is written.
      form = q.copyForeignObject(streams[0]);
      QOH d = form.getDict();
      // Keys the source stream may carry that would change how the form is drawn; those a form
      // needs are set anew below.
      for (const char* k : {"/Type", "/Subtype", "/BBox", "/Matrix", "/Resources", "/Group"}) d.removeKey(k);
    } else {
      std::string data;
      for (auto& st : streams) {
        // Keeps the unsigned subtraction below from wrapping. With a limit of 100, a first part of
        // 60 bytes and its newline leave 39; a second of 39 makes 101, which is refused. The
        // newline keeps tokens of neighbouring streams apart.
        if (data.size() > contentLimit) return 0;
        auto part = PDFObject::Impl::make(st).data(contentLimit - data.size());
        if (!part || part->format != PDFObject::Format::Raw) return 0;
        data += part->bytes;
        data += '\n';
      }
      if (data.size() > contentLimit) return 0;
      form = q.newStream(data);
    }
    QOH d = form.getDict();
    d.replaceKey("/Type", QOH::newName("/XObject"));
    d.replaceKey("/Subtype", QOH::newName("/Form"));
    // From origin and size to two corners: x 10, y 20, w 100, h 50 becomes [10 20 110 70].
    d.replaceKey("/BBox", QOH::newArray(QPDFObjectHandle::Rectangle(bbox.x, bbox.y, bbox.x + bbox.w, bbox.y + bbox.h)));
    QOH res = PDFObject::Impl::h(page.resources());
    d.replaceKey("/Resources", res.isDictionary() ? copyAny(q, res) : QOH::newDictionary());
    return form.getObjectID();
  } catch (...) {
    return 0;
  }
}

// Loads the data of the streams reachable from object n into memory, since copied streams
// otherwise read their source when the file is written. An explicit stack replaces recursion, so
// deep nesting does not use up the call stack.
bool PDFWriter::keepData(int n) {
  try {
    std::vector<QOH> todo{impl_->q.getObjectByID(n, 0)};
    std::set<QPDFObjGen> seen;
    while (!todo.empty()) {
      QOH o = todo.back();
      todo.pop_back();
      // Objects can refer back to each other, as a page and its tree do. Direct objects have no
      // number of their own to remember, so they are left out of the set.
      if (o.isIndirect() && !seen.insert(o.getObjGen()).second) continue;
      if (o.isStream()) {
        QOH d = o.getDict();
        auto buf = o.getRawStreamData();
        // The bytes stay coded, so the filter and its parameters are handed back with them.
        o.replaceStreamData(std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize()),
                            d.getKey("/Filter"), d.getKey("/DecodeParms"));
        todo.push_back(d);
      } else if (o.isArray()) {
        for (auto& e : o.getArrayAsVector()) todo.push_back(e);
      } else if (o.isDictionary()) {
        for (auto& k : o.getKeys()) todo.push_back(o.getKey(k));
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

// Takes only resources and content from the page; its boxes and rotation have to come in entries,
// a dictionary body without the brackets. The keys set below win over the same keys in entries.
int PDFWriter::addCopiedPage(const PDFPage& page, std::string_view entries) {
  if (impl_->failed) return 0;
  try {
    QPDF& q = impl_->q;
    QOH p = PDFObject::Impl::h(page.dict());
    if (!p.isDictionary()) return 0;
    if (!impl_->pages) impl_->pages = reserve();
    QOH out = parse(q, "<< " + std::string(entries) + " >>");
    if (!out.isDictionary()) return 0;
    out.replaceKey("/Type", QOH::newName("/Page"));
    out.replaceKey("/Parent", q.getObjectByID(impl_->pages, 0));
    QOH res = PDFObject::Impl::h(page.resources());
    out.replaceKey("/Resources", res.isDictionary() ? copyAny(q, res) : QOH::newDictionary());
    QOH contents = QOH::newArray();
    for (auto& st : contentStreams(p))
      if (st.isIndirect()) contents.appendItem(q.copyForeignObject(st));
    out.replaceKey("/Contents", contents);
    int n = q.makeIndirectObject(out).getObjectID();
    impl_->kids.push_back(n);
    return n;
  } catch (...) {
    return 0;
  }
}

// Returns finished PDF syntax, delimiters and escapes included, ready to be placed in the text for
// set() or add().
std::string PDFWriter::string(std::string_view bytes) { return QOH::newString(std::string(bytes)).unparse(); }

std::string PDFWriter::textString(std::string_view utf8) {
  return QOH::newUnicodeString(std::string(utf8)).unparse();
}

int PDFWriter::copy(const PDFObject& o) {
  try {
    const QOH& h = PDFObject::Impl::h(o);
    // A direct object has no number to give back, so it is turned down.
    if (!h.isInitialized() || !h.isIndirect()) return 0;
    return impl_->q.copyForeignObject(h).getObjectID();
  } catch (...) {
    return 0;
  }
}

std::string PDFWriter::bytes(int root, const Options& options) {
  if (impl_->failed) return {};
  try {
    QPDF& q = impl_->q;
    q.getTrailer().replaceKey("/Root", q.getObjectByID(root, 0));
    // The page list is cached from the last root written.
    q.updateAllPagesCache();
    // A writer can be written more than once; without the removal an earlier call's /Info would
    // stay.
    if (options.info.empty())
      q.getTrailer().removeKey("/Info");
    else
      q.getTrailer().replaceKey("/Info", q.makeIndirectObject(parse(q, options.info)));
    QPDFWriter w(q);
    w.setOutputMemory();
    // A minimum lets qpdf raise the version when a feature needs it; a forced one is written as
    // given.
    if (options.version.empty())
      w.setMinimumPDFVersion("1.7");
    else
      w.forcePDFVersion(options.version);
    w.setNewlineBeforeEndstream(true);
    // With compress, streams in general-purpose filters are decoded and deflated again. With
    // compressPlain alone, unfiltered streams are deflated and coded ones stay as they are.
    w.setCompressStreams(options.compress || options.compressPlain);
    w.setDecodeLevel(options.compress ? qpdf_dl_generalized : qpdf_dl_none);
    bool encrypt = !options.userPassword.empty() || !options.ownerPassword.empty();
    // A fixed file identifier: the same objects give the same bytes (picture
    // content keys come from them).
    w.setStaticID(!encrypt);
    const unsigned p = options.permissions;
    // The full-print bit wins over the low one: 3 and 2 give full, 1 gives low, 0 gives none.
    const qpdf_r3_print_e print = (p & 2) ? qpdf_r3p_full : (p & 1) ? qpdf_r3p_low : qpdf_r3p_none;
    if (encrypt && options.aes128)
      w.setR4EncryptionParametersInsecure(options.userPassword.c_str(), options.ownerPassword.c_str(), p & 32, p & 16,
                                          p & 8, p & 64, p & 128, p & 4, print, true, true);
    else if (encrypt)
      w.setR6EncryptionParameters(options.userPassword.c_str(), options.ownerPassword.c_str(), p & 32, p & 16, p & 8,
                                  p & 64, p & 128, p & 4, print, true);
    w.setLinearization(options.linearize);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (...) {
    return {};
  }
}

}  // namespace platform
