// Planes through the grid, masks, coverage, colour spaces and output.
#include <gtest/gtest.h>

#include "platform/pictures/codecs.h"
#include "psd/content.h"
#include "psd/planes.h"
#include "tests/support/psd_bytes.h"

namespace {

using psdtest::Bytes;

struct L {
  int32_t t, l, b, r;
  std::vector<std::pair<int, std::string>> chans;  // id, raw 8-bit samples
  std::string mask{};
  std::string blocks{};
};

struct Built {
  std::string bytes;
  psd::Doc doc;
  std::unique_ptr<psd::Job> job;
  const psd::Layer& layer(int i) const { return *doc.flat.at(i); }
};

std::unique_ptr<Built> build(uint32_t W, uint32_t H, std::vector<L> layers, int W2 = 0, int H2 = 0, unsigned mode = 3,
                             std::string image = "", std::string res = "", std::string colourData = "",
                             unsigned nch = 3) {
  psdtest::Doc d;
  d.W = W, d.H = H, d.mode = mode, d.nch = nch;
  d.resources = std::move(res);
  d.colourData = std::move(colourData);
  std::vector<psdtest::Record> recs;
  std::string data;
  for (const auto& l : layers) {
    psdtest::Record r;
    r.t = l.t, r.l = l.l, r.b = l.b, r.r = l.r;
    for (const auto& [id, samples] : l.chans) {
      r.chans.push_back({id, samples.size() + 2});
      data += Bytes().u16(0).raw(samples).b;
    }
    r.mask = l.mask;
    r.blocks = l.blocks;
    recs.push_back(r);
  }
  if (!layers.empty()) {
    d.hasLayers = true;
    d.layers = psdtest::layerInfo(static_cast<int>(recs.size()), recs, data);
  }
  d.image = std::move(image);
  auto b = std::make_unique<Built>();
  b->bytes = d.bytes();
  b->doc = psd::parse(reinterpret_cast<const uint8_t*>(b->bytes.data()), b->bytes.size());
  b->job = std::make_unique<psd::Job>(b->doc, reinterpret_cast<const uint8_t*>(b->bytes.data()),
                                      psd::Grid(W, H, W2 ? W2 : W, H2 ? H2 : H, false),
                                      [](const psd::Layer&) { return true; });
  return b;
}

std::string rect(int32_t t, int32_t l, int32_t b, int32_t r) {
  return Bytes().u32(uint32_t(t)).u32(uint32_t(l)).u32(uint32_t(b)).u32(uint32_t(r)).b;
}

TEST(PsdPlanes, LayerPixels) {
  // Wholly right of the document.
  auto right = build(4, 1, {{0, 4, 1, 6, {{0, "\xff\xff"}}}});
  EXPECT_FALSE(psd::layerPixels(right->layer(0), *right->job, 0, 1));
  // Half an output pixel: alpha 0.5, colour premultiplied.
  auto half = build(4, 1, {{0, 0, 1, 1, {{0, "\xff"}, {1, std::string(1, '\0')}, {2, std::string(1, '\0')}}}}, 2, 1);
  auto pl = psd::layerPixels(half->layer(0), *half->job, 0, 1);
  ASSERT_TRUE(pl);
  EXPECT_EQ(pl->w, 1);
  EXPECT_FLOAT_EQ(pl->a[0], 0.5f);
  EXPECT_FLOAT_EQ(pl->c[0][0], 0.5f);
  // A transparency channel weighs the colour.
  auto alpha = build(2, 1, {{0, 0, 1, 2, {{0, "\xff\xff"}, {-1, std::string("\x00\x80", 2)}}}});
  pl = psd::layerPixels(alpha->layer(0), *alpha->job, 0, 1);
  EXPECT_FLOAT_EQ(pl->a[1], 128 / 255.0f);
  EXPECT_FLOAT_EQ(pl->c[0][0], 0);
  // The first colour channel alone is grey (Krita's grey layers); one of
  // several missing reads 0.
  EXPECT_FLOAT_EQ(pl->c[1][1], 128 / 255.0f);
  EXPECT_FLOAT_EQ(pl->c[2][1], 128 / 255.0f);
  auto gap = build(1, 1, {{0, 0, 1, 1, {{0, "\xff"}, {2, "\xff"}}}});
  pl = psd::layerPixels(gap->layer(0), *gap->job, 0, 1);
  EXPECT_FLOAT_EQ(pl->c[1][0], 0);
  EXPECT_FLOAT_EQ(pl->c[2][0], 1);
  // A solid fill over the whole width.
  psdtest::Desc clr, fill;
  clr.cls = "RGBC";
  clr.dbl("Rd  ", 0).dbl("Grn ", 255).dbl("Bl  ", 0);
  fill.obj("Clr ", clr);
  auto solid = build(3, 2, {{0, 0, 0, 0, {}, "", psdtest::block("SoCo", Bytes().u32(16).raw(fill.bytes()).b)}});
  pl = psd::layerPixels(solid->layer(0), *solid->job, 0, 2);
  ASSERT_TRUE(pl);
  EXPECT_EQ(pl->w * pl->h, 6);
  EXPECT_FLOAT_EQ(pl->c[1][5], 1);
  EXPECT_FLOAT_EQ(pl->a[5], 1);
  // With a keep, the whole picture is stored and given back unchanged.
  psd::Keep keep;
  solid->job->keep = &keep;
  auto first = psd::layerPixels(solid->layer(0), *solid->job, 0, 2);
  EXPECT_EQ(psd::layerPixels(solid->layer(0), *solid->job, 0, 2), first);
  EXPECT_EQ(keep.bytes, first->bytes());
}

TEST(PsdPlanes, Composite) {
  // Indexed: index 1 is transparent.
  std::string pal(768, '\0');
  pal[2] = '\x7f';  // red of index 2
  auto ix = build(3, 1, {}, 0, 0, 2, Bytes().u16(0).raw(std::string("\x01\x02\x00", 3)).b,
                  psdtest::resource(1047, Bytes().u16(1).b), pal, 1);
  psd::Src* m = ix->job->merged();
  ASSERT_TRUE(m);
  auto pl = psd::pixels(*m, *ix->job, 0, 1);
  EXPECT_EQ(std::vector<float>(pl->a.begin(), pl->a.end()), (std::vector<float>{0, 1, 1}));
  EXPECT_FLOAT_EQ(pl->c[0][0], 0);
  EXPECT_FLOAT_EQ(pl->c[0][1], 127 / 255.0f);
  // Transparency over white: white with alpha 0 gives colour 0.
  auto white = build(1, 1, {}, 0, 0, 3, Bytes().u16(0).raw(std::string("\xff\xff\xff\x00", 4)).b,
                     psdtest::resource(1006, Bytes().pascal("Transparency", 1).b), "", 4);
  ASSERT_TRUE(white->doc.mergedAlpha);
  pl = psd::pixels(*white->job->merged(), *white->job, 0, 1);
  EXPECT_FLOAT_EQ(pl->a[0], 0);
  EXPECT_FLOAT_EQ(pl->c[0][0], 0);
}

TEST(PsdPlanes, Masks) {
  // A user mask with default 1 over the left half only: the right half shows.
  const std::string mask = rect(0, 0, 1, 2) + std::string("\xff\x00", 2) + std::string(2, '\0');
  auto m = build(4, 1, {{0, 0, 1, 4, {{0, "\xff\xff\xff\xff"}, {-2, std::string("\x00\x80", 2)}}, mask}});
  auto cov = psd::coverage(m->layer(0), *m->job, 0, 1);
  ASSERT_TRUE(cov);
  EXPECT_EQ(cov->a[0], 0);
  EXPECT_FLOAT_EQ(cov->a[1], 128 / 255.0f);
  EXPECT_EQ(cov->a[2], 1);
  EXPECT_EQ(cov->a[3], 1);
  // Density 0.25 turns black into 0.75 (a fresh job: decoders only move on).
  auto again = build(4, 1, {{0, 0, 1, 4, {{0, "\xff\xff\xff\xff"}, {-2, std::string("\x00\x80", 2)}}, mask}});
  psd::Mask dense = *again->layer(0).mask;
  dense.density = 0.25f;
  auto d = psd::maskBand(again->layer(0), -2, dense, *again->job, 0, 1);
  ASSERT_TRUE(d);
  EXPECT_FLOAT_EQ(d->a[0], 0.75f);
  // No channel of that id: nothing.
  EXPECT_FALSE(psd::maskBand(m->layer(0), -3, dense, *m->job, 0, 1));
}

psd::Sub box(double l, double t, double r, double b, int op) {
  psd::Sub s;
  s.op = op;
  for (auto [x, y] : {std::pair{l, t}, {r, t}, {r, b}, {l, b}})
    for (int k = 0; k < 3; ++k) s.pts.emplace_back(x, y);
  return s;
}

TEST(PsdPlanes, VectorMasks) {
  psd::Grid g(10, 10, 10, 10, false);
  psd::VMask vm;
  vm.subs = {box(0.2, 0.2, 0.6, 0.6, 1)};
  auto in = psd::vectorBand(vm, 1, g, 0, 10);
  ASSERT_TRUE(in);
  EXPECT_FLOAT_EQ(in->a[3 * 10 + 3], 1);
  EXPECT_FLOAT_EQ(in->a[8 * 10 + 8], 0);
  vm.invert = true;
  auto inv = psd::vectorBand(vm, 1, g, 0, 10);
  EXPECT_FLOAT_EQ(inv->a[3 * 10 + 3], 0);
  EXPECT_FLOAT_EQ(inv->a[8 * 10 + 8], 1);
  // Exclusive or leaves the overlap at 0.
  psd::VMask x;
  x.subs = {box(0, 0, 0.6, 0.6, 0), box(0.4, 0.4, 1, 1, 0)};
  auto xo = psd::vectorBand(x, 1, g, 0, 10);
  EXPECT_FLOAT_EQ(xo->a[1 * 10 + 1], 1);
  EXPECT_FLOAT_EQ(xo->a[5 * 10 + 5], 0);
  EXPECT_FLOAT_EQ(xo->a[8 * 10 + 8], 1);
  // A band lower down draws its own rows.
  auto low = psd::vectorBand(vm, 1, g, 5, 10);
  EXPECT_FLOAT_EQ(low->a[0 * 10 + 3], 0);  // row 5, inside
  EXPECT_FLOAT_EQ(low->a[3 * 10 + 3], 1);  // row 8, outside
}

TEST(PsdPlanes, CoverageChoosesMasks) {
  // Vector mask record: one closed box over the left half.
  Bytes knots;
  knots.u32(3).u32(0);
  knots.u16(0).u16(4).u16(1).zeros(20);
  for (auto [x, y] : {std::pair{0.0, 0.0}, {0.5, 0.0}, {0.5, 1.0}, {0.0, 1.0}}) {
    knots.u16(2);
    for (int k = 0; k < 3; ++k) knots.u32(uint32_t(int32_t(y * (1 << 24)))).u32(uint32_t(int32_t(x * (1 << 24))));
  }
  const std::string vmsk = psdtest::block("vmsk", knots.b);
  // A user mask hiding the top-left pixel only, drawn or not.
  for (unsigned flags : {8u, 0u}) {
    const std::string mask =
        rect(0, 0, 1, 1) + std::string(1, '\xff') + std::string(1, char(flags)) + std::string(2, '\0');
    auto b = build(4, 2, {{0, 0, 2, 4, {{0, std::string(8, '\xff')}, {-2, std::string(1, '\0')}}, mask, vmsk}});
    auto cov = psd::coverage(b->layer(0), *b->job, 0, 2);
    ASSERT_TRUE(cov);
    EXPECT_FLOAT_EQ(cov->a[0], flags == 8 ? 1 : 0) << flags;
    EXPECT_FLOAT_EQ(cov->a[1], 1);
    EXPECT_FLOAT_EQ(cov->a[3], 0);
  }
}

TEST(PsdPlanes, SpacesAndEmit) {
  psd::Doc rgb;
  rgb.mode = 3;
  EXPECT_FALSE(psd::space(rgb));
  rgb.depth = 32;
  EXPECT_TRUE(psd::space(rgb));
  psd::Doc cmyk;
  cmyk.mode = 4;
  auto sp = psd::space(cmyk);
  ASSERT_TRUE(sp);
  EXPECT_EQ(psd::space(cmyk), sp);  // made once
  // No ink is white.
  psd::Planes pl(1, 1, 4, 0, 0);
  for (auto& c : pl.c) c[0] = 1;
  pl.a[0] = 1;
  uint8_t px[4];
  EXPECT_FALSE(psd::emit(pl, cmyk, sp.get(), px));
  EXPECT_GE(px[0], 254);
  EXPECT_GE(px[1], 254);
  EXPECT_GE(px[2], 254);
  EXPECT_EQ(px[3], 255);
  // Straight colour out of premultiplied planes.
  psd::Planes half(2, 1, 3, 0, 0);
  half.c[0][0] = 0.5f;
  half.a[0] = 0.5f;
  uint8_t two[8];
  EXPECT_TRUE(psd::emit(half, rgb, nullptr, two));
  EXPECT_EQ(two[0], 255);
  EXPECT_EQ(two[3], 128);
  EXPECT_EQ(two[7], 0);
  // The straight RGBA entry of the PNG encoder keeps the colour of a
  // half-transparent pixel.
  auto png = platform::Codecs::pngRGBA(two, 2, 1, 8);
  ASSERT_TRUE(png);
  auto back = platform::Codecs::decode(*png, {});
  ASSERT_TRUE(back);
  const uint8_t* q = back->image.data();  // premultiplied B, G, R, A
  EXPECT_EQ(q[3], 128);
  EXPECT_EQ(q[2], 128);
  EXPECT_EQ(q[7], 0);
  // Lab mid grey comes out grey.
  psd::Doc lab;
  lab.mode = 9;
  psd::Planes g(1, 1, 3, 0, 0);
  g.c[0][0] = 0.5f, g.c[1][0] = 128 / 255.0f, g.c[2][0] = 128 / 255.0f, g.a[0] = 1;
  psd::emit(g, lab, psd::space(lab).get(), px);
  EXPECT_NEAR(px[0], 119, 3);
  EXPECT_NEAR(px[0], px[2], 2);
}

}  // namespace
