// UTF-16 bytes read as UTF-8 text: byte order marks, the order guessed
// without one, and the bytes that are no UTF-16. Text cut after n clusters.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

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

// Cutting text after n user-perceived characters: clusters of several code
// points stay whole, and the end is found without walking the rest.
TEST(Unicode, GraphemesEndStopsAtTheNthCluster) {
  struct Case {
    const char* what;
    std::string text;
    size_t n;
    size_t end;
  };
  const std::string e = "e\xCC\x81";                                          // e and a combining acute
  const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";  // woman ZWJ girl
  const std::string flag = "\xF0\x9F\x87\xAF\xF0\x9F\x87\xB5";                // two regional indicators
  const Case cases[] = {
      {"nothing", "", 3, 0},
      {"none asked", "abc", 0, 0},
      {"shorter than n", "abc", 5, 3},
      {"exactly n", "abc", 3, 3},
      {"ASCII", "abcdef", 4, 4},
      {"combining marks", e + e + e, 2, 2 * e.size()},
      {"a ZWJ sequence", family + "x", 1, family.size()},
      {"a flag", flag + flag, 1, flag.size()},
      {"CR LF is one", "a\r\nb", 2, 3},
      {"ill-formed bytes", std::string("a\xFF\xFE") + "b", 2, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::Unicode::graphemesEnd(c.text, c.n), c.end) << c.what;
  EXPECT_EQ(platform::Unicode::firstGraphemes(e + e + e, 2), e + e);
  EXPECT_EQ(platform::Unicode::firstGraphemes(std::string("a\xFF") + "bc", 2), "a\xEF\xBF\xBD");

  // Only the clusters kept are read: text that ends in a page no one may
  // read is cut well before it.
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t readable = 64 * std::size_t(page);
  void* map = ::mmap(nullptr, readable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  char* bytes = static_cast<char*>(map);
  const std::string unit = e + "abcdefghijklm";  // 16 bytes, 14 clusters
  for (std::size_t at = 0; at + unit.size() <= readable + page; at += unit.size()) unit.copy(bytes + at, unit.size());
  ASSERT_EQ(::mprotect(bytes + readable, page, PROT_NONE), 0);
  // 71 units, then the accent and 5 letters.
  EXPECT_EQ(platform::Unicode::graphemesEnd(std::string_view(bytes, readable + page), 1000), 71u * 16 + 3 + 5);
  ::munmap(map, readable + page);
}
