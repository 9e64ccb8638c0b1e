#include "platform/core/http.h"

#include <curl/curl.h>

#include <cstring>

#include "platform/core/lazy_library.h"
#include "platform/core/net.h"

namespace platform::Http {
namespace {
// libcurl brings some sixteen libraries (TLS, Kerberos, LDAP, SSH...); most
// runs send no request, so it is opened with the first one.
struct Curl {
  detail::LazyLibrary lib{ZQ_LIB_CURL};
  decltype(&curl_global_init) global_init = ZQ_LAZY(lib, curl_global_init);
  decltype(&curl_easy_init) easy_init = ZQ_LAZY(lib, curl_easy_init);
  decltype(&curl_easy_setopt) easy_setopt = ZQ_LAZY(lib, curl_easy_setopt);
  decltype(&curl_easy_perform) easy_perform = ZQ_LAZY(lib, curl_easy_perform);
  decltype(&curl_easy_getinfo) easy_getinfo = ZQ_LAZY(lib, curl_easy_getinfo);
  decltype(&curl_easy_strerror) easy_strerror = ZQ_LAZY(lib, curl_easy_strerror);
  decltype(&curl_easy_cleanup) easy_cleanup = ZQ_LAZY(lib, curl_easy_cleanup);
  decltype(&curl_slist_append) slist_append = ZQ_LAZY(lib, curl_slist_append);
  decltype(&curl_slist_free_all) slist_free_all = ZQ_LAZY(lib, curl_slist_free_all);
  Curl() {
    if (lib.ok()) global_init(CURL_GLOBAL_DEFAULT);
  }
};
// Null (with why) when libcurl could not be opened.
const Curl* curl(std::string& why) {
  static const Curl c;  // once, also across threads
  if (c.lib.ok()) return &c;
  why = c.lib.error();
  return nullptr;
}

// Called once connected, before the request is sent.
int ownListener(void*, char* peerAddress, char*, int peerPort, int) {
  if (std::strcmp(peerAddress, "127.0.0.1") != 0 || peerPort <= 0 || peerPort > 65535)
    return CURL_PREREQFUNC_ABORT;
  auto owner = platform::listenerOwner(static_cast<uint16_t>(peerPort));
  return owner && *owner == platform::ownUser() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

size_t onBody(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  return size * n;
}
}  // namespace

std::string escape(const std::string& s) {
  // As curl_easy_escape: all but the unreserved characters as %XX.
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += HEX[c >> 4];
      out += HEX[c & 15];
    }
  }
  return out;
}

Response send(const Request& r) {
  Response res;
  std::string why;
  const Curl* cu = curl(why);
  CURL* c = cu ? cu->easy_init() : nullptr;
  if (!c) {
    res.error = cu ? "no HTTP client" : "no HTTP client: " + why;
    return res;
  }
  curl_slist* hs = nullptr;
  for (auto& [k, v] : r.headers) hs = cu->slist_append(hs, (k + ": " + v).c_str());
  // libcurl adds "Expect: 100-continue" for large bodies; peers here need not know it.
  hs = cu->slist_append(hs, "Expect:");
  cu->easy_setopt(c, CURLOPT_URL, r.url.c_str());
  cu->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  cu->easy_setopt(c, CURLOPT_HTTPHEADER, hs);
  cu->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout * 1000));
  cu->easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  cu->easy_setopt(c, CURLOPT_WRITEDATA, &res.body);
  cu->easy_setopt(c, CURLOPT_PROXY, "");
  if (r.ownListenerOnly) {
    cu->easy_setopt(c, CURLOPT_PREREQFUNCTION, ownListener);
  }
  if (r.method == "GET") {
    cu->easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    cu->easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    cu->easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.sendBody) {
    cu->easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
    cu->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    if (r.method != "POST") cu->easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  CURLcode rc = cu->easy_perform(c);
  if (rc == CURLE_OK) {
    res.ok = true;
    cu->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
    char* ct = nullptr;
    cu->easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) res.contentType = ct;
  } else {
    res.error = rc == CURLE_ABORTED_BY_CALLBACK && r.ownListenerOnly ? "not this user's listener" : cu->easy_strerror(rc);
  }
  cu->slist_free_all(hs);
  cu->easy_cleanup(c);
  return res;
}
}  // namespace platform::Http
