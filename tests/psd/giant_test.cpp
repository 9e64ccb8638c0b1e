// A 300-byte file claiming 300000 x 300000 pixels: its work and memory
// follow the data, not the claim.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <chrono>

#include "psd/planes.h"
#include "tests/support/psd_bytes.h"

namespace {

using psdtest::Bytes;

std::string giant() {
  const int32_t S = 300000;
  std::string deflated(64, '\0');
  uLongf n = deflated.size();
  compress(reinterpret_cast<Bytef*>(deflated.data()), &n, reinterpret_cast<const Bytef*>("\x7f\x7f\x7f"), 3);
  deflated.resize(n);
  const std::string chans[] = {Bytes().u16(0).raw("abcd").b, Bytes().u16(1).raw("\x02\x7f").b,
                               Bytes().u16(2).raw(deflated).b};
  std::vector<psdtest::Record> recs;
  std::string data;
  for (const auto& c : chans) {
    psdtest::Record r;
    r.b = S, r.r = S;
    r.name = "";
    r.chans = {{0, c.size()}, {-1, c.size()}};
    recs.push_back(r);
    data += c + c;
  }
  psdtest::Doc d;
  d.W = d.H = S;
  d.hasLayers = true;
  d.layers = psdtest::layerInfo(3, recs, data);
  d.image = Bytes().u16(1).b;
  return d.bytes();
}

TEST(PsdGiant, DecodesAtSide1000Quickly) {
  const std::string b = giant();
  ASSERT_LE(b.size(), 300u);
  const auto start = std::chrono::steady_clock::now();
  psd::Doc d = psd::parse(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  ASSERT_EQ(d.flat.size(), 3u);
  psd::Job job(d, reinterpret_cast<const uint8_t*>(b.data()), psd::Grid(d.W, d.H, 1000, 1000, false),
               [](const psd::Layer&) { return true; });
  EXPECT_FALSE(job.merged());
  std::vector<float> alphas;
  for (const auto& ly : d.flat) {
    ASSERT_TRUE(ly->pixels());
    auto pl = psd::layerPixels(*ly, job, 0, 1000);
    ASSERT_TRUE(pl);
    EXPECT_EQ(pl->w, 1000);
    alphas.push_back(pl->a[999 * 1000 + 999]);
    EXPECT_FALSE(psd::coverage(*ly, job, 0, 1000));
  }
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(s, 1.0);
  // Raw and PackBits are too short for their rows: missing alpha reads
  // opaque. ZIP runs dry: its rows read 0.
  EXPECT_EQ(alphas, (std::vector<float>{1, 1, 0}));
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  EXPECT_LT(ru.ru_maxrss, 256 * 1024);  // kilobytes
}

}  // namespace
