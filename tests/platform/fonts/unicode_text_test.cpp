// UTF-16 bytes read as UTF-8 text: byte order marks, the order guessed
// without one, and the bytes that are no UTF-16.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/fonts/unicode_text.h"

namespace {
std::string le(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += char(c & 0xFF), out += char(c >> 8);
  return out;
}
std::string be(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += char(c >> 8), out += char(c & 0xFF);
  return out;
}
}  // namespace

TEST(Unicode, FromUTF16ReadsEitherByteOrder) {
  struct Case {
    const char* what;
    std::string bytes;
    std::optional<std::string> want;
  };
  const std::u16string id = u"com.microsoft.Powerpoint";
  const std::u16string mixed = u"Caf\u00E9 \u65E5\u672C \U0001F600";
  const Case cases[] = {
      {"little-endian, no mark", le(id), "com.microsoft.Powerpoint"},
      {"big-endian, no mark", be(id), "com.microsoft.Powerpoint"},
      {"little-endian mark", "\xFF\xFE" + le(mixed), "Caf\u00E9 \u65E5\u672C \U0001F600"},
      {"big-endian mark", "\xFE\xFF" + be(mixed), "Caf\u00E9 \u65E5\u672C \U0001F600"},
      {"a mark alone", "\xFF\xFE", ""},
      {"nothing", "", ""},
      {"odd byte count", le(id) + "x", std::nullopt},
      {"high surrogate alone", le(u"a") + std::string("\x3D\xD8", 2) + le(u"b"), std::nullopt},
      {"low surrogate alone", "\xFE\xFF" + std::string("\xDE\x00", 2), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Unicode::fromUTF16(c.bytes), c.want) << c.what;
}
