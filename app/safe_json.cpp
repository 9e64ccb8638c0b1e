#include "app/safe_json.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "app/config.h"
#include "platform/core/text.h"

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

// The compact writer for valid values, byte for byte what the library writes,
// but many times faster on long text (a drawing's document is tens of
// megabytes in one string): runs that need no escape are copied whole.
// Each piece false when it meets what the library would refuse (invalid
// UTF-8) or repair (a number that is not finite); the caller then takes the
// library's way.

// Whether any of the eight bytes of w is below 0x20, a quote or a backslash.
bool escapeIn(std::uint64_t w) {
  constexpr std::uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
  auto zeroIn = [&](std::uint64_t x) { return (x - ones) & ~x & highs; };
  return ((w - ones * 0x20) & ~w & highs) || zeroIn(w ^ (ones * '"')) || zeroIn(w ^ (ones * '\\'));
}

bool putString(std::string& out, std::string_view s) {
  if (!platform::Text::isValidUTF8(s)) return false;
  out += '"';
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    const char* run = p;
    for (std::uint64_t w; end - p >= 8; p += 8) {
      std::memcpy(&w, p, 8);
      if (escapeIn(w)) break;
    }
    while (p < end) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c < 0x20 || c == '"' || c == '\\') break;
      ++p;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) break;
    const unsigned char c = static_cast<unsigned char>(*p++);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        static const char hex[] = "0123456789abcdef";
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 15];
      }
    }
  }
  out += '"';
  return true;
}

// The bytes of v's keys and texts with a few for each value: about what it
// writes to, unless it holds much to escape.
std::size_t textSize(const Json& v) {
  std::size_t n = 0;
  std::vector<const Json*> todo{&v};
  while (!todo.empty()) {
    const Json* j = todo.back();
    todo.pop_back();
    n += 8;
    if (j->is_string()) n += j->get_ref<const std::string&>().size();
    if (j->is_object())
      for (auto it = j->begin(); it != j->end(); ++it) {
        n += it.key().size() + 4;
        todo.push_back(&it.value());
      }
    else if (j->is_array())
      for (const auto& e : *j) todo.push_back(&e);
  }
  return n;
}

bool put(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (!putString(out, it.key())) return false;
        out += ':';
        if (!put(out, it.value())) return false;
      }
      out += '}';
      return true;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& e : v) {
        if (!first) out += ',';
        first = false;
        if (!put(out, e)) return false;
      }
      out += ']';
      return true;
    }
    case Json::value_t::string: return putString(out, v.get_ref<const std::string&>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: {
      char buf[24];
      auto r = v.is_number_unsigned() ? std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>())
                                      : std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
      out.append(buf, r.ptr);
      return true;
    }
    case Json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) return false;
      out += v.dump();
      return true;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; return true;
    case Json::value_t::null: out += "null"; return true;
    default: out += v.dump(-1, ' ', false, Json::error_handler_t::strict); return true;
  }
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

bool beyondBounds(std::string_view text) {
  int depth = 0;
  std::size_t values = 0;
  bool inString = false;
  bool inWord = false;  // a number, true, false or null: counted at its first byte
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
      continue;
    }
    const bool word = !(c == '"' || c == '[' || c == '{' || c == ']' || c == '}' || c == ',' || c == ':' || c == ' ' ||
                        c == '\t' || c == '\n' || c == '\r');
    if ((word && !inWord) || c == '"' || c == '[' || c == '{') {
      if (++values > MAX_VALUES) return true;
    }
    inWord = word;
    if (c == '"') {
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

Json read(std::string_view text, bool* beyond) {
  const bool over = beyondBounds(text);
  if (beyond) *beyond = over;
  // JSON text holds no NUL, but the parser takes one as the end of its
  // input: a value followed by a NUL and anything at all would pass, and
  // callers that hand the text on whole would hand on what is no JSON.
  if (over || text.find('\0') != std::string_view::npos) return Json(Json::value_t::discarded);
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
  if (!pretty) {
    // Room for all the text at once, and for a reply's head in front: a
    // buffer of tens of megabytes that grows is copied as it grows.
    std::string out;
    out.reserve(textSize(v) + 1024);
    if (put(out, v)) return out;
  } else if (!hasNonFinite(v)) {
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
