// The routes of full-resolution pictures on the real program: pictures and
// PDF pages at their size, Photoshop documents, the pixel budget and the
// re-encoding of pictures, read back with other readers.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csetjmp>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "links/pic_full.h"
#include "platform/core/base64.h"
#include "platform/core/colour.h"
#include "platform/pictures/codecs.h"
#include "tests/links/picture_program.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using namespace picture_routes;

namespace {

// w x h pixels of noise, partly see-through: written in several bands.
std::string noisePNG(int w, int h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  uint32_t seed = 99;
  for (std::size_t i = 0; i < px.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    px[i] = (i % 4 == 3) ? uint8_t(100 + (seed >> 25)) : uint8_t(seed >> 24);
  }
  return *Codecs::pngPixels({px.data(), w, h, std::size_t(w) * 4, Codecs::Pixels::Kind::rgba}, {});
}

std::string jpegOf(int w, int h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = px.data() + (std::size_t(y) * w + x) * 3;
      p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = 90;
    }
  return *Codecs::jpegPixels({px.data(), w, h, std::size_t(w) * 3, Codecs::Pixels::Kind::rgb}, {0.9});
}

// An EXIF block with one orientation tag, put right after the JPEG's start.
std::string withOrientation(const std::string& jpeg, int o) {
  std::string tiff = std::string("MM\0*", 4) + std::string("\0\0\0\x08", 4) + std::string("\0\x01", 2) +
                     std::string("\x01\x12\0\x03\0\0\0\x01", 8) + char(0) + char(o) + std::string(2, '\0') +
                     std::string(4, '\0');
  std::string seg = std::string("Exif\0\0", 6) + tiff;
  std::size_t len = seg.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + char(len >> 8) + char(len & 255) + seg + jpeg.substr(2);
}

// The JPEG's segments before the scan: marker and body.
std::vector<std::pair<int, std::string>> segments(const std::string& j) {
  std::vector<std::pair<int, std::string>> out;
  std::size_t at = 2;
  while (at + 4 <= j.size() && uint8_t(j[at]) == 0xFF) {
    int m = uint8_t(j[at + 1]);
    std::size_t len = std::size_t(uint8_t(j[at + 2])) << 8 | uint8_t(j[at + 3]);
    out.emplace_back(m, j.substr(at + 4, len - 2));
    if (m == 0xDA) break;
    at += 2 + len;
  }
  return out;
}

// The PNG's chunk types in order.
std::vector<std::string> chunks(const std::string& p) {
  std::vector<std::string> out;
  std::size_t at = 8;
  while (at + 12 <= p.size()) {
    uint32_t len = uint32_t(uint8_t(p[at])) << 24 | uint32_t(uint8_t(p[at + 1])) << 16 |
                   uint32_t(uint8_t(p[at + 2])) << 8 | uint8_t(p[at + 3]);
    out.push_back(p.substr(at + 4, 4));
    at += 12 + len;
  }
  return out;
}

std::string chunk(const std::string& p, const std::string& type) {
  std::size_t at = 8;
  while (at + 12 <= p.size()) {
    uint32_t len = uint32_t(uint8_t(p[at])) << 24 | uint32_t(uint8_t(p[at + 1])) << 16 |
                   uint32_t(uint8_t(p[at + 2])) << 8 | uint8_t(p[at + 3]);
    if (p.substr(at + 4, 4) == type) return p.substr(at + 8, len);
    at += 12 + len;
  }
  return "";
}

uint32_t be32(const std::string& s, std::size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}

// The first pixel, straight BGRA.
std::array<int, 4> firstPixel(const std::string& bytes, bool matchColour = true) {
  Codecs::Options o;
  o.matchColour = matchColour;
  auto d = Codecs::decode(bytes, o);
  if (!d) return {-1, -1, -1, -1};
  const uint8_t* p = d->image.data();
  int a = d->image.alpha() ? p[3] : 255;
  auto un = [&](int c) { return a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a); };
  return {un(p[2]), un(p[1]), un(p[0]), a};
}

