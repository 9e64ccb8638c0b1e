/*
 * Checks the HTTP request parser in two forms: parseRequest, which takes a whole request as one
 * string and gives nothing when it is unusable or short, and RequestParser, which is fed bytes and
 * reports a State. The one-shot tests cover the request line, headers, target decoding and body
 * length, and a middle test covers reading a body as JSON. The last two drive RequestParser
 * through feed, head and take, and through the space and commit pair that lets a caller write
 * straight into the parser's buffer.
 */
#include <gtest/gtest.h>

#include "app/safe_json.h"
#include "server/request.h"

using server::parseRequest;

TEST(Parser, RequestLinesHeadersAndTargets) {
  auto r = parseRequest("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "GET");
  EXPECT_EQ(r->path, "/ping");
  EXPECT_TRUE(r->query.empty());
  EXPECT_EQ(r->headers, (std::map<std::string, std::string>{{"host", "x"}}));
  EXPECT_TRUE(r->body.empty());

  // A run of spaces between the words counts as one separator.
  r = parseRequest("POST  /save   HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->method, "POST");
  EXPECT_EQ(r->path, "/save");

  // The first has no target; the second ends after one line break, so the blank line that closes
  // the head never comes.
  EXPECT_FALSE(parseRequest("GET\r\n\r\n"));
  EXPECT_FALSE(parseRequest("GET /ping HTTP/1.1\r\nHost: x\r\n"));

  // Names are lowercased, so Origin and ORIGIN are one key and the later value wins. Outer spaces
  // go, inner ones stay, and the line without a colon is skipped, which leaves three entries.
  r = parseRequest(
      "GET / HTTP/1.1\r\nContent-Type:application/json\r\nX-A:   a b  \r\n"
      "Origin: one\r\nORIGIN: two\r\nno colon here\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers["content-type"], "application/json");
  EXPECT_EQ(r->headers["x-a"], "a b");
  EXPECT_EQ(r->headers["origin"], "two");
  EXPECT_EQ(r->headers.size(), 3u);
  // Unicode spaces are trimmed too; invalid UTF-8 in the head is replaced.
  r = parseRequest("GET / HTTP/1.1\r\nX-B: \xc2\xa0v\xe2\x80\x83\r\nX-C: \xff\r\n\r\n");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->headers["x-b"], "v");
  EXPECT_EQ(r->headers["x-c"], "\xef\xbf\xbd");

  // A repeated query key keeps its last value, a key without '=' maps to an empty text, and '+'
  // stays a plus. A broken escape in either the path or the query, or a path that does not decode
  // to UTF-8, turns the whole target into "/" with no query.
  struct T {
    const char* target;
    const char* path;
    std::map<std::string, std::string> query;
  } targets[] = {
      {"/doc?id=a%20b&x&id=c", "/doc", {{"id", "c"}, {"x", ""}}},
      {"/web/a%2Fb.html", "/web/a/b.html", {}},
      {"/x?q=1+2", "/x", {{"q", "1+2"}}},
      {"/bad%zz?a=1", "/", {}},
      {"/bad%", "/", {}},
      {"/q?a=%zz", "/", {}},
      {"/web/a%00b", std::string("/web/a\0b", 8).c_str(), {}},
      {"/not-text%ff", "/", {}},
      {"http://127.0.0.1:5/abs?k=v", "/abs", {{"k", "v"}}},
      {"/frag#x?y", "/frag", {}},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.target);
    r = parseRequest(std::string("GET ") + t.target + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(r);
    // The decoded path holds a NUL byte, where a const char* comparison would stop. This row is
    // compared with a string of explicit length 8 instead of the table's path.
    if (std::string(t.target) == "/web/a%00b") EXPECT_EQ(r->path, std::string("/web/a\0b", 8));
    else EXPECT_EQ(r->path, t.path);
    EXPECT_EQ(r->query, t.query);
  }
}

TEST(Parser, ContentLengthAndBody) {
  EXPECT_FALSE(parseRequest("POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n1234"));
  auto r = parseRequest("POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\n1234567890");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "1234567890");
  r = parseRequest("POST /a HTTP/1.1\r\nContent-Length: 5\r\n\r\n123456789");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "12345");
  // A length that is no number counts as 0, so the request is accepted with an empty body and the
  // three bytes are ignored.
  r = parseRequest("POST /a HTTP/1.1\r\nContent-Length: abc\r\n\r\n123");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "");
  r = parseRequest("POST /a HTTP/1.1\r\nContent-Length: +3\r\n\r\n123");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "123");
  EXPECT_FALSE(parseRequest("POST /a HTTP/1.1\r\nContent-Length: -3\r\n\r\n123"));
  // parseHead takes the head without its blank line. A length too large for 64 bits sticks at the
  // maximum instead of wrapping to a small or negative number.
  EXPECT_EQ(server::parseHead("POST /a HTTP/1.1\r\nContent-Length: 99999999999999999999999").contentLength, INT64_MAX);
}

