#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/json.h"

namespace server {

struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;

  // The body as a JSON object; the empty object otherwise.
  app::Json json() const;
  std::optional<std::string> header(const std::string& lowerName) const;
  // A query value, or fallback when absent.
  std::string q(const std::string& name, const std::string& fallback = "") const;
};

// The head of a request, once its terminator has arrived.
struct Head {
  bool wellFormed = false;  // request line has at least two words
  std::string method, target;
  std::map<std::string, std::string> headers;
  int64_t contentLength = 0;  // negative values are kept, for the caller to refuse
};
Head parseHead(std::string_view head);  // head bytes without the terminator

// Reads a request target: percent-decoded path and query items. False (and
// path "/", no query) when it is not a readable URL reference.
bool readTarget(std::string_view target, std::string& path,
                std::map<std::string, std::string>& query);

// The whole-buffer parse: a request, or none while the bytes do not yet
// hold a whole, well-formed one.
std::optional<Request> parseRequest(std::string_view bytes);

}  // namespace server
