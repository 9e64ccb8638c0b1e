// Channel decoding, the composite's sources and the downscale grid.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <list>

#include "psd/decode.h"
#include "tests/support/psd_bytes.h"

namespace {

using psdtest::Bytes;

// Channel bytes kept for the whole test program: decoders read them in place.
struct Chan {
  const std::string& bytes;
  explicit Chan(std::string b) : bytes(keep(std::move(b))) {}
  static const std::string& keep(std::string b) {
    static std::list<std::string> all;
    return all.emplace_back(std::move(b));
  }
  psd::Rows rows(int w, int h, int depth, bool big = false) const {
    return psd::Rows(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), 0, bytes.size(), w, h, depth, big);
  }
};

std::string zlibOf(const std::string& raw) {
  uLongf n = compressBound(raw.size());
  std::string out(n, '\0');
  compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), raw.size());
  out.resize(n);
  return out;
}

std::vector<float> row(psd::Rows& r, int y) {
  const float* p = r.at(y);
  if (!p) return {};
  return std::vector<float>(p, p + r.w);
}

TEST(PsdRows, RawAndPackBits) {
  // Raw, two rows of three.
  Chan raw{Bytes().u16(0).raw(std::string("\x00\xff\x33\x66\x99\xcc", 6)).b};
  auto r = raw.rows(3, 2, 8);
  EXPECT_EQ(row(r, 0), (std::vector<float>{0, 1, 0.2f}));
  EXPECT_EQ(row(r, 1), (std::vector<float>{0.4f, 0.6f, 0.8f}));
  EXPECT_TRUE(row(r, 1).empty());  // passed
  // Too short for its rows: bad before any row.
  Chan shortRaw{Bytes().u16(0).raw("\x01\x02\x03").b};
  auto s = shortRaw.rows(3, 2, 8);
  EXPECT_TRUE(s.bad);
  // PackBits: row 0's count is larger than its runs need; its run stops
  // short. Row 1 repeats.
  Chan pb{Bytes().u16(1).u16(5).u16(2).raw("\x01\xff\xff").zeros(2).raw("\xfe\x80").b};
  auto p = pb.rows(4, 2, 8);
  EXPECT_EQ(row(p, 0), (std::vector<float>{1, 1, 0, 0}));
  EXPECT_EQ(row(p, 1), (std::vector<float>{128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 0}));
  // Row 5 after row 7.
  std::string many = Bytes().u16(0).b + std::string(10, '\x10');
  auto m = Chan{many}.rows(1, 10, 8);
  EXPECT_FALSE(row(m, 7).empty());
  EXPECT_TRUE(row(m, 5).empty());
  // A count table past the channel.
  auto t = Chan{Bytes().u16(1).u16(1).b}.rows(2, 4, 8);
  EXPECT_TRUE(t.bad);
  // Unknown compression; no compression field.
  EXPECT_TRUE(Chan{Bytes().u16(7).zeros(8).b}.rows(2, 2, 8).bad);
  EXPECT_EQ(Chan{std::string(1, '\0')}.rows(2, 2, 8).comp, -1);
}

TEST(PsdRows, Depths) {
  Chan deep{Bytes().u16(0).f32(std::numeric_limits<float>::infinity()).f32(1.5f).f32(-0.25f).f32(0.5f).b};
  auto r = deep.rows(4, 1, 32);
  EXPECT_EQ(row(r, 0), (std::vector<float>{0, 1, 0, 0.5f}));
  Chan bits{Bytes().u16(0).raw("\x80\x40").b};  // 10 samples in 2 bytes
  auto b = bits.rows(10, 1, 1);
  EXPECT_EQ(b.rb, 2);
  EXPECT_EQ(row(b, 0), (std::vector<float>{0, 1, 1, 1, 1, 1, 1, 1, 1, 0}));
  Chan sixteen{Bytes().u16(0).u16(65535).u16(0).u16(32768).b};
  auto s = sixteen.rows(3, 1, 16);
  auto v = row(s, 0);
  EXPECT_FLOAT_EQ(v[0], 1);
  EXPECT_FLOAT_EQ(v[2], 32768 / 65535.0f);
}

TEST(PsdRows, Zip) {
  const std::string data = "\x01\x02\x03\x04\x05\x06";
  // With its zlib header, and raw DEFLATE without one.
  auto z = Chan{Bytes().u16(2).raw(zlibOf(data)).b}.rows(3, 2, 8);
  EXPECT_EQ(row(z, 1), (std::vector<float>{4 / 255.0f, 5 / 255.0f, 6 / 255.0f}));
  std::string deflated = zlibOf(data).substr(2);
  auto raw = Chan{Bytes().u16(2).raw(deflated).b}.rows(3, 2, 8);
  EXPECT_EQ(row(raw, 0), (std::vector<float>{1 / 255.0f, 2 / 255.0f, 3 / 255.0f}));
  // A stream that ends early gives zero rows, cheaply, and is settled.
  auto early = Chan{Bytes().u16(2).raw(zlibOf("\x09")).b}.rows(2, 1000, 8);
  EXPECT_EQ(row(early, 0), (std::vector<float>{9 / 255.0f, 0}));
  EXPECT_EQ(row(early, 500), (std::vector<float>{0, 0}));
  bool missing = true;
  float value = -1;
  EXPECT_TRUE(early.settled(missing, value));
  EXPECT_FALSE(missing);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(row(early, 999), (std::vector<float>{0, 0}));
  EXPECT_TRUE(early.settled(missing, value));
  EXPECT_TRUE(missing);
  // Damaged data: the row is given, later ones are not.
  // (a block of the reserved type 3)
  auto bad = Chan{Bytes().u16(2).raw("\x07\xff\xff").b}.rows(32, 2, 8);
  EXPECT_EQ(row(bad, 0), std::vector<float>(32, 0.0f));
  EXPECT_TRUE(row(bad, 1).empty());
  // Prediction by depth.
  auto p8 = Chan{Bytes().u16(3).raw(zlibOf("\x10\x01\x01\xff")).b}.rows(4, 1, 8);
  EXPECT_EQ(row(p8, 0), (std::vector<float>{16 / 255.0f, 17 / 255.0f, 18 / 255.0f, 17 / 255.0f}));
  auto p16 = Chan{Bytes().u16(3).raw(zlibOf(Bytes().u16(100).u16(65535).u16(2).b)).b}.rows(3, 1, 16);
  auto v16 = row(p16, 0);
  EXPECT_FLOAT_EQ(v16[1] * 65535, 99);
  EXPECT_FLOAT_EQ(v16[2] * 65535, 101);
}

