#pragma once
// A small HTTP client (libcurl) for loopback peers and online services.
#include <map>
#include <string>
#include <vector>

namespace platform::Http {
struct Response {
  bool ok = false;  // an HTTP response arrived
  long status = 0;
  std::string body;
  std::string contentType;  // empty when the reply had none
  std::string error;        // transport error text when !ok
};
struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool sendBody = false;
  double timeout = 30;  // seconds for the whole exchange
  // Talk only to a listener of this user on 127.0.0.1 (checked once
  // connected, before anything is sent): any other is no answer.
  bool ownListenerOnly = false;
};
Response send(const Request& r);
// Percent-encodes a query component.
std::string escape(const std::string& s);
}  // namespace platform::Http
