// The engine's own file URLs, standard paths and UTF-8 repair give what the
// desktop's GLib gives for the same input: the desktop and thumbnail caches
// name files by these. GLib is linked here only to compare with.
#include <glib.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/core/files.h"
#include "platform/core/text.h"

namespace {
// Takes ownership of a string GLib allocated: copies it, then frees it with g_free. Null, GLib's
// sign of failure, becomes nullopt and so stays distinct from an empty string.
std::optional<std::string> take(gchar* s) {
  if (!s) return std::nullopt;
  std::string out(s);
  g_free(s);
  return out;
}
}  // namespace

TEST(GLibParity, FileURLsBothWays) {
  const char* paths[] = {"/tmp/a b#.txt", "/", "/x/\u00e9\u4e2d", "/a!$&'()*+,;=:@~-_./q?r", "/a\"<>[]\\^`{|}%",
                         "/\x7f\x01", "relative", "", "//two", "/a%2Fb"};
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    // Comparing optionals checks refusals too: for "relative" and "" GLib returns null, so fileURL
    // must give nullopt.
    EXPECT_EQ(platform::Files::fileURL(p), take(g_filename_to_uri(p, nullptr, nullptr)));
  }
  const char* urls[] = {"file:///tmp/a%20b", "FILE:///x", "file://localhost/x", "file://host.example/x",
                        "file://127.0.0.1/x", "file://-bad/x", "file://a-/x", "file://ok./x", "file://h",
                        "file:/single", "file:///a%2Fb", "file:///a%00b", "file:///a%zz", "file:///a%4", "file:///a#f",
                        "http://x/y", "file:relative", "file:///%C3%A9", "file:////dbl", "file://%6Cocalhost/x"};
  for (const char* u : urls) {
    SCOPED_TRACE(u);
    // The null second argument means GLib does not report the host, so a URL with a valid foreign
    // host still yields its path. An escaped slash (%2F) or NUL (%00) is refused.
    EXPECT_EQ(platform::Files::pathFromFileURL(u), take(g_filename_from_uri(u, nullptr, nullptr)));
  }
}

TEST(GLibParity, StandardPaths) {
  const char* paths[] = {"/a//b/./c/../d", "x/y", "/", "/a/", "", ".", "..", "/..", "/../a", "//a/b", "///a",
                         "////a/../..", "/a/b/../../..", "a/./b/", "/a/.b/..c/...", "//", "//.."};
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    // Relative input is resolved against "/", so "x/y" becomes "/x/y", and ".." at the root stays
    // there.
    EXPECT_EQ(platform::Files::standardPath(p), take(g_canonicalize_filename(p, "/")));
  }
}

TEST(GLibParity, UTF8Repair) {
  // Literals such as "a\xff" "b" are split because the hex escape would otherwise swallow the next
  // letter as a digit.
  const std::string texts[] = {"plain", "caf\xc3\xa9", "a\xff" "b", "\xe2\x82", "\xe2\x82" "A", "\xc0\xaf",
                               "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xef\xbf\xbe", std::string("a\0\xff", 3),
                               "\xf0\x9f\x98\x80\xf0\x9f", "\x80\x80\x80"};
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    const bool valid = g_utf8_validate_len(t.data(), t.size(), nullptr) || t.find('\0') != std::string::npos;
    // GLib's length-based check rejects an embedded NUL, so such a text is left out of the
    // validity comparison and only its repair is compared.
    if (t.find('\0') == std::string::npos) {
      EXPECT_EQ(platform::Text::isValidUTF8(t), valid);
    }
    // Passing the size makes GLib repair the bytes after a NUL too. It replaces the NUL itself, so
    // the result survives being read as a C string in take().
    EXPECT_EQ(platform::Text::validUTF8(t), *take(g_utf8_make_valid(t.data(), static_cast<gssize>(t.size()))));
  }
}