// Reads a PNG to its end with libpng, every chunk's checksum checked (the
// ancillary ones too, which libpng would only warn about); the colour type,
// or -1 when libpng refuses the file.
struct StrictSource {
  const std::string* bytes;
  std::size_t at;
};
void strictRead(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<StrictSource*>(png_get_io_ptr(png));
  if (s->bytes->size() - s->at < n) png_error(png, "cut short");
  std::memcpy(out, s->bytes->data() + s->at, n);
  s->at += n;
}
int strictPNG(const std::string& bytes) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png), end = png_create_info_struct(png);
  StrictSource src{&bytes, 0};
  std::vector<uint8_t> pixels;
  std::vector<png_bytep> rows;
  volatile int type = -1;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &src, strictRead);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    const std::size_t stride = png_get_rowbytes(png, info), h = png_get_image_height(png, info);
    pixels.resize(stride * h);
    for (std::size_t y = 0; y < h; ++y) rows.push_back(pixels.data() + y * stride);
    png_read_image(png, rows.data());
    png_read_end(png, end);
    type = png_get_color_type(png, info);
  }
  png_destroy_read_struct(&png, &info, &end);
  return type;
}

// Peak resident memory of a process so far, in MiB.
double peakMiB(int pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// A page of 600 points filled by one flat grey picture of side x side stored
// pixels, one bit each: small to code, side x side pixels once decoded. It
// sits in a form on the page, or in an annotation's appearance.
std::string pictureOfSide(int side, bool annotation = false) {
  const std::string raw(std::size_t(side + 7) / 8 * std::size_t(side), '\x55');
  std::string z(compressBound(uLong(raw.size())), '\0');
  uLongf n = uLongf(z.size());
  EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()),
                      uLong(raw.size()), 1),
            Z_OK);
  z.resize(n);
  fixture::Doc d;
  d.objects["img"] = {"<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                          std::to_string(side) + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode >>",
                      z};
  // Inside a form, as placed artwork often is.
  d.objects["form"] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 1 1] /Resources << /XObject << /Im @img >> >> >>",
                       "/Im Do"};
  if (annotation) {
    d.objects["look"] = {"<< /Type /XObject /Subtype /Form /BBox [0 0 600 600] /Resources << /XObject << /Fm @form >> >> >>",
                         "q 600 0 0 600 0 0 cm /Fm Do Q"};
    d.pages.push_back({"", "<< >>", "/Annots [<< /Type /Annot /Subtype /Stamp /Rect [0 0 600 600] /AP << /N @look >> >>]",
                       600, 600});
  } else {
    d.pages.push_back({"q 600 0 0 600 0 0 cm /Fm Do Q", "<< /XObject << /Fm @form >> >>", "", 600, 600});
  }
  return fixture::pdf(d);
}

}  // namespace

// The renderer decodes every picture whole, at its stored size, whatever size
// it is drawn at: 20000 x 20000 pixels would take 1.6 GB. Pages whose
// pictures do not fit the pixel budget every drawing shares are refused
// before anything is decoded; a large picture within it is still drawn.
TEST(PDFPages, PicturesBeyondTheBudgetAreRefusedBeforeDecoding) {
  Program p;  // a process of its own: its peak memory is this test's alone
  const std::string huge = p.file("huge picture.pdf", pictureOfSide(20000));
  Json read = p.raw("/pdf/read?png=1&need=1", readFile(huge));
  ASSERT_EQ(read["ok"], true) << read.dump().substr(0, 300);
  EXPECT_FALSE(read.contains("png"));
  EXPECT_EQ(read["pics"], Json::object());
  const Json refused = {{"ok", false}, {"msg", "huge picture.pdf: no room to draw it."}};
  Json page = p.post("/pdfpage", {{"path", huge}});
  EXPECT_EQ(page, (Json{{"ok", false}, {"done", true}, {"msg", "huge picture.pdf: no room to draw it."}}));
  EXPECT_EQ(p.post("/picture/full", {{"path", huge}}), refused);
  EXPECT_EQ(p.post("/picture/full", {{"path", huge}, {"side", 200}}), refused);
  const std::string stamped = p.file("stamp.pdf", pictureOfSide(20000, true));
  EXPECT_EQ(p.post("/pdfpage", {{"path", stamped}})["msg"], "stamp.pdf: no room to draw it.");

  const std::string large = p.file("large picture.pdf", pictureOfSide(5000));
  Json drawn = p.post("/pdfpage", {{"path", large}});
  ASSERT_EQ(drawn["ok"], true) << drawn.dump().substr(0, 300);
  EXPECT_EQ(sizeOf(bytesOf(drawn)), (std::pair{3000, 3000}));
  Json again = p.raw("/pdf/read?png=600&need=1", readFile(large));
  ASSERT_TRUE(again.contains("png")) << again.dump().substr(0, 300);
  EXPECT_EQ(again["png"]["w"], 600);
  EXPECT_EQ(p.post("/picture/full", {{"path", large}, {"side", 400}})["h"], 400);
  const double peak = peakMiB(p.child.pid);
  std::printf("[ memory   ] peak %.0f MiB\n", peak);
#if !defined(__SANITIZE_ADDRESS__)
  // Measured near 330 MiB; before, the huge picture alone took 1600 and the
  // large one, drawn in eight strips that each decoded it, 880.
  EXPECT_LT(peak, 700);
#endif
}

