/*
 * Binds the two POST paths of PDF import to their Pics handlers; an empty body sent to /pdf/read
 * is answered with a failure before any reading starts.
 */
#include "pdf/routes.h"

#include "pdf/pdf_read.h"

namespace pdf {

namespace {
// A query number: decimal, an optional sign; 0 for anything else.
long long wholeNumber(const std::string& s) {
  size_t i = s.size() > 0 && (s[0] == '+' || s[0] == '-') ? 1 : 0;
  // Eighteen digits fit a long long whatever they are, so the loop cannot overflow; a lone sign
  // also ends here.
  if (i == s.size() || s.size() - i > 18) return 0;
  long long v = 0;
  for (size_t k = i; k < s.size(); ++k) {
    if (s[k] < '0' || s[k] > '9') return 0;
    v = v * 10 + (s[k] - '0');
  }
  return s[0] == '-' ? -v : v;
}
}  // namespace

void addRoutes(server::RouteTable& t) {
  t.add("POST", "/pdf/read", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    if (r.body.empty()) return server::failure({"No PDF."});
    return Pics::pdfRead(r.body, wholeNumber(r.q("png")), r.q("need") == "1");
  });
  t.add("POST", "/pdf/layers", [](const server::Request& r) -> server::Answer { return Pics::pdfLayers(r.json()); });
}

}  // namespace pdf
