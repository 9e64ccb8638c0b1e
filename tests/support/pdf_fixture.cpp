// Writes small PDF files from named parts, and cuts existing ones down to chosen pages with only
// their vector drawing or without their text. Cutting runs each content stream through a qpdf
// parser callback that collects operands until their operator arrives and then writes or drops
// them together. The page is rewritten first, then the forms its resources reach, with a set of
// visited objects carried along. The macro must stand before the qpdf headers, which read it to
// choose their smart pointer interface.
#define POINTERHOLDER_TRANSITION 4
#include "tests/support/pdf_fixture.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "geometry/num.h"
#include "platform/pdf_writer.h"

#include <regex>
#include <set>
#include <sstream>

namespace fixture {

namespace {

// Replaces each @name by a reference to its object: with font numbered 5, /F1 @font becomes /F1 5
// 0 R. An unknown name becomes null, which leaves the dictionary readable. A name runs over
// letters, digits and underscores, so a space or other sign must end it.
std::string refs(const std::string& text, const std::map<std::string, int>& ids) {
  static const std::regex at("@([A-Za-z0-9_]+)");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), at);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(last, size_t(it->position()) - last);
    auto f = ids.find((*it)[1].str());
    out += f == ids.end() ? std::string("null") : std::to_string(f->second) + " 0 R";
    last = size_t(it->position() + it->length());
  }
  return out + text.substr(last);
}

}  // namespace

std::string pdf(const Doc& doc) {
  platform::PDFWriter w;
  std::map<std::string, int> ids;
  // All numbers are reserved before anything is written, so objects can refer to each other in any
  // order, even in a circle.
  for (const auto& [name, o] : doc.objects) ids[name] = w.reserve();
  for (const auto& [name, o] : doc.objects) {
    if (o.stream) w.setStream(ids[name], refs(o.dict, ids), *o.stream);
    else w.set(ids[name], refs(o.dict, ids));
  }
  for (const Page& p : doc.pages)
    w.addPage("[0 0 " + geometry::general(p.w, 9) + " " + geometry::general(p.h, 9) + "]", p.content, refs(p.resources, ids),
              refs(p.extra, ids));
  return w.document(refs(doc.catalogExtra, ids),
                    {.compress = true, .userPassword = doc.userPassword, .ownerPassword = doc.ownerPassword});
}

std::string pdf(const std::string& content, const std::string& resources, double w, double h) {
  Doc d;
  d.pages.push_back(Page{content, resources, "", w, h});
  return pdf(d);
}

namespace {

// Path, clipping and state operators, simple colours, forms and marked content. What is not listed
// goes together with its operands, such as text, shadings and gs.
const std::set<std::string> KEPT = {"q", "Q",  "cm", "w", "J",  "j",  "d",  "m",   "l",   "c",  "v",  "y",
                                    "h", "re", "f",  "F", "f*", "S",  "s",  "B",   "B*",  "b",  "b*", "n",
                                    "W", "W*", "g",  "G", "rg", "RG", "Do", "BDC", "BMC", "EMC"};

// With colours kept: the colour-space operators too.
const std::set<std::string> COLOURS = {"k", "K", "cs", "CS", "sc", "scn", "SC", "SCN"};

// Rewrites a content stream with one operator a line. For example, /G1 gs 1 w comes out as 1 w
// alone.
class Keep : public QPDFObjectHandle::ParserCallbacks {
 public:
  explicit Keep(bool colours) : colours(colours) {}
  bool colours;
  std::string out;
  void handleObject(QPDFObjectHandle o) override {
    if (o.isOperator()) {
      std::string op = o.getOperatorValue();
      if (KEPT.count(op) || (colours && COLOURS.count(op))) {
        for (auto& a : operands) out += a.unparse() + " ";
        out += op + "\n";
      }
      // Cleared after dropped operators too, or their operands would be written in front of the
      // next one that is kept.
      operands.clear();
    } else if (!o.isInlineImage()) {
      operands.push_back(o);
    }
  }
  void handleEOF() override {}

