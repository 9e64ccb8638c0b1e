#pragma once
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/json.h"

namespace server {

// The request reader's answer to a body beyond its bounds.
inline constexpr const char* UNREADABLE = "The request could not be read: it nests too deep or holds too many values.";
struct Unreadable : std::exception {
  const char* what() const noexcept override { return UNREADABLE; }
};

struct Request {
  std::string method;
  std::string path;
  std::map<std::string, std::string> query;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  // The user that owns the client's socket, as the server found it
  // (UINT_MAX when it could not be told); empty for requests that came
  // through no connection.
  std::optional<unsigned> peerUser;

  // The body as a JSON object; the empty object otherwise. Parsed once and
  // kept. A body beyond what the reader takes (app::SafeJSON::beyondBounds:
  // nested too deep, or too many values) throws Unreadable, which the
  // frame answers with UNREADABLE.
  const app::Json& json() const;
  // The body as any JSON value; discarded when it is not JSON. Throws
  // Unreadable as json() does.
  const app::Json& value() const;
  std::optional<std::string> header(const std::string& lowerName) const;
  // A query value, or fallback when absent.
  std::string q(const std::string& name, const std::string& fallback = "") const;

 private:
  mutable std::optional<app::Json> value_;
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
bool readTarget(std::string_view target, std::string& path, std::map<std::string, std::string>& query);

// The one request parser, the one the server runs: fed bytes as they arrive,
// it gives the head once its terminator is in, then the body. The server
// receives straight into space(); tests and fuzzing feed() bytes.
class RequestParser {
 public:
  static constexpr std::size_t MAX_HEAD = 65536;   // the head, without its terminator
  static constexpr std::size_t HEAD_READ = 16384;  // room offered while reading the head
  // The least room offered while reading the body; beyond it the room is
  // what has arrived so far, so the body's memory grows with the bytes that
  // arrive, never with the length the head announces (which, once the body
  // is wanted, sets aside address space only, so that the body is never
  // moved as it grows).
  static constexpr std::size_t CHUNK = 262144;

  enum class State {
    head,       // the head's terminator has not arrived yet
    body,       // the head is read; the body is still short
    done,       // a whole request: take() it
    malformed,  // the request line has fewer than two words: never answered
    refused,    // head too long, or a negative or oversized length: dropped at once
    unframed,   // a Transfer-Encoding the server does not read: 411, never ok
  };

  // maxBody: the largest Content-Length accepted (twice MAX_BYTES by default).
  RequestParser();
  explicit RequestParser(int64_t maxBody);

  State state() const { return state_; }
  // The head, once state() is past State::head.
  const Head& head() const { return head_; }
  // Room for the next bytes; empty once no more are wanted.
  std::span<char> space();
  // n bytes were written at the start of space().
  State commit(std::size_t n);
  // Copies bytes in through space() and commit(); bytes past the request
  // are ignored.
  State feed(std::string_view bytes);
  // The request without its body, once state() is past State::head.
  Request headRequest() const;
  // The request, once state() is State::done.
  Request take();

 private:
  State state_ = State::head;
  int64_t maxBody_;
  std::string buf_;       // the head's bytes so far
  std::size_t used_ = 0;  // of buf_
  std::size_t scan_ = 0;  // where the terminator search resumes
  Head head_;
  std::string body_;        // the body's bytes so far
  bool reserved_ = false;   // storage for want_ set aside
  std::size_t want_ = 0;    // the announced length
  std::size_t filled_ = 0;  // bytes of body_ that arrived; the rest is room
};

// The whole-buffer parse through the same parser: a request, or none while
// the bytes do not hold a whole one it accepts.
std::optional<Request> parseRequest(std::string_view bytes);

}  // namespace server
