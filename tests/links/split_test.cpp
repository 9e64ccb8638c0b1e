// Linked page names to path and page.
#include <gtest/gtest.h>

#include "links/pdf_pic.h"

// The last "#page=" splits the name when a whole number of at least 1 follows it; otherwise the
// whole name is the path and the page is 1. Page 99999999999 is held to 2147483647, while twenty
// nines are refused.
TEST(PDFPicSplit, PathAndPage) {
  struct Case {
    std::string name, path;
    int page;
  } cases[] = {
      {"/a/b.pdf#page=12", "/a/b.pdf", 12},   {"/a/b.pdf#page=", "/a/b.pdf#page=", 1},
      {"/a/b.pdf#page=0", "/a/b.pdf#page=0", 1}, {"/a/b.pdf#page=-2", "/a/b.pdf#page=-2", 1},
      {"/a/b.pdf#page=3a", "/a/b.pdf#page=3a", 1}, {"/a#page=2/b.pdf#page=4", "/a#page=2/b.pdf", 4},
      {"/a/b.pdf", "/a/b.pdf", 1},              {"/a/b.pdf#page=+5", "/a/b.pdf", 5},
      {"/a/b.pdf#page=99999999999", "/a/b.pdf", 2147483647},
      {"/a/b.pdf#page=99999999999999999999", "/a/b.pdf#page=99999999999999999999", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(links::PDFPic::split(c.name), (std::pair{c.path, c.page})) << c.name;
}