// ---------------------------------------------------------------- /picture/full

TEST(PictureFull, PDFPagesAtTheirSizeAndProbed) {
  Program& p = shared();
  fixture::Doc turned;
  turned.pages.push_back({"0 g 0 0 612 792 re f", "<< >>", "/Rotate 90"});
  const std::string rotated = p.file("rotated.pdf", fixture::pdf(turned));
  Json probe = p.post("/picture/full", {{"path", rotated}, {"probe", true}});
  EXPECT_EQ(probe, (Json{{"ok", true}, {"fw", 792}, {"fh", 612}, {"vector", true}}));

  const std::string letter = p.file("letter.pdf", LETTER);
  Json full = p.post("/picture/full", {{"path", letter}});
  ASSERT_EQ(full["ok"], true) << full.dump().substr(0, 300);
  EXPECT_EQ(full["w"], 2318);
  EXPECT_EQ(full["h"], 3000);
  EXPECT_EQ(full["vector"], true);
  EXPECT_EQ(full["mime"], "image/jpeg");  // painted all over
  EXPECT_EQ(sizeOf(bytesOf(full)), (std::pair{2318, 3000}));
  EXPECT_EQ(full["bytes"], bytesOf(full).size());

  // A page that leaves most of itself unpainted keeps its see-through parts.
  const std::string sparse = p.file("sparse.pdf", fixture::pdf("0 g 10 10 50 50 re f"));
  Json s = p.post("/picture/full", {{"path", sparse}, {"side", 400}});
  EXPECT_EQ(s["mime"], "image/png");
  EXPECT_EQ(s["h"], 400);
  // Page 9 of three draws the last; the exact size stretches the page.
  const std::string three = p.file("three.pdf", threePages());
  Json e = p.post("/picture/full", {{"path", three + "#page=9"}, {"w", 300}, {"h", 100}});
  EXPECT_EQ(sizeOf(bytesOf(e)), (std::pair{300, 100}));
}

