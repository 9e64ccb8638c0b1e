// A 300-byte file claiming 300000 x 300000 pixels: its work and memory
// follow the data, not the claim.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>

#include "psd/content.h"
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
  const std::string chans[] = {Bytes().u16(0).raw("ab").b, Bytes().u16(1).raw("\x02\x7f").b,
                               Bytes().u16(2).raw(deflated).b};
  std::vector<psdtest::Record> recs;
  std::string data;
  for (const auto& c : chans) {
    psdtest::Record r;
    r.b = S, r.r = S;
    r.name = "";
    r.chans = {{0, c.size()}, {-1, c.size()}};
    // The first layer's user mask is as large and as short of data.
    if (recs.empty()) {
      r.chans.push_back({-2, c.size()});
      r.mask = Bytes().u32(0).u32(0).u32(S).u32(S).u8(255).u8(0).u16(0).b;
      data += c;
    }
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

// Processor time of this process in seconds: the machine may be busy with
// other work, which wall time would count.
double cpu() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Sanitizer builds run several times slower than any build the program ships.
#if defined(__SANITIZE_ADDRESS__)
constexpr double LIMIT = 3.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double LIMIT = 3.0;
#else
constexpr double LIMIT = 1.0;
#endif
#else
constexpr double LIMIT = 1.0;
#endif

// Decodes every layer and mask at side 1000; gives the layers' alpha at the
// last output pixel.
std::vector<float> decodeAll(const std::string& b) {
  psd::Doc d = psd::parse(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  EXPECT_EQ(d.flat.size(), 3u);
  psd::Job job(d, reinterpret_cast<const uint8_t*>(b.data()), psd::Grid(d.W, d.H, 1000, 1000, false),
               [](const psd::Layer&) { return true; });
  EXPECT_FALSE(job.merged());
  std::vector<float> alphas;
  for (const auto& ly : d.flat) {
    EXPECT_TRUE(ly->pixels());
    auto pl = psd::layerPixels(*ly, job, 0, 1000);
    if (!pl) return {};
    EXPECT_EQ(pl->w, 1000);
    alphas.push_back(pl->a[999 * 1000 + 999]);
    auto cov = psd::coverage(*ly, job, 0, 1000);
    EXPECT_EQ(cov != nullptr, ly->i == 0);
    if (cov) {
      EXPECT_EQ(cov->a[500 * 1000 + 500], 1.0f);  // rows missing: the default, white
    }
  }
  return alphas;
}

long residentKB() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

TEST(PsdGiant, DecodesAtSide1000Quickly) {
  const std::string b = giant();
  ASSERT_LE(b.size(), 300u);
  const double start = cpu();
  const std::vector<float> alphas = decodeAll(b);
  const double s = cpu() - start;
  EXPECT_LT(s, LIMIT);
  // Raw and PackBits are too short for their rows: missing alpha reads
  // opaque. ZIP runs dry: its rows read 0.
  EXPECT_EQ(alphas, (std::vector<float>{1, 1, 0}));
}

// Memory in a child of its own, whose peak earlier tests did not raise.
TEST(PsdGiant, DecodesWithin256MB) {
  const std::string b = giant();
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const long before = residentKB();
    decodeAll(b);
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    _exit(ru.ru_maxrss - before < 256 * 1024 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// PSBs whose head claims 300000 x 300000 over no layers and a merged image
// whose bytes cannot give its rows: no picture, said before any plane.
std::string headOnly(const std::string& image) {
  psdtest::Doc d;
  d.version = 2;
  d.W = d.H = 300000;
  d.image = image;
  return d.bytes();
}

std::string deflatedZeros(std::size_t n) {
  const std::string zeros(n, '\0');
  uLongf len = compressBound(zeros.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(zeros.data()), zeros.size(), 9);
  out.resize(len);
  return out;
}

TEST(PsdGiant, AHeadWithoutItsPixelsIsNoPicture) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"no image data", headOnly("")},
      {"raw, no rows", headOnly(Bytes().u16(0).b)},
      {"raw, one row", headOnly(Bytes().u16(0).zeros(300000).b)},
      {"PackBits, counts only", headOnly(Bytes().u16(1).zeros(size_t(3) * 300000 * 4).b)},
      {"ZIP, 65 KB of deflated zeros", headOnly(Bytes().u16(2).raw(deflatedZeros(size_t(64) << 20)).b)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double start = cpu();
    psd::Doc d = psd::parse(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    psd::Job job(d, reinterpret_cast<const uint8_t*>(c.bytes.data()), psd::Grid(d.W, d.H, 6000, 6000, false),
                 [](const psd::Layer&) { return true; });
    EXPECT_FALSE(job.merged());
    try {
      psd::drawable(job);
      ADD_FAILURE() << "read as a picture";
    } catch (const psd::Bad& e) {
      EXPECT_EQ(e.msg, "it has no picture NORVANTA can read");
    }
    EXPECT_LT(cpu() - start, LIMIT);
  }
  // The same head over all of its rows, at a size a test can hold, reads.
  psdtest::Doc small;
  small.version = 2;
  small.W = small.H = 300;
  small.image = Bytes().u16(0).zeros(size_t(3) * 300 * 300).b;
  const std::string b = small.bytes();
  psd::Doc d = psd::parse(reinterpret_cast<const uint8_t*>(b.data()), b.size());
  psd::Job job(d, reinterpret_cast<const uint8_t*>(b.data()), psd::Grid(d.W, d.H, 300, 300, false),
               [](const psd::Layer&) { return true; });
  EXPECT_NO_THROW(psd::drawable(job));
  ASSERT_TRUE(job.merged());
  EXPECT_TRUE(psd::pixels(*job.merged(), job, 0, 300));
}

}  // namespace
