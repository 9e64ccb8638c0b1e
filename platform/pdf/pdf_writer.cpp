#define POINTERHOLDER_TRANSITION 4
#include "platform/pdf/pdf_writer.h"

#include <qpdf/Buffer.hh>
#include <qpdf/Pl_String.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFWriter.hh>

#include "platform/pdf/pdf_qpdf.h"

#include <map>
#include <set>
#include <utility>
#include <vector>

namespace platform {

struct PDFWriter::Impl {
  QPDF q;
  bool failed = false;
  // Objects of read documents copied here: (document, object) -> number
  // here. A document is named by qpdf's id for it, never by its address,
  // which a later document may be given once this one is gone.
  std::map<std::pair<unsigned long long, QPDFObjGen>, QPDFObjGen> copied;
  int pages = 0;  // the page tree, once there is one
  std::vector<int> kids;
};

namespace {
std::shared_ptr<QPDFLogger> quiet() {
  auto lg = QPDFLogger::create();
  lg->setInfo(lg->discard());
  lg->setWarn(lg->discard());
  lg->setError(lg->discard());
  return lg;
}
// PDF syntax to an object; refuses text that qpdf could only read with
// repairs. (Read inside an array: qpdf reads no bare "n 0 R" alone.)
QOH parse(QPDF& q, std::string_view text) {
  q.getWarnings();
  QOH v = QOH::parse(&q, "[" + std::string(text) + "\n]");
  if (!q.getWarnings().empty() || !v.isArray() || v.getArrayNItems() != 1)
    throw std::runtime_error("damaged PDF syntax");
  return v.getArrayItem(0);
}
}  // namespace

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
    if (!s.isStream()) throw std::logic_error("not a reserved number");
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
  if (!impl_->pages) impl_->pages = reserve();
  int c = addStream("<< >>", std::move(content));
  std::string page = "<< /Type /Page /Parent " + ref(impl_->pages) + " /MediaBox ";
  page.append(mediaBox).append(" /Resources ").append(resources).append(" /Contents ").append(ref(c)).append(" ");
  page.append(extra).append(" >>");
  int n = c ? add(page) : 0;
  if (n) impl_->kids.push_back(n);
  return n;
}

