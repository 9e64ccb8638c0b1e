#pragma once
// The grammar of the URLs addressed to the application (norvanta://…):
// the host decides; the scheme, user, port and path are not looked at.
#include <string>

namespace shell {

struct URLAction {
  enum Kind { none, open, vector, trace, slideTrace };
  Kind kind = none;
  std::string slide{}, shape{};  // slideTrace only: passed on as data
  bool operator==(const URLAction&) const = default;
};

// What a URL text asks for; none when it does not parse or names no known host.
URLAction readAppURL(const std::string& text);

}  // namespace shell
