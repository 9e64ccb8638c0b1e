/*
 * Turns the bytes of one HTTP request into a Request as they arrive. The caller loops: space()
 * offers room, bytes are written at its start, and commit() counts them and moves the state from
 * head to body to done, or to a refusal that ends the reading. commit() has parseHead() read the
 * request line and headers; headRequest() and take() decode the target through readTarget(). The
 * body stays raw until value() or json() first parses it.
 */
#include "server/request.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "app/config.h"
#include "app/safe_json.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"

namespace server {

// The first call keeps its result, so later calls return the same object. An empty body is stored
// as discarded without running the reader. A body beyond the bounds throws before anything is
// stored, so the next call parses and throws again.
const app::Json& Request::value() const {
  if (!value_) {
    bool beyond = false;
    app::Json j = body.empty() ? app::Json(app::Json::value_t::discarded) : app::SafeJSON::read(body, &beyond);
    if (beyond) throw Unreadable();
    value_ = std::move(j);
  }
  return *value_;
}

const app::Json& Request::json() const {
  // Allocated once and never freed, so the returned reference stays valid even while statics are
  // destroyed at exit.
  static const app::Json* const none = new app::Json(app::Json::object());
  const app::Json& v = value();
  return v.is_object() ? v : *none;
}

std::optional<std::string> Request::header(const std::string& lowerName) const {
  auto it = headers.find(lowerName);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string Request::q(const std::string& name, const std::string& fallback) const {
  auto it = query.find(name);
  return it == query.end() ? fallback : it->second;
}

namespace {
int hexVal(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
bool percentDecode(std::string_view s, std::string& out) {
  out.clear();
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int a = hexVal(s[i + 1]), b = hexVal(s[i + 2]);
    if (a < 0 || b < 0) return false;
    out += static_cast<char>(a * 16 + b);
    i += 2;
  }
  // Decoded bytes that are not text make the address unreadable.
  return platform::Text::isValidUTF8(out);
}

int64_t readInt(std::string_view v, bool& ok) {
  ok = false;
  std::size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == '+' || v[i] == '-')) neg = v[i++] == '-';
  if (i >= v.size()) return 0;
  int64_t n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return 0;
    // Saturate: any huge length is refused by the caller as oversized.
    n = n > (INT64_MAX - 9) / 10 ? INT64_MAX : n * 10 + (v[i] - '0');
  }
  ok = true;
  return neg ? -n : n;
}
}  // namespace

