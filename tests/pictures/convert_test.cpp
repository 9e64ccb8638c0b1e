// Picture conversion through the real route on a loopback server, the
// content key, the cache and the bitmap utilities.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/config.h"
#include "pictures/img.h"
#include "pictures/pics.h"
#include "platform/pictures/codecs.h"
#include "platform/core/ids.h"
#include "platform/core/text.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/pictures/pixels.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"

using namespace testing_support;
using app::Json;
using pictures::Pics::Pic;

namespace {

// Set once by the fixture before its first test and read by convertOverHTTP, so that helper works
// only in PictureRoutes tests; elsewhere the port may still be zero.
int g_port = 0;

class PictureRoutes : public ::testing::Test {
 protected:
  // GoogleTest runs this once for the suite, so its tests share one server. The server has to live
  // in this process, because the tests compare Pics::held() and Pics::cached() directly with what
  // a request did.
  static void SetUpTestSuite() { g_port = startTestServer(); }
};

// A refused picture is still a 200: the outcome is told by "ok" and "msg" in the JSON, so callers
// check those and not the status.
Json convertOverHTTP(const std::string& body) {
  Reply r = get(g_port, "/picture/convert", {"Content-Type: application/octet-stream"}, "POST", body);
  EXPECT_EQ(r.status, 200);
  return Json::parse(r.body);
}

// One row of the conversion table: a fixture, the type recognised in its bytes, and what must come
// back.
struct Case {
  const char* file;
  const char* from;
  const char* mime;
  int w, h;
  // Expected colours at two points of the converted picture (r, g, b, a).
  Rgba at1;
  // Points are in the converted picture, after any turn, and must lie inside w x h.
  int x1, y1;
  Rgba at2;
  int x2, y2;
  // Handed to expectNear for both points: 0 demands the exact colour, larger values leave room for
  // lossy coding and colour conversion.
  int tolerance;
};

const Rgba RED{255, 0, 0, 255}, BLUE{0, 0, 255, 255}, GREEN{0, 255, 0, 255};

}  // namespace

// Each row goes through the route, then the answer is decoded again, so the reported type and size
// are checked against the real bytes. The t500 and t501 rows pin a boundary for opaque TIFFs: 500
// x 500 (250,000 pixels) stays PNG, 501 x 500 (250,500) becomes JPEG. The two HEIC rows show that
// transparency calls for PNG.
TEST_F(PictureRoutes, FormatsComeBackPageReady) {
  const Case cases[] = {
      {"split.png", "public.png", "image/png", 40, 20, RED, 5, 10, BLUE, 35, 10, 0},
      {"deep.png", "public.png", "image/png", 40, 20, RED, 5, 10, BLUE, 35, 10, 0},
      {"split-grey.png", "public.png", "image/png", 40, 20, {54, 54, 54, 255}, 5, 10, {18, 18, 18, 255}, 35, 10, 3},
      {"alpha.png", "public.png", "image/png", 100, 100, {255, 0, 0, 128}, 10, 50, BLUE, 90, 50, 1},
      {"split.jpg", "public.jpeg", "image/jpeg", 40, 20, RED, 5, 10, BLUE, 35, 10, 12},
      {"cmyk.jpg", "public.jpeg", "image/jpeg", 40, 20, RED, 5, 10, BLUE, 35, 10, 16},
      {"cmyk-icc.jpg", "public.jpeg", "image/jpeg", 40, 20, RED, 5, 10, BLUE, 35, 10, 24},
      {"a98.jpg", "public.jpeg", "image/jpeg", 40, 20, {66, 151, 202, 255}, 5, 10, {66, 151, 202, 255}, 35, 10, 6},
      // A quarter turn asked for by EXIF: red on top once turned.
      {"rot6.jpg", "public.jpeg", "image/jpeg", 20, 40, RED, 10, 5, BLUE, 10, 35, 12},
      {"split.gif", "com.compuserve.gif", "image/png", 40, 20, RED, 5, 10, BLUE, 35, 10, 0},
      {"split.tif", "public.tiff", "image/png", 40, 20, RED, 5, 10, BLUE, 35, 10, 0},
      {"t500.tif", "public.tiff", "image/png", 500, 500, GREEN, 0, 0, GREEN, 499, 499, 0},
      {"t501.tif", "public.tiff", "image/jpeg", 501, 500, GREEN, 0, 0, GREEN, 500, 499, 8},
      {"split.webp", "org.webmproject.webp", "image/png", 40, 20, RED, 5, 10, BLUE, 35, 10, 0},
      {"split.heic", "public.heic", "image/jpeg", 40, 20, RED, 5, 10, BLUE, 35, 10, 24},
      {"alpha.heic", "public.heic", "image/png", 100, 100, {255, 0, 0, 128}, 10, 50, BLUE, 90, 50, 24},
      {"split.bmp", "com.microsoft.bmp", "image/png", 40, 20, RED, 5, 10, BLUE, 35, 10, 0},
      {"split.jp2", "public.jpeg-2000", "image/jpeg", 40, 20, RED, 5, 10, BLUE, 35, 10, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string bytes = pictureFile(c.file);
    ASSERT_FALSE(bytes.empty());
    Json r = convertOverHTTP(bytes);
    // The fields below exist only in a successful answer, so stop here with the whole reply
    // printed. An ASSERT ends the entire test, leaving later rows unchecked.
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["from"], c.from);
    EXPECT_EQ(r["mime"], c.mime);
    EXPECT_EQ(r["w"], c.w);
    EXPECT_EQ(r["h"], c.h);
    std::string out;
    ASSERT_TRUE(platform::Text::unbase64(r["b64"].get<std::string>(), out));
    // Looks at the bytes themselves, so a wrong "mime" label cannot pass.
    EXPECT_EQ(platform::Codecs::sniff(out), std::string(c.mime) == "image/png" ? "public.png" : "public.jpeg");
    auto d = platform::Codecs::decode(out, {});
    ASSERT_TRUE(d);
    EXPECT_EQ(d->image.width(), c.w);
    EXPECT_EQ(d->image.height(), c.h);
    expectNear(pixelAt(d->image, c.x1, c.y1), c.at1, c.tolerance);
    expectNear(pixelAt(d->image, c.x2, c.y2), c.at2, c.tolerance);
  }
}