TEST(PictureFull, PicturesAtTheirOwnSizeComeBackByteForByte) {
  Program& p = shared();
  const std::string pngBytes = pngOf(1000, 800, 10, 200, 30);
  const std::string png = p.file("wide.png", pngBytes);
  Json same = p.post("/picture/full", {{"path", png}, {"side", 2000}});
  EXPECT_EQ(bytesOf(same), pngBytes);
  EXPECT_EQ(same["mime"], "image/png");
  EXPECT_EQ(same["w"], 1000);
  Json up = p.post("/picture/full", {{"path", png}, {"side", 2000}, {"up", true}});
  EXPECT_EQ(up["w"], 2000);
  EXPECT_EQ(up["h"], 1600);
  EXPECT_EQ(up["mime"], "image/jpeg");  // opaque
  EXPECT_EQ(sizeOf(bytesOf(up)), (std::pair{2000, 1600}));
  Json down = p.post("/picture/full", {{"path", png}, {"side", 500}});
  EXPECT_EQ(sizeOf(bytesOf(down)), (std::pair{500, 400}));

  // Orientation 6: seen 300 x 400; its own bytes at full size, tag and all.
  const std::string turned = withOrientation(jpegOf(400, 300), 6);
  const std::string jpg = p.file("turned.jpg", turned);
  Json t = p.post("/picture/full", {{"path", jpg}});
  EXPECT_EQ(t["fw"], 300);
  EXPECT_EQ(t["fh"], 400);
  EXPECT_EQ(t["w"], 300);
  EXPECT_EQ(bytesOf(t), turned);
  Json ts = p.post("/picture/full", {{"path", jpg}, {"side", 200}});
  EXPECT_EQ(sizeOf(bytesOf(ts)), (std::pair{150, 200}));

  // Exact sizes up to four times the source; beyond, the side rules.
  Json exact = p.post("/picture/full", {{"path", png}, {"w", 4000}, {"h", 3200}});
  EXPECT_EQ(sizeOf(bytesOf(exact)), (std::pair{4000, 3200}));
  Json beyond = p.post("/picture/full", {{"path", png}, {"w", 4001}, {"h", 3200}});
  EXPECT_EQ(bytesOf(beyond), pngBytes);
  // A see-through picture comes back as PNG.
  const std::string clear = p.file("clear.gif.png", pngOf(20, 20, 0, 0, 0, 0));
  Json c = p.post("/picture/full", {{"path", clear}, {"side", 10}});
  EXPECT_EQ(c["mime"], "image/png");
}

TEST(PictureFull, PhotoshopDocumentsByTheirBytes) {
  Program& p = shared();
  const std::string psd = p.file("flat.psd", psdOf(64, 48));
  EXPECT_EQ(p.post("/picture/full", {{"path", psd}, {"probe", true}}), (Json{{"ok", true}, {"fw", 64}, {"fh", 48}}));
  Json full = p.post("/picture/full", {{"path", psd}});
  ASSERT_EQ(full["ok"], true) << full.dump().substr(0, 300);
  EXPECT_EQ(full["mime"], "image/png");
  EXPECT_EQ(sizeOf(bytesOf(full)), (std::pair{64, 48}));
  EXPECT_FALSE(full.contains("w"));
  // Named .png, read as what its bytes are.
  const std::string named = p.file("really-psd.png", psdOf(32, 16));
  EXPECT_EQ(sizeOf(bytesOf(p.post("/picture/full", {{"path", named}}))), (std::pair{32, 16}));
  // A short header probes as zeros.
  const std::string tiny = p.file("tiny.psd", std::string("8BPS\0\x01", 6) + std::string(10, '\0'));
  EXPECT_EQ(p.post("/picture/full", {{"path", tiny}, {"probe", true}}), (Json{{"ok", true}, {"fw", 0}, {"fh", 0}}));
}

TEST(PictureFull, RefusalsNameTheFile) {
  Program& p = shared();
  p.file("notes.txt", "text");
  p.file("bad.png", "not a picture at all");
  ASSERT_EQ(::mkfifo((p.files + "/pipe.png").c_str(), 0600), 0);
  const std::string pdf = p.file("p.pdf", LETTER);
  struct Case {
    std::string path, msg;
  };
  const std::vector<Case> cases = {
      {"photos/a.png", "a.png is not there."},
      {p.files + "/notes.txt", "notes.txt is not there."},
      {p.files + "/missing.png", "missing.png is not there."},
      {pdf + "#page=0", "p.pdf#page=0 is not there."},
      {p.files + "/bad.png", "bad.png could not be read."},
      {p.files + "/pipe.png", "pipe.png could not be read."},  // a FIFO is never opened for reading
  };
  for (const auto& c : cases) {
    auto t = std::chrono::steady_clock::now();
    EXPECT_EQ(p.post("/picture/full", {{"path", c.path}}), (Json{{"ok", false}, {"msg", c.msg}})) << c.path;
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count(), 20) << c.path;
  }
}

// ---------------------------------------------------------------- /picture/encode

