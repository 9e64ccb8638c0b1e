#include "app/safe_json.h"

#include <cmath>
#include <utility>
#include <vector>

#include "app/config.h"
#include "platform/text.h"

namespace app::SafeJSON {
namespace {
bool hasNonFinite(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_float: return !std::isfinite(v.get<double>());
    case Json::value_t::object:
    case Json::value_t::array:
      for (const auto& e : v)
        if (hasNonFinite(e)) return true;
      return false;
    default: return false;
  }
}
std::string write(const Json& v, bool pretty, Json::error_handler_t h) {
  return v.dump(pretty ? 2 : -1, ' ', false, h);
}
}  // namespace

Json clean(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_float: return std::isfinite(v.get<double>()) ? v : Json(nullptr);
    case Json::value_t::string: return platform::Text::validUTF8(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      Json a = Json::array();
      for (const auto& e : v) a.push_back(clean(e));
      return a;
    }
    case Json::value_t::object: {
      Json o = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[platform::Text::validUTF8(it.key())] = clean(it.value());
      return o;
    }
    case Json::value_t::binary: return Json("<binary>");
    case Json::value_t::discarded: return nullptr;
    default: return v;
  }
}

bool tooDeep(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > MAX_DEPTH) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

bool tooDeep(const Json& v) {
  std::vector<std::pair<const Json*, int>> todo{{&v, 0}};
  while (!todo.empty()) {
    auto [j, depth] = todo.back();
    todo.pop_back();
    if (!j->is_structured()) continue;
    if (depth + 1 > MAX_DEPTH) return true;
    for (const auto& e : *j) todo.emplace_back(&e, depth + 1);
  }
  return false;
}

Json read(std::string_view text) {
  if (tooDeep(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

std::string data(const Json& v, bool pretty) {
  if (tooDeep(v)) {
    log("JSON refused: a value nested deeper than " + std::to_string(MAX_DEPTH) + " levels.");
    throw Invalid();
  }
  if (!v.is_object() && !v.is_array()) {
    log("JSON refused: a value that cannot be written (not finite / not JSON).");
    throw Invalid();
  }
  if (!hasNonFinite(v)) {
    try {
      return write(v, pretty, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
      // Invalid UTF-8 somewhere: clean below.
    }
  }
  std::string out = write(clean(v), pretty, Json::error_handler_t::replace);
  log("JSON: a non-finite or non-JSON value was written as null/text (3 Nov FILES-10 guard).");
  return out;
}
}  // namespace app::SafeJSON
