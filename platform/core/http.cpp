/*
 * Carries out HTTP exchanges on libcurl, each with an easy and a multi handle of its own, on the
 * thread that calls send. send turns the Request into options, drives the transfer in a loop and
 * sorts the outcome into a Response; sendAsync does the same on the pool. While the loop performs,
 * libcurl calls back into onBody, onProgress and ownListener, the first two reaching their data
 * through raw pointers that send keeps valid. A Cancel is shared between threads: its flag stops
 * the transfer, its wake-up merely cuts a wait short.
 */
#include "platform/core/http.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstring>

#include "platform/core/lazy_library.h"
#include "platform/core/net.h"
#include "platform/core/queues.h"

namespace platform::Http {
namespace {
// libcurl brings some sixteen libraries (TLS, Kerberos, LDAP, SSH...); most
// runs send no request, so it is opened with the first one.
struct Curl {
  // Members are initialised in order of declaration, so lib has to come before the pointers that
  // are looked up in it.
  detail::LazyLibrary lib{ZQ_LIB_CURL};
  decltype(&curl_global_init) global_init = ZQ_LAZY(lib, curl_global_init);
  decltype(&curl_easy_init) easy_init = ZQ_LAZY(lib, curl_easy_init);
  decltype(&curl_easy_setopt) easy_setopt = ZQ_LAZY(lib, curl_easy_setopt);
  decltype(&curl_easy_getinfo) easy_getinfo = ZQ_LAZY(lib, curl_easy_getinfo);
  decltype(&curl_easy_strerror) easy_strerror = ZQ_LAZY(lib, curl_easy_strerror);
  decltype(&curl_easy_cleanup) easy_cleanup = ZQ_LAZY(lib, curl_easy_cleanup);
  decltype(&curl_slist_append) slist_append = ZQ_LAZY(lib, curl_slist_append);
  decltype(&curl_slist_free_all) slist_free_all = ZQ_LAZY(lib, curl_slist_free_all);
  decltype(&curl_multi_init) multi_init = ZQ_LAZY(lib, curl_multi_init);
  decltype(&curl_multi_add_handle) multi_add_handle = ZQ_LAZY(lib, curl_multi_add_handle);
  decltype(&curl_multi_remove_handle) multi_remove_handle = ZQ_LAZY(lib, curl_multi_remove_handle);
  decltype(&curl_multi_perform) multi_perform = ZQ_LAZY(lib, curl_multi_perform);
  decltype(&curl_multi_poll) multi_poll = ZQ_LAZY(lib, curl_multi_poll);
  decltype(&curl_multi_wakeup) multi_wakeup = ZQ_LAZY(lib, curl_multi_wakeup);
  decltype(&curl_multi_info_read) multi_info_read = ZQ_LAZY(lib, curl_multi_info_read);
  decltype(&curl_multi_cleanup) multi_cleanup = ZQ_LAZY(lib, curl_multi_cleanup);
  decltype(&curl_url) url = ZQ_LAZY(lib, curl_url);
  decltype(&curl_url_set) url_set = ZQ_LAZY(lib, curl_url_set);
  decltype(&curl_url_get) url_get = ZQ_LAZY(lib, curl_url_get);
  decltype(&curl_url_cleanup) url_cleanup = ZQ_LAZY(lib, curl_url_cleanup);
  decltype(&curl_free) free = ZQ_LAZY(lib, curl_free);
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
  // The range is tested before the cast, which would otherwise turn port 65537 into 1. An owner
  // that cannot be told counts as a stranger.
  if (std::strcmp(peerAddress, "127.0.0.1") != 0 || peerPort <= 0 || peerPort > 65535)
    return CURL_PREREQFUNC_ABORT;
  auto owner = platform::listenerOwner(static_cast<uint16_t>(peerPort));
  return owner && *owner == platform::ownUser() ? CURL_PREREQFUNC_OK : CURL_PREREQFUNC_ABORT;
}

struct Sink {
  std::string* body;
  std::size_t max;
  const Curl* cu;
  CURL* handle;
  bool over = false;
  bool sized = false;
};
size_t onBody(char* p, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  if (!s->sized) {
    // Room for the whole answer at once when its length is told: a picture
    // of megabytes is not copied again each time the buffer fills. A little
    // more lets a reply written over it take its head without a new buffer.
    s->sized = true;
    curl_off_t length = -1;
    if (s->cu->easy_getinfo(s->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
      s->body->reserve(std::min(static_cast<std::size_t>(length), s->max) + 4096);
  }
  // Counted before appending, so the body never passes max: with 60 bytes held and a max of 64, a
  // piece of 5 is refused whole. This also covers answers that told no length.
  if (s->body->size() + size * n > s->max) {
    s->over = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  s->body->append(p, size * n);
  return size * n;
}
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Null when the request has no Cancel; a non-zero return makes libcurl end the transfer as
  // aborted by callback.
  auto* c = static_cast<Cancel*>(user);
  return c && c->cancelled() ? 1 : 0;
}

// Whether a libcurl text shows any piece of the URL's query (a key may ride there).
bool showsQuery(const std::string& text, const std::string& url) {
  // The query is cut at &, = and #, and pieces of four characters or more are looked for: of
  // ?key=abcd1234&v=2 only abcd1234 is.
  auto q = url.find('?');
  if (q == std::string::npos) return false;
  std::size_t at = q + 1;
  while (at <= url.size()) {
    std::size_t end = url.find_first_of("&=#", at);
    if (end == std::string::npos) end = url.size();
    if (end - at >= 4 && text.find(url.substr(at, end - at)) != std::string::npos) return true;
    at = end + 1;
  }
  return false;
}
}  // namespace

void Cancel::cancel() {
  // The flag goes up before the wake-up is looked for: a transfer that has not set one yet finds
  // the flag at its next check. Calling wake_ under the lock keeps setWake(nullptr) waiting until
  // the call is over.
  flag_ = true;
  std::lock_guard lk(m_);
  if (wake_) wake_();
}
void Cancel::setWake(std::function<void()> wake) {
  std::lock_guard lk(m_);
  wake_ = std::move(wake);
}

std::string escape(const std::string& s) {
  // As curl_easy_escape: all but the unreserved characters as %XX.
  static const char* HEX = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so that bytes from 0x80 up give valid indexes into HEX: 0xE9 becomes %E9.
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

bool safeForSecrets(const std::string& url) {
  std::string why;
  const Curl* cu = curl(why);
  if (!cu) return false;
  CURLU* u = cu->url();
  if (!u) return false;
  std::string scheme, host;
  // A URL that does not parse leaves scheme and host empty and is turned down below.
  if (cu->url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* p = nullptr;
    if (cu->url_get(u, CURLUPART_SCHEME, &p, 0) == CURLUE_OK && p) scheme = p;
    cu->free(p);
    p = nullptr;
    if (cu->url_get(u, CURLUPART_HOST, &p, 0) == CURLUE_OK && p) host = p;
    cu->free(p);
  }
  cu->url_cleanup(u);
  if (scheme == "https") return !host.empty();
  if (scheme != "http") return false;
  if (host == "localhost" || host == "[::1]") return true;
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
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
  if (r.cancel && r.cancel->cancelled()) {
    cu->easy_cleanup(c);
    res.cancelled = true;
    res.error = "cancelled";
    return res;
  }
  curl_slist* hs = nullptr;
  for (auto& [k, v] : r.headers) {
    // "Name;" is libcurl's way of sending a header with an empty value.
    hs = cu->slist_append(hs, (v.empty() ? k + ";" : k + ": " + v).c_str());
  }
  // libcurl adds "Expect: 100-continue" for large bodies; peers here need not know it.
  hs = cu->slist_append(hs, "Expect:");
  char errbuf[CURL_ERROR_SIZE] = {0};
  Sink sink{&res.body, r.maxBytes, cu, c};
  cu->easy_setopt(c, CURLOPT_URL, r.url.c_str());
  cu->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  cu->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  cu->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  cu->easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // No signals for timeouts: send may run on a pool thread.
  cu->easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  cu->easy_setopt(c, CURLOPT_HTTPHEADER, hs);
  // In milliseconds, 30 becoming 30000; libcurl takes 0 as no limit at all.
  cu->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout * 1000));
  cu->easy_setopt(c, CURLOPT_WRITEFUNCTION, onBody);
  cu->easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Refuses at once when the told length is too large; onBody catches the rest.
  cu->easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxBytes));
  cu->easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  cu->easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
  cu->easy_setopt(c, CURLOPT_XFERINFODATA, r.cancel.get());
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
    // libcurl keeps this pointer without copying, so r.body must stay unchanged until the transfer
    // ends; the explicit size lets bodies hold NUL bytes.
    cu->easy_setopt(c, CURLOPT_POSTFIELDS, r.body.data());
    cu->easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
    // Setting POSTFIELDS made the request a POST, so another method is named again.
    if (r.method != "POST") cu->easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }

  // One multi handle per transfer, so that a cancel wakes its wait at once
  // instead of at the next progress call.
  CURLM* m = cu->multi_init();
  // Stands when no finished message is read, so a multi handle that fails ends as an error.
  CURLcode rc = CURLE_FAILED_INIT;
  bool stopped = false;
  if (m && cu->multi_add_handle(m, c) == CURLM_OK) {
    if (r.cancel) r.cancel->setWake([cu, m] { cu->multi_wakeup(m); });
    int running = 1;
    for (;;) {
      if (cu->multi_perform(m, &running) != CURLM_OK) break;
      if (!running) {
        int left = 0;
        while (CURLMsg* msg = cu->multi_info_read(m, &left))
          if (msg->msg == CURLMSG_DONE && msg->easy_handle == c) rc = msg->data.result;
        break;
      }
      // Checked after each perform and before the wait. A cancel that falls between this check and
      // the poll is not lost, since a wakeup makes the next poll return at once.
      if (r.cancel && r.cancel->cancelled()) {
        stopped = true;
        break;
      }
      cu->multi_poll(m, nullptr, 0, 1000, nullptr);
    }
    // Must come before the multi handle goes: once this returns, no cancel can call the wake-up on
    // it.
    if (r.cancel) r.cancel->setWake(nullptr);
    cu->multi_remove_handle(m, c);
  }
  // The listener check aborts the same way as a cancel.
  if (rc == CURLE_ABORTED_BY_CALLBACK && r.cancel && r.cancel->cancelled()) stopped = true;

  if (!stopped && rc == CURLE_ABORTED_BY_CALLBACK && r.ownListenerOnly) {
    res.error = "not this user's listener";
  } else if (stopped) {
    res.cancelled = true;
    res.error = "cancelled";
  } else if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) {
    res.tooLarge = true;
    res.error = "the answer is larger than " + std::to_string(r.maxBytes >> 20) + " MB";
  } else if (rc == CURLE_OK) {
    // ok speaks of the transfer alone: a 404 that arrived whole is ok with status 404.
    res.ok = true;
    cu->easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
    // ct belongs to the handle, so it is copied before the cleanup.
    char* ct = nullptr;
    cu->easy_getinfo(c, CURLINFO_CONTENT_TYPE, &ct);
    if (ct) res.contentType = ct;
  } else {
    res.error = errbuf[0] ? errbuf : cu->easy_strerror(rc);
    if (showsQuery(res.error, r.url)) res.error = "the connection failed";
  }
  if (!res.ok) res.body.clear();
  cu->slist_free_all(hs);
  cu->easy_cleanup(c);
  if (m) cu->multi_cleanup(m);
  return res;
}

// The task owns the request, and with it a share of its Cancel, so the caller need keep neither
// alive.
void sendAsync(Request r, std::function<void(Response)> done) {
  Global::async([r = std::move(r), done = std::move(done)] { done(send(r)); });
}
}  // namespace platform::Http