TEST(PictureEncode, DefaultsAreABaselineSRGBJpegAt72Dpi) {
  Program& p = shared();
  EXPECT_EQ(p.raw("/picture/encode", ""), (Json{{"ok", false}, {"msg", "No picture."}}));
  EXPECT_EQ(p.raw("/picture/encode", "nothing"), (Json{{"ok", false}, {"msg", "The picture could not be read."}}));
  Json r = p.raw("/picture/encode", pngOf(40, 30, 250, 10, 10, 128));
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["profile"], "SRGB");
  EXPECT_EQ(r["w"], 40);
  EXPECT_EQ(r["h"], 30);
  const std::string j = bytesOf(r);
  auto segs = segments(j);
  ASSERT_FALSE(segs.empty());
  EXPECT_EQ(segs[0].first, 0xE0);
  const std::string& jfif = segs[0].second;
  EXPECT_EQ(jfif.substr(0, 5), std::string("JFIF\0", 5));
  EXPECT_EQ(int(uint8_t(jfif[7])), 1);                                     // dots per inch
  EXPECT_EQ(int(uint8_t(jfif[8])) << 8 | int(uint8_t(jfif[9])), 72);      // X density
  int icc = 0, sof0 = 0;
  for (auto& [m, body] : segs) {
    if (m == 0xE2 && body.substr(0, 12) == std::string("ICC_PROFILE\0", 12)) ++icc;
    if (m == 0xC0) sof0++;
  }
  EXPECT_EQ(icc, 1);
  EXPECT_EQ(sof0, 1);
  // Flattened on white: half-clear red comes out light red.
  auto px = firstPixel(j);
  EXPECT_GT(px[0], 240);
  EXPECT_GT(px[1], 110);
  EXPECT_LT(px[1], 145);
  // Progressive, and no profile at all.
  Json prog = p.raw("/picture/encode?prog=1&icc=0&ppi=300", pngOf(8, 8, 1, 2, 3));
  bool sof2 = false, anyICC = false;
  for (auto& [m, body] : segments(bytesOf(prog))) {
    sof2 |= m == 0xC2;
    anyICC |= m == 0xE2;
  }
  EXPECT_TRUE(sof2);
  EXPECT_FALSE(anyICC);
  EXPECT_EQ(prog["profile"], "");
  const std::string head = segments(bytesOf(prog))[0].second;
  EXPECT_EQ(int(uint8_t(head[8])) << 8 | int(uint8_t(head[9])), 300);
}

TEST(PictureEncode, CMYKTheAdobeWayWithOurProfile) {
  Program& p = shared();
  Json r = p.raw("/picture/encode?cs=cmyk", pngOf(16, 16, 0, 0, 0));
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["profile"], "GenericCMYK");
  const std::string j = bytesOf(r);
  auto info = Codecs::info(j);
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->cmyk);
  std::string profile;
  int chunksSeen = 0, adobe = 0, components = 0;
  for (auto& [m, body] : segments(j)) {
    if (m == 0xEE && body.substr(0, 5) == "Adobe") ++adobe;
    if (m == 0xC0) components = uint8_t(body[5]);
    if (m == 0xE2 && body.substr(0, 12) == std::string("ICC_PROFILE\0", 12)) {
      ++chunksSeen;
      EXPECT_EQ(uint8_t(body[12]), chunksSeen);
      profile += body.substr(14);
    }
  }
  EXPECT_EQ(adobe, 1);
  EXPECT_EQ(components, 4);
  const std::string ours = readFile(platform::Colour::Profile::cmykFile());
  ASSERT_GT(ours.size(), 500000u);
  EXPECT_EQ(chunksSeen, int((ours.size() + 65518) / 65519));
  EXPECT_TRUE(profile == ours);
  // Black goes to ink and back to black.
  auto px = firstPixel(j);
  EXPECT_LT(px[0] + px[1] + px[2], 30) << px[0] << "," << px[1] << "," << px[2];
  // CMYK is for JPEG only: a PNG stays RGB.
  Json png = p.raw("/picture/encode?cs=cmyk&fmt=png", pngOf(4, 4, 9, 9, 9));
  EXPECT_EQ(png["profile"], "SRGB");
  EXPECT_EQ(int(uint8_t(bytesOf(png)[25])), 2);  // colour type RGB
}

