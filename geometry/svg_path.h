#pragma once
// SVG path data in and out, the page's path union and the winding fix of
// PDF fills.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "geometry/path.h"

namespace geometry::Fonts {

// Path data with M, L, C and Z only, absolute, numbers by geometry::num;
// quadratic curves are raised to cubics. An empty path gives "".
std::string svgD(const Path& path);

// Reads the simple path data the page sends (M L C Z, either case, read as
// absolute). Unreadable numbers and other commands are dropped.
Path parseD(std::string_view d);

// The /solid request: {"groups": [[d, ...], ...], "rule": "winding" | ...}
// to {"ok": true, "d": [one path data per group]}.
nlohmann::json merge(const nlohmann::json& body);

// The non-zero outline of a fill whose even-odd reading would differ, or
// nothing when both rules fill alike.
std::optional<Path> windFix(const Path& path);

}  // namespace geometry::Fonts
