// Action descriptors, colours, vector mask records and layer comp metadata.
#include <gtest/gtest.h>

#include <cmath>

#include "psd/model.h"
#include "tests/support/psd_bytes.h"

namespace {

using psdtest::Bytes;
using psdtest::Desc;

// The reader only points into b's buffer and starts at offset 0, so the string has to outlive it.
// The tests below either keep the string in a local or build it inside the same full expression as
// the call, as the compsOf calls do.
psd::Rd reader(const std::string& b) {
  return psd::Rd{reinterpret_cast<const uint8_t*>(b.data()), int64_t(b.size()), 0};
}

// Gives the message of the psd::Bad that parsing throws, or an empty string when the descriptor
// parses. Any other exception passes through and fails the test. Bytes left over after the
// descriptor are not noticed here; read() checks for those.
std::string failOf(const std::string& b) {
  try {
    psd::Rd r = reader(b);
    psd::desc(r, 0);
  } catch (const psd::Bad& e) {
    return e.msg;
  }
  return "";
}

// Besides returning the values, this checks that parsing stopped exactly at the last byte. A value
// type that consumed too few or too many bytes is caught even when its own value came out right.
psd::Dict read(const std::string& b) {
  psd::Rd r = reader(b);
  psd::Dict d = psd::desc(r, 0);
  EXPECT_EQ(r.o, static_cast<int64_t>(b.size()));
  return d;
}

// A descriptor with `levels` descriptors nested below it.
std::string nested(int levels) {
  Desc d;
  d.lng("leaf", 1);
  // Each turn wraps what exists so far in one more descriptor, so the result holds levels + 1 of
  // them: nested(1) is a descriptor whose "in" item holds the one with the leaf.
  for (int k = 0; k < levels; ++k) {
    Desc up;
    up.obj("in", d);
    d = up;
  }
  return d.bytes();
}

// Lists nested directly in lists, `levels` deep, inside one descriptor.
std::string lists(int levels) {
  // The innermost list, holding one integer, already counts as the first level, which is why the
  // loop starts at 1: lists(3) wraps it twice.
  std::string v = psdtest::list({{"long", Bytes().u32(1).b}});
  for (int k = 1; k < levels; ++k) v = psdtest::list({{"VlLs", v}});
  Desc d;
  d.item("l", "VlLs", v);
  return d.bytes();
}

// Announces n items and writes them only when withData is set. Without them, a refusal of the
// count itself can be told from running out of bytes, since the two give different messages.
std::string items(uint32_t n, bool withData) {
  Bytes o;
  o.uni("").id("null").u32(n);
  if (withData)
    for (uint32_t k = 0; k < n; ++k) o.u32(0).raw("abcd").raw("bool").u8(1);
  return o.b;
}

// Limits are tested from both sides. nested(31) is 32 descriptors at depths 0 to 31 and passes;
// one more fails. For list counts, 999999 gets past the count check and then runs out of data,
// while 1000000 is refused as a count.
TEST(PsdDesc, Bounds) {
  struct Case {
    std::string name, bytes, msg;
  } cases[] = {
      {"31 levels", nested(31), ""},
      {"32 levels", nested(32), "a descriptor too deep"},
      // The outer list stands at depth 0, as a descriptor's items do.
      {"lists 32 deep", lists(32), ""},
      {"lists 33 deep", lists(33), "a descriptor too deep"},
      {"lists far too deep", lists(5000), "a descriptor too deep"},
      {"99999 items", items(99999, true), ""},
      {"100000 items", items(100000, false), "a damaged descriptor"},
      {"100000 item list", Desc().item("l", "VlLs", Bytes().u32(1000000).b).bytes(), "a damaged list"},
      {"999999 item list without data", Desc().item("l", "VlLs", Bytes().u32(999999).b).bytes(),
       "the file is cut short"},
      {"unknown type", Desc().item("x", "wxyz", "").bytes(), "a descriptor value NORVANTA does not read (wxyz)"},
      {"unknown reference", Desc().item("r", "obj ", Bytes().u32(1).raw("what").b).bytes(),
       "a reference NORVANTA does not read"},
      {"UnFl past the end", Desc().item("u", "UnFl", Bytes().raw("#Pxl").u32(3).f64(1).b).bytes(),
       "the file is cut short"},
      {"huge text", Desc().item("t", "TEXT", Bytes().u32(0x7fffffff).b).bytes(), "the file is cut short"},
  };
  // An empty msg means the bytes must parse. The whole text is compared, so rewording a message in
  // the parser means changing it here too.
  for (const auto& c : cases) EXPECT_EQ(failOf(c.bytes), c.msg) << c.name;
}

// One descriptor carries an item of each kind, so an item that is read with the wrong length also
// spoils those after it.
TEST(PsdDesc, Values) {
  Desc d;
  d.cls = "Cls1";
  // All bits set must come back as -1 for both the 32-bit and the 64-bit integer, which shows that
  // they are read as signed.
  d.item("long", "long", Bytes().u32(0xFFFFFFFF).b)
      .item("comp", "comp", Bytes().u64(~uint64_t(0)).b)
      .item("bool", "bool", Bytes().u8(2).b)
      .unt("unit", 12.5)
      .item("list", "UnFl", Bytes().raw("#Pxl").u32(2).f64(1).f64(2).b)
      .enm("enum", "BlnM", "Mltp")
      .item("type", "type", Bytes().uni("x").id("Clss").b)
      .item("alis", "alis", Bytes().u32(3).raw("abc").b)
      .item("prop", "obj ", Bytes().u32(2).raw("prop").uni("").id("Lyr ").id("Ordn").raw("indx").u32(3).b)
      .item("none", "obj ", Bytes().u32(0).b)
      .text("text", "hello");
  // A key of length 0 is four bytes long.
  d.items.push_back(Bytes().u32(0).raw("kkkk").raw("doub").f64(0.5).b);
  // The item above was put straight into the list, so the count is raised by hand to match.
  ++d.count;
  psd::Dict v = read(d.bytes());
  EXPECT_EQ(*psd::textAt(v, "_class"), "Cls1");
  EXPECT_EQ(*psd::intAt(v, "long"), -1);
  EXPECT_EQ(*psd::intAt(v, "comp"), -1);
  // The stored byte is 2: a nonzero byte other than 1 still reads as true.
  EXPECT_EQ(*psd::flagAt(v, "bool"), true);
  // Only the number of a unit value is kept; its unit is not part of what is read back. The same
  // goes for the list of unit floats below.
  EXPECT_EQ(*psd::numAt(v, "unit"), 12.5);
  EXPECT_EQ(std::get<std::vector<double>>(v.at("list").v), (std::vector<double>{1, 2}));
  EXPECT_EQ(*psd::textAt(v, "enum"), "Mltp");
  EXPECT_EQ(*psd::textAt(v, "type"), "Clss");
  // An alias gives the length of its data, here 3 for "abc", and not the data itself.
  EXPECT_EQ(*psd::intAt(v, "alis"), 3);
  // References are walked so that the reader lands behind them, but their value is 0 whether they
  // hold two entries or none.
  EXPECT_EQ(*psd::intAt(v, "prop"), 0);
  EXPECT_EQ(*psd::intAt(v, "none"), 0);
  EXPECT_EQ(*psd::textAt(v, "text"), "hello");
  EXPECT_EQ(*psd::numAt(v, "kkkk"), 0.5);
  EXPECT_EQ(*psd::numAt(v, "long"), -1.0);  // an Int serves where a Double is wanted
  EXPECT_FALSE(psd::textAt(v, "long"));     // another kind counts as missing
}

// A document with just the fields set here. In the cases below mode 1 is grey, 3 RGB, 4 CMYK and 9
// Lab.
psd::Doc docOf(int mode, int depth = 8) {
  psd::Doc d;
  d.mode = mode;
  d.depth = depth;
  return d;
}

// The colour descriptor is wrapped in an outer one under "Clr ", because psd::colour is handed the
// descriptor that contains the colour.
std::string clrOf(const std::string& cls, std::vector<std::pair<std::string, double>> comps) {
  Desc c;
  c.cls = cls;
  for (auto& [k, v] : comps) c.dbl(k, v);
  Desc d;
  d.obj("Clr ", c);
  return d.bytes();
}

// Results run from 0 to 1 in the document's own channels. Grey is given as ink, so 25 becomes 1 -
// 0.25 = 0.75, and CMYK is inverted, so full cyan is 0 and absent inks are 1. A Lab a or b of 0
// lands on 128/255. A hue of -60 gives the red of hue 0, not the magenta of 300.
TEST(PsdDesc, Colours) {
  struct Case {
    std::string name, desc;
    int mode;
    // No value means that psd::colour must decline: a component is missing, not finite or far too
    // large, or the class is unknown.
    std::optional<std::vector<float>> want;
  } cases[] = {
      {"red in RGB", clrOf("RGBC", {{"Rd  ", 255}, {"Grn ", 0}, {"Bl  ", 0}}), 3, std::vector<float>{1, 0, 0}},
      {"grey 25 in grey", clrOf("Grsc", {{"Gry ", 25}}), 1, std::vector<float>{0.75f}},
      {"cyan in CMYK", clrOf("CMYC", {{"Cyn ", 100}, {"Mgnt", 0}, {"Ylw ", 0}, {"Blck", 0}}), 4,
       std::vector<float>{0, 1, 1, 1}},
      {"cyan in RGB", clrOf("CMYC", {{"Cyn ", 100}, {"Mgnt", 0}, {"Ylw ", 0}, {"Blck", 0}}), 3,
       std::vector<float>{0, 1, 1}},
      {"Lab in Lab", clrOf("LbCl", {{"Lmnc", 50}, {"A   ", 0}, {"B   ", 0}}), 9,
       std::vector<float>{0.5f, 128 / 255.0f, 128 / 255.0f}},
      {"Lab in RGB", clrOf("LbCl", {{"Lmnc", 50}, {"A   ", 0}, {"B   ", 0}}), 3, std::vector<float>{0.5f, 0.5f, 0.5f}},
      {"HSB green", clrOf("HSBC", {{"H   ", 120}, {"Strt", 100}, {"Brgh", 100}}), 3, std::vector<float>{0, 1, 0}},
      {"HSB negative hue", clrOf("HSBC", {{"H   ", -60}, {"Strt", 100}, {"Brgh", 100}}), 3,
       std::vector<float>{1, 0, 0}},
      {"float RGB", clrOf("RGBC", {{"redFloat", 0.25}, {"greenFloat", 0.5}, {"blueFloat", 1}}), 3,
       std::vector<float>{0.25f, 0.5f, 1}},
      {"NaN hue", clrOf("HSBC", {{"H   ", std::nan("")}, {"Strt", 100}, {"Brgh", 100}}), 3, std::nullopt},
      {"huge red", clrOf("RGBC", {{"Rd  ", 1e300}, {"Grn ", 0}, {"Bl  ", 0}}), 3, std::nullopt},
      {"missing component", clrOf("CMYC", {{"Cyn ", 100}}), 4, std::nullopt},
      {"unknown class", clrOf("XYZC", {{"X   ", 1}}), 3, std::nullopt},
  };
  for (const auto& c : cases) {
    psd::Rd r = reader(c.desc);
    auto got = psd::colour(psd::desc(r, 0), docOf(c.mode));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    // Both sides are known to agree by now, so an expected refusal is finished here and the code
    // below may dereference both.
    if (!got) continue;
    ASSERT_EQ(got->size(), c.want->size()) << c.name;
    for (std::size_t k = 0; k < got->size(); ++k) EXPECT_NEAR((*got)[k], (*c.want)[k], 1e-6) << c.name;
  }
  // Red in a grey document: its grey in gamma 2.2, darker than half.
  psd::Rd r = reader(cases[0].desc);
  // The bounds are loose on purpose of the conversion's exact weights: sRGB red has a luminance
  // near 0.21, and 0.21 to the power 1/2.2 is about 0.49.
  auto g = psd::colour(psd::desc(r, 0), docOf(1));
  ASSERT_TRUE(g);
  ASSERT_EQ(g->size(), 1u);
  EXPECT_GT((*g)[0], 0.2f);
  EXPECT_LT((*g)[0], 0.7f);
}

// Builds one 26-byte path record: a 2-byte selector and 24 bytes of data. Selectors 0, 3 and 8
// carry 16-bit fields, the others 32-bit ones. Six 32-bit values fill the record exactly, so v
// must not hold more than that.
std::string pathRecord(unsigned sel, std::vector<int32_t> v) {
  Bytes o;
  o.u16(sel);
  if (sel == 0 || sel == 3 || sel == 8) {
    for (int32_t x : v) o.u16(static_cast<uint16_t>(x));
  } else {
    for (int32_t x : v) o.u32(static_cast<uint32_t>(x));
  }
  o.zeros(26 - o.size());
  return o.b;
}

TEST(PsdDesc, VectorMasks) {
  // Coordinates are fixed point with 24 fraction bits, so 1 << 24 is 1.0 and 1 << 23 is 0.5.
  const int32_t half = 1 << 23, one = 1 << 24;
  const std::string knot = pathRecord(2, {half, 0, half, one, half, one});
  // Two knots announced, three given; a knot before any length record.
  std::string b = Bytes().u32(3).u32(5).b + knot + pathRecord(8, {1}) + pathRecord(0, {2, 0}) + knot + knot + knot +
                  pathRecord(3, {0, 2}) + pathRecord(0, {1, 3}) + knot;
  psd::Rd r = reader(b);
  psd::VMask m = psd::vector(r);
  // The flags value 5 is 1 + 4, and these two bits come out as invert and off. The record with
  // selector 8 and value 1 sets all.
  EXPECT_TRUE(m.invert);
  EXPECT_TRUE(m.off);
  EXPECT_TRUE(m.all);
  // The record with selector 3 announces 0 knots and leaves no subpath behind, so only the two
  // with selector 0 count.
  ASSERT_EQ(m.subs.size(), 2u);
  // Each knot gives three points. Two announced knots make 6; the third knot and the one before
  // the length record are dropped.
  EXPECT_EQ(m.subs[0].pts.size(), 6u);
  EXPECT_TRUE(m.subs[0].closed);
  EXPECT_EQ(m.subs[0].op, 0);
  // A record stores the vertical coordinate first, while points are (x, y): the knot's second
  // pair, half then one, becomes (1.0, 0.5).
  EXPECT_EQ(m.subs[0].pts[1], (std::pair<double, double>(1.0, 0.5)));
  EXPECT_EQ(m.subs[1].op, 3);
  EXPECT_EQ(m.subs[1].pts.size(), 3u);
  // Only version and flags can fail.
  const std::string four = "abcd";
  psd::Rd shortR = reader(four);
  EXPECT_THROW(psd::vector(shortR), psd::Bad);
}

// Writes at most two items whatever n says, so a larger n stands for a damaged count or for
// metadata that ends early.
std::string metadata(uint32_t n, const std::string& cmls) {
  Bytes o;
  o.u32(n);
  for (uint32_t k = 0; k < std::min<uint32_t>(n, 2); ++k)
    o.raw("8BIM").raw(k == 0 ? "cmls" : "cust").u32(0).u32(cmls.size()).raw(cmls);
  return o.b;
}

TEST(PsdDesc, LayerCompsInMetadata) {
  Desc on, off, all;
  // Comp 8 is listed as enabled here and as disabled in the next setting. The later one wins,
  // which gives 7 true and 8 false. The bare integer at the end of the settings list has to be
  // passed over.
  on.flag("enab", true)
      .item("compList", "VlLs", psdtest::list({{"long", Bytes().u32(7).b}, {"long", Bytes().u32(8).b}}));
  off.flag("enab", false).item("compList", "VlLs", psdtest::list({{"long", Bytes().u32(8).b}}));
  all.item("layerSettings", "VlLs",
           psdtest::list({{"Objc", on.bytes()}, {"Objc", off.bytes()}, {"long", psdtest::be32(1)}}));
  // The descriptor follows a version number, which must be 16; the same bytes behind 15 yield
  // nothing further down.
  const std::string cmls = Bytes().u32(16).raw(all.bytes()).b;
  psd::Layer ly;
  psd::compsOf(reader(metadata(2, cmls)), ly);
  EXPECT_EQ(ly.comps, (std::map<int64_t, bool>{{7, true}, {8, false}}));
  psd::Layer none;
  // A count of 1000 is refused outright, although the first two items are intact. A count of 5 is
  // accepted, and its two present items are used.
  psd::compsOf(reader(metadata(1000, cmls)), none);
  EXPECT_TRUE(none.comps.empty());
  psd::compsOf(reader(metadata(2, Bytes().u32(15).raw(all.bytes()).b)), none);
  EXPECT_TRUE(none.comps.empty());
  // The same layer serves three calls, which works only because the first two left its comps
  // empty.
  psd::compsOf(reader(metadata(5, cmls)), none);  // items missing: what was read stays
  EXPECT_EQ(none.comps.size(), 2u);
}

TEST(PsdDesc, EffectsOn) {
  auto dict = [](std::vector<std::pair<std::string, psd::Value>> kv) {
    psd::Dict d;
    for (auto& [k, v] : kv) d[k] = v;
    return d;
  };
  psd::Dict enabled = dict({{"enab", psd::Value{true}}});
  psd::Dict disabled = dict({{"enab", psd::Value{false}}});
  // Holds an entry but no "enab". Such an effect counts as off, whereas an entirely empty "DrSh"
  // descriptor counts as on.
  psd::Dict absent = dict({{"present", psd::Value{false}}});
  // The master switch overrides an enabled effect. In a "Multi" list one enabled entry is enough,
  // but an empty descriptor there does not count as on. Entries that are not effects, such as "Scl
  // " or a plain number, turn nothing on.
  struct Case {
    psd::Dict d;
    bool on;
  } cases[] = {
      {dict({{"DrSh", psd::Value{enabled}}}), true},
      {dict({{"DrSh", psd::Value{disabled}}}), false},
      {dict({{"DrSh", psd::Value{absent}}}), false},
      {dict({{"DrSh", psd::Value{psd::Dict{}}}}), true},
      {dict({{"masterFXSwitch", psd::Value{false}}, {"DrSh", psd::Value{enabled}}}), false},
      {dict({{"Scl ", psd::Value{psd::Dict{}}}}), false},
      {dict({{"dropShadowMulti", psd::Value{psd::List{psd::Value{disabled}, psd::Value{enabled}}}}}), true},
      {dict({{"dropShadowMulti", psd::Value{psd::List{psd::Value{psd::Dict{}}}}}}), false},
      {dict({{"x", psd::Value{1.0}}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(psd::effectsOn(c.d), c.on);
}

}  // namespace
