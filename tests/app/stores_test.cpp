/*
 * Checks three helpers that hand data to the pages: the JSON writer, which repairs or refuses what
 * JSON cannot hold, the store of blobs that can be taken once, and the tickets that report a
 * dialog's progress and result. The JSON tests look at the returned text and also count lines in
 * the log, because a repair or a refusal has to leave a trace there and a plain write must not.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <regex>

#include "app/blobs.h"
#include "app/config.h"
#include "app/dialogs.h"
#include "app/safe_json.h"
#include "tests/support/program.h"

using app::Json;

namespace {
// Redirects the global log for the test that creates it, so it must exist before the first call
// whose log lines are counted. The path is not put back afterwards.
struct LogFile {
  LogFile() { app::G.LOG_FILE = testing_support::tempDir("sj") + "/l.log"; }
  std::string text() const { return testing_support::readFile(app::G.LOG_FILE); }
  // Reads the file afresh on each call, so the counts are running totals within a test.
  int count(const std::string& s) const {
    int n = 0;
    std::string t = text();
    for (auto p = t.find(s); p != std::string::npos; p = t.find(s, p + 1)) ++n;
    return n;
  }
};
// Both texts are searched for literally and have to match what the writer logs, character for
// character.
const char* GUARD = "JSON: a non-finite or non-JSON value was written as null/text (3 Nov FILES-10 guard).";
const char* REFUSED = "JSON refused: a value that cannot be written (not finite / not JSON).";
}  // namespace

TEST(SafeJSON, RepairsWhatJSONCannotExpress) {
  LogFile log;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(app::SafeJSON::data(Json{{"a", nan}, {"b", {inf, -inf, 1.5}}, {"c", true}}),
            R"({"a":null,"b":[null,null,1.5],"c":true})");
  // Three values were replaced but one line is logged: the guard reports once per call, not once
  // per value.
  EXPECT_EQ(log.count(GUARD), 1);
  // Invalid UTF-8 (a file name from disk) is replaced, never the fallback.
  std::string out = app::SafeJSON::data(Json{{"name", std::string("caf\xe9.pdf")}, {"n", 1}});
  // The byte e9 opens a three-byte sequence that the dot breaks off, so it becomes U+FFFD, the
  // bytes ef bf bd. Keys come out sorted, hence n before name.
  EXPECT_EQ(out, "{\"n\":1,\"name\":\"caf\xef\xbf\xbd.pdf\"}");
  EXPECT_EQ(log.count(GUARD), 2);
  // Clean values write as they are, without a log line.
  EXPECT_EQ(app::SafeJSON::data(Json::object()), "{}");
  EXPECT_EQ(app::SafeJSON::data(Json{{"x", false}, {"y", nullptr}}), R"({"x":false,"y":null})");
  EXPECT_EQ(log.count(GUARD), 2);
}

TEST(SafeJSON, ValidValuesWriteAsTheLibraryWritesThem) {
  LogFile log;
  // Every byte that needs an escape, at every place within and around the
  // eight-byte steps of the writer, in long and short text.
  Json texts = Json::array();
  // 13 bytes at 9 places give 117 texts. Space, 7f and the slash need no escape and check that the
  // writer leaves them alone.
  for (int c : {0x00, 0x01, 0x08, 0x09, 0x0a, 0x0c, 0x0d, 0x1f, 0x22, 0x5c, 0x20, 0x7f, 0x2f})
    for (std::size_t at : {0, 1, 7, 8, 9, 15, 16, 17, 63})
      texts.push_back(std::string(at, 'x') + static_cast<char>(c) + std::string(20, 'y'));
  texts.push_back(std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xe0\xa4\x95"));
  texts.push_back(std::string(1 << 20, 'z') + "\"\n" + std::string(77, '\\'));
  texts.push_back("");
  const Json values = {
      {"texts", texts},
      {"numbers",
       {0, -1, 42, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::uint64_t>::max(), 1.5, -0.0,
        1e300, 1e-7, 0.1, 123456789.125, 3.0}},
      {"nested", {{"a", Json::array()}, {"b", Json::object()}, {"c", {true, false, nullptr}}}},
      {"key \"with\"\tescapes\x01", 1},
      {"", "empty key"},
  };
  // The library's own dump is the reference, so any difference in escapes, number format or key
  // order fails.
  EXPECT_EQ(app::SafeJSON::data(values), values.dump());
  EXPECT_EQ(app::SafeJSON::data(Json::array({values, values})), Json::array({values, values}).dump());
  EXPECT_EQ(log.count(GUARD), 0);
  // Invalid UTF-8 deep inside a long text still takes the repairing way.
  std::string bad = std::string(100, 'a') + "\xff" + std::string(100, 'b');
  // The b's are joined on as a separate string because b is a hex digit and would be read as part
  // of the escape \xbd.
  EXPECT_EQ(app::SafeJSON::data(Json{{"k", {1, bad}}}),
            "{\"k\":[1,\"" + std::string(100, 'a') + "\xef\xbf\xbd" + std::string(100, 'b') + "\"]}");
  EXPECT_EQ(log.count(GUARD), 1);
}

TEST(SafeJSON, BareScalarsAreRefused) {
  LogFile log;
  for (const Json& v : {Json("text"), Json(5), Json(nullptr), Json(true)})
    EXPECT_THROW(app::SafeJSON::data(v), app::SafeJSON::Invalid);
  EXPECT_EQ(log.count(REFUSED), 4);
  EXPECT_EQ(app::SafeJSON::data(Json::array({1, 2})), "[1,2]");
  // The second argument asks for indented output, two spaces per level.
  EXPECT_EQ(app::SafeJSON::data(Json{{"b", 1}, {"a", 2}}, true), "{\n  \"a\": 2,\n  \"b\": 1\n}");
}

// Nesting past the limit is refused before anything walks it recursively.
TEST(SafeJSON, DeepValuesAreRefused) {
  auto nest = [](int depth) {
    Json v = 1;
    for (int i = 0; i < depth; ++i) {
      Json a = Json::array();
      // Moving keeps this cheap; a copy would walk the whole nested value again at each level.
      a.push_back(std::move(v));
      v = std::move(a);
    }
    return v;
  };
  // 512 opening brackets, the digit and 512 closing ones: the limit itself is still accepted.
  EXPECT_EQ(app::SafeJSON::data(nest(app::SafeJSON::MAX_DEPTH)).size(), 2 * 512 + 1u);
  for (int depth : {app::SafeJSON::MAX_DEPTH + 1, 100000})
    EXPECT_THROW(app::SafeJSON::data(nest(depth)), app::SafeJSON::Invalid) << depth;
  // Reading reports excess depth through a discarded value, where writing throws.
  EXPECT_TRUE(app::SafeJSON::read(std::string(100000, '[') + std::string(100000, ']')).is_discarded());
  EXPECT_EQ(app::SafeJSON::read(R"({"a":[1]})"), (Json{{"a", {1}}}));
}

TEST(Blobs, OneShotAndTheSizeRule) {
  std::string a = app::Blobs::put("abc"), b = app::Blobs::put("abc");
  ASSERT_NE(a, b);
  EXPECT_TRUE(
      std::regex_match(a, std::regex("/blob/[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}")));
  // substr(6) cuts off "/blob/", as take wants the bare identifier.
  EXPECT_EQ(app::Blobs::take(a.substr(6)).value_or(""), "abc");
  EXPECT_FALSE(app::Blobs::take(a.substr(6)).has_value());
  EXPECT_EQ(app::Blobs::take(b.substr(6)).value_or(""), "abc");

  Json small, big, empty;
  app::Blobs::carry(small, std::string(app::Blobs::B64_LIMIT, 'x'));
  app::Blobs::carry(big, std::string(app::Blobs::B64_LIMIT + 1, 'y'));
  app::Blobs::carry(empty, "");
  // Base64 writes 4 characters for each 3 bytes begun: 4 bytes give (4 + 2) / 3 * 4 = 8. A text of
  // exactly the limit still travels inline.
  EXPECT_EQ(small["b64"].get<std::string>().size(), (app::Blobs::B64_LIMIT + 2) / 3 * 4);
  EXPECT_FALSE(small.contains("blob"));
  ASSERT_TRUE(big.contains("blob"));
  EXPECT_EQ(app::Blobs::take(big["blob"].get<std::string>().substr(6))->size(), app::Blobs::B64_LIMIT + 1);
  EXPECT_EQ(empty["b64"], "");
}

TEST(Tickets, Lifecycle) {
  auto& d = app::Dialogs::shared();
  std::string t = d.ticket();
  EXPECT_EQ(d.result(t), (Json{{"ok", true}, {"done", false}}));
  d.step(t, 0.4, "s1");
  d.step(t, 0.5);
  // A step without a text keeps the previous one, so "s1" stays while p moves on.
  EXPECT_EQ(d.result(t), (Json{{"ok", true}, {"done", false}, {"p", 0.5}, {"s", "s1"}}));
  d.stop(t);
  EXPECT_TRUE(d.isStopped(t));
  d.finish(t, {{"ok", true}, {"done", true}, {"n", 1}});
  d.finish(t, {{"ok", true}, {"done", true}, {"n", 2}});
  EXPECT_FALSE(d.isStopped(t));
  // The later finish replaced the earlier one. Reading a finished result also uses up the ticket,
  // so the next read gets the absent answer, whereas the reads before finish left it in place.
  EXPECT_EQ(d.result(t)["n"], 2);
  const Json absent = {
      {"ok", false}, {"done", true}, {"msg", "The file dialog was closed before it answered - please try again."}};
  EXPECT_EQ(d.result(t), absent);
  EXPECT_EQ(d.result(""), absent);
  d.stop("never-issued");
  // Stopping an unknown ticket must not create an entry for it.
  EXPECT_FALSE(d.isStopped("never-issued"));
}
