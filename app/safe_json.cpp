#include "app/safe_json.h"

#include <cmath>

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
    case Json::value_t::number_float:
      return std::isfinite(v.get<double>()) ? v : Json(nullptr);
    case Json::value_t::string:
      return platform::Text::validUTF8(v.get_ref<const std::string&>());
    case Json::value_t::array: {
      Json a = Json::array();
      for (const auto& e : v) a.push_back(clean(e));
      return a;
    }
    case Json::value_t::object: {
      Json o = Json::object();
      for (auto it = v.begin(); it != v.end(); ++it)
        o[platform::Text::validUTF8(it.key())] = clean(it.value());
      return o;
    }
    case Json::value_t::binary: return Json("<binary>");
    case Json::value_t::discarded: return nullptr;
    default: return v;
  }
}

std::string data(const Json& v, bool pretty) {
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