// A print export comes in at its size in other programs: they read the
// resolution from the file.
TEST(PictureEncode, CMYKJpegsCarryTheirResolution) {
  Program& p = shared();
  const bool identify = sh("command -v identify").find("identify") != std::string::npos;
  if (!identify) ADD_FAILURE() << "ImageMagick's identify is not installed";
  int n = 0;
  for (const std::string& source : {pngOf(16, 16, 10, 120, 200), noisePNG(1300, 900)})
    for (const std::string q : {"cs=cmyk&ppi=300", "cs=cmyk&ppi=300&prog=1", "cs=cmyk&ppi=300&icc=0&q=0.5"}) {
      Json r = p.raw("/picture/encode?" + q, source);
      ASSERT_EQ(r["ok"], true) << q << r;
      const std::string j = bytesOf(r);
      auto info = Codecs::info(j);
      ASSERT_TRUE(info) << q;
      EXPECT_TRUE(info->cmyk) << q;
      EXPECT_EQ(Codecs::dpi(j).value_or(0), 300) << q;
      int adobe = 0, jfif = 0;
      for (auto& [m, body] : segments(j)) {
        adobe += m == 0xEE && body.substr(0, 5) == "Adobe";
        jfif += m == 0xE0 && body.substr(0, 5) == std::string("JFIF\0", 5);
      }
      EXPECT_EQ(adobe, 1) << q;
      EXPECT_EQ(jfif, 1) << q;
      if (!identify) continue;
      const std::string file = p.files + "/print-" + std::to_string(n++) + ".jpg";
      write(file, j);
      EXPECT_EQ(sh("identify -format '%[colorspace] %[resolution.x] %[resolution.y] %[units]' '" + file + "' 2>&1"),
                "CMYK 300 300 PixelsPerInch")
          << q;
    }
}

TEST(PictureEncode, GreyWithAlphaResolutionAndProfiles) {
  Program& p = shared();
  Json r = p.raw("/picture/encode?fmt=png&cs=gray&alpha=1&ppi=300", pngOf(6, 6, 255, 0, 0, 128));
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["profile"], "GenericGrayGamma2_2");
  const std::string png = bytesOf(r);
  EXPECT_EQ(int(uint8_t(png[25])), 4);  // grey and alpha
  const std::string phys = chunk(png, "pHYs");
  ASSERT_EQ(phys.size(), 9u);
  EXPECT_EQ(be32(phys, 0), 11811u);
  EXPECT_EQ(be32(phys, 4), 11811u);
  auto px = firstPixel(png);
  EXPECT_EQ(px[3], 128);
  // The grey of opaque red.
  Json opaqueRed = p.raw("/picture/encode?fmt=png&cs=gray", pngOf(6, 6, 255, 0, 0));
  auto g = firstPixel(bytesOf(opaqueRed));
  EXPECT_NEAR(px[0], g[0], 3);
  EXPECT_EQ(px[0], px[1]);
  // No profile: no iCCP or sRGB chunk.
  Json none = p.raw("/picture/encode?fmt=png&icc=0&ppi=72", pngOf(6, 6, 1, 2, 3));
  auto c = chunks(bytesOf(none));
  EXPECT_EQ(std::count(c.begin(), c.end(), "iCCP") + std::count(c.begin(), c.end(), "sRGB"), 0);
  EXPECT_EQ(be32(chunk(bytesOf(none), "pHYs"), 0), 2835u);
  auto withProfile = chunks(bytesOf(p.raw("/picture/encode?fmt=png", pngOf(6, 6, 1, 2, 3))));
  EXPECT_EQ(std::count(withProfile.begin(), withProfile.end(), "iCCP"), 1);
}