TEST(Parser, JsonBodyIsAnObjectOrEmpty) {
  // json() returns a reference to a value held by the request, so it is copied before the local
  // request goes away.
  auto body = [](const std::string& b) {
    server::Request r;
    r.body = b;
    return app::Json(r.json());
  };
  // The object is the first level, so depth 3 gives {"a":[[]]}: one brace and two brackets.
  auto nested = [](int depth, const std::string& inner = "") {
    return "{\"a\":" + std::string(depth - 1, '[') + inner + std::string(depth - 1, ']') + "}";
  };
  EXPECT_EQ(body(R"({"a":1})")["a"], 1);
  // Nesting up to the limit is read; brackets inside strings do not count.
  EXPECT_TRUE(body(nested(app::SafeJSON::MAX_DEPTH))["a"].is_array());
  // The text contains an escaped quote followed by another bracket; taking that quote for the end
  // of the string would count the bracket as nesting.
  EXPECT_TRUE(body(nested(app::SafeJSON::MAX_DEPTH, "\"[[[{{\\\"[\""))["a"].is_array());
  for (const std::string& b : {std::string("[1,2]"), std::string("null"), std::string("not json"), std::string(),
                               std::string("5"), std::string("{\"a\":\"\xff\"}")})
    EXPECT_EQ(body(b), app::Json::object()) << b.substr(0, 40);
  // Values up to the limit are read, keys counted; past it, or nested past
  // the limit, the body is unreadable: json() says so, and the frame answers
  // with the reader's sentence.
  auto values = [](std::size_t n) {  // {"a":[...]} holds n values
    // The object, its key and the array are three values, so n - 3 elements follow: n = 6 gives
    // three. The last separator is overwritten by the closing bracket, which needs n above 3.
    std::string s = "{\"a\":[";
    for (std::size_t i = 0; i + 3 < n; ++i) s += i % 2 ? "true," : "-1.5e3 ,";
    s.back() = ']';
    return s + "}";
  };
  EXPECT_EQ(body(values(app::SafeJSON::MAX_VALUES))["a"].size(), app::SafeJSON::MAX_VALUES - 3);
  // What counts is values, not bytes: one long text, or separators alone.
  EXPECT_EQ(body("{\"a\":\"" + std::string(3000000, '{') + "\"}")["a"].get<std::string>().size(), 3000000u);
  // Two million commas are malformed JSON but not too many values, so the result is the empty
  // object and not an exception.
  EXPECT_EQ(body("{\"a\":[1" + std::string(2000000, ',') + "]}"), app::Json::object());
  for (const std::string& b :
       {nested(app::SafeJSON::MAX_DEPTH + 1), nested(200000), values(app::SafeJSON::MAX_VALUES + 1)}) {
    // Both calls use the same request, so a first failure must not leave an empty object behind
    // for the second.
    server::Request r;
    r.body = b;
    EXPECT_THROW(r.json(), server::Unreadable) << b.substr(0, 40);
    EXPECT_THROW(r.value(), server::Unreadable) << b.substr(0, 40);
  }
  // The request keeps its value: asked twice, the same one.
  server::Request r;
  r.body = R"({"a":1})";
  EXPECT_EQ(&r.json(), &r.json());
}

