// Pictures whose headers claim more pixels than may be decoded: tiny files,
// refused at once through the real route, and the baseline JPEG that may be
// decoded reduced still converting within bounded memory.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "app/config.h"
#include "pictures/pics.h"
#include "platform/pictures/codecs.h"
#include "tests/pictures/pixels.h"
#include "tests/support/http_client.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;
using platform::Codecs::Fail;

namespace {

std::string be16(unsigned v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xffff); }
std::string le16(unsigned v) { return {char(v), char(v >> 8)}; }
std::string le32(uint32_t v) { return le16(v & 0xffff) + le16(v >> 16); }

std::string jpegSegment(uint8_t marker, const std::string& body) {
  return std::string{'\xff', char(marker)} + be16(unsigned(body.size() + 2)) + body;
}

// A JPEG of `comps` components claiming w x h, padded to `total` bytes with
// entropy-coded zeros: every block has a DC difference of 0 (and, baseline,
// an end of block at once).
std::string claimJPEG(bool progressive, int comps, unsigned w, unsigned h, std::size_t total = 204) {
  std::string s = "\xff\xd8";
  s += jpegSegment(0xdb, std::string(1, '\0') + std::string(64, '\1'));
  std::string sof = "\x08" + be16(h) + be16(w) + char(comps);
  for (int c = 1; c <= comps; ++c) sof += std::string{char(c), '\x11', '\0'};
  s += jpegSegment(progressive ? 0xc2 : 0xc0, sof);
  std::string one = std::string(1, '\1') + std::string(15, '\0') + std::string(1, '\0');  // one 1-bit code: symbol 0
  s += jpegSegment(0xc4, std::string(1, '\x00') + one);
  if (!progressive) s += jpegSegment(0xc4, std::string(1, '\x10') + one);
  std::string sos(1, char(comps));
  for (int c = 1; c <= comps; ++c) sos += std::string{char(c), '\0'};
  sos += progressive ? std::string("\0\0\0", 3) : std::string("\0\x3f\0", 3);
  s += jpegSegment(0xda, sos);
  s += std::string(total - s.size() - 2, '\0');
  return s + "\xff\xd9";
}

std::string pngChunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(uint32_t(data.size())) + body + be32(uint32_t(crc));
}

std::string interlacedPNG(uint32_t w, uint32_t h) {
  return std::string("\x89PNG\r\n\x1a\n", 8) +
         pngChunk("IHDR", be32(w) + be32(h) + std::string("\x08\x02\x00\x00\x01", 5)) +
         pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8)) + pngChunk("IEND", "");
}

std::string interlacedGIF(unsigned w, unsigned h) {
  return "GIF89a" + le16(w) + le16(h) + std::string("\x80\0\0", 3) + std::string(6, '\0') + "\x2c" + le16(0) + le16(0) +
         le16(w) + le16(h) + "\x40" + "\x02\x02\x4c\x01\x00" + "\x3b";
}

// A grey TIFF, tiled when tile > 0, else one strip.
std::string claimTIFF(uint32_t w, uint32_t h, uint32_t tile) {
  struct E {
    uint16_t tag, type;
    uint32_t value;
  };
  std::vector<E> es = {{256, 4, w}, {257, 4, h}, {258, 3, 8}, {259, 3, 1}, {262, 3, 1}};
  if (tile) {
    es.push_back({277, 3, 1});
    es.push_back({322, 4, tile});
    es.push_back({323, 4, tile});
    es.push_back({324, 4, 8});
    es.push_back({325, 4, 1});
  } else {
    es.insert(es.begin() + 5, {273, 4, 8});
    es.push_back({277, 3, 1});
    es.push_back({278, 4, h});
    es.push_back({279, 4, 1});
  }
  std::string s = "II*" + std::string(1, '\0') + le32(8) + le16(uint16_t(es.size()));
  for (const E& e : es)
    s += le16(e.tag) + le16(e.type) + le32(1) + (e.type == 3 ? le16(e.value) + le16(0) : le32(e.value));
  return s + le32(0);
}

std::string losslessWebP(unsigned w, unsigned h) {
  uint32_t bits = (w - 1) | (h - 1) << 14 | 0u << 28;
  std::string vp8l = "\x2f" + le32(bits) + std::string(3, '\0');
  std::string chunk = "VP8L" + le32(uint32_t(vp8l.size())) + vp8l;
  return "RIFF" + le32(uint32_t(4 + chunk.size())) + "WEBP" + chunk;
}

std::string codestreamJ2K(uint32_t w, uint32_t h) {
  std::string siz = be16(0) + be32(w) + be32(h) + be32(0) + be32(0) + be32(w) + be32(h) + be32(0) + be32(0) + be16(1) +
                    "\x07\x01\x01";
  std::string cod = std::string("\0\0", 2) + be16(1) + std::string("\0\x05\x04\x04\0\x01", 6);
  std::string qcd = "\x40" + std::string(16, '\x40');
  std::string sot = be16(0) + be32(0) + std::string("\0\x01", 2);
  return "\xff\x4f" + jpegSegment(0x51, siz) + jpegSegment(0x52, cod) + jpegSegment(0x5c, qcd) +
         jpegSegment(0x90, sot) + "\xff\x93" + std::string(8, '\0') + "\xff\xd9";
}

