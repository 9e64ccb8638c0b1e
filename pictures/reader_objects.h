#pragma once
// The jar's view of objects read with the platform PDF reader.
#include "pictures/pdf_object.h"
#include "platform/pdf_reader.h"

namespace pictures::Pics {

PdfRef view(const platform::PDFObject& o);
// A content stream whose resources resolve the colour spaces that inline
// images name; it lives at least as long as the view is used.
PdfRef view(const platform::PDFContentStream& cs);

}  // namespace pictures::Pics