// The parser the server runs, fed as the bytes arrive.
TEST(Parser, FedPieceByPieceGivesTheHeadThenTheBody) {
  using State = server::RequestParser::State;
  const std::string bytes = "POST /a?x=1 HTTP/1.1\r\nContent-Length: 4\r\n\r\nabcdEXTRA";
  // The head is 43 bytes and the body ends at byte 47. Pieces of 7 end at 42 and 49, stepping from
  // head straight to done, so seeing State::body is only required for single bytes. Feeding goes
  // on after done, and EXTRA must not change the result.
  for (std::size_t piece : {std::size_t(1), std::size_t(3), std::size_t(7), bytes.size()}) {
    SCOPED_TRACE(piece);
    server::RequestParser p;
    bool sawBody = false;
    for (std::size_t i = 0; i < bytes.size(); i += piece) {
      State st = p.feed(std::string_view(bytes).substr(i, piece));
      if (st == State::body) {
        sawBody = true;
        EXPECT_EQ(p.head().method, "POST");
        EXPECT_EQ(p.head().contentLength, 4);
      }
    }
    // Byte by byte, the head is there before the body is.
    if (piece == 1) {
      EXPECT_TRUE(sawBody);
    }
    ASSERT_EQ(p.state(), State::done);
    server::Request r = p.take();
    EXPECT_EQ(r.path, "/a");
    EXPECT_EQ(r.query.at("x"), "1");
    EXPECT_EQ(r.body, "abcd");
  }
}

TEST(Parser, LimitsOfTheHeadAndTheLength) {
  using State = server::RequestParser::State;
  const std::size_t max = server::RequestParser::MAX_HEAD;
  // The fixed start is 27 bytes; a smaller size would underflow the subtraction.
  auto headOf = [](std::size_t size) {  // a head of exactly size bytes before its terminator
    std::string h = "GET /ping HTTP/1.1\r\nX-Big: ";
    return h + std::string(size - h.size(), 'a') + "\r\n\r\n";
  };
  // These run with a body limit of 100, so 100 is accepted and 101 refused. An unfinished head is
  // refused once it passes the maximum, without waiting for its end. A Transfer-Encoding header
  // gives unframed whatever its value, even beside a Content-Length.
  struct Case {
    std::string bytes;
    State want;
  } cases[] = {
      {headOf(max), State::done},
      {headOf(max + 1), State::refused},
      {"GET /ping HTTP/1.1\r\nX-Big: " + std::string(max, 'a'), State::refused},
      {"GET /ping HTTP/1.1\r\nX-Big: " + std::string(1000, 'a'), State::head},
      {"GET\r\n\r\n", State::malformed},
      {"POST /a HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::refused},
      {"POST /a HTTP/1.1\r\nContent-Length: 101\r\n\r\n", State::refused},
      {"POST /a HTTP/1.1\r\nContent-Length: 100\r\n\r\n", State::body},
      {"POST /a HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello", State::unframed},
      {"POST /a HTTP/1.1\r\nContent-Length: 5\r\ntransfer-encoding: identity\r\n\r\nhello", State::unframed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    server::RequestParser p(100);
    EXPECT_EQ(p.feed(c.bytes), c.want);
    if (c.want == State::refused || c.want == State::malformed || c.want == State::unframed) {
      // After a failure there is no room to read into, so a read loop cannot go on collecting
      // bytes.
      EXPECT_TRUE(p.space().empty());
    }
  }
  // The default body limit is twice the largest file.
  server::RequestParser big;
  EXPECT_EQ(big.feed("POST /a HTTP/1.1\r\nContent-Length: 2147483649\r\n\r\n"), State::refused);
  // The announced 2 GiB is never set aside: room is offered a piece at a
  // time, and the body holds what came.
  server::RequestParser huge;
  EXPECT_EQ(huge.feed("POST /a HTTP/1.1\r\nContent-Length: 2147483648\r\n\r\nabc"), State::body);
  EXPECT_EQ(huge.space().size(), server::RequestParser::CHUNK);
  server::RequestParser ten;
  EXPECT_EQ(ten.feed("POST /a HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"), State::body);
  // Three of ten bytes are in, so seven are offered. Asking twice must not move past unwritten
  // room: only commit advances, leaving five, and feed then takes fghij and drops KLM.
  std::span<char> room = ten.space();
  ASSERT_EQ(room.size(), 7u);
  room = ten.space();  // asked again before anything came
  room[0] = 'd', room[1] = 'e';
  EXPECT_EQ(ten.commit(2), State::body);
  EXPECT_EQ(ten.space().size(), 5u);
  EXPECT_EQ(ten.feed("fghijKLM"), State::done);
  EXPECT_EQ(ten.take().body, "abcdefghij");
}