std::string claimBMP(int32_t w, int32_t h) {
  std::string info = le32(40) + le32(uint32_t(w)) + le32(uint32_t(h)) + le16(1) + le16(24) + le32(0) + le32(0) +
                     le32(0) + le32(0) + le32(0) + le32(0);
  return "BM" + le32(uint32_t(14 + info.size() + 4)) + le32(0) + le32(14 + 40) + info + std::string(4, '\0');
}

long peakRSSMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

struct Timed {
  Json reply;
  double seconds;
};

Timed convertOverHTTP(const std::string& body) {
  int port = startTestServer();
  auto t0 = std::chrono::steady_clock::now();
  Reply r = get(port, "/picture/convert", {"Content-Type: application/octet-stream"}, "POST", body);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.status, 200);
  return {Json::parse(r.body), s};
}

}  // namespace

TEST(PictureBounds, ProgressiveJPEGClaimIsRefusedAtOnce) {
  std::string jpg = claimJPEG(true, 1, 65500, 65500);
  ASSERT_EQ(jpg.size(), 204u);
  int w = 0, h = 0;
  ASSERT_TRUE(platform::Codecs::size(jpg, w, h));  // a readable header: refused for its size alone
  EXPECT_EQ(w, 65500);
  long before = peakRSSMiB();
  Timed t = convertOverHTTP(jpg);
  EXPECT_EQ(t.reply, (Json{{"ok", false}, {"msg", "it could not be drawn"}}));
  EXPECT_LT(t.seconds, 0.5);
  EXPECT_LT(peakRSSMiB() - before, 64);
}

TEST(PictureBounds, BaselineJPEGOfTheSameClaimConvertsReduced) {
  // One MCU row at a time: the decoder reduces to an eighth as it reads, and
  // only the reduced picture is held.
  std::string jpg = claimJPEG(false, 1, 65500, 65500);
  ASSERT_EQ(jpg.size(), 204u);
  // The route's own conversion, in process: reading 67 million blocks and
  // scaling takes longer than the test client waits for an answer.
  Json r = pictures::Pics::convert(jpg);
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 200);
  EXPECT_EQ(r["from"], "public.jpeg");
  EXPECT_EQ(r["mime"], "image/jpeg");
  EXPECT_EQ(r["w"], 8000);
  EXPECT_EQ(r["h"], 8000);
  EXPECT_LT(peakRSSMiB(), 1536);
}

TEST(PictureBounds, OversizedClaimsOfEveryFormatAreRefused) {
  struct Case {
    const char* what;
    std::string bytes;
  };
  const Case cases[] = {
      {"progressive JPEG, three components", claimJPEG(true, 3, 65500, 65500)},
      {"progressive JPEG past the cap only as stored", claimJPEG(true, 1, 16384, 16384)},
      {"multi-scan baseline JPEG",
       [] {
         // Three components in three scans of one each: whole-image buffers.
         std::string j = claimJPEG(false, 3, 30000, 30000, 400);
         std::size_t sos = j.find("\xff\xda");
         std::string one = jpegSegment(0xda, std::string("\x01\x01\x00\x00\x3f\x00", 6)) + std::string(40, '\0');
         return j.substr(0, sos) + one + jpegSegment(0xda, std::string("\x01\x02\x00\x00\x3f\x00", 6)) +
                std::string(40, '\0') + jpegSegment(0xda, std::string("\x01\x03\x00\x00\x3f\x00", 6)) +
                std::string(40, '\0') + "\xff\xd9";
       }()},
      {"interlaced PNG", interlacedPNG(65500, 65500)},
      {"interlaced GIF", interlacedGIF(65500, 65500)},
      {"tiled TIFF", claimTIFF(65500, 65500, 256)},
      {"small TIFF of one huge tile", claimTIFF(16, 16, 65536)},
      {"striped TIFF", claimTIFF(65500, 65500, 0)},
      {"lossless WebP", losslessWebP(16383, 16383)},
      {"JPEG 2000 codestream", codestreamJ2K(65500, 65500)},
      {"JPEG 2000 past the cap only as stored", codestreamJ2K(16384, 16384)},
      {"BMP", claimBMP(65500, 65500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int w = 0, h = 0;
    EXPECT_TRUE(platform::Codecs::size(c.bytes, w, h));
    Fail why = Fail::none;
    EXPECT_FALSE(platform::Codecs::decode(c.bytes, {.maxSide = 8000}, &why));
    EXPECT_EQ(why, Fail::tooLarge);
    Timed t = convertOverHTTP(c.bytes + c.what);  // bytes of their own, past the cache
    EXPECT_EQ(t.reply, (Json{{"ok", false}, {"msg", "it could not be drawn"}}));
    EXPECT_LT(t.seconds, 0.5);
  }
}

TEST(PictureBounds, FuzzFindingsFailAtOnce) {
  // BMP info headers claiming gigabytes of themselves, and pixels 4 GB on,
  // which gdk-pixbuf would buffer before looking; a 10287 x 5120 GIF frame
  // in 68 bytes.
  for (const char* f : {"fuzz/bmp-header-claims-4gb.bmp", "fuzz/bmp-header-claims-1gb.bmp",
                        "fuzz/bmp-pixels-4gb-on.bmp", "fuzz/gif-frame-without-data.gif"}) {
    SCOPED_TRACE(f);
    std::string bytes = pictureFile(f);
    ASSERT_FALSE(bytes.empty());
    auto t0 = std::chrono::steady_clock::now();
    Fail why = Fail::none;
    EXPECT_FALSE(platform::Codecs::decode(bytes, {}, &why));
    EXPECT_EQ(why, Fail::broken);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 0.5);
  }
}
