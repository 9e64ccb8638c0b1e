// Libraries opened on first use: a missing library or function is named in
// the error, and a table of a missing library is null.
#include "platform/core/lazy_library.h"

#include <array>

#include <gtest/gtest.h>

namespace {
using Cosine = double(double);  // the type of libm's cos
}

TEST(LazyLibrary, OpensOrSaysWhy) {
  struct Case {
    const char* name;
    const char* path;
    const char* function;
    bool ok;
    const char* error;  // what the error holds
  };
  // In the last row the library itself opens, yet ok() must turn false because the function is not
  // there. The error then names both the library and the function.
  const Case cases[] = {
      {"present", "libm.so.6", "cos", true, ""},
      {"no library", "/nonexistent/libzq-missing.so.1", "cos", false, "/nonexistent/libzq-missing.so.1"},
      {"no function", "libm.so.6", "zq_missing_function", false, "libm.so.6: no zq_missing_function"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::detail::LazyLibrary lib(c.path);
    auto* f = lib.get<Cosine>(c.function);
    EXPECT_EQ(lib.ok(), c.ok);
    EXPECT_EQ(f != nullptr, c.ok);
    if (c.ok) {
      EXPECT_EQ(f(0.0), 1.0);
      EXPECT_EQ(lib.error(), "");
    } else {
      // Only a part of the text is compared, since the rest of the message may come from the
      // system's loader.
      EXPECT_NE(lib.error().find(c.error), std::string::npos) << lib.error();
    }
  }
}

namespace {
// The order of the members matters: they are initialised as declared, and cos is looked up through
// lib, so lib has to come first.
struct MathTable {
  platform::detail::LazyLibrary lib{"libm.so.6"};
  Cosine* cos = lib.get<Cosine>("cos");
  std::array<const platform::detail::LazyLibrary*, 1> libs() const { return {&lib}; }
};
struct MissingTable {
  platform::detail::LazyLibrary lib{"/nonexistent/libzq-missing.so.1"};
  // The lookup gives null here and does not throw, so the table can be built before anyone asks
  // whether its library opened.
  Cosine* cos = lib.get<Cosine>("cos");
  std::array<const platform::detail::LazyLibrary*, 1> libs() const { return {&lib}; }
};
}  // namespace

TEST(LazyLibrary, ATableIsNullWhenItsLibraryIsMissing) {
  std::string why;
  const MathTable* math = platform::detail::openTable<MathTable>(&why);
  ASSERT_NE(math, nullptr);
  EXPECT_EQ(math->cos(0.0), 1.0);
  // The same string is passed to both calls, and after this one it has to name the library that
  // could not be opened.
  EXPECT_EQ(platform::detail::openTable<MissingTable>(&why), nullptr);
  EXPECT_NE(why.find("/nonexistent/libzq-missing.so.1"), std::string::npos) << why;
}
