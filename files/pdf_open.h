#pragma once
// The PDF branch of loading: a multi-page file answers with its page list,
// or its pages are converted with their pictures.
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"
#include "files/page_pick.h"

namespace files {

struct PDFOpen {
  std::string path, name, ext;
  app::Json head;
  PagePick::Bytes bytes;
  std::optional<std::string> ticket;
  bool peek = false;
  std::optional<std::vector<int>> only;
};

app::Json openPDF(const PDFOpen& in);

}  // namespace files
