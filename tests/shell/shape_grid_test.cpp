// The Convert Shape grid's rules without any toolkit: layout, sections,
// keys, hit testing, firing and the menu-index queries.
#include "shell/shape_grid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/pictures/codecs.h"
#include "platform/core/text.h"

using shell::ShapeGridView;
using Json = nlohmann::json;
namespace K = platform::GridView::Key;

namespace {

// A grid whose views are counters and whose later turns run on demand.
struct Grid {
  // The callbacks set in the constructor capture this, so a Grid has to stay where it was made and
  // must not be copied.
  ShapeGridView g;
  int announced = 0, closed = 0;
  std::vector<std::function<void()>> later;
  std::vector<std::string> ran;
  Grid() {
    g.seams.changed = [] {};
    g.seams.announce = [this] { ++announced; };
    g.seams.closeMenus = [this] { ++closed; };
    // Work for a later turn is only stored here, which lets a test look at the state between a
    // firing and its command.
    g.seams.later = [this](std::function<void()> fn) { later.push_back(std::move(fn)); };
    g.run = [this](const std::string& k) { ran.push_back(k); };
  }
  void turn() {
    // The queue is taken out before it runs: a function that queues more work then adds to the
    // next turn and cannot disturb this loop.
    auto fns = std::move(later);
    later.clear();
    for (auto& fn : fns) fn();
  }
};

// Keys and names count from 0, so items(3, "arr") gives arr0 to arr2, named "Shape 0" to "Shape
// 2".
Json items(int n, const std::string& prefix = "s") {
  Json out = Json::array();
  for (int i = 0; i < n; ++i)
    out.push_back({{"k", prefix + std::to_string(i)}, {"name", "Shape " + std::to_string(i)}});
  return out;
}

std::string pngBase64(int w, int h) {
  auto bm = platform::Bitmap::make(w, h, true);
  EXPECT_TRUE(bm);
  // Every byte at 0xff gives opaque white in any channel order. Rows are filled one by one because
  // the stride may be longer than the four bytes per pixel.
  for (int y = 0; y < h; ++y) std::memset(bm->data() + y * bm->stride(), 0xff, static_cast<std::size_t>(w) * 4);
  bm->changed();
  return platform::Text::base64(platform::Codecs::png(*bm).value());
}

// The CRC-32 that PNG chunks carry, computed bit by bit with the lowest bit first. It starts from
// all ones and is inverted at the end; "123456789" gives 0xcbf43926.
uint32_t crc32(const std::string& s) {
  uint32_t c = 0xffffffffu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// A valid PNG whose header claims w x h (far beyond what the codecs decode).
std::string hugePngBase64(uint32_t w, uint32_t h) {
  std::string bytes;
  EXPECT_TRUE(platform::Text::unbase64(pngBase64(1, 1), bytes));
  // Overwrites four bytes, highest first: 30000 is 0x7530 and becomes 00 00 75 30.
  auto put = [&](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i) & 255);
  };
  put(16, w);
  put(20, h);
  // The checksum covers the chunk's 4 type bytes and 13 data bytes, from 12 to 28, and stands at
  // 29. It has to be computed after both sizes are in place; with the old one the picture could be
  // refused for its checksum instead of its size.
  put(29, crc32(bytes.substr(12, 17)));
  return platform::Text::base64(bytes);
}

}  // namespace

TEST(ShapeGrid, OwnGroupLayout) {
  Grid t;
  ASSERT_EQ(t.g.groups().size(), 1u);
  const auto& own = t.g.groups()[0];
  EXPECT_EQ(own.title, "Frame");
  EXPECT_EQ(own.cap, (platform::Rect{14, 4, 334, 17}));
  ASSERT_EQ(own.cells.size(), 8u);
  for (int j = 0; j < 8; ++j) {
    // Cells are 26 wide with a gap of 2, so they repeat every 28: cell 7 starts at 14 + 196 = 210
    // and ends at 236.
    EXPECT_EQ(own.cells[j].r, (platform::Rect{14.0 + 28 * j, 21, 26, 26})) << j;
    EXPECT_EQ(own.cells[j].k, ShapeGridView::own[j].key);
    EXPECT_EQ(own.cells[j].name, ShapeGridView::own[j].name);
    // For the built-in shapes this is the index into ShapeGridView::own; cells from a page have
    // -1.
    EXPECT_EQ(own.cells[j].own, j);
    EXPECT_FALSE(own.cells[j].img);
  }
  // Twelve cells take 12 * 28 - 2 = 334, and a margin of 14 on both sides makes 362. The eight own
  // cells do not narrow it.
  EXPECT_EQ(t.g.width(), 362);
  EXPECT_EQ(t.g.height(), 52);
  EXPECT_EQ(t.g.rows().size(), 1u);
}