TEST_F(PictureRoutes, SameBytesTwiceComeFromTheCache) {
  // The two extra zero bytes change the content key, so the table test's split.webp cannot already
  // have filled this entry. The length argument is needed because a C string would end at the
  // first zero.
  std::string bytes = pictureFile("split.webp") + std::string("\0\0", 2);  // bytes of its own
  // Other tests may have left entries behind, so only the growth is compared.
  int64_t before = pictures::Pics::held();
  Json first = convertOverHTTP(bytes);
  ASSERT_EQ(first["ok"], true);
  EXPECT_TRUE(first.contains("from"));
  int64_t after = pictures::Pics::held();
  std::string png;
  ASSERT_TRUE(platform::Text::unbase64(first["b64"].get<std::string>(), png));
  // The cache counts the decoded picture bytes, not their longer base64 form.
  EXPECT_EQ(after - before, static_cast<int64_t>(png.size()));

  Json second = convertOverHTTP(bytes);
  // Only a fresh conversion reports "from"; its absence shows that the answer came from the cache.
  EXPECT_FALSE(second.contains("from"));
  EXPECT_EQ(second, (Json{{"ok", true}, {"b64", first["b64"]}, {"mime", "image/png"}, {"w", 40}, {"h", 20}}));
  EXPECT_EQ(pictures::Pics::held(), after);
  // The key is taken from the bytes sent in, while the entry holds the converted picture.
  EXPECT_EQ(pictures::Pics::cached("c" + pictures::Pics::key(bytes))->data, png);
}

TEST_F(PictureRoutes, Failures) {
  EXPECT_EQ(convertOverHTTP(""), (Json{{"ok", false}, {"msg", "No picture."}}));
  EXPECT_EQ(convertOverHTTP(pictureFile("note.txt")),
            (Json{{"ok", false}, {"msg", "not a picture this computer can read"}}));
  // A PNG whose header is fine but whose pixels are cut off.
  std::string png = pictureFile("split.png");
  // The PNG signature (8 bytes) and header chunk (25) end at byte 33, so 60 bytes still tell the
  // size but not the whole picture.
  EXPECT_EQ(convertOverHTTP(png.substr(0, 60)), (Json{{"ok", false}, {"msg", "it could not be drawn"}}));
  // Headers that promise more pixels than may be decoded are refused before
  // anything is allocated: a 60000 x 60000 PNG and a 100000 x 100000 GIF.
  std::string bomb = pngHeaderOnly(60000, 60000);
  EXPECT_EQ(convertOverHTTP(bomb), (Json{{"ok", false}, {"msg", "it could not be drawn"}}));
  std::string gif = "GIF89a";
  gif += std::string("\xa0\x86\xa0\x86\x00\x00\x00", 7);
  gif += std::string("\x2c\0\0\0\0\xa0\x86\xa0\x86\x00", 10);
  EXPECT_EQ(convertOverHTTP(gif)["ok"], false);
  // A failed conversion leaves nothing in the cache.
  EXPECT_EQ(pictures::Pics::cached("c" + pictures::Pics::key(bomb)), std::nullopt);
}

