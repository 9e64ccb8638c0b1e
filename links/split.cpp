#include <algorithm>
#include <charconv>
#include <cstdint>

#include "links/pdf_pic.h"

namespace links::PDFPic {

std::pair<std::string, int> split(const std::string& name) {
  size_t at = name.rfind("#page=");
  if (at == std::string::npos) return {name, 1};
  std::string_view n = std::string_view(name).substr(at + 6);
  if (!n.empty() && n[0] == '+') n.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), v);
  if (n.empty() || ec != std::errc() || end != n.data() + n.size() || v <= 0) return {name, 1};
  // Pages are counted in int; a larger number asks for the last page all the same.
  return {name.substr(0, at), int(std::min<long long>(v, INT32_MAX))};
}

}  // namespace links::PDFPic