// Splits at '?', '&' and '=' before decoding, so an escaped "%26" stays part of its value. Results
// are built in locals and moved out only at the end: a failure halfway leaves path "/" and an
// empty query.
bool readTarget(std::string_view target, std::string& path, std::map<std::string, std::string>& query) {
  path = "/";
  query.clear();
  std::string_view t = target;
  if (auto hash = t.find('#'); hash != std::string_view::npos) t = t.substr(0, hash);
  // Absolute form: drop the scheme and authority.
  if (auto sch = t.find("://"); sch != std::string_view::npos && t.find('/') > sch) {
    auto slash = t.find('/', sch + 3);
    auto qm = t.find('?', sch + 3);
    std::size_t cut = std::min(slash, qm);
    t = cut == std::string_view::npos ? std::string_view() : t.substr(cut);
  }
  std::string_view p = t, qs;
  bool hasQuery = false;
  if (auto qm = t.find('?'); qm != std::string_view::npos) {
    p = t.substr(0, qm);
    qs = t.substr(qm + 1);
    hasQuery = true;
  }
  std::string decoded;
  if (!percentDecode(p, decoded)) return false;
  std::map<std::string, std::string> items;
  if (hasQuery) {
    std::size_t start = 0;
    while (start <= qs.size()) {
      auto amp = qs.find('&', start);
      std::string_view item = qs.substr(start, amp == std::string_view::npos ? qs.npos : amp - start);
      if (!item.empty()) {
        auto eq = item.find('=');
        std::string name, value;
        // Without '=' eq is npos and the whole item is the name, with an empty value; "a=b=c"
        // splits at the first one into "a" and "b=c".
        if (!percentDecode(item.substr(0, eq), name)) return false;
        if (eq != std::string_view::npos && !percentDecode(item.substr(eq + 1), value)) return false;
        items[name] = value;  // the last item wins
      }
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  path = std::move(decoded);
  query = std::move(items);
  return true;
}

Head parseHead(std::string_view raw) {
  Head h;
  std::string text = platform::Text::validUTF8(raw);
  std::string_view s = text;
  std::size_t lineEnd = s.find("\r\n");
  std::string_view first = s.substr(0, lineEnd);
  // Request line: words split at spaces, empty pieces dropped.
  std::string_view words[2];
  int n = 0;
  for (std::size_t i = 0; i < first.size() && n < 2;) {
    while (i < first.size() && first[i] == ' ') ++i;
    std::size_t j = first.find(' ', i);
    if (j == std::string_view::npos) j = first.size();
    if (j > i) words[n++] = first.substr(i, j - i);
    i = j;
  }
  if (n < 2) return h;
  h.wellFormed = true;
  h.method = std::string(words[0]);
  h.target = std::string(words[1]);
  while (lineEnd != std::string_view::npos) {
    std::size_t start = lineEnd + 2;
    // lineEnd moves on before the line is looked at, so skipping a line without a colon cannot
    // loop for ever.
    lineEnd = s.find("\r\n", start);
    std::string_view line = s.substr(start, lineEnd == std::string_view::npos ? s.npos : lineEnd - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    h.headers[platform::Text::lower(line.substr(0, colon))] = platform::Text::trimSpaces(line.substr(colon + 1));
  }
  if (auto it = h.headers.find("content-length"); it != h.headers.end()) {
    bool ok;
    int64_t v = readInt(it->second, ok);
    // "-5" stays -5 for commit() to refuse; a value that is no number counts as 0.
    h.contentLength = ok ? v : 0;
  }
  return h;
}

RequestParser::RequestParser() : RequestParser(2 * app::G.MAX_BYTES) {}
RequestParser::RequestParser(int64_t maxBody) : maxBody_(maxBody) {}

std::span<char> RequestParser::space() {
  if (state_ == State::head) {
    buf_.resize(used_ + HEAD_READ);
    return {buf_.data() + used_, HEAD_READ};
  }
  if (state_ == State::body) {
    if (!reserved_) {
      // Storage for the announced length, set aside once the body is wanted
      // (after the head was looked at): address space only, as pages are
      // made when written; where even that is refused, it grows.
      reserved_ = true;
      try {
        body_.reserve(want_);
      } catch (const std::bad_alloc&) {
      }
    }
    // Room not yet filled is offered again before any growth. With want_ at 1000000 the size first
    // goes to 262144; once that is full, 3 * filled_ exceeds the 737856 bytes still due, so it
    // goes straight to 1000000.
    if (filled_ == body_.size()) {
      // Room grows with what has arrived (to four times it at most), never
      // with the announced length alone, inside the storage set aside once:
      // no byte is cleared or copied, and pages come as bytes land in them.
      platform::Bytes::grow(body_, filled_ + std::min(std::max(CHUNK, 3 * filled_), want_ - filled_));
    }
    return {body_.data() + filled_, body_.size() - filled_};
  }
  return {};
}

RequestParser::State RequestParser::commit(std::size_t n) {
  if (state_ == State::body) {
    filled_ += std::min(n, body_.size() - filled_);
    if (filled_ == want_) {
      body_.resize(filled_);
      state_ = State::done;
    }
    return state_;
  }
  if (state_ != State::head) return state_;
  used_ += std::min(n, buf_.size() - used_);
  buf_.resize(used_);
  // Scan only what is new.
  const std::size_t end = buf_.find("\r\n\r\n", scan_);
  // Steps back three bytes, since the terminator may be split between reads: with "\r\n\r" ending
  // one and "\n" opening the next, a search from used_ would miss it.
  scan_ = used_ >= 3 ? used_ - 3 : 0;
  if (end == std::string::npos) {
    // A head of exactly MAX_HEAD bytes may have three of its four terminator bytes in, so only
    // more than that proves it too long.
    if (used_ > MAX_HEAD + 3) state_ = State::refused;
    return state_;
  }
  if (end > MAX_HEAD) return state_ = State::refused;
  head_ = parseHead(std::string_view(buf_).substr(0, end));
  if (!head_.wellFormed) return state_ = State::malformed;
  // The page always sends a length; a body framed otherwise is never read.
  if (head_.headers.count("transfer-encoding")) return state_ = State::unframed;
  if (head_.contentLength < 0 || head_.contentLength > maxBody_) return state_ = State::refused;
  // The body: what came with the head now, the rest as it arrives.
  want_ = static_cast<std::size_t>(head_.contentLength);
  // Must run before buf_ is cleared. With end at 100, used_ at 150 and want_ at 10, the body
  // starts at 104 and takes 10 of the 46 bytes there; the rest is dropped.
  body_.assign(buf_, end + 4, std::min(want_, used_ - (end + 4)));
  filled_ = body_.size();
  buf_.clear();
  buf_.shrink_to_fit();
  return state_ = body_.size() == want_ ? State::done : State::body;
}

RequestParser::State RequestParser::feed(std::string_view bytes) {
  while (!bytes.empty() && (state_ == State::head || state_ == State::body)) {
    std::span<char> room = space();
    // space() offers at least one byte in both states, so each round makes progress.
    const std::size_t n = std::min(room.size(), bytes.size());
    std::memcpy(room.data(), bytes.data(), n);
    bytes.remove_prefix(n);
    commit(n);
  }
  return state_;
}

Request RequestParser::headRequest() const {
  Request r;
  r.method = head_.method;
  // The result is not looked at: an unreadable target becomes path "/" without a query.
  readTarget(head_.target, r.path, r.query);
  r.headers = head_.headers;
  return r;
}

Request RequestParser::take() {
  Request r;
  // Moves the parts out, so this works once, and headRequest() must come before it.
  r.method = std::move(head_.method);
  readTarget(head_.target, r.path, r.query);
  r.headers = std::move(head_.headers);
  r.body = std::move(body_);
  return r;
}

std::optional<Request> parseRequest(std::string_view bytes) {
  RequestParser p;
  if (p.feed(bytes) != RequestParser::State::done) return std::nullopt;
  return p.take();
}

}  // namespace server
