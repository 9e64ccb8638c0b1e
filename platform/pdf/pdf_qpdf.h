// What the .cpp files of platform/ that work on qpdf share: the qpdf handle
// inside a PDFObject and an open document. Include nowhere else.
#pragma once

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <new>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/pdf/pdf_reader.h"

namespace platform {

using QOH = QPDFObjectHandle;

static_assert(sizeof(QOH) <= 16 && alignof(QOH) <= 8, "PDFObject's storage is too small");

struct PDFObject::Impl {
  static QOH& h(PDFObject& o) { return *std::launder(reinterpret_cast<QOH*>(o.raw_)); }
  static const QOH& h(const PDFObject& o) { return *std::launder(reinterpret_cast<const QOH*>(o.raw_)); }
  static PDFObject make(QOH q) {
    PDFObject o;
    h(o) = std::move(q);
    return o;
  }
};
using OI = PDFObject::Impl;

// PDFPage::largestImage of a page dictionary with these resources (the
// page's own, or inherited), wherever the page lives.
int64_t largestImageOf(const PDFObject& page, const PDFObject& resources);

struct PDFDocument::Impl {
  std::string bytes;
  QPDF q;
  bool encrypted = false;
  ~Impl();

  // The page tree, read as far as asked (pdf_pages.cpp). Page numbers follow
  // the nodes' /Count while the counts add up; where they do not, one walk
  // of the whole tree lists every page.
  long long count = -1;  // pages, once known
  bool walked = false;
  std::vector<QOH> leaves;                                     // every page in order, after the walk
  std::map<std::pair<int, int>, std::vector<long long>> sums;  // node -> running page counts of its kids
  long long pageCount();
  QOH page(long long n);
  QOH pagesRoot();
  void walk();
  const std::vector<long long>* kidSums(QOH& node, std::vector<long long>& scratch);

  // Objects kept inside object streams are read one at a time: resolved by
  // qpdf, one object parses every object of its stream.
  bool xrefRead = false;
  long long objects = 0;  // entries of the cross-reference table
  void readXref();
  std::unordered_map<int, int> streamOf;  // object number -> its object stream
  std::unordered_set<int> loaded;
  struct Held {
    int number = 0;
    std::string data;
    std::vector<std::pair<size_t, int>> at;     // offset, object; by offset
    std::vector<std::pair<int, size_t>> index;  // object, its place in `at`; by object
  };
  std::vector<Held> held;  // the last few streams read, newest last
  // The objects parsed alone, kept for the document's life: when qpdf later
  // reads their whole stream it puts its own values in their place, and a
  // walk inside qpdf (a dictionary's keys, say) may still be going through
  // ours.
  std::vector<QOH> alone;
  void ensure(const QOH& h);
  // The open document that owns an object; null when none.
  static Impl* of(const QOH& h);
  void enroll();  // makes `of` find this document
};

}  // namespace platform