TEST(PsdRows, ZipHeaderCheck) {
  // 0x78 0x9d: low bits 8 but 0x789d is not a multiple of 31, so the stream
  // starts at the header byte and fails there.
  auto r = Chan{Bytes().u16(2).raw("\x78\x9d").raw(zlibOf("ab").substr(2)).b}.rows(2, 1, 8);
  auto v = row(r, 0);
  EXPECT_TRUE(r.bad || (v != std::vector<float>{97 / 255.0f, 98 / 255.0f}));
}

// ZIP-with-prediction channels written by psd-tools' own encoder (the
// fixture script): 8, 16 and 32 bits, 7 x 3 samples of a known pattern.
TEST(PsdRows, PredictedLikePsdTools) {
  for (int depth : {8, 16, 32}) {
    std::ifstream f(std::string(ZQ_FIXTURES) + "/psd/predict-" + std::to_string(depth) + ".bin", std::ios::binary);
    ASSERT_TRUE(f) << depth;
    std::string data((std::istreambuf_iterator<char>(f)), {});
    auto r = Chan{Bytes().u16(3).raw(data).b}.rows(7, 3, depth);
    for (int y = 0; y < 3; ++y) {
      auto v = row(r, y);
      ASSERT_EQ(v.size(), 7u);
      for (int x = 0; x < 7; ++x) {
        // The pattern: (x * 37 + y * 101) mod 256, scaled to the depth.
        const int k = (x * 37 + y * 101) % 256;
        const double want = depth == 8 ? k / 255.0 : depth == 16 ? (k * 257) / 65535.0 : k / 255.0;
        EXPECT_NEAR(v[x], want, 1e-6) << depth << " " << x << "," << y;
      }
    }
  }
}

TEST(PsdGrid, Mapping) {
  psd::Grid g(1000, 7, 333, 1, false);
  EXPECT_EQ(g.colOf[3], 0);
  EXPECT_EQ(g.colOf[4], 1);
  EXPECT_EQ(g.cntX[0], 4);
  EXPECT_EQ(g.rowStart[0], 0);
  EXPECT_EQ(g.rowStart[1], 7);
  psd::Grid f(1000, 7, 333, 1, true);
  EXPECT_EQ(f.cntY[0], 2);
  EXPECT_EQ(std::vector<uint8_t>(f.use.begin(), f.use.end()), (std::vector<uint8_t>{0, 1, 0, 0, 0, 1, 0}));
}

psd::Doc parse(const std::string& b) { return psd::parse(reinterpret_cast<const uint8_t*>(b.data()), b.size()); }

TEST(PsdSources, LayerAndComposite) {
  psdtest::Doc d;
  d.W = 2, d.H = 1, d.nch = 3;
  psdtest::Record r;
  r.b = 1, r.r = 2;
  r.chans = {{0, 4}, {2, 4}};
  d.hasLayers = true;
  d.layers = psdtest::layerInfo(1, {r}, Bytes().u16(0).raw("ab").u16(0).raw("cd").b);
  d.image = Bytes().u16(1).u16(2).u16(2).b;  // a count table cut short
  const std::string bytes = d.bytes();
  psd::Doc doc = parse(bytes);
  psd::Job job(doc, reinterpret_cast<const uint8_t*>(bytes.data()), psd::Grid(2, 1, 2, 1, false),
               [](const psd::Layer&) { return true; });
  psd::Src& s = job.src(*doc.flat[0]);
  ASSERT_EQ(s.col.size(), 3u);
  EXPECT_TRUE(s.col[0]);
  EXPECT_FALSE(s.col[1]);
  EXPECT_TRUE(s.col[2]);
  EXPECT_FALSE(s.alpha);
  EXPECT_EQ(&job.src(*doc.flat[0]), &s);
  EXPECT_EQ(job.merged(), nullptr);

  // A ZIP composite: one stream, each channel reads its own rows.
  psdtest::Doc z;
  z.W = 2, z.H = 1, z.nch = 3;
  z.image = Bytes().u16(2).raw(zlibOf("\x01\x02\x03\x04\x05\x06")).b;
  const std::string zb = z.bytes();
  psd::Doc zd = parse(zb);
  psd::Job zj(zd, reinterpret_cast<const uint8_t*>(zb.data()), psd::Grid(2, 1, 2, 1, false),
              [](const psd::Layer&) { return true; });
  psd::Src* m = zj.merged();
  ASSERT_TRUE(m);
  ASSERT_EQ(m->col.size(), 3u);
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(row(*m->col[k], 0), (std::vector<float>{(2 * k + 1) / 255.0f, (2 * k + 2) / 255.0f}));
}

}  // namespace
