#pragma once
#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

namespace app {
using Json = nlohmann::json;

// A field of a JSON object read as T (std::string, bool, double, long long
// or std::vector<std::string>); none when the value is not an object, the
// key is missing or the field holds another type. A double is any finite
// number; a long long only a whole number as written; a list of texts an
// array whose every element is text.
template <class T>
std::optional<T> field(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  if constexpr (std::is_same_v<T, std::string>) {
    if (it->is_string()) return it->template get<std::string>();
  } else if constexpr (std::is_same_v<T, bool>) {
    if (it->is_boolean()) return it->template get<bool>();
  } else if constexpr (std::is_same_v<T, double>) {
    if (it->is_number() && std::isfinite(it->template get<double>())) return it->template get<double>();
  } else if constexpr (std::is_same_v<T, long long>) {
    if (it->is_number_integer()) return it->template get<long long>();
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    if (!it->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& e : *it) {
      if (!e.is_string()) return std::nullopt;
      out.push_back(e.template get<std::string>());
    }
    return out;
  } else {
    static_assert(!sizeof(T), "a field is read as std::string, bool, double, long long or a list of texts");
  }
  return std::nullopt;
}
}  // namespace app