 private:
  std::vector<QPDFObjectHandle> operands;
};

// When the stream cannot be parsed to its end, what was kept up to that point is returned.
std::string kept(QPDFObjectHandle contents, bool colours) {
  Keep k(colours);
  try {
    QPDFObjectHandle::parseContentStream(contents, &k);
  } catch (...) {
  }
  return k.out;
}

// Filters the forms of a resource dictionary and drops its images.
void strip(QPDFObjectHandle res, std::set<QPDFObjGen>& seen, bool colours) {
  if (!res.isDictionary()) return;
  // These resources serve operators that Keep drops, so they can go. Colour spaces stay when
  // colours are kept, since cs and CS refer to them by name.
  for (const char* k : {"/ExtGState", "/Shading", "/Pattern", "/ColorSpace", "/Font"})
    if (res.hasKey(k) && !(colours && std::string(k) == "/ColorSpace")) res.removeKey(k);
  QPDFObjectHandle xo = res.getKey("/XObject");
  if (!xo.isDictionary()) return;
  // getKeys returns its own set of names, so removing entries inside the loop does not disturb it.
  for (const auto& name : xo.getKeys()) {
    QPDFObjectHandle x = xo.getKey(name);
    if (!x.isStream() || !x.getDict().getKey("/Subtype").isNameAndEquals("/Form")) {
      xo.removeKey(name);
      continue;
    }
    // A form used in several places is filtered once, and one that contains itself does not
    // recurse without end.
    if (!seen.insert(x.getObjGen()).second) continue;
    x.getDict().removeKey("/Group");
    x.getDict().removeKey("/SMask");
    // The new data is plain text, so the old filter and its parameters are replaced by null;
    // otherwise a reader would try to decompress it.
    x.replaceStreamData(kept(x, colours), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    strip(x.getDict().getKey("/Resources"), seen, colours);
  }
}

}  // namespace

std::string vectorOnly(const std::string& bytes, int n) { return vectorOnly(bytes, std::vector<int>{n}); }

// Page numbers start at 1. Numbers out of range are ignored and repeated ones count once; if none
// is left the result is empty. Pages come out in document order, not in the order wanted.
std::string vectorOnly(const std::string& bytes, const std::vector<int>& wanted, bool colours) {
  QPDF src;
  src.setSuppressWarnings(true);
  src.processMemoryFile("source", bytes.data(), bytes.size());
  QPDFPageDocumentHelper pages(src);
  auto all = pages.getAllPages();
  std::set<int> keep;
  for (int n : wanted)
    if (n >= 1 && n <= int(all.size())) keep.insert(n);
  if (keep.empty()) return {};
  // The list was taken before any removal, so its indexes go on matching the original page
  // numbers.
  for (int i = int(all.size()); i >= 1; --i)
    if (!keep.count(i)) pages.removePage(all[size_t(i - 1)]);
  // These entries can refer to removed pages, and the writer follows references from the catalog,
  // so they would bring those pages back into the output.
  for (const char* k : {"/Outlines", "/Names", "/Dests", "/AcroForm", "/OpenAction", "/PageLabels"})
    src.getRoot().removeKey(k);
  std::set<QPDFObjGen> seen;
  for (int n : keep) {
    QPDFPageObjectHelper page = all[size_t(n - 1)];
    page.getObjectHandle().removeKey("/Annots");
    page.getObjectHandle().removeKey("/Group");
    std::string content = kept(page.getObjectHandle().getKey("/Contents"), colours);
    page.getObjectHandle().replaceKey("/Contents", src.newStream(content));
    // Passing true gives the page its own copy of resources it shares or inherits, so that
    // removing keys does not reach other pages through the shared dictionary.
    strip(page.getAttribute("/Resources", true), seen, colours);
  }
  QPDFWriter w(src);
  w.setOutputMemory();
  // A fixed file identifier makes the same input give the same bytes, so results can be compared.
  w.setStaticID(true);
  w.write();
  auto buf = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

namespace {

// Content without its text objects; inline images kept whole.
class NoText : public QPDFObjectHandle::ParserCallbacks {
 public:
  std::string out;
  void handleObject(QPDFObjectHandle o) override {
    if (o.isOperator()) {
      std::string op = o.getOperatorValue();
      // Set before the check and cleared after it, so BT and ET are dropped along with what lies
      // between: q BT (a) Tj ET Q leaves q and Q. State set inside the text object, such as a
      // colour, is lost for what follows it.
      if (op == "BT") inText = true;
      if (!inText) {
        for (auto& a : operands) out += a.unparse() + " ";
        out += op + "\n";
      }
      if (op == "ET") inText = false;
      operands.clear();
    } else if (o.isInlineImage()) {
      if (!inText) out += o.unparse() + "\n";
      operands.clear();
    } else {
      operands.push_back(o);
    }
  }
  void handleEOF() override {}

 private:
  bool inText = false;
  std::vector<QPDFObjectHandle> operands;
};

std::string noText(QPDFObjectHandle contents) {
  NoText k;
  try {
    QPDFObjectHandle::parseContentStream(contents, &k);
  } catch (...) {
  }
  return k.out;
}

// Walks the forms as strip() does, but leaves images, fonts and other resources in place, since
// only the content streams change.
void noTextForms(QPDFObjectHandle res, std::set<QPDFObjGen>& seen) {
  if (!res.isDictionary()) return;
  QPDFObjectHandle xo = res.getKey("/XObject");
  if (!xo.isDictionary()) return;
  for (const auto& name : xo.getKeys()) {
    QPDFObjectHandle x = xo.getKey(name);
    if (!x.isStream() || !x.getDict().getKey("/Subtype").isNameAndEquals("/Form")) continue;
    if (!seen.insert(x.getObjGen()).second) continue;
    x.replaceStreamData(noText(x), QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
    noTextForms(x.getDict().getKey("/Resources"), seen);
  }
}

}  // namespace

// Takes a single page, counted from 1, and returns an empty string when there is no such page.
// Unlike vectorOnly(), it keeps the page's transparency group, because images and graphics states
// stay in use.
std::string withoutText(const std::string& bytes, int n) {
  QPDF src;
  src.setSuppressWarnings(true);
  src.processMemoryFile("source", bytes.data(), bytes.size());
  QPDFPageDocumentHelper pages(src);
  auto all = pages.getAllPages();
  if (n < 1 || n > int(all.size())) return {};
  for (int i = int(all.size()); i >= 1; --i)
    if (i != n) pages.removePage(all[size_t(i - 1)]);
  for (const char* k : {"/Outlines", "/Names", "/Dests", "/AcroForm", "/OpenAction", "/PageLabels"})
    src.getRoot().removeKey(k);
  QPDFPageObjectHelper page = all[size_t(n - 1)];
  page.getObjectHandle().removeKey("/Annots");
  page.getObjectHandle().replaceKey("/Contents", src.newStream(noText(page.getObjectHandle().getKey("/Contents"))));
  std::set<QPDFObjGen> seen;
  noTextForms(page.getAttribute("/Resources", true), seen);
  QPDFWriter w(src);
  w.setOutputMemory();
  w.setStaticID(true);
  w.write();
  auto buf = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

}  // namespace fixture
