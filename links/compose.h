#pragma once
// The exported PDF: one request describes the document page by page (pages
// copied from a source PDF, or composed of one-page PDFs and pages of linked
// files placed as vectors), the answer is the finished file.
#include <string_view>

#include "app/json.h"

namespace links::PDFCompose {

// {pages, opts, src} in; ok true and the file in b64, or ok false and msg.
app::Json run(const app::Json& request);

// The PDF blend mode for a CSS blend-mode name; empty for a name outside
// the table (normal among them).
std::string_view blend(std::string_view css);

}  // namespace links::PDFCompose