TEST(ShapeGrid, WorkedLayoutWithAGroupOfThirty) {
  Grid t;
  t.g.setSections(Json::array({{{"title", "More"}, {"items", items(30)}}}));
  ASSERT_EQ(t.g.groups().size(), 2u);
  const auto& g = t.g.groups()[1];
  // The own cells end at 47 and the next caption starts 7 lower. It is 17 high, which puts the
  // first cells at 71.
  EXPECT_EQ(g.cap, (platform::Rect{14, 54, 334, 17}));
  EXPECT_EQ(g.cells[0].r.y, 71);
  EXPECT_EQ(g.cells[12].r.y, 99);
  EXPECT_EQ(g.cells[24].r.y, 127);
  // Cell 29 is in row 2, column 5: x is 14 + 5 * 28 = 154 and y is 71 + 2 * 28 = 127. The height
  // adds the cell's 26 and 5 below it, 158.
  EXPECT_EQ(g.cells[29].r, (platform::Rect{154, 127, 26, 26}));
  EXPECT_EQ(t.g.height(), 158);
  EXPECT_EQ(t.g.count(), 38);
  // A row never spans two groups.
  auto rows = t.g.rows();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[1].front(), 8);
  EXPECT_EQ(rows[3].size(), 6u);
}

TEST(ShapeGrid, SectionsAreReadAsTheyCome) {
  Grid t;
  const std::string png = pngBase64(4, 4);
  // Of the nine entries in "Arrows" the last three are dropped: one has no key, one a number as
  // key, and one is not an object. A picture that cannot be used costs only the picture, as d, e
  // and f show. The sections without a usable item, without an item list or without a title vanish
  // whole.
  Json sections = Json::array({
      {{"title", "Arrows"},
       {"items", Json::array({{{"k", "a"}, {"name", "Arrow"}},
                              {{"k", "b"}},
                              {{"k", "c"}, {"png", png}},
                              {{"k", "d"}, {"png", "not base64!"}},
                              {{"k", "e"}, {"png", png.substr(0, png.size() - 1) + "\n"}},
                              {{"k", "f"}, {"png", hugePngBase64(30000, 30000)}},
                              {{"name", "no key"}},
                              {{"k", 5}},
                              "text"})}},
      {{"title", "Empty"}, {"items", Json::array({{{"name", "x"}}})}},
      {{"title", "Bad items"}, {"items", "none"}},
      {{"items", items(2)}},
      {{"title", "Last"}, {"items", items(13, "z")}},
  });
  // A highlight is set first so that the new list can be seen to clear it; its index could point
  // to another cell afterwards.
  t.g.setHot(3);
  t.g.setSections(sections);
  EXPECT_EQ(t.g.hot(), -1);
  ASSERT_EQ(t.g.groups().size(), 3u);
  const auto& arrows = t.g.groups()[1];
  EXPECT_EQ(arrows.title, "Arrows");
  ASSERT_EQ(arrows.cells.size(), 6u);
  struct Row {
    const char* k;
    const char* name;
    bool pic;
  };
  // Page keys get the prefix "ppt:", and a missing name falls back to the key without the prefix.
  const Row rows[] = {{"ppt:a", "Arrow", false}, {"ppt:b", "b", false}, {"ppt:c", "c", true},
                      {"ppt:d", "d", false},     {"ppt:e", "e", false}, {"ppt:f", "f", false}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(arrows.cells[i].k, rows[i].k);
    EXPECT_EQ(arrows.cells[i].name, rows[i].name);
    EXPECT_EQ(static_cast<bool>(arrows.cells[i].img), rows[i].pic) << rows[i].k;
    EXPECT_EQ(arrows.cells[i].own, -1);
  }
  // Pictures are kept small whatever their size.
  EXPECT_EQ(arrows.cells[2].img->w, 36);
  EXPECT_EQ(arrows.cells[2].img->argb.size(), 36u * 36u);
  // Thirteen cells take two rows; the thirteenth starts the second at x 14.
  const auto& last = t.g.groups()[2];
  EXPECT_EQ(last.cells[12].r.x, 14);
  EXPECT_EQ(last.cells[12].r.y, last.cells[0].r.y + 28);
  // A new list replaces every page section.
  t.g.setSections(Json::array());
  EXPECT_EQ(t.g.groups().size(), 1u);
}

