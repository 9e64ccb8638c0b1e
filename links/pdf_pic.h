#pragma once
// One page of a PDF or Illustrator file as a picture for the page.
#include <string>
#include <utility>

#include "app/json.h"

namespace links::PDFPic {

// The page (from 1, kept within the document) drawn from its crop box, the
// longer side at most 3000 pixels and at most 12 pixels a point; PNG when
// it has see-through parts, else JPEG. The page-picture reply, or ok false
// with a sentence naming the file.
app::Json render(const std::string& path, int page);

// A linked page name ("/a/b.pdf#page=3") to its path and page; the whole
// name and page 1 when it has no usable "#page=" suffix (only the last
// counts).
std::pair<std::string, int> split(const std::string& name);

}  // namespace links::PDFPic