std::string PDFWriter::document(std::string_view catalogExtra, const Options& options) {
  if (!impl_->pages) impl_->pages = reserve();
  std::string kids;
  for (int k : impl_->kids) kids += ref(k) + " ";
  set(impl_->pages, "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(impl_->kids.size()) + " >>");
  std::string catalog = "<< /Type /Catalog /Pages " + ref(impl_->pages) + " ";
  catalog.append(catalogExtra).append(" >>");
  return bytes(add(catalog), options);
}

std::string PDFWriter::onePage(std::string_view mediaBox, std::string content, std::string_view resources,
                               std::string_view extra, int64_t* largest) {
  int pages = reserve();
  int c = addStream("<< >>", std::move(content));
  if (!pages || !c) return {};
  std::string page = "<< /Type /Page /Parent " + ref(pages) + " /MediaBox ";
  page.append(mediaBox).append(" /Resources ").append(resources).append(" /Contents ").append(ref(c)).append(" ");
  page.append(extra).append(" >>");
  int n = add(page);
  if (!n || !set(pages, "<< /Type /Pages /Kids [" + ref(n) + "] /Count 1 >>")) return {};
  if (largest) {
    try {
      QOH p = impl_->q.getObjectByID(n, 0);
      *largest = largestImageOf(OI::make(p), OI::make(p.getKey("/Resources")));
    } catch (...) {
      return {};
    }
  }
  int root = add("<< /Type /Catalog /Pages " + ref(pages) + " >>");
  return root ? bytes(root) : std::string();
}

namespace {
// A value of another document for this one, with everything it refers to.
// Written here rather than with qpdf's copyForeignObject, which reads the
// source's whole page tree first (costly for a large document read page
// by page). Page objects are not followed: a reference to one becomes null.
using Copied = std::map<std::pair<unsigned long long, QPDFObjGen>, QPDFObjGen>;

QOH copyValue(QPDF& q, Copied& copied, QOH h) {
  if (h.isIndirect()) {
    auto key = std::make_pair(h.getOwningQPDF()->getUniqueId(), h.getObjGen());
    if (auto it = copied.find(key); it != copied.end()) return q.getObjectByObjGen(it->second);
    if (h.isStream()) {
      QOH s = q.newStream();
      copied[key] = s.getObjGen();
      // The data as coded in its file, under the filters its dictionary names.
      auto raw = h.getRawStreamData();
      s.replaceStreamData(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), QOH::newNull(),
                          QOH::newNull());
      QOH from = h.getDict(), to = s.getDict();
      for (const auto& k : from.getKeys())
        if (k != "/Length") to.replaceKey(k, copyValue(q, copied, from.getKey(k)));
      return s;
    }
    if (h.isDictionary()) {
      QOH t = h.getKey("/Type");
      if (t.isName() && (t.getName() == "/Page" || t.getName() == "/Pages")) return QOH::newNull();
    }
    if (!h.isArray() && !h.isDictionary()) return h.isNull() ? QOH::newNull() : copyValue(q, copied, h.shallowCopy());
    // Reserved as a value of its own kind, not null: a reference met while
    // it is being copied (resources that name themselves back through a
    // form) is kept by the dictionary that holds it, which drops nulls.
    QOH r = q.makeIndirectObject(h.isArray() ? QOH::newArray() : QOH::newDictionary());
    copied[key] = r.getObjGen();
    QOH direct = h.shallowCopy();
    q.replaceObject(r.getObjGen(), copyValue(q, copied, direct));
    return q.getObjectByObjGen(r.getObjGen());
  }
  if (h.isArray()) {
    QOH a = QOH::newArray();
    for (QOH& item : h.getArrayAsVector()) a.appendItem(copyValue(q, copied, item));
    return a;
  }
  if (h.isDictionary()) {
    QOH d = QOH::newDictionary();
    for (auto& [k, v] : h.getDictAsMap()) d.replaceKey(k, copyValue(q, copied, v));
    return d;
  }
  return h.shallowCopy();
}

// The dictionary of object n, a stream's own for a stream.
QOH dictOf(QPDF& q, int n) {
  QOH o = q.getObjectByID(n, 0);
  QOH d = o.isStream() ? o.getDict() : o;
  if (!d.isDictionary()) throw std::logic_error("not a dictionary");
  return d;
}

QOH mapped(QPDF& q, QOH v, const std::function<std::string(const std::string&)>& to) {
  if (v.isIndirect()) return v;
  if (v.isName()) {
    std::string text = to(v.getName().substr(1));
    return text.empty() ? v : parse(q, text);
  }
  if (v.isArray())
    for (int i = 0, n = v.getArrayNItems(); i < n; ++i) v.setArrayItem(i, mapped(q, v.getArrayItem(i), to));
  if (v.isDictionary())
    for (const auto& k : v.getKeys()) v.replaceKey(k, mapped(q, v.getKey(k), to));
  return v;
}
}  // namespace