// The longer side becomes 8000 and the other follows: 3000 * 8000 / 9000 is 2666.7, rounded to
// 2667.
TEST_F(PictureRoutes, LargePicturesShrinkTo8000) {
  auto wide = solid(9000, 3000, false, 0xff336699);
  ASSERT_TRUE(wide);
  std::string jpg = *platform::Codecs::jpeg(*wide, 0.8);
  Json r = convertOverHTTP(jpg);
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["mime"], "image/jpeg");
  EXPECT_EQ(r["w"], 8000);
  EXPECT_EQ(r["h"], 2667);
}

// The key is 24 lower-case hex digits, checked against a known digest and against one cut down by
// hand.
TEST(PicsKey, FirstTwelveBytesOfSHA256) {
  EXPECT_EQ(pictures::Pics::key("abc"), "ba7816bf8f01cfea414140de");
  std::string any(1000, '\x7f');
  std::string d = platform::Text::sha256(any);
  ASSERT_EQ(d.size(), 32u);
  char hex[25], whole[65];
  // Each call writes two digits and a terminator that the next call overwrites; the last lands in
  // hex[24]. Without the unsigned cast, a byte of 0x80 or more could be sign-extended and print as
  // "ff".
  for (int i = 0; i < 12; ++i) std::snprintf(hex + 2 * i, 3, "%02x", static_cast<unsigned char>(d[size_t(i)]));
  EXPECT_EQ(pictures::Pics::key(any), std::string(hex, 24));
  // The whole digest of nothing, byte for byte.
  std::string empty = platform::Text::sha256("");
  ASSERT_EQ(empty.size(), 32u);
  for (int i = 0; i < 32; ++i) std::snprintf(whole + 2 * i, 3, "%02x", static_cast<unsigned char>(empty[size_t(i)]));
  EXPECT_EQ(std::string(whole, 64), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(PicsCache, DroppedWholeAboveItsLimitAndCountedOnce) {
  int64_t base = pictures::Pics::held();
  Pic small{"abc", "image/png", 1, 1};
  pictures::Pics::keep("t:small", small);
  pictures::Pics::keep("t:small", Pic{"abcdef", "image/png", 1, 1});
  // The second keep under the same key changed nothing: 3 bytes are counted, not 6 or 9, and the
  // first data stays.
  EXPECT_EQ(pictures::Pics::held(), base + 3);
  EXPECT_EQ(pictures::Pics::cached("t:small")->data, "abc");
  // Past the limit, the next insert empties the cache first.
  pictures::Pics::keep(
      "t:big", Pic{std::string(static_cast<std::size_t>(pictures::Pics::CACHE_LIMIT) + 1, 'x'), "image/png", 1, 1});
  // The limit is tested before an insert, so a picture larger than the whole cache is still kept
  // until the next one arrives.
  EXPECT_TRUE(pictures::Pics::cached("t:big"));
  pictures::Pics::keep("t:after", small);
  EXPECT_FALSE(pictures::Pics::cached("t:big"));
  EXPECT_FALSE(pictures::Pics::cached("t:small"));
  // Not base + 3: emptying also dropped whatever other tests had stored.
  EXPECT_EQ(pictures::Pics::held(), 3);
}

TEST(Img, ForPageKeepsSmallPNGAndJPEGBytesAndReducesTheRest) {
  auto photo = solid(4000, 3000, false, 0xff808080);
  std::string jpg = *platform::Codecs::jpeg(*photo, 0.5);
  EXPECT_EQ(*pictures::Img::forPage(jpg, "jpg"), jpg);
  // The extension is compared with case, so "JPG" is not taken as a JPEG to pass through; the
  // picture is coded anew as PNG at its full size.
  std::string asPng = *pictures::Img::forPage(jpg, "JPG");  // callers lower-case; this one did not
  EXPECT_EQ(platform::Codecs::sniff(asPng), "public.png");
  int w = 0, h = 0;
  ASSERT_TRUE(platform::Codecs::size(asPng, w, h));
  EXPECT_EQ(w, 4000);
  EXPECT_EQ(h, 3000);

  auto wide = solid(7000, 3500, true, 0x80ff0000);
  std::string png = *platform::Codecs::png(*wide);
  std::string page = *pictures::Img::forPage(png, "png");
  ASSERT_TRUE(platform::Codecs::size(page, w, h));
  // The longer side is held to 6000, and 3500 * 6000 / 7000 gives 3000.
  EXPECT_EQ(w, 6000);
  EXPECT_EQ(h, 3000);

  std::string gif = pictureFile("split.gif");
  page = *pictures::Img::forPage(gif, "gif");
  EXPECT_EQ(platform::Codecs::sniff(page), "public.png");
  ASSERT_TRUE(platform::Codecs::size(page, w, h));
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 20);
  EXPECT_FALSE(pictures::Img::forPage(pictureFile("note.txt"), "png"));
  EXPECT_FALSE(pictures::Img::cg("not a picture"));
}

TEST(Img, ScaledNeverEnlargesAndKeepsOnePixel) {
  auto tall = solid(1, 10000, false, 0xffffffff);
  auto s = pictures::Img::scaled(*tall, 6000);
  // 1 * 6000 / 10000 is 0.6; a side must never shrink to zero.
  EXPECT_EQ(s->width(), 1);
  EXPECT_EQ(s->height(), 6000);
  auto tiny = solid(3, 2, false, 0xffffffff);
  s = pictures::Img::scaled(*tiny, 1);
  EXPECT_EQ(s->width(), 1);
  EXPECT_EQ(s->height(), 1);
  s = pictures::Img::scaled(*tiny, 100);
  EXPECT_EQ(s->width(), 3);
  EXPECT_EQ(s->height(), 2);
}

TEST(Pics, PhotoLikeNeedsSizeAndColourVariety) {
  // 2001 x 2001 is 4,004,001 pixels, just above the limit, which itself does not count as large.
  EXPECT_TRUE(pictures::Pics::photoLike(*noise(2001, 2001)));
  EXPECT_FALSE(pictures::Pics::photoLike(*noise(2000, 2000)));  // 4,000,000 pixels: not large
  // Nine million pixels are large enough, but a single colour is no photo.
  EXPECT_FALSE(pictures::Pics::photoLike(*solid(3000, 3000, false, 0xff123456)));
}

TEST(Pics, DamagedPicturesAnswerWithASentence) {
  // Every fixture cut short and with bytes overwritten: never a crash, and
  // either a picture or one of the two sentences.
  for (const char* f : {"split.png", "deep.png", "alpha.png", "split.jpg", "cmyk.jpg", "rot6.jpg", "split.gif",
                        "split.tif", "split.webp", "split.heic", "split.bmp", "split.jp2", "a98.jpg"}) {
    std::string good = pictureFile(f);
    for (std::size_t cut : {std::size_t(8), std::size_t(30), good.size() / 2, good.size() - 3}) {
      // Round 0 only cuts the file; rounds 1 and 2 also overwrite bytes.
      for (int flip = 0; flip < 3; ++flip) {
        std::string bad = good.substr(0, cut);
        if (flip) {
          // Starts at byte 13 or 14, leaving the leading signature whole, and changes every
          // seventh byte from there. A cut of 8 is too short to be touched.
          for (std::size_t i = 12 + static_cast<std::size_t>(flip); i < bad.size(); i += 7)
            bad[i] = static_cast<char>(bad[i] ^ (0x5a + flip));
        }
        bad += std::to_string(flip);  // bytes of their own, past the cache
        Json r = pictures::Pics::convert(bad);
        SCOPED_TRACE(std::string(f) + " cut " + std::to_string(cut) + " flip " + std::to_string(flip));
        if (r["ok"] == true) {
          EXPECT_GT(r["w"].get<int>(), 0);
        } else {
          // "No picture." cannot occur here, since the added digit keeps the input from being
          // empty.
          EXPECT_TRUE(r["msg"] == "not a picture this computer can read" || r["msg"] == "it could not be drawn") << r;
        }
      }
    }
  }
}
