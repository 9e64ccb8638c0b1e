/*
 * Sends one blocking HTTP request per call on a fresh libcurl handle, and percent-encodes text.
 * Both public functions run initOnce() first, since curl's global setup must precede its other
 * calls. ok in the Response means only that the transfer finished: a 404 arrives with ok true and
 * its status.
 */
#include "platform/http.h"

#include <curl/curl.h>

#include <mutex>

namespace platform::Http {
namespace {
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
size_t onBody(char* p, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(p, size * n);
  // Returning any other count would make curl abort the transfer.
  return size * n;
}
}  // namespace

std::string escape(const std::string& s) {
  initOnce();
  char* e = curl_easy_escape(nullptr, s.data(), static_cast<int>(s.size()));
  std::string out = e ? e : "";
  curl_free(e);
  return out;
}

Response send(const Request& r) {
  initOnce();
  Response res;
  CURL* c = curl_easy_init();
  if (!c) {
    res.error = "no HTTP client";
    return res;
  }
  curl_slist* hs = nullptr;
  for (auto& [k, v] : r.headers) hs = curl_slist_append(hs, (k + ": " + v).c_str());
  // libcurl adds "Expect: 100-continue" for large bodies; peers here need not know it.
  hs = curl_slist_append(hs, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, hs);
  // curl wants milliseconds; 0 sets no limit.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout * 1000));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &res.body);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  if (r.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else if (r.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  if (r.sendBody) {
    // curl does not copy the body, so r must stay unchanged until the transfer ends.
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    // Setting POSTFIELDS turns the request into a POST, so the other methods are named again.
    if (r.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc == CURLE_OK) {
    res.ok = true;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
    char* ct = nullptr;
    curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    // ct belongs to the handle and dies with curl_easy_cleanup().
    if (ct) res.contentType = ct;
  } else {
    res.error = curl_easy_strerror(rc);
  }
  curl_slist_free_all(hs);
  curl_easy_cleanup(c);
  return res;
}
}  // namespace platform::Http
