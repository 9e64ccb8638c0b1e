/*
 * Builds HTTP/1.1 replies as single strings. Both frame() overloads and the public head() go
 * through the one private head(), so the order of the header lines is settled in a single place.
 * The overloads differ in how the body joins the head: one copies it behind, the other slides the
 * head in front.
 */
#include "server/reply.h"

#include "app/config.h"

namespace server {

const char* statusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    // An unlisted status still gives a whole status line: 500 goes out as "HTTP/1.1 500 Error".
    default: return "Error";
  }
}

namespace {
// Everything before the body.
std::string head(int status, std::string_view type, std::string_view cache, std::size_t length, Cors cors,
                 const std::optional<std::string>& origin, std::size_t room, std::string_view extra) {
  std::string out;
  // room is what the caller adds to the fixed lines, so that head and body can fit one allocation;
  // 320 is only a starting size, and a longer head still grows the string.
  out.reserve(room + 320);
  out += "HTTP/1.1 ";
  out += std::to_string(status);
  out += ' ';
  out += statusText(status);
  out += "\r\nContent-Type: ";
  out += type;
  out += "\r\nContent-Length: ";
  out += std::to_string(length);
  out += "\r\nCache-Control: ";
  out += cache;
  out += "\r\n";
  out += extra;
  // An origin that is absent or not in ORIGINS gets none of these lines, whatever cors asks for.
  if (cors != Cors::none && origin && app::G.ORIGINS.count(*origin)) {
    out += "Access-Control-Allow-Origin: " + *origin + "\r\n";
    if (cors == Cors::json) {
      out += "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n";
      out += "Access-Control-Allow-Headers: Content-Type\r\n";
    }
    out += "Vary: Origin\r\n";
  }
  out += "Connection: close\r\n\r\n";
  return out;
}
}  // namespace

std::string head(int status, std::string_view type, std::string_view cache, std::uint64_t length, Cors cors,
                 const std::optional<std::string>& origin) {
  return head(status, type, cache, std::size_t(length), cors, origin, 0, {});
}

std::string frame(int status, std::string_view type, std::string_view cache, std::string_view body, Cors cors,
                  const std::optional<std::string>& origin, std::string_view extra) {
  std::string out = head(status, type, cache, body.size(), cors, origin, body.size() + extra.size(), extra);
  out += body;
  return out;
}

std::string frame(int status, std::string_view type, std::string_view cache, std::string&& body, Cors cors,
                  const std::optional<std::string>& origin, std::string_view extra) {
  // The head goes in front of the body in its own buffer: a body of tens of
  // megabytes is not copied into a new one.
  body.insert(0, head(status, type, cache, body.size(), cors, origin, 0, extra));
  return std::move(body);
}

}  // namespace server