// What the viewer, the file manager's thumbnails and every GTK program read
// with: libpng checking every checksum, and gdk-pixbuf.
TEST(PictureEncode, EveryPNGKindPassesOtherReadersChecks) {
  Program& p = shared();
  // Over more than one band, so that the file has many IDAT chunks.
  const std::string noise = noisePNG(1300, 900);
  struct Kind {
    std::string query, name;
    int type;
  };
  const std::vector<Kind> kinds = {{"fmt=png&cs=gray", "grey", PNG_COLOR_TYPE_GRAY},
                                   {"fmt=png&cs=gray&alpha=1", "grey-alpha", PNG_COLOR_TYPE_GRAY_ALPHA},
                                   {"fmt=png", "rgb", PNG_COLOR_TYPE_RGB},
                                   {"fmt=png&alpha=1", "rgba", PNG_COLOR_TYPE_RGB_ALPHA},
                                   {"fmt=png&alpha=1&icc=0", "rgba-no-profile", PNG_COLOR_TYPE_RGB_ALPHA}};
  std::string files, want;
  for (const auto& [source, size] : {std::pair{noise, std::string("1300 900")},
                                     std::pair{pngOf(3, 2, 10, 200, 30, 90), std::string("3 2")}})
    for (const Kind& k : kinds) {
      Json r = p.raw("/picture/encode?" + k.query, source);
      ASSERT_EQ(r["ok"], true) << k.query << r;
      const std::string png = bytesOf(r);
      EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12)) << k.query;
      EXPECT_EQ(strictPNG(png), k.type) << k.query << " " << size;
      const std::string file = p.files + "/" + k.name + "-" + size.substr(0, size.find(' ')) + ".png";
      write(file, png);
      files += " '" + file + "'";
      want += size + (k.type & PNG_COLOR_MASK_ALPHA ? " True\n" : " False\n");
    }
  const std::string script = p.files + "/pixbuf.py";
  write(script,
        "import sys, gi\n"
        "gi.require_version('GdkPixbuf', '2.0')\n"
        "from gi.repository import GdkPixbuf, GLib\n"
        "for path in sys.argv[1:]:\n"
        "    try:\n"
        "        b = GdkPixbuf.Pixbuf.new_from_file(path)\n"
        "        print(b.get_width(), b.get_height(), b.get_has_alpha())\n"
        "    except GLib.Error as e:\n"
        "        print('refused', e.message)\n");
  // The types of files come from the shared MIME data, which other tests of
  // this program move elsewhere.
  EXPECT_EQ(sh("XDG_DATA_DIRS=/usr/local/share:/usr/share /usr/bin/python3 '" + script + "'" + files + " 2>&1"), want);
}

TEST(PictureEncode, AnotherRGBProfileKeepsItsNumbersLabelledSRGB) {
  Program& p = shared();
  // A photo in a wider RGB space than sRGB: its numbers stay, its label becomes sRGB.
  const std::string linear = platform::Colour::Profile::linearSRGB().bytes();
  ASSERT_FALSE(linear.empty());
  std::vector<uint8_t> px(8 * 8 * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 200, px[i + 1] = 100, px[i + 2] = 50, px[i + 3] = 255;
  Codecs::PngOptions o;
  o.icc = linear;
  const std::string photo = *Codecs::pngPixels({px.data(), 8, 8, 32, Codecs::Pixels::Kind::rgba}, o);
  ASSERT_NE(firstPixel(photo)[0], 200);  // read with its profile, the numbers change
  Json r = p.raw("/picture/encode?fmt=png", photo);
  ASSERT_EQ(r["ok"], true);
  EXPECT_EQ(r["profile"], "SRGB");
  auto out = firstPixel(bytesOf(r));
  EXPECT_EQ((std::array<int, 3>{out[0], out[1], out[2]}), (std::array<int, 3>{200, 100, 50}));
}

// Large pictures are converted and written in bands on every core: the bands
// must join into files that read back as one writer's would.
TEST(PictureEncode, LargePicturesWrittenInBandsReadBackExactly) {
  Program& p = shared();
  // Noise, so every band compresses differently; neither side a multiple of 16.
  const int w = 1500, h = 1100;
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  uint32_t seed = 12345;
  for (std::size_t i = 0; i < px.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    px[i] = (i % 4 == 3) ? 255 : uint8_t(seed >> 24);
  }
  const std::string source = *Codecs::pngPixels({px.data(), w, h, std::size_t(w) * 4, Codecs::Pixels::Kind::rgba}, {});
  // Straight RGBA as libpng itself reads it.
  auto straight = [](const std::string& bytes) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> out;
    if (!png_image_begin_read_from_memory(&im, bytes.data(), bytes.size())) return out;
    im.format = PNG_FORMAT_RGBA;
    out.resize(PNG_IMAGE_SIZE(im));
    if (!png_image_finish_read(&im, nullptr, out.data(), 0, nullptr)) out.clear();
    return out;
  };
  EXPECT_TRUE(straight(source) == px);
  auto c = chunks(source);
  EXPECT_GT(std::count(c.begin(), c.end(), "IDAT"), 5);
  Json r = p.raw("/picture/encode?fmt=png&alpha=1", source);
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_TRUE(straight(bytesOf(r)) == px);
  // Cut short: the first rows are at work when reading fails.
  for (const char* q : {"/picture/encode?fmt=png&alpha=1", "/picture/encode?cs=cmyk"})
    EXPECT_EQ(p.raw(q, source.substr(0, source.size() * 2 / 3)),
              (Json{{"ok", false}, {"msg", "The picture could not be read."}}))
        << q;
  // A baseline JPEG in bands with restart markers decodes to the very pixels
  // of a progressive one, which one writer makes: the coefficients are the same.
  auto pixels = [](const std::string& bytes) {
    auto d = Codecs::decode(bytes, {});
    std::vector<uint8_t> out;
    if (!d) return out;
    for (int y = 0; y < d->image.height(); ++y) {
      const uint8_t* row = d->image.data() + std::size_t(y) * d->image.stride();
      out.insert(out.end(), row, row + std::size_t(d->image.width()) * 4);
    }
    return out;
  };
  for (const std::string cs : {"rgb", "cmyk", "gray"}) {
    const std::string baseline = bytesOf(p.raw("/picture/encode?cs=" + cs, source));
    const std::string progressive = bytesOf(p.raw("/picture/encode?prog=1&cs=" + cs, source));
    int restarts = 0;
    for (auto& [m, body] : segments(baseline)) restarts += m == 0xDD;
    EXPECT_EQ(restarts, 1) << cs;
    const auto a = pixels(baseline), b = pixels(progressive);
    EXPECT_EQ(a.size(), std::size_t(w) * h * 4) << cs;
    EXPECT_TRUE(a == b) << cs;
  }
}

