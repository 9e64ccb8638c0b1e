// The GSUB reader on hand-made tables.
#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>

#include "fonts/gsub.h"

using fonts::GSUB;

namespace {

// Big-endian 16-bit values.
std::string u16(std::initializer_list<int> vs) {
  std::string s;
  for (int v : vs) {
    s += char((v >> 8) & 0xFF);
    s += char(v & 0xFF);
  }
  return s;
}

// A structure whose head is followed by the parts its offsets point at:
// `head` holds placeholders 0 for offsets, `slots` tells where they go.
std::string joined(std::string head, const std::vector<std::pair<size_t, std::string>>& parts) {
  std::string out = head;
  for (auto& [slot, part] : parts) {
    size_t at = out.size();
    out[slot] = char((at >> 8) & 0xFF);
    out[slot + 1] = char(at & 0xFF);
    out += part;
  }
  return out;
}

std::string coverage1(std::initializer_list<int> glyphs) {
  std::string s = u16({1, int(glyphs.size())});
  for (int g : glyphs) s += u16({g});
  return s;
}

// A lookup of one type holding the subtables.
std::string lookup(int type, const std::vector<std::string>& subtables) {
  std::string head = u16({type, 0, int(subtables.size())});
  std::vector<std::pair<size_t, std::string>> parts;
  for (size_t j = 0; j < subtables.size(); ++j) {
    parts.emplace_back(head.size(), subtables[j]);
    head += u16({0});
  }
  return joined(head, parts);
}

std::string table(const std::vector<std::string>& lookups) {
  std::string list = u16({int(lookups.size())});
  std::vector<std::pair<size_t, std::string>> parts;
  for (size_t i = 0; i < lookups.size(); ++i) {
    parts.emplace_back(list.size(), lookups[i]);
    list += u16({0});
  }
  return u16({1, 0, 0, 0, 10}) + joined(list, parts);
}

std::string single1(int delta, const std::string& cov) { return joined(u16({1, 0, delta}), {{2, cov}}); }

std::string single2(const std::string& cov, std::initializer_list<int> subs) {
  std::string head = u16({2, 0, int(subs.size())});
  for (int g : subs) head += u16({g});
  return joined(head, {{2, cov}});
}

// Sequences (multiple) or alternate sets: count, offsets, then each list.
std::string lists(const std::string& cov, const std::vector<std::vector<int>>& ls) {
  std::string head = u16({1, 0, int(ls.size())});
  std::vector<std::pair<size_t, std::string>> parts{{2, cov}};
  for (auto& l : ls) {
    std::string body = u16({int(l.size())});
    for (int g : l) body += u16({g});
    parts.emplace_back(head.size(), body);
    head += u16({0});
  }
  return joined(head, parts);
}

struct Lig {
  int glyph, count;
  std::vector<int> rest;
};
std::string ligatures(const std::string& cov, const std::vector<std::vector<Lig>>& sets) {
  std::string head = u16({1, 0, int(sets.size())});
  std::vector<std::pair<size_t, std::string>> parts{{2, cov}};
  for (auto& set : sets) {
    std::string sh = u16({int(set.size())});
    std::vector<std::pair<size_t, std::string>> ligs;
    for (const Lig& l : set) {
      std::string lt = u16({l.glyph, l.count});
      for (int g : l.rest) lt += u16({g});
      ligs.emplace_back(sh.size(), lt);
      sh += u16({0});
    }
    parts.emplace_back(head.size(), joined(sh, ligs));
    head += u16({0});
  }
  return joined(head, parts);
}

std::string extension(int type, const std::string& target) { return u16({1, type, 0, 8}) + target; }

// Processor time of this thread, however busy the machine.
double cpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

using Pairs = std::vector<std::pair<uint16_t, uint16_t>>;
using Lists = std::vector<std::pair<uint16_t, GSUB::Glyphs>>;
using Ligas = std::vector<std::pair<GSUB::Glyphs, uint16_t>>;

}  // namespace

TEST(GSUB, TooShortOrEmpty) {
  EXPECT_TRUE(GSUB(std::string(10, '\0')).lookups.empty());
  EXPECT_TRUE(GSUB(std::string(11, '\0')).lookups.empty());
  EXPECT_TRUE(GSUB(u16({1, 0, 0, 0, 10, 0})).lookups.empty());  // no lookups listed
  EXPECT_TRUE(GSUB("").lookups.empty());
}

