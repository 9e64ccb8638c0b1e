/*
 * Answers a PDF with either its page list or its converted pages. The list is tried only with peek
 * set and no pages chosen, and when there is none, control falls through to converting. Both
 * answers start from in.head, and in.bytes must be set for either. A ticket, when given, receives
 * the progress and is asked whether to stop.
 */
#include "files/pdf_open.h"

#include "app/config.h"
#include "app/dialogs.h"
#include "files/dialogs.h"
#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "server/routes.h"

namespace files {

app::Json openPDF(const PDFOpen& in) {
  const std::string word = in.ext == "ai" ? "artboard" : "page";
  const std::string& bytes = *in.bytes;
  const bool byQuillBay = bytes.find("/Producer (ZAR Quill Bay)") != std::string::npos;
  const std::string logged = Dialogs::logName(in.name);

  if (in.peek && !in.only) {
    if (auto list = PagePick::peek(in.path, in.bytes)) {
      app::Json d = in.head;
      d["kind"] = "pdf";
      d["size"] = bytes.size();
      // The list's members replace those of the same name set before, while byQuillBay, set
      // afterwards, wins over the list.
      for (auto it = list->begin(); it != list->end(); ++it) d[it.key()] = it.value();
      d["byQuillBay"] = byQuillBay;
      long long count = list->value("count", 0LL);
      app::log("Opened " + logged + " (" + std::to_string(bytes.size()) + " bytes, " + std::to_string(count) + " " +
               word + "s - which ones: the page asks).");
      return d;
    }
  }

  const int limit = in.only ? 100000 : 60;
  auto& tickets = app::Dialogs::shared();
  std::function<bool()> stop = [&]() { return in.ticket && tickets.isStopped(*in.ticket); };
  std::function<void(int, int)> progress = [&](int i, int n) {
    if (!in.ticket) return;
    std::string stage;
    if (!in.only) {
      stage = "Reading " + word + " " + std::to_string(i) + " of " + std::to_string(n);
    } else {
      // i counts from 1 through the chosen pages, not the file's: with only = {3, 7} and i = 2 the
      // stage reads "page 7 (2 of 2)".
      int p = static_cast<std::size_t>(i) <= in.only->size() ? (*in.only)[i - 1] : i;
      stage = "Reading " + word + " " + std::to_string(p) + " (" + std::to_string(i) + " of " + std::to_string(n) + ")";
    }
    // Pages fill the first 0.85 of the progress, leaving the rest to the pictures: page 2 of 4
    // gives 0.2125. The max keeps n = 0 from dividing by zero.
    tickets.step(*in.ticket, (i - 1) * 0.85 / std::max(n, 1), stage);
  };
  pictures::Pics::Jar jar;
  std::vector<app::Json> pages = pdf::PDFToSVG::convert(bytes, limit, &jar, in.only, stop, {}, progress);
  // Asked before the empty check, since a stopped conversion may have no pages and would be
  // reported as a damaged file.
  if (in.ticket && tickets.isStopped(*in.ticket)) return app::Dialogs::cancelled();
  if (pages.empty())
    return server::failure({in.name + " could not be read as a PDF (damaged or password protected)."},
                           {{"done", true}});
  app::Json d = in.head;
  if (in.only) {
    app::Json picked = app::Json::array();
    // Lists the pages that were converted, which need not be all that were asked for.
    for (const auto& p : pages)
      if (auto n = p.find("n"); n != p.end() && n->is_number_integer()) picked.push_back(*n);
    d["picked"] = picked;
  }
  if (in.ticket && !jar.jobs.empty()) {
    std::size_t k = jar.jobs.size();
    tickets.step(*in.ticket, 0.86, "Reading " + std::to_string(k) + " picture" + (k == 1 ? "" : "s"));
  }
  d["kind"] = "pdf";
  d["pages"] = std::move(pages);
  d["pics"] = jar.finish();
  d["byQuillBay"] = byQuillBay;
  app::log("Opened " + logged + " (" + std::to_string(bytes.size()) + " bytes).");
  return d;
}

}  // namespace files