TEST(PictureEncode, JpegHeadAndPngChunkRewriters) {
  using links::PicFull::jpegHead;
  const std::string j = jpegOf(16, 16);
  // A profile of 65,519 bytes fills one segment; one more byte needs two.
  for (auto [size, want] : std::vector<std::pair<std::size_t, std::vector<std::size_t>>>{
           {65519, {65535}}, {65520, {65535, 17}}}) {
    std::vector<std::size_t> lengths;
    for (auto& [m, body] : segments(jpegHead(j, std::string(size, 'p'))))
      if (m == 0xE2) lengths.push_back(body.size() + 2);
    EXPECT_EQ(lengths, want) << size;
  }
  // An old profile goes; short or foreign data comes back as it is.
  const std::string twice = jpegHead(jpegHead(j, "first profile"), "second");
  int n = 0;
  for (auto& [m, body] : segments(twice))
    if (m == 0xE2) {
      ++n;
      EXPECT_EQ(body.substr(14), "second");
    }
  EXPECT_EQ(n, 1);
  EXPECT_EQ(jpegHead(std::string(20, '\xFF'), "x"), std::string(20, '\xFF'));
  EXPECT_EQ(jpegHead("GIF89a-and-more-bytes-here", "x"), "GIF89a-and-more-bytes-here");
  // JFIF density unit 0 becomes inches; 2 stays.
  std::string unit0 = j;
  unit0[13] = 0;
  EXPECT_EQ(int(jpegHead(unit0, "")[13]), 1);
  std::string unit2 = j;
  unit2[13] = 2;
  EXPECT_EQ(int(jpegHead(unit2, "")[13]), 2);
  Codecs::PngOptions o;
  o.icc = platform::Colour::Profile::sRGB().bytes();
  std::vector<uint8_t> px(16, 7);
  const std::string png = *Codecs::pngPixels({px.data(), 2, 2, 8, Codecs::Pixels::Kind::rgba}, o);
  auto c = chunks(links::PicFull::noICCPNG(png));
  EXPECT_EQ(std::count(c.begin(), c.end(), "iCCP"), 0);
  EXPECT_EQ(c.front(), "IHDR");
  EXPECT_EQ(c.back(), "IEND");
}
