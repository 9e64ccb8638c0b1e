/*
 * Pins down how typed field reads treat JSON objects: a value comes back only when the field
 * exists with a fitting type, and otherwise the result is empty. The first test covers single
 * values, the second lists of texts.
 */
#include "app/json.h"

#include <gtest/gtest.h>

#include <limits>

using app::Json;

TEST(JsonField, ReadsAFieldOnlyWithItsType) {
  const Json o = Json::parse(R"({"s": "x", "b": true, "i": 7, "d": 2.5, "n": null, "a": [1], "neg": -3})");
  EXPECT_EQ(app::field<std::string>(o, "s"), "x");
  EXPECT_EQ(app::field<bool>(o, "b"), true);
  EXPECT_EQ(app::field<long long>(o, "i"), 7);
  EXPECT_EQ(app::field<long long>(o, "neg"), -3);
  // A whole number is accepted as a double, but 2.5 is refused as a long long below.
  EXPECT_EQ(app::field<double>(o, "i"), 7.0);
  EXPECT_EQ(app::field<double>(o, "d"), 2.5);
  // Absent, null and an array: none of them gives a value for any of the four types.
  const struct { const char* key; } missing[] = {{"none"}, {"n"}, {"a"}};
  for (const auto& m : missing) {
    SCOPED_TRACE(m.key);
    EXPECT_FALSE(app::field<std::string>(o, m.key));
    EXPECT_FALSE(app::field<bool>(o, m.key));
    EXPECT_FALSE(app::field<double>(o, m.key));
    EXPECT_FALSE(app::field<long long>(o, m.key));
  }
  // Another type than asked for is none, never a conversion.
  EXPECT_FALSE(app::field<std::string>(o, "i"));
  EXPECT_FALSE(app::field<bool>(o, "i"));
  EXPECT_FALSE(app::field<bool>(o, "s"));
  EXPECT_FALSE(app::field<long long>(o, "d"));
  EXPECT_FALSE(app::field<double>(o, "s"));
  // Infinity has a number type in memory, yet it is refused.
  EXPECT_FALSE(app::field<double>(Json{{"inf", std::numeric_limits<double>::infinity()}}, "inf"));
  // A body that is no object has no fields.
  for (const Json& notObject : {Json(), Json::array({"s"}), Json("s"), Json(3)})
    EXPECT_FALSE(app::field<std::string>(notObject, "s"));
}

TEST(JsonField, ListsOfTextsAreAllTextOrNone) {
  const Json o = Json::parse(R"({"kinds": ["png", "PDF"], "empty": [], "mixed": ["a", 1], "one": "png"})");
  using Texts = std::vector<std::string>;
  EXPECT_EQ(app::field<Texts>(o, "kinds"), (Texts{"png", "PDF"}));
  // An empty list is a value, distinct from the missing field below.
  EXPECT_EQ(app::field<Texts>(o, "empty"), Texts{});
  // One number among the texts rejects the whole list; "a" is not returned alone.
  EXPECT_FALSE(app::field<Texts>(o, "mixed"));
  EXPECT_FALSE(app::field<Texts>(o, "one"));
  EXPECT_FALSE(app::field<Texts>(o, "none"));
}
