// The document frame and the layer records, on byte-built documents.
#include <gtest/gtest.h>

#include "psd/model.h"
#include "tests/support/psd_bytes.h"

namespace {

using psdtest::Bytes;
using psdtest::Record;

// Builds PSD and PSB documents as byte strings, parses them and compares the result, or the
// failure, with what is expected. Records go through withRecords into a document whose bytes reach
// the parser, and badOf turns a thrown psd::Bad into its message, with an empty string meaning
// that parsing succeeded. Some cases cut or overwrite the finished bytes so that a declared length
// no longer matches what follows it. The tests share no state, since each builds its own
// documents.
psd::Doc parse(const std::string& b) { return psd::parse(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

std::string badOf(const std::string& b) {
  try {
    parse(b);
  } catch (const psd::Bad& e) {
    return e.msg;
  }
  return "";
}

// A document holding these records, each channel of 2 bytes (raw, no rows).
psdtest::Doc withRecords(std::vector<Record> recs, int count = 0, bool big = false) {
  // A count of 0 stands for the number of records, while another value is written as it is, so -3
  // with three records stores -3. The big flag has to reach both the document version and the
  // records, because PSB stores wider lengths.
  psdtest::Doc d;
  d.version = big ? 2 : 1;
  d.hasLayers = true;
  std::string data;
  for (auto& r : recs) {
    r.big = big;
    for (auto& c : r.chans) data += std::string(c.len, '\0');
  }
  d.layers = psdtest::layerInfo(count ? count : static_cast<int>(recs.size()), recs, data);
  return d;
}

// The 2 by 2 layer has one channel, id 0, whose 2 bytes hold just the compression code. Tests that
// look at fields need no pixel data behind it.
Record plain(const std::string& name = "L", std::string blocks = "") {
  Record r;
  r.b = 2, r.r = 2;
  r.chans = {{0, 2}};
  r.name = name;
  r.blocks = std::move(blocks);
  return r;
}

// Header checks and the failures of the frame.
TEST(PsdParse, HeaderAndFrameFailures) {
  // Each edit starts from a fresh default document, so a case differs from a valid one in just the
  // fields it sets.
  auto doc = [](auto edit) {
    psdtest::Doc d;
    edit(d);
    return d.bytes();
  };
  // An empty msg means the document must parse, which puts the accepted limit beside the first
  // refused value: 300000 and 300001, 56 and 57. The cuts follow the layout: a 26-byte header and
  // a 4-byte colour length make 30, and a 4-byte resource length makes 34. So a cut at 40 leaves 6
  // of the 20 resource bytes, and the PSB case puts its 8-byte section length at 34.
  struct Case {
    std::string name, bytes, msg;
  } cases[] = {
      {"25 bytes", std::string("8BPS") + std::string(21, '\0'), "not a PSD"},
      {"no signature", doc([](auto& d) { d.nch = 3; }).replace(0, 4, "8BPQ"), "not a PSD"},
      {"version 3", doc([](auto& d) { d.version = 3; }), "a PSD of a version NORVANTA does not know (3)"},
      {"width 300000", doc([](auto& d) { d.W = 300000; }), ""},
      {"width 300001", doc([](auto& d) { d.W = 300001; }), "its size, channels or depth are not ones a PSD has"},
      {"height 0", doc([](auto& d) { d.H = 0; }), "its size, channels or depth are not ones a PSD has"},
      {"56 channels", doc([](auto& d) { d.nch = 56; }), ""},
      {"57 channels", doc([](auto& d) { d.nch = 57; }), "its size, channels or depth are not ones a PSD has"},
      {"mode 5", doc([](auto& d) { d.mode = 5; }), "its size, channels or depth are not ones a PSD has"},
      {"depth 12", doc([](auto& d) { d.depth = 12; }), "its size, channels or depth are not ones a PSD has"},
      {"PSB of 300000", doc([](auto& d) { d.version = 2, d.H = 300000; }), ""},
      {"colour data cut", doc([](auto& d) { d.colourData = "x"; }).substr(0, 30), "the file is cut short"},
      {"resources past the file", doc([](auto& d) { d.resources = std::string(20, 'x'); }).substr(0, 40),
       "the file is cut short"},
      {"PSB length past any file", doc([](auto& d) { d.version = 2; }).substr(0, 34) + Bytes().u64(uint64_t(1) << 40).b,
       "a length past any file"},
      {"channel data past the layer info",
       [] {
         // The byte is dropped after the record was written, so the record still declares its full
         // channel length while the layer info ends early.
         auto d = withRecords({plain()});
         d.layers.pop_back();
         return d.bytes();
       }(),
       "its layers are cut short"},
  };
  for (const auto& c : cases) EXPECT_EQ(badOf(c.bytes), c.msg) << c.name;
  // The indices follow the table's order, so new cases belong after the fourth. Case 0 carries the
  // right signature but is one byte short of a header, and case 3 is the widest accepted document.
  EXPECT_FALSE(psd::isPSD(cases[0].bytes));
  EXPECT_TRUE(psd::isPSD(cases[3].bytes));
}

TEST(PsdParse, ColourDataAndResources) {
  psdtest::Doc d;
  d.mode = 2;
  d.nch = 1;
  // A palette is 256 entries of 3 components, 768 bytes. A shorter one leaves the palette empty
  // and does not fail the document.
  d.colourData = std::string(700, 'p');
  EXPECT_TRUE(parse(d.bytes()).palette.empty());
  d.colourData = std::string(768, 'p');
  EXPECT_EQ(parse(d.bytes()).palette.size(), 768u);

  auto with = [](std::string res, std::string layers = "") {
    psdtest::Doc d;
    d.resources = std::move(res);
    if (!layers.empty()) d.layerSection = layers;
    return parse(d.bytes());
  };
  // Four bytes end before the flag, so the merged picture counts as real. With the flag present, 0
  // turns it off and 3 leaves it on, so the value need not be 1.
  EXPECT_TRUE(with(psdtest::resource(1057, Bytes().u32(1).b)).realMerged);
  EXPECT_FALSE(with(psdtest::resource(1057, Bytes().u32(1).u8(0).b)).realMerged);
  EXPECT_TRUE(with(psdtest::resource(1057, Bytes().u32(1).u8(3).b)).realMerged);
  // An odd size is followed by a pad byte; the angle block is found after it.
  EXPECT_EQ(with(psdtest::resource(1000, "abc") + psdtest::resource(1037, Bytes().u32(30).b)).angle, 30);
  // An unknown signature ends the resources; the next section is read from
  // the end the resources declared.
  auto withLayers = withRecords({plain("A")});
  withLayers.resources = psdtest::resource(1000, "ab", "XXXX") + psdtest::resource(1037, Bytes().u32(30).b);
  psd::Doc p = parse(withLayers.bytes());
  // The angle of 30 lies behind the resource with the unknown signature and is not reached, so 120
  // is the value without an angle resource.
  EXPECT_EQ(p.angle, 120);
  ASSERT_EQ(p.flat.size(), 1u);
  EXPECT_EQ(p.flat[0]->name, "A");
  // A failing resource keeps earlier values: 1047 of one byte.
  EXPECT_EQ(with(psdtest::resource(1047, "x")).transIdx, -1);
  EXPECT_EQ(with(psdtest::resource(1047, Bytes().u16(7).b)).transIdx, 7);
  // Layer comps.
  psdtest::Desc c1, c2, comps;
  c1.cls = "Cmpr";
  c1.lng("compID", 11).text("Nm  ", "Day");
  c2.cls = "Cmpr";
  c2.lng("compID", 12);
  // The integer between the two objects must be passed over without failing the list.
  comps.item("list", "VlLs", psdtest::list({{"Objc", c1.bytes()}, {"long", Bytes().u32(5).b}, {"Objc", c2.bytes()}}));
  auto cp = with(psdtest::resource(1065, Bytes().u32(16).raw(comps.bytes()).b)).comps;
  ASSERT_EQ(cp.size(), 2u);
  EXPECT_EQ(cp[0].id, 11);
  EXPECT_EQ(cp[0].name, "Day");
  // A comp without a name is numbered among the comps kept: c2 is third in the list but second of
  // the comps, hence 2.
  EXPECT_EQ(cp[1].name, "Layer Comp 2");
}

TEST(PsdParse, MergedTransparency) {
  // The stored picture has alpha when a channel named Transparency exists beyond the mode's own
  // colour channels: 1 for mode 1, 3 for mode 3, 4 for mode 4. That is why mode 4 needs 5 channels
  // here. The last row shows the other route, a negative layer count, which needs neither the name
  // nor an extra channel.
  struct Case {
    unsigned mode, nch;
    std::string res;
    int count;
    bool alpha;
  } cases[] = {
      {3, 4, psdtest::resource(1006, Bytes().pascal("Transparency", 1).b), 1, true},
      {3, 3, psdtest::resource(1006, Bytes().pascal("Transparency", 1).b), 1, false},
      {3, 4, psdtest::resource(1045, Bytes().uni("Transparency").b), 1, true},
      {3, 4, psdtest::resource(1006, Bytes().pascal("Alpha 1", 1).b), 1, false},
      {4, 4, psdtest::resource(1006, Bytes().pascal("Transparency", 1).b), 1, false},
      {4, 5, psdtest::resource(1006, Bytes().pascal("Transparency", 1).b), 1, true},
      {1, 2, psdtest::resource(1006, Bytes().pascal("Transparency", 1).b), 1, true},
      {3, 3, "", -1, true},
  };
  for (const auto& c : cases) {
    auto d = withRecords({plain()}, c.count);
    d.mode = c.mode, d.nch = c.nch, d.resources = c.res;
    EXPECT_EQ(parse(d.bytes()).mergedAlpha, c.alpha) << c.mode << "/" << c.nch;
  }
  // A count of -3 gives three layers.
  auto d = withRecords({plain("a"), plain("b"), plain("c")}, -3);
  psd::Doc p = parse(d.bytes());
  EXPECT_EQ(p.flat.size(), 3u);
  // The sign carries the alpha flag and the magnitude the number of layers.
  EXPECT_TRUE(p.mergedAlpha);
}

TEST(PsdParse, GlobalBlocksAndAlignment) {
  // Main layer info empty, layers in an Lr16 block after two padding bytes.
  auto inner = withRecords({plain("deep")});
  psdtest::Doc d;
  d.hasLayers = true;
  d.layers = "";
  // The layer info of a complete document serves unchanged as the body of the Lr16 block.
  d.globalBlocks = psdtest::block("Patt", "abc") + std::string(2, '\0') + psdtest::block("Lr16", inner.layers);
  psd::Doc p = parse(d.bytes());
  ASSERT_EQ(p.flat.size(), 1u);
  EXPECT_EQ(p.flat[0]->name, "deep");
  // An unknown signature ends the global blocks.
  d.globalBlocks = "XXXXabcd" + psdtest::be32(0) + psdtest::block("Lr16", inner.layers);
  // The same Lr16 block follows, but reading has stopped before it. The document still parses,
  // just without layers.
  EXPECT_TRUE(parse(d.bytes()).flat.empty());
  // Merged image data begins after the section.
  EXPECT_EQ(parse(d.bytes()).imgOff, static_cast<int64_t>(d.bytes().size()));
}

TEST(PsdParse, Tree) {
  // Type 3 is the end marker lying below a group's layers; types 1 and 2 are the group's own
  // record above them.
  auto sec = [](unsigned type) { return psdtest::block("lsct", Bytes().u32(type).b); };
  // Bottom first: end marker, A, B, group G, C.
  auto d = withRecords({plain("end", sec(3)), plain("A"), plain("B"), plain("G", sec(1)), plain("C")});
  psd::Doc p = parse(d.bytes());
  // Five records give two roots, G and C. The end marker stays in flat but gets no place in the
  // tree.
  ASSERT_EQ(p.tree.size(), 2u);
  EXPECT_EQ(p.tree[0]->name, "G");
  EXPECT_EQ(p.tree[0]->kind, "group");
  ASSERT_EQ(p.tree[0]->kids.size(), 2u);
  EXPECT_EQ(p.tree[0]->kids[0]->name, "A");
  EXPECT_EQ(p.tree[0]->kids[1]->name, "B");
  EXPECT_EQ(p.tree[1]->name, "C");
  EXPECT_EQ(p.flat[0]->kind, "end");
  EXPECT_EQ(p.tree[0]->kids[0], p.flat[1]);  // one object in both

  // A group without an end marker; an end marker without a group.
  p = parse(withRecords({plain("A"), plain("G", sec(2))}).bytes());
  // With no marker below it, G takes no children, and A stays a root beside it.
  ASSERT_EQ(p.tree.size(), 2u);
  EXPECT_TRUE(p.tree[1]->kids.empty());
  p = parse(withRecords({plain("A"), plain("end", sec(3)), plain("B"), plain("C")}).bytes());
  // The stray marker adds no node and encloses nothing, so A, B and C all stay roots.
  ASSERT_EQ(p.tree.size(), 3u);
  EXPECT_EQ(p.tree[0]->name, "A");
  EXPECT_EQ(p.tree[2]->name, "C");
}

// One layer record by its edge cases.
TEST(PsdRecord, Fields) {
  // The layer is copied as a pointer out of a temporary Doc, so it has to outlive the document
  // that made it. The at(0) throws if no layer was read.
  auto one = [](Record r, bool big = false) { return parse(withRecords({std::move(r)}, 0, big).bytes()).flat.at(0); };
  auto failOf = [](Record r) { return badOf(withRecords({std::move(r)}).bytes()); };

  Record r = plain();
  // 64 channels is the most a record may have; 65 fails the whole document.
  r.chans.assign(65, {0, 2});
  EXPECT_EQ(failOf(r), "a damaged layer");
  r.chans.assign(64, {0, 2});
  EXPECT_EQ(one(r)->chans.size(), 64u);
  r = plain();
  r.sig = "8BIX";
  EXPECT_EQ(failOf(r), "a damaged layer");
  r = plain();
  r.mask = std::string(20, '\0');
  {
    auto b = withRecords({r});
    // Mask length past the extra data: the extra length stays, the mask's grows.
    std::string bytes = b.bytes();
    // The mask's length of 20 is found by its big-endian bytes. The explicit size of 4 is needed
    // because the literal starts with zero bytes, which would otherwise end the string at once.
    const std::size_t at = bytes.find(std::string("\0\0\0\x14", 4));
    bytes.replace(at, 4, psdtest::be32(500));
    EXPECT_EQ(badOf(bytes), "a damaged layer mask");
  }

  // The inputs are followed by the expected edges. A right edge left of the left one, 10 against
  // 20, collapses the rectangle onto its top-left corner, and so does a width of 300001. A
  // negative origin is kept, since layers may start outside the document.
  struct Rect {
    int32_t t, l, b, r;
    int64_t et, el, eb, er;
  } rects[] = {{0, 20, 5, 10, 0, 20, 0, 20},
               {0, 0, 1, 300000, 0, 0, 1, 300000},
               {0, 0, 1, 300001, 0, 0, 0, 0},
               {-5, -5, 5, 5, -5, -5, 5, 5}};
  for (const auto& c : rects) {
    Record x = plain();
    x.t = c.t, x.l = c.l, x.b = c.b, x.r = c.r;
    auto ly = one(x);
    EXPECT_EQ((std::vector<int64_t>{ly->t, ly->l, ly->b, ly->r}), (std::vector<int64_t>{c.et, c.el, c.eb, c.er}));
  }

  // A clip byte of 1 clips but 2 does not, and the flag bit of value 2 hides the layer while the
  // bit of value 1 does not.
  struct Bits {
    unsigned clip, flags;
    bool eclip, ehidden;
  } bits[] = {{1, 0, true, false}, {2, 0, false, false}, {0, 2, false, true}, {0, 1, false, false}};
  for (const auto& c : bits) {
    Record x = plain();
    x.clip = c.clip, x.flags = c.flags;
    auto ly = one(x);
    EXPECT_EQ(ly->clip, c.eclip);
    EXPECT_EQ(ly->hidden, c.ehidden);
  }

  // Masks: 20 bytes, 36 bytes, parameters.
  auto rectBytes = [](int32_t t, int32_t l, int32_t b, int32_t r) {
    return Bytes().u32(uint32_t(t)).u32(uint32_t(l)).u32(uint32_t(b)).u32(uint32_t(r)).b;
  };
  r = plain();
  // The rectangle's 16 bytes, the default, the flags and 2 pad bytes make 20. Default 255 reads as
  // 1.0 and flag 2 switches the mask off.
  r.mask = rectBytes(1, 2, 3, 4) + "\xff\x02" + std::string(2, '\0');
  auto ly = one(r);
  ASSERT_TRUE(ly->mask);
  EXPECT_EQ(ly->mask->l, 2);
  EXPECT_EQ(ly->mask->def, 1.0f);
  EXPECT_TRUE(ly->mask->off);
  EXPECT_EQ(ly->mask->density, 1.0f);
  EXPECT_FALSE(ly->real);
  // 16 + 2 + 2 + 16 bytes make 36, enough for the second mask, whose flags and default come before
  // its rectangle. Flag 8 on the first marks it as drawn.
  r.mask = rectBytes(1, 2, 3, 4) + std::string("\x00\x08", 2) + std::string("\x02\x80", 2) + rectBytes(5, 6, 7, 8);
  ly = one(r);
  ASSERT_TRUE(ly->real);
  EXPECT_TRUE(ly->mask->drawn);
  EXPECT_EQ(ly->real->t, 5);
  EXPECT_EQ(ly->real->r, 8);
  EXPECT_TRUE(ly->real->off);
  EXPECT_NEAR(ly->real->def, 128 / 255.0, 1e-6);
  // Flag 0x10 announces parameters. The byte 0x05 has bits 1 and 4 set, so two density bytes
  // follow in that order: 0x40 for the user mask and 0x80 for the vector mask. At 22 bytes there
  // is no second mask.
  r.mask = rectBytes(1, 2, 3, 4) + std::string("\x00\x10\x05\x40\x80", 5) + std::string(1, '\0');
  ly = one(r);
  EXPECT_NEAR(ly->mask->density, 64 / 255.0, 1e-6);
  EXPECT_NEAR(ly->vdensity, 128 / 255.0, 1e-6);
  EXPECT_FALSE(ly->real);
}

TEST(PsdRecord, TaggedBlocks) {
  using psdtest::block;
  auto one = [](std::string blocks, bool big = false) {
    return parse(withRecords({plain("pascal", std::move(blocks))}, 0, big).bytes()).flat.at(0);
  };
  // An empty Unicode name does not replace the Pascal one.
  EXPECT_EQ(one(block("luni", Bytes().uni("").b))->name, "pascal");
  // Mac OS Roman Pascal names; UTF-16 with a pair, a lone half and zeros at the end.
  EXPECT_EQ(parse(withRecords({plain("Gr\x8A"
                                     "n \xA5")})
                      .bytes())
                .flat[0]
                ->name,
            "Gr\u00e4n \u2022");
  EXPECT_EQ(one(block("luni", Bytes().u32(5).u16(0xD83D).u16(0xDE00).u16(0xDC00).u16('x').u16(0).b))->name,
            "\U0001F600\uFFFDx");
  EXPECT_EQ(one(block("luni", Bytes().uni("wide").b))->name, "wide");
  // Two bytes are too few for an id, so it stays at -1, the value for no id.
  EXPECT_EQ(one(block("lyid", Bytes().u16(7).b))->id, -1);
  EXPECT_EQ(one(block("lyid", Bytes().u32(7).b))->id, 7);
  EXPECT_EQ(one(block("lyid", Bytes().u32(7).b))->key(), "i7");
  // Without an id the key takes another prefix, so it cannot collide with one made from an id.
  EXPECT_EQ(one("")->key(), "x0");
  EXPECT_EQ(one(block("iOpa", ""))->fill, 1.0f);
  EXPECT_NEAR(one(block("iOpa", "\x80"))->fill, 128 / 255.0, 1e-6);
  auto sec = one(block("lsct", Bytes().u32(1).raw("8BIMpass").b));
  EXPECT_EQ(sec->section, 1);
  EXPECT_EQ(*sec->secBlend, "pass");
  // The block's presence decides the kind, even when its body is empty.
  EXPECT_EQ(one(block("TySh", ""))->kind, "type");
  EXPECT_EQ(one(block("PlLd", ""))->kind, "smart");
  EXPECT_EQ(*one(block("PtFl", ""))->fillKind, "pattern");

  // Effects.
  psdtest::Desc off, on;
  off.cls = "null";
  psdtest::Desc shadow;
  shadow.flag("enab", false);
  off.obj("DrSh", shadow);
  psdtest::Desc shadowOn;
  shadowOn.flag("enab", true);
  on.obj("DrSh", shadowOn);
  const std::string lfxOff = block("lfx2", Bytes().u32(0).u32(16).raw(off.bytes()).b);
  const std::string lfxOn = block("lfx2", Bytes().u32(0).u32(16).raw(on.bytes()).b);
  // An lfx2 descriptor that can be read outweighs lrFX in either order, so a shadow switched off
  // there means no effects. When the descriptor cannot be read, or lrFX stands alone, fx stays
  // true with no effects to draw.
  struct Fx {
    std::string blocks;
    bool fx, effects;
  } fx[] = {{block("lrFX", "") + lfxOff, false, false},
            {lfxOff + block("lrFX", ""), false, false},
            {block("lfx2", Bytes().u32(0).u32(0).b), true, false},
            {lfxOn, true, true},
            {block("lrFX", ""), true, false}};
  for (const auto& c : fx) {
    auto ly = one(c.blocks);
    EXPECT_EQ(ly->fx, c.fx);
    EXPECT_EQ(ly->effects.has_value(), c.effects);
  }

  // A fill whose colour cannot be made stays a fill without colour.
  psdtest::Desc fill, clr;
  clr.cls = "Zzzz";
  fill.obj("Clr ", clr);
  auto soco = one(block("SoCo", Bytes().u32(16).raw(fill.bytes()).b));
  EXPECT_EQ(soco->kind, "fill");
  EXPECT_FALSE(soco->solid);
  psdtest::Desc red;
  red.cls = "RGBC";
  red.dbl("Rd  ", 255).dbl("Grn ", 0).dbl("Bl  ", 0);
  psdtest::Desc redFill;
  redFill.obj("Clr ", red);
  // The fill's key comes first inside vscg, and the colour is scaled from 0..255 to 0..1, so 255
  // becomes 1.
  auto shape = one(block("vscg", Bytes().raw("SoCo").u32(16).raw(redFill.bytes()).b));
  EXPECT_EQ(shape->kind, "shape");
  EXPECT_EQ(*shape->solid, (std::vector<float>{1, 0, 0}));
  // An adjustment block decides the kind over the shape content, yet the fill kind is still
  // recorded. The adjLen of 4 is the size of the body "abcd".
  auto adj = one(block("vscg", Bytes().raw("GdFl").u32(16).raw(redFill.bytes()).b) + block("levl", "abcd"));
  EXPECT_EQ(adj->kind, "adjust");
  EXPECT_EQ(*adj->adj, "Levels");
  EXPECT_EQ(adj->adjKey, "levl");
  EXPECT_EQ(adj->adjLen, 4);
  EXPECT_EQ(*adj->fillKind, "gradient");

  // Signatures, padding and PSB lengths.
  EXPECT_EQ(one(block("luni", Bytes().uni("b64").b, false, "8B64"))->name, "b64");
  EXPECT_EQ(one(block("Patt", "odd") + std::string(1, '\0') + block("luni", Bytes().uni("after").b))->name, "after");
  // Within one PSB record the length width depends on the key: lnk2 has an 8-byte length and luni
  // a 4-byte one. Reading either with the wrong width would lose the name.
  EXPECT_EQ(one(block("lnk2", "abc", true) + block("luni", Bytes().uni("psb").b, false), true)->name, "psb");
  // A block running past the record's extra data ends the blocks.
  EXPECT_EQ(one(Bytes().raw("8BIMluni").u32(400).b)->name, "pascal");
}

}  // namespace
