#pragma once
// PDF objects read with qpdf, seen through the jar's object view: an open
// document, its pages' resources and their image XObjects.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pictures/pdf_object.h"

namespace pictures::Pics::Qpdf {

class Document {
 public:
  // None when the bytes do not open as a PDF.
  static std::shared_ptr<Document> open(std::string bytes);
  int pages() const;
  // A view of page i (0-based) whose colorSpace() resolves its resources.
  PdfRef page(int i) const;
  // The XObjects of page i's resources, by resource name (without slash).
  std::vector<std::pair<std::string, PdfRef>> xobjects(int i) const;

  struct Impl;
  std::shared_ptr<Impl> impl;
};

}  // namespace pictures::Pics::Qpdf