TEST(ShapeGrid, HitAreasReachIntoTheGaps) {
  Grid t;
  // A cell answers for 1 unit around itself. Cell 0 spans 14 to 40 and cell 1 starts at 42, so 41
  // belongs to both and goes to the first, while 41.5 is cell 1. Outside, 13 and 237 still hit,
  // but 12.5 and 238 miss; downwards the reach ends at 48.
  struct Case {
    double x, y;
    int cell;
  } cases[] = {{27, 34, 0},    {41, 34, 0},    {41.5, 34, 1}, {13, 20, 0},
               {12.5, 34, -1}, {27, 48.5, -1}, {237, 34, 7},  {238, 34, -1}};
  for (const auto& c : cases) EXPECT_EQ(t.g.cellAt(c.x, c.y), c.cell) << c.x << "," << c.y;
}

TEST(ShapeGrid, Keyboard) {
  // Each case: sections (groups of n cells after the own group), a starting
  // highlight, the keys, and after each key (used, hot).
  struct Step {
    uint16_t key;
    bool used;
    int hot;
  };
  // Indexes run on through the groups. With groups of 12 and 3 the rows are 0-7, 8-19 and 20-22:
  // down from 18, column 10, lands on 22, the last of the short row. Up from there goes to 10,
  // because the column is taken from the current cell and not remembered. With a group of 30, down
  // keeps column 5: 5, 13, 25.
  struct Case {
    const char* what;
    std::vector<int> groups;
    int start;
    std::vector<Step> steps;
  } cases[] = {
      {"arrows start at the first cell", {}, -1, {{K::left, true, 0}}},
      {"end starts at the last", {}, -1, {{K::end, true, 7}}},
      {"other keys unused", {}, -1, {{0, false, -1}, {K::escape + 1, false, -1}}},
      {"left and right stop at the ends", {}, 0, {{K::left, true, 0}, {K::end, true, 7}, {K::right, true, 7}}},
      {"down and up leave no row", {}, 3, {{K::down, false, 3}, {K::up, false, 3}}},
      {"down into a short row", {12, 3}, 18, {{K::down, true, 22}, {K::up, true, 10}}},
      {"down crosses into the next group", {30}, 5, {{K::down, true, 13}, {K::down, true, 25}}},
      {"home and end", {30}, 12, {{K::home, true, 0}, {K::end, true, 37}, {K::right, true, 37}}},
      {"escape closes", {}, 4, {{K::escape, true, -1}}},
      {"escape without highlight closes", {}, -1, {{K::escape, true, -1}}},
  };
  for (const auto& c : cases) {
    Grid t;
    Json s = Json::array();
    for (std::size_t i = 0; i < c.groups.size(); ++i)
      s.push_back({{"title", "G" + std::to_string(i)}, {"items", items(c.groups[i], "g" + std::to_string(i))}});
    if (!s.empty()) t.g.setSections(s);
    // This must follow setSections, which clears the highlight.
    t.g.setHot(c.start);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      EXPECT_EQ(t.g.key(c.steps[i].key), c.steps[i].used) << c.what << " step " << i;
      EXPECT_EQ(t.g.hot(), c.steps[i].hot) << c.what << " step " << i;
    }
  }
}

TEST(ShapeGrid, ReturnHighlightsThenFires) {
  Grid t;
  // Without a highlight, return only selects the first cell; it takes a second press to fire.
  EXPECT_TRUE(t.g.key(K::ret));
  EXPECT_EQ(t.g.hot(), 0);
  EXPECT_FALSE(t.g.fired);
  EXPECT_EQ(t.announced, 1);
  // Moves announce even when the highlight stays.
  EXPECT_TRUE(t.g.key(K::left));
  EXPECT_EQ(t.announced, 2);
  EXPECT_TRUE(t.g.key(K::right));
  EXPECT_TRUE(t.g.key(K::space));
  EXPECT_EQ(t.g.fired, "rounded");
  EXPECT_EQ(t.closed, 1);
  // The command goes on a later turn, after the menus closed.
  EXPECT_TRUE(t.ran.empty());
  t.turn();
  EXPECT_EQ(t.ran, std::vector<std::string>{"rounded"});
  // Firing keeps the highlight, so enter sends the same cell again. It also closes the menus a
  // second time, and the escape below makes it three.
  EXPECT_TRUE(t.g.key(K::enter));
  t.turn();
  EXPECT_EQ(t.ran.back(), "rounded");
  // Escape closes and clears without announcing.
  const int before = t.announced;
  EXPECT_TRUE(t.g.key(K::escape));
  EXPECT_EQ(t.closed, 3);
  EXPECT_EQ(t.announced, before);
}

