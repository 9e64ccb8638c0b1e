#include "pdf/svg_device.h"

namespace pdf::svg {

std::string attr(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (char ch : s) switch (ch) {
      case '&': o += "&amp;"; break;
      case '<': o += "&lt;"; break;
      case '>': o += "&gt;"; break;
      case '"': o += "&quot;"; break;
      case '\'': o += "&apos;"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) o += ' ';
        else o += ch;
    }
  return o;
}

}  // namespace pdf::svg
