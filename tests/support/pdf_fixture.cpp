#define POINTERHOLDER_TRANSITION 4
#include "tests/support/pdf_fixture.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include <regex>

namespace fixture {

namespace {

std::string refs(const std::string& text, const std::map<std::string, QPDFObjGen>& ids) {
  static const std::regex at("@([A-Za-z0-9_]+)");
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), at);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(last, size_t(it->position()) - last);
    auto f = ids.find((*it)[1].str());
    out += f == ids.end() ? std::string("null") : std::to_string(f->second.getObj()) + " " +
                                                       std::to_string(f->second.getGen()) + " R";
    last = size_t(it->position() + it->length());
  }
  return out + text.substr(last);
}

}  // namespace

std::string pdf(const Doc& doc) {
  QPDF q;
  q.emptyPDF();
  std::map<std::string, QPDFObjGen> ids;
  std::map<std::string, QPDFObjectHandle> made;
  for (const auto& [name, o] : doc.objects) {
    QPDFObjectHandle h = o.stream ? q.newStream() : q.makeIndirectObject(QPDFObjectHandle::newDictionary());
    made[name] = h;
    ids[name] = h.getObjGen();
  }
  for (const auto& [name, o] : doc.objects) {
    QPDFObjectHandle dict = QPDFObjectHandle::parse(&q, refs(o.dict, ids));
    if (o.stream) {
      QPDFObjectHandle s = made[name];
      s.replaceStreamData(*o.stream, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
      for (const auto& k : dict.getKeys()) s.getDict().replaceKey(k, dict.getKey(k));
    } else {
      q.replaceObject(made[name].getObjGen(), dict);
    }
  }
  QPDFPageDocumentHelper pages(q);
  for (const Page& p : doc.pages) {
    QPDFObjectHandle content = q.newStream(p.content);
    QPDFObjectHandle page = QPDFObjectHandle::parse(
        &q, "<< /Type /Page /MediaBox [0 0 " + std::to_string(p.w) + " " + std::to_string(p.h) + "] /Resources " +
                refs(p.resources, ids) + " " + refs(p.extra, ids) + " >>");
    page.replaceKey("/Contents", content);
    pages.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
  }
  if (!doc.catalogExtra.empty()) {
    QPDFObjectHandle extra = QPDFObjectHandle::parse(&q, "<< " + refs(doc.catalogExtra, ids) + " >>");
    for (const auto& k : extra.getKeys()) q.getRoot().replaceKey(k, extra.getKey(k));
  }
  QPDFWriter w(q);
  w.setOutputMemory();
  w.setStaticID(!(doc.userPassword.size() || doc.ownerPassword.size()));
  if (!doc.userPassword.empty() || !doc.ownerPassword.empty())
    w.setR6EncryptionParameters(doc.userPassword.c_str(), doc.ownerPassword.c_str(), true, true, true, true, true,
                                true, qpdf_r3p_full, true);
  w.write();
  auto buf = w.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

std::string pdf(const std::string& content, const std::string& resources, double w, double h) {
  Doc d;
  d.pages.push_back(Page{content, resources, "", w, h});
  return pdf(d);
}

}  // namespace fixture