TEST(ShapeGrid, FireFindAndIndex) {
  Grid t;
  t.g.setSections(Json::array({{{"title", "Arrows"}, {"items", items(3, "arr")}}}));
  EXPECT_FALSE(t.g.fire(-1));
  // There are 8 own and 3 page cells, so 11 is one past the end. An index out of range fires
  // nothing and leaves the menus open; 9 is the second page cell, arr1.
  EXPECT_FALSE(t.g.fire(11));
  EXPECT_EQ(t.closed, 0);
  EXPECT_EQ(t.g.fire(9), "ppt:arr1");
  t.turn();
  EXPECT_EQ(t.ran, std::vector<std::string>{"ppt:arr1"});

  // A single name is looked up among the own cells only, so "Shape 2" alone finds nothing. A page
  // cell needs its group's title before it, and the result is the index through all groups: 8 + 2
  // = 10.
  struct Find {
    std::vector<std::string> path;
    std::optional<int> i;
  } finds[] = {{{"Star"}, 7},
               {{"Rectangle"}, 0},
               {{"Arrows", "Shape 2"}, 10},
               {{"Shape 2"}, std::nullopt},
               {{"Nope", "Star"}, std::nullopt},
               {{"Arrows", "Star"}, std::nullopt},
               {{}, std::nullopt}};
  for (const auto& f : finds) EXPECT_EQ(t.g.find(f.path), f.i) << (f.path.empty() ? "" : f.path.back());

  Json index = t.g.index({"Object", "Convert Shape"}, true);
  ASSERT_EQ(index.size(), 11u);
  EXPECT_EQ(index[0], (Json{{"path", {"Object", "Convert Shape", "Rectangle"}},
                            {"key", ""},
                            {"on", true},
                            {"sel", "cmdShape:"},
                            {"cmd", "rect"}}));
  // Own cells sit directly under the given path, while a page cell has its group's title in
  // between.
  EXPECT_EQ(index[8]["path"], (Json{"Object", "Convert Shape", "Arrows", "Shape 0"}));
  EXPECT_EQ(index[8]["cmd"], "ppt:arr0");
  EXPECT_EQ(t.g.index({"Object", "Convert Shape"}, false)[3]["on"], false);
}

TEST(ShapeGrid, TestKeysWithoutViews) {
  Grid t;
  // The keys act one after another on the same highlight: return selects Rectangle, "bogus"
  // changes nothing, down finds no lower row, the second return fires "rect", and end moves to 7,
  // where down is again unused.
  Json out = t.g.testKeys({"return", "bogus", "down", "return", "end", "down"}, std::nullopt);
  ASSERT_EQ(out["keys"].size(), 6u);
  EXPECT_EQ(out["keys"][0], (Json{{"key", "return"}, {"used", true}, {"i", 0}, {"hot", "Rectangle"}, {"fired", ""}}));
  EXPECT_EQ(out["keys"][1], (Json{{"key", "bogus"}, {"used", false}}));
  EXPECT_EQ(out["keys"][3]["fired"], "rect");
  EXPECT_EQ(out["keys"][5]["used"], false);
  EXPECT_EQ(out["keys"][5]["i"], 7);
  EXPECT_EQ(out["rows"], 1);
  EXPECT_EQ(out["cells"], 8);
  // The highlight is cleared after the run, so the keys leave no trace for what follows.
  EXPECT_EQ(t.g.hot(), -1);
  // Pick fires the named cell through its centre.
  Json shot = t.g.test(std::string("star"), false, std::string("ellipse"));
  EXPECT_EQ(shot["picked"], "ellipse");
  EXPECT_EQ(t.g.test(std::nullopt, false, std::string("nothing"))["picked"], "");
}