namespace {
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

int PDFWriter::addPageForm(const PDFPage& page, const PDFRect& bbox, size_t contentLimit) {
  if (impl_->failed) return 0;
  try {
    QPDF& q = impl_->q;
    QOH p = PDFObject::Impl::h(page.dict());
    if (!p.isDictionary()) return 0;
    std::vector<QOH> streams = contentStreams(p);
    QOH form;
    if (streams.size() == 1 && streams[0].isIndirect()) {
      // Copied as coded, under its own filters; nothing of the source
      // document is needed afterwards.
      form = copyValue(q, impl_->copied, streams[0]);
      QOH d = form.getDict();
      for (const char* k : {"/Type", "/Subtype", "/BBox", "/Matrix", "/Resources", "/Group"}) d.removeKey(k);
    } else {
      std::string data;
      for (auto& st : streams) {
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
    d.replaceKey("/BBox", QOH::newArray(QPDFObjectHandle::Rectangle(bbox.x, bbox.y, bbox.x + bbox.w, bbox.y + bbox.h)));
    QOH res = PDFObject::Impl::h(page.resources());
    d.replaceKey("/Resources", res.isDictionary() ? copyValue(q, impl_->copied, res) : QOH::newDictionary());
    return form.getObjectID();
  } catch (...) {
    return 0;
  }
}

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
    out.replaceKey("/Resources", res.isDictionary() ? copyValue(q, impl_->copied, res) : QOH::newDictionary());
    QOH contents = QOH::newArray();
    for (auto& st : contentStreams(p))
      if (st.isIndirect()) contents.appendItem(copyValue(q, impl_->copied, st));
    out.replaceKey("/Contents", contents);
    int n = q.makeIndirectObject(out).getObjectID();
    impl_->kids.push_back(n);
    return n;
  } catch (...) {
    return 0;
  }
}

std::string PDFWriter::string(std::string_view bytes) { return QOH::newString(std::string(bytes)).unparse(); }

std::string PDFWriter::textString(std::string_view utf8) {
  return QOH::newUnicodeString(std::string(utf8)).unparse();
}

int PDFWriter::copy(const PDFObject& o) {
  try {
    QOH h = PDFObject::Impl::h(o);
    if (!h.isInitialized() || h.isNull()) return 0;
    QOH c = copyValue(impl_->q, impl_->copied, h);
    if (c.isNull()) return 0;
    return c.isIndirect() ? c.getObjectID() : impl_->q.makeIndirectObject(c).getObjectID();
  } catch (...) {
    return 0;
  }
}

bool PDFWriter::setEntry(int n, std::string_view key, std::string_view syntax) {
  try {
    QOH d = dictOf(impl_->q, n);
    std::string k = "/" + std::string(key);
    if (syntax.empty()) d.removeKey(k);
    else d.replaceKey(k, parse(impl_->q, syntax));
    return true;
  } catch (...) {
    impl_->failed = true;
    return false;
  }
}

bool PDFWriter::moveEntry(int n, std::string_view from, std::string_view to) {
  try {
    QOH d = dictOf(impl_->q, n);
    std::string f = "/" + std::string(from), t = "/" + std::string(to);
    QOH v = d.getKey(f);
    d.removeKey(f);
    d.replaceKey(t, v);
    return true;
  } catch (...) {
    impl_->failed = true;
    return false;
  }
}

bool PDFWriter::mapNames(int n, std::string_view key, const std::function<std::string(const std::string&)>& to) {
  try {
    QOH d = dictOf(impl_->q, n);
    std::string k = "/" + std::string(key);
    if (d.hasKey(k)) d.replaceKey(k, mapped(impl_->q, d.getKey(k), to));
    return true;
  } catch (...) {
    impl_->failed = true;
    return false;
  }
}

std::string PDFWriter::bytes(int root, const Options& options) {
  if (impl_->failed) return {};
  try {
    QPDF& q = impl_->q;
    q.getTrailer().replaceKey("/Root", q.getObjectByID(root, 0));
    // The page list is cached from the last root written.
    q.updateAllPagesCache();
    if (options.info.empty())
      q.getTrailer().removeKey("/Info");
    else
      q.getTrailer().replaceKey("/Info", q.makeIndirectObject(parse(q, options.info)));
    // Written straight into the string returned: no second copy of the file.
    std::string out;
    Pl_String sink("pdf", nullptr, out);
    QPDFWriter w(q);
    w.setOutputPipeline(&sink);
    if (options.version.empty())
      w.setMinimumPDFVersion("1.7");
    else
      w.forcePDFVersion(options.version);
    w.setNewlineBeforeEndstream(true);
    w.setCompressStreams(options.compress || options.compressPlain);
    w.setDecodeLevel(options.compress ? qpdf_dl_generalized : qpdf_dl_none);
    bool encrypt = !options.userPassword.empty() || !options.ownerPassword.empty();
    // A fixed file identifier: the same objects give the same bytes (picture
    // content keys come from them).
    w.setStaticID(!encrypt);
    const unsigned p = options.permissions;
    const qpdf_r3_print_e print = (p & 2) ? qpdf_r3p_full : (p & 1) ? qpdf_r3p_low : qpdf_r3p_none;
    if (encrypt && options.aes128)
      w.setR4EncryptionParametersInsecure(options.userPassword.c_str(), options.ownerPassword.c_str(), p & 32, p & 16,
                                          p & 8, p & 64, p & 128, p & 4, print, true, true);
    else if (encrypt)
      w.setR6EncryptionParameters(options.userPassword.c_str(), options.ownerPassword.c_str(), p & 32, p & 16, p & 8,
                                  p & 64, p & 128, p & 4, print, true);
    w.setLinearization(options.linearize);
    w.write();
    return out;
  } catch (...) {
    return {};
  }
}

}  // namespace platform
