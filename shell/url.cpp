/*
 * Narrows a URL text step by step to one action: the characters are checked, the fragment is cut
 * off, an optional scheme skipped, the authority reduced to its bare host and the query read. The
 * host is compared only after that, so a query that does not parse gives none even for a host that
 * needs no query.
 */
#include "shell/url.h"

#include <map>
#include <string_view>
#include <vector>

#include "server/request.h"

namespace shell {

namespace {
bool alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool digit(char c) { return c >= '0' && c <= '9'; }

// Characters a URL can hold as they stand; anything else means it does not parse.
bool urlChar(char c) {
  // Control characters, the space and all bytes beyond ASCII are refused, so such text has to
  // arrive percent-encoded.
  if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f) return false;
  return std::string_view("\"<>\\^`{|}").find(c) == std::string_view::npos;
}

// The query items with the first value of a repeated name: the request
// reader keeps the last, so it reads them in reverse order.
bool readQuery(std::string_view qs, std::map<std::string, std::string>& out) {
  std::vector<std::string_view> items;
  std::size_t start = 0;
  // The <= keeps a last empty item: "a&" gives "a" and "", and an empty query gives one empty
  // item.
  while (start <= qs.size()) {
    auto amp = qs.find('&', start);
    items.push_back(qs.substr(start, amp == std::string_view::npos ? qs.npos : amp - start));
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // "slide=1&slide=2" becomes "/?slide=2&slide=1", so the reader, keeping the last, returns 1.
  std::string reversed = "/?";
  for (auto it = items.rbegin(); it != items.rend(); ++it) {
    if (it != items.rbegin()) reversed += '&';
    reversed += *it;
  }
  std::string path;
  return server::readTarget(reversed, path, out);
}
}  // namespace

URLAction readAppURL(const std::string& text) {
  std::string_view t = text;
  for (char c : t)
    if (!urlChar(c) && c != '#') return {};
  if (auto hash = t.find('#'); hash != std::string_view::npos) {
    if (t.find('#', hash + 1) != std::string_view::npos) return {};
    t = t.substr(0, hash);
  }
  // scheme ":" (optional)
  std::size_t i = 0;
  if (!t.empty() && alpha(t[0])) {
    std::size_t j = 1;
    while (j < t.size() && (alpha(t[j]) || digit(t[j]) || t[j] == '+' || t[j] == '-' || t[j] == '.')) ++j;
    // Without a colon the letters were no scheme, and i stays 0 so that nothing is skipped.
    if (j < t.size() && t[j] == ':') i = j + 1;
  }
  std::string_view rest = t.substr(i);
  std::string host;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    std::size_t end = rest.find_first_of("/?");
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view h = authority;
    // A host with a bracket is left whole, since its colons need not start a port. Otherwise the
    // port must be digits and may be empty: "open:" still gives "open".
    if (auto colon = h.rfind(':'); colon != std::string_view::npos && h.find(']') == std::string_view::npos) {
      for (char c : h.substr(colon + 1))
        if (!digit(c)) return {};
      h = h.substr(0, colon);
    }
    host = h;
  }
  std::map<std::string, std::string> query;
  if (auto qm = rest.find('?'); qm != std::string_view::npos) {
    if (!readQuery(rest.substr(qm + 1), query)) return {};
  }

  if (host == "open") return {URLAction::open, {}, {}};
  if (host == "vector") return {URLAction::vector, {}, {}};
  if (host == "trace") {
    auto slide = query.find("slide"), shape = query.find("shape");
    // Both values must be there and not empty; with only one of them the URL is still a plain
    // trace.
    if (slide != query.end() && shape != query.end() && !slide->second.empty() && !shape->second.empty())
      return {URLAction::slideTrace, slide->second, shape->second};
    return {URLAction::trace, {}, {}};
  }
  return {};
}

}  // namespace shell
