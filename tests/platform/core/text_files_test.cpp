/*
 * Checks the core helpers for text, files, byte buffers and path names by calling them directly
 * and comparing results, mostly from tables of inputs and wanted outputs. The text, path-name and
 * buffer tests work in memory alone. The tests for regular files and free names work on real
 * entries in a temporary folder of their own, which they remove again. No test leans on another,
 * so the order they run in does not matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/core/bytes.h"
#include "platform/core/files.h"
#include "platform/core/keep_write.h"
#include "platform/core/path_name.h"
#include "platform/core/text.h"
#include "tests/support/program.h"

using platform::Text::CharKind;

TEST(Text, EveryCharSeesEachCharacterWithItsClass) {
  // kinds is compared only where valid is true, so the rows for ill-formed bytes and for an
  // embedded NUL say nothing about what the callback saw before the refusal. The NUL row gives its
  // length, 3, since a plain literal would end at the NUL.
  struct Case {
    std::string text;
    bool valid;
    std::vector<CharKind> kinds;
  } cases[] = {
      {"", true, {}},
      {"a\u00e9", true, {CharKind::letter, CharKind::letter}},
      {"7\u0661\u2163\u00bd", true, {CharKind::number, CharKind::number, CharKind::number, CharKind::number}},
      {" \u3000\t:", true, {CharKind::space, CharKind::space, CharKind::other, CharKind::other}},
      {"a\xff", false, {}},
      {std::string("a\0b", 3), false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<CharKind> seen;
    EXPECT_EQ(platform::Text::everyChar(c.text,
                                        [&](char32_t, CharKind k) {
                                          seen.push_back(k);
                                          return true;
                                        }),
              c.valid);
    if (c.valid) {
      EXPECT_EQ(seen, c.kinds);
    }
  }
  // Stops at the first refusal.
  int calls = 0;
  // The callback accepts a, refuses b and is never handed c, so calls ends at 2 and everyChar
  // returns false though the text itself is well formed.
  EXPECT_FALSE(platform::Text::everyChar("abc", [&](char32_t c, CharKind) {
    ++calls;
    return c != 'b';
  }));
  EXPECT_EQ(calls, 2);
}

TEST(Files, FileURLsAndStandardPaths) {
  // Left bare, the # would start a URL's fragment and cut the name short, so it is written %23.
  EXPECT_EQ(platform::Files::fileURL("/tmp/a b#.txt"), "file:///tmp/a%20b%23.txt");
  EXPECT_FALSE(platform::Files::fileURL("relative/x"));
  // There and back again: a lone % has to be escaped on the way out, or decoding would take it for
  // the start of an escape.
  EXPECT_EQ(platform::Files::pathFromFileURL(*platform::Files::fileURL("/tmp/\u00e9 %")), "/tmp/\u00e9 %");
  // In the first pair the double slash and the dot fall away and .. takes c with it, which leaves
  // /a/b/d. A relative path is read from the root.
  for (auto [in, out] : {std::pair{"/a//b/./c/../d", "/a/b/d"}, {"x/y", "/x/y"}, {"/", "/"}, {"/a/", "/a"}})
    EXPECT_EQ(platform::Files::standardPath(in), out) << in;
}

TEST(Files, OnlyARegularFileIsRegular) {
  const std::string dir = testing_support::tempDir("files");
  ASSERT_FALSE(dir.empty());
  { std::ofstream(dir + "/plain") << "x"; }
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink((dir + "/plain").c_str(), (dir + "/link").c_str()), 0);
  // The link counts as regular because its target is. In the last row a path handed on as a C
  // string would end at the NUL and name the existing plain file, so the answer must come from the
  // whole string.
  const struct {
    std::string path;
    bool regular;
  } cases[] = {{dir + "/plain", true}, {dir + "/link", true},   {dir + "/fifo", false},
               {dir, false},           {"/dev/null", false},    {dir + "/none", false},
               {"", false},            {dir + "/plain" + std::string(1, '\0') + "x", false}};
  for (const auto& c : cases) EXPECT_EQ(platform::Files::isRegular(c.path), c.regular) << c.path;
  std::filesystem::remove_all(dir);
}

// The first free name is taken, in order; a name the system would cut at a
// NUL is refused, never written under another; the search ends.
TEST(Files, WriteFirstFreeTakesTheFirstFreeNameAndGivesUp) {
  // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/zq-free-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  // A failed ASSERT returns from the test at once; the destructor removes the folder on that way
  // out too.
  struct Cleanup {
    std::string dir;
    ~Cleanup() { std::filesystem::remove_all(dir); }
  } cleanup{dir};
  auto read = [](const std::string& path) {
    std::string out;
    EXPECT_TRUE(platform::Files::readRegular(path, out, 100)) << path;
    return out;
  };
  // The inner lambda copies base because it outlives the call that made it. Tries below 2 give the
  // bare name, then come "Deck 2.x", "Deck 3.x" and so on.
  auto numbered = [](const std::string& base) {
    return [base](int i) { return i < 2 ? base + ".x" : base + " " + std::to_string(i) + ".x"; };
  };
  { std::ofstream(dir + "/Deck 2.x") << "old"; }
  // "Deck 2.x" is there beforehand, so the first round takes the bare name, the second steps over
  // 2 to 3, and the third finds 3 taken as well and gets 4.
  for (const char* want : {"Deck.x", "Deck 3.x", "Deck 4.x"}) {
    std::string path, error;
    ASSERT_TRUE(platform::Files::writeFirstFree(dir, numbered("Deck"), "new", path, error)) << error;
    EXPECT_EQ(path, dir + "/" + want);
    EXPECT_EQ(read(path), "new");
  }
  EXPECT_EQ(read(dir + "/Deck 2.x"), "old");
  std::string path, error;
  // Cut at the NUL, this name would create a file called a, which is why its absence is checked
  // below.
  EXPECT_FALSE(platform::Files::writeFirstFree(dir, numbered(std::string("a\0b", 3)), "new", path, error));
  EXPECT_EQ(error, "Invalid argument");
  EXPECT_FALSE(std::filesystem::exists(dir + "/a"));
  // One name for every try: taken once, taken every time after.
  EXPECT_TRUE(platform::Files::writeFirstFree(dir, [](int) { return "same.x"; }, "new", path, error));
  EXPECT_FALSE(platform::Files::writeFirstFree(dir, [](int) { return "same.x"; }, "new", path, error));
  EXPECT_EQ(error, "every name from same.x to same.x is taken");
  // The five are the old "Deck 2.x", the three names taken in the loop and same.x. A sixth entry
  // would mean that a refused or unfinished write left something behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 5);
}

TEST(Bytes, GrowKeepsTheOldBytesAndTakesWhatIsWritten) {
  // Across reallocation into huge-page storage, within capacity and back down.
  for (std::size_t n : {std::size_t(100), std::size_t(5) << 20, std::size_t(12) << 20, std::size_t(3)}) {
    SCOPED_TRACE(n);
    std::string s = "abc";
    // With 6 MiB reserved, growing to 5 MiB fits the capacity and growing to 12 MiB has to
    // reallocate. The two small sizes start from the bare three-byte string.
    if (n > 100) s.reserve(6 << 20);
    platform::Bytes::grow(s, n);
    ASSERT_EQ(s.size(), n);
    EXPECT_EQ(s.substr(0, 3), "abc");
    // The bytes past the old three are written before they are read; the test asks nothing of what
    // grow leaves in them.
    for (std::size_t i = 3; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
    // For n = 100 the last byte is 'a' + 99 % 26, a v. For n = 3 the loop above does not run and
    // the formula gives c, the last of the old bytes.
    EXPECT_EQ(s[n - 1], static_cast<char>('a' + (n - 1) % 26));
    EXPECT_EQ(s.c_str()[n], '\0');
  }
}

TEST(PathName, LastFolderExtensionAndStemReadOneWay) {
  // Trailing slashes do not count, and a dot that starts the name begins no extension. A dot at
  // the end gives an empty extension and is dropped from the stem, yet stays in last.
  struct Case {
    const char* path;
    const char* last;
    const char* folder;
    const char* extension;
    const char* stem;
  } cases[] = {
      {"/a/b.png", "b.png", "/a", "png", "b"},
      {"/a/b.png/", "b.png", "/a", "png", "b"},
      {"/a/b//", "b", "/a", "", "b"},
      {"b.tar.gz", "b.tar.gz", "", "gz", "b.tar"},
      {"/b", "b", "/", "", "b"},
      {"/.bashrc", ".bashrc", "/", "", ".bashrc"},
      {"/a/.x.PNG", ".x.PNG", "/a", "PNG", ".x"},
      {"a.b/c", "c", "a.b", "", "c"},
      {"/a/b.", "b.", "/a", "", "b"},
      {"", "", "", "", ""},
      {"/", "/", "/", "", "/"},
      {"//", "/", "/", "", "/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform::PathName::last(c.path), c.last);
    EXPECT_EQ(platform::PathName::folder(c.path), c.folder);
    EXPECT_EQ(platform::PathName::extension(c.path), c.extension);
    EXPECT_EQ(platform::PathName::stem(c.path), c.stem);
  }
  // folder gives an empty string for a bare name; folderOnDisk gives a dot instead, a folder that
  // can be opened.
  EXPECT_EQ(platform::PathName::folderOnDisk("b.png"), ".");
  EXPECT_EQ(platform::PathName::folderOnDisk("/a/b.png"), "/a");
}

TEST(Text, LowerTouchesOnlyASCIILetters) {
  // The fourth row holds the neighbours of both letter ranges: @ and [ stand on either side of A
  // to Z, ` and { on either side of a to z. Only the Z among them may change.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"PNG", "png"},
      {"Deck.SVG", "deck.svg"},
      {"@[`{Z", "@[`{z"},
      {"\xC3\x89T\xC3\x89", "\xC3\x89t\xC3\x89"},  // É stays: a locale's tolower may not
      {"\xC9I", "\xC9i"},                          // a Latin-1 byte stays as it is
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(platform::Text::lower(in), out) << in;
}
