// The SVG output of PDF import: every element of a page is written here.
#pragma once

#include <string>
#include <string_view>

namespace pdf::svg {

// Text from the file in an attribute value: markup characters as entities,
// control characters as spaces.
std::string attr(std::string_view s);

}  // namespace pdf::svg
