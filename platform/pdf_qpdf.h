// What the .cpp files of platform/ that work on qpdf share: the qpdf handle
// inside a PDFObject and an open document. Include nowhere else.
#pragma once

#ifndef POINTERHOLDER_TRANSITION
#define POINTERHOLDER_TRANSITION 4
#endif
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <new>
#include <string>
#include <vector>

#include "platform/pdf_reader.h"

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

struct PDFDocument::Impl {
  std::string bytes;
  QPDF q;
  std::vector<QOH> pages;
  bool encrypted = false;
};

}  // namespace platform
