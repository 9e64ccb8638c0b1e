#pragma once
// Kept PDF objects: a pasted or produced vector kept as a PDF file of its own,
// placed as the picture of its first page.
#include <string>

#include "app/json.h"

namespace links::PDFObjects {

// The folder of kept objects (not created here).
std::string dir();
// Keeps the PDF of `b64`, or with `clip` the pasteboard's, as "<name>.pdf"
// (" 2", " 3"... when taken) and answers the picture of its first page.
app::Json make(const app::Json& request);

}  // namespace links::PDFObjects