TEST(GSUB, SingleSubstitutions) {
  // Delta -1 wraps glyph 0 round to 65535.
  GSUB one(table({lookup(1, {single1(0xFFFF, coverage1({0, 10}))})}));
  ASSERT_EQ(one.lookups.size(), 1u);
  EXPECT_EQ(one.lookups[0].single, (Pairs{{0, 65535}, {10, 9}}));
  // Ranges (5, 7) and (9, 8) cover 5, 6, 7: a fourth substitute has no glyph.
  std::string ranges = u16({2, 2, 5, 7, 0, 9, 8, 3});
  GSUB two(table({lookup(1, {single2(ranges, {50, 60, 70, 80})})}));
  EXPECT_EQ(two.lookups[0].single, (Pairs{{5, 50}, {6, 60}, {7, 70}}));
}

TEST(GSUB, OtherTypesStandEmptyInPlace) {
  GSUB g(table({lookup(6, {u16({1, 0, 0})}), lookup(1, {single1(1, coverage1({3}))}),
                lookup(1, {u16({3, 0, 0})}) /* an unknown format */, lookup(5, {})}));
  ASSERT_EQ(g.lookups.size(), 4u);
  EXPECT_TRUE(g.lookups[0].empty());
  EXPECT_EQ(g.lookups[1].single, (Pairs{{3, 4}}));
  EXPECT_TRUE(g.lookups[2].empty());
  EXPECT_TRUE(g.lookups[3].empty());
}

TEST(GSUB, MultipleAndAlternate) {
  GSUB g(table(
      {lookup(2, {lists(coverage1({4, 5}), {{7, 8, 9}, {}})}), lookup(3, {lists(coverage1({4}), {{11, 12}, {13}})})}));
  ASSERT_EQ(g.lookups.size(), 2u);
  EXPECT_EQ(g.lookups[0].multi, (Lists{{4, {7, 8, 9}}, {5, {}}}));
  // One covered glyph: the second set has none.
  EXPECT_EQ(g.lookups[1].alt, (Lists{{4, {11, 12}}}));
}

TEST(GSUB, LigaturesDirectAndThroughExtension) {
  const int f = 20, i = 21;
  std::string sub = ligatures(coverage1({f}), {{{30, 2, {i}}, {31, 1, {}}, {32, 0, {}}}});
  Ligas want{{{f, i}, 30}, {{f}, 31}};
  GSUB direct(table({lookup(4, {sub})}));
  EXPECT_EQ(direct.lookups[0].liga, want);
  GSUB wrapped(table({lookup(7, {extension(4, sub), extension(1, single1(1, coverage1({2})))})}));
  EXPECT_EQ(wrapped.lookups[0].liga, want);
  EXPECT_EQ(wrapped.lookups[0].single, (Pairs{{2, 3}}));
}

TEST(GSUB, DamagedTablesReadZeros) {
  std::string t =
      table({lookup(1, {single2(coverage1({1, 2, 3}), {7, 8, 9})}), lookup(2, {lists(coverage1({4}), {{5, 6}})})});
  // Cut anywhere: never a failure, and never more than the whole table gave.
  for (size_t n = 0; n <= t.size(); ++n) {
    GSUB g(t.substr(0, n));
    EXPECT_LE(g.lookups.size(), 2u);
    for (auto& l : g.lookups) EXPECT_LE(l.single.size() + l.multi.size(), 3u);
  }
}

// Every subtable of every lookup at one large coverage range (30000 x 1000
// x 65536 entries): the work stops at the allowance.
TEST(GSUB, BoundedWork) {
  const int lookups = 30000, subtables = 1000;
  std::string sub = u16({1, 6, 1, 2, 1, 0, 0xFFFF, 0});  // format 1, delta 1, one range 0..65535
  int listSize = 2 + 2 * lookups, lookupSize = 6 + 2 * subtables;
  std::string list = u16({lookups});
  for (int i = 0; i < lookups; ++i) list += u16({listSize});
  std::string lk = u16({1, 0, subtables});
  for (int j = 0; j < subtables; ++j) lk += u16({lookupSize});
  std::string t = u16({1, 0, 0, 0, 10}) + list + lk + sub;
  double t0 = cpuSeconds();
  GSUB g(t);
  double s = cpuSeconds() - t0;
  size_t entries = 0;
  for (auto& l : g.lookups) entries += l.single.size();
  EXPECT_GT(entries, 0u);
  EXPECT_LE(entries, GSUB::MAX_ENTRIES);
  // Unbounded, this is 2 x 10^12 reads: hours. Bounded, under a second in
  // a debug build and a few under the address sanitizer.
  EXPECT_LT(s, 60.0);
}
