// The routes of linked pictures on the real program: full-resolution
// pictures, re-encoding, PDF pages, kept PDF objects, Update Image, the Links
// panel, spreadsheets and Edit Image, with files the tests write.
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
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "links/pic_full.h"
#include "links/pic_links.h"
#include "platform/core/base64.h"
#include "platform/core/colour.h"
#include "platform/fonts/unicode_text.h"
#include "platform/pictures/codecs.h"
#include "tests/support/http_client.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"
#include "tests/support/psd_bytes.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;
namespace Codecs = platform::Codecs;

namespace {

// Replaces the whole file: opening truncates it, and the temporary stream is flushed and closed
// before write returns, so the program can read the file at once.
void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// w x h straight RGBA pixels of one colour.
std::string pngOf(int w, int h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  // Widening w first keeps the product out of int arithmetic, which a large picture would
  // overflow.
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = r, px[i + 1] = g, px[i + 2] = b, px[i + 3] = a;
  return *Codecs::pngPixels({px.data(), w, h, std::size_t(w) * 4, Codecs::Pixels::Kind::rgba}, {});
}

// w x h pixels of noise, partly see-through: written in several bands.
std::string noisePNG(int w, int h) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  // A fixed seed gives the same picture on every run. The high bits are used: seed >> 24 is a
  // colour of 0 to 255, and seed >> 25 is 0 to 127, so each fourth byte, the alpha, lies between
  // 100 and 227 and no pixel is fully clear or opaque.
  uint32_t seed = 99;
  for (std::size_t i = 0; i < px.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    px[i] = (i % 4 == 3) ? uint8_t(100 + (seed >> 25)) : uint8_t(seed >> 24);
  }
  return *Codecs::pngPixels({px.data(), w, h, std::size_t(w) * 4, Codecs::Pixels::Kind::rgba}, {});
}

// Red grows to the right and green downwards over a constant blue. At w = 400 the pixel at x = 200
// has red 200 * 255 / 400 = 127.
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
  // Explicit lengths keep the NUL bytes at which a plain literal would end. The block is a
  // big-endian TIFF: an 8-byte header, a directory at offset 8 with one entry, tag 0x0112 of type
  // SHORT with its value left-aligned in four bytes, and a zero offset for no further directory.
  std::string tiff = std::string("MM\0*", 4) + std::string("\0\0\0\x08", 4) + std::string("\0\x01", 2) +
                     std::string("\x01\x12\0\x03\0\0\0\x01", 8) + char(0) + char(o) + std::string(2, '\0') +
                     std::string(4, '\0');
  std::string seg = std::string("Exif\0\0", 6) + tiff;
  // A segment's length counts its own two bytes but not the marker: 6 + 26 bytes of body give 34,
  // stored high byte first.
  std::size_t len = seg.size() + 2;
  return jpeg.substr(0, 2) + "\xFF\xE1" + char(len >> 8) + char(len & 255) + seg + jpeg.substr(2);
}

// An uncompressed RGB TIFF of one colour.
std::string tiffOf(int w, int h) {
  // Little-endian header whose last four bytes put the directory at offset 8, right behind it.
  std::string t("II*\0\x08\0\0\0", 8);
  auto u16 = [&](unsigned v) { t += char(v & 255), t += char(v >> 8); };
  auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
  // From offset 8 the directory takes 2 bytes for the count, 9 * 12 for the entries and 4 for the
  // next offset, so the sample depths land at 122 and the pixels at 128. The count must match the
  // entry calls below, or both offsets are wrong.
  const uint32_t entries = 9, bits = 8 + 2 + entries * 12 + 4, data = bits + 6;
  u16(entries);
  auto entry = [&](unsigned tag, unsigned type, uint32_t count, uint32_t value) { u16(tag), u16(type), u32(count), u32(value); };
  entry(256, 4, 1, uint32_t(w));
  entry(257, 4, 1, uint32_t(h));
  // Three 16-bit depths need six bytes, more than the value field's four, so this entry holds
  // their offset.
  entry(258, 3, 3, bits);
  entry(259, 3, 1, 1);
  entry(262, 3, 1, 2);
  entry(273, 4, 1, data);
  entry(277, 3, 1, 3);
  entry(278, 4, 1, uint32_t(h));
  // The picture is one strip: rows per strip equals the height, and 30 x 20 gives 1800 bytes. The
  // entries stand in rising tag order, as TIFF requires.
  entry(279, 4, 1, uint32_t(w * h * 3));
  u32(0);
  u16(8), u16(8), u16(8);
  for (int i = 0; i < w * h; ++i) t += "\x50\x60\x70";
  return t;
}

// A flat RGB Photoshop document of one colour.
std::string psdOf(int w, int h) {
  psdtest::Bytes b;
  // Height comes before width. The three zero lengths are the empty colour mode, resource and
  // layer sections, and the last zero marks the merged picture as uncompressed.
  b.raw("8BPS").u16(1).zeros(6).u16(3).u32(h).u32(w).u16(8).u16(3).u32(0).u32(0).u32(0).u16(0);
  // The channels are stored as whole planes one after another, not pixel by pixel: first all the
  // red at 200, then green and blue at 40.
  for (int c = 0; c < 3; ++c) b.raw(std::string(std::size_t(w) * h, char(c == 0 ? 200 : 40)));
  return b.b;
}

// A reply without b64 gives an empty string, so a refused request shows up as a mismatch in the
// caller and not as an exception.
std::string bytesOf(const Json& reply) {
  std::string out;
  if (reply.contains("b64")) platform::Text::unbase64(reply["b64"].get<std::string>(), out);
  return out;
}

// The result of Codecs::size is not looked at; when it sets nothing, the answer stays 0 x 0.
std::pair<int, int> sizeOf(const std::string& bytes) {
  int w = 0, h = 0;
  Codecs::size(bytes, w, h);
  return {w, h};
}

// The JPEG's segments before the scan: marker and body.
std::vector<std::pair<int, std::string>> segments(const std::string& j) {
  std::vector<std::pair<int, std::string>> out;
  // Starts behind the two-byte start marker. The length counts its own two bytes, so a JFIF
  // segment of length 16 has a body of 14 and moves the position by 18.
  std::size_t at = 2;
  while (at + 4 <= j.size() && uint8_t(j[at]) == 0xFF) {
    int m = uint8_t(j[at + 1]);
    std::size_t len = std::size_t(uint8_t(j[at + 2])) << 8 | uint8_t(j[at + 3]);
    out.emplace_back(m, j.substr(at + 4, len - 2));
    // The scan header is the last segment kept: coded picture data follows it, which has no
    // lengths to walk by.
    if (m == 0xDA) break;
    at += 2 + len;
  }
  return out;
}

// The PNG's chunk types in order.
std::vector<std::string> chunks(const std::string& p) {
  std::vector<std::string> out;
  // Starts behind the 8-byte signature. A chunk takes 12 bytes beside its data, for length, type
  // and checksum, so IHDR with its 13 bytes leads from 8 to 33. The checksums are skipped here;
  // strictPNG checks them.
  std::size_t at = 8;
  while (at + 12 <= p.size()) {
    uint32_t len = uint32_t(uint8_t(p[at])) << 24 | uint32_t(uint8_t(p[at + 1])) << 16 |
                   uint32_t(uint8_t(p[at + 2])) << 8 | uint8_t(p[at + 3]);
    out.push_back(p.substr(at + 4, 4));
    at += 12 + len;
  }
  return out;
}

// Walks like chunks() and returns the data of the first match. A missing chunk and an empty one
// both give an empty string, so the size tells whether there are numbers to read.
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

// Each byte passes through uint8_t because char may be signed, and a value such as 0xB8 would then
// spread its sign over the higher bytes. Needs four bytes from the given position.
uint32_t be32(const std::string& s, std::size_t at) {
  return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 | uint32_t(uint8_t(s[at + 2])) << 8 |
         uint8_t(s[at + 3]);
}

// The first pixel, straight BGRA.
std::array<int, 4> firstPixel(const std::string& bytes, bool matchColour = true) {
  Codecs::Options o;
  o.matchColour = matchColour;
  auto d = Codecs::decode(bytes, o);
  // -1 is a value no decoded pixel can have, so a failed decode stays distinct from black or
  // clear.
  if (!d) return {-1, -1, -1, -1};
  const uint8_t* p = d->image.data();
  int a = d->image.alpha() ? p[3] : 255;
  // Decoded pixels are premultiplied, and this divides the alpha out with rounding: c = 64 at a =
  // 128 gives (64 * 255 + 64) / 128 = 128. A clear pixel gives 0, as there is nothing to divide
  // by.
  auto un = [&](int c) { return a == 0 ? 0 : std::min(255, (c * 255 + a / 2) / a); };
  // The result runs red, green, blue, alpha, so index 0 is red although blue comes first in
  // memory.
  return {un(p[2]), un(p[1]), un(p[0]), a};
}

// Reads a PNG to its end with libpng, every chunk's checksum checked (the
// ancillary ones too, which libpng would only warn about); the colour type,
// or -1 when libpng refuses the file.
struct StrictSource {
  // Borrowed: the string has to outlive the read. The position beside it is moved by strictRead
  // alone and never passes the end.
  const std::string* bytes;
  std::size_t at;
};
void strictRead(png_structp png, png_bytep out, png_size_t n) {
  auto* s = static_cast<StrictSource*>(png_get_io_ptr(png));
  // png_error does not return but jumps back to the setjmp in strictPNG, so the copy below runs
  // only when n bytes are left.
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
  // It is set only after the last chunk has been read, so an error anywhere before leaves -1. The
  // vectors above stand outside the setjmp block so that a jump skips no destructor.
  volatile int type = -1;
  if (setjmp(png_jmpbuf(png)) == 0) {
    png_set_read_fn(png, &src, strictRead);
    png_set_crc_action(png, PNG_CRC_ERROR_QUIT, PNG_CRC_ERROR_QUIT);
    png_read_info(png, info);
    const std::size_t stride = png_get_rowbytes(png, info), h = png_get_image_height(png, info);
    pixels.resize(stride * h);
    // The row pointers are taken after the resize, which may move the buffer.
    for (std::size_t y = 0; y < h; ++y) rows.push_back(pixels.data() + y * stride);
    png_read_image(png, rows.data());
    // Reads on to IEND, so that chunks behind the picture data are checked too.
    png_read_end(png, end);
    type = png_get_color_type(png, info);
  }
  // Reached on success and after a jump alike, so libpng's structures are freed either way.
  png_destroy_read_struct(&png, &info, &end);
  return type;
}

// Owns one running child with its folders and port. Members are initialised in the order they are
// declared, so files can build on tmp, and the constructor's body finds all of them ready. The
// destructor stops the child before any member is destroyed.
struct Program {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("picroutes");
  std::string files = tmp + "/files";
  int port = freePort();
  Child child;
  using Before = std::function<void(const std::string& tmp, std::map<std::string, std::string>& env)>;
  explicit Program(const Before& before = {}) {
    fs::create_directories(files);
    auto env = unattendedEnv(port, tmp);
    env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
    // The callback may put files under tmp and change env; both have to be settled before the
    // child starts.
    if (before) before(tmp, env);
    // The CMYK profile the program ships.
    fs::copy_file(platform::Colour::Profile::cmykFile(), prog.dir() + "/Resources/ISOcoated_v2_300_bas.icc");
    child = start(prog.exe(), {}, env);
    // EXPECT, since an ASSERT returns from its function and does not compile in a constructor.
    EXPECT_TRUE(waitForPort(port, 30));
  }
  ~Program() { stop(child); }
  Json post(const std::string& target, const Json& body) {
    Reply r = get(port, target, {"Content-Type: application/json"}, "POST", body.dump());
    // Exceptions are turned off: a body that is no JSON becomes a discarded value, which equals
    // none of the expected replies.
    return Json::parse(r.body, nullptr, false);
  }
  // For routes that take the bytes themselves as the body; their options travel in the target's
  // query.
  Json raw(const std::string& target, const std::string& body) {
    Reply r = get(port, target, {"Content-Type: application/octet-stream"}, "POST", body);
    return Json::parse(r.body, nullptr, false);
  }
  // Returns the full path, which the routes want: the tests send relative ones to see them
  // refused. Writing a name again replaces the file, and tests on shared() write into one folder,
  // so names must differ where an older file still matters.
  std::string file(const std::string& name, const std::string& bytes) {
    write(files + "/" + name, bytes);
    return files + "/" + name;
  }
};

// Built on the first call and handed to each later caller, so these tests share its files, its
// kept names and the documents it remembers. A test that needs other variables, prepared folders
// or a memory figure of its own builds a separate Program.
Program& shared() {
  static Program* p = new Program;
  return *p;
}

// One page of 612 x 792 points painted to its edges. With nothing see-through left, it comes back
// as JPEG.
const std::string LETTER = fixture::pdf("0 0 1 rg 0 0 612 792 re f", "<< >>", 612, 792);

// Each page paints one small square and leaves the rest clear, so a drawn page comes back as PNG.
std::string threePages() {
  fixture::Doc d;
  for (int i = 0; i < 3; ++i) d.pages.push_back({"0 g 10 10 100 100 re f"});
  return fixture::pdf(d);
}

// Peak resident memory of a process so far, in MiB.
double peakMiB(int pid) {
  // VmHWM is the kernel's high-water mark in kB. stod skips the blanks and stops at the unit, so
  // "338000 kB" gives about 330. A process that is gone gives -1.
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

// A page of 600 points filled by one flat grey picture of side x side stored
// pixels, one bit each: small to code, side x side pixels once decoded. It
// sits in a form on the page, or in an annotation's appearance.
std::string pictureOfSide(int side, bool annotation = false) {
  // Rows are padded to whole bytes: a side of 20000 takes 2500 bytes a row and 50 MB in all, one
  // repeated byte that deflates to very little.
  const std::string raw(std::size_t(side + 7) / 8 * std::size_t(side), '\x55');
  // The buffer has the worst-case size first; compress2 then sets n to the bytes it used, and the
  // string is cut to that.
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
  // The page's own content is empty here and the picture is reached only through the annotation's
  // appearance and the form inside it, so a check that walked page contents alone would miss it.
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
  // The file can still be read; only the drawn page is left out, and pics stays empty.
  Json read = p.raw("/pdf/read?png=1&need=1", readFile(huge));
  ASSERT_EQ(read["ok"], true) << read.dump().substr(0, 300);
  EXPECT_FALSE(read.contains("png"));
  EXPECT_EQ(read["pics"], Json::object());
  const Json refused = {{"ok", false}, {"msg", "huge picture.pdf: no room to draw it."}};
  Json page = p.post("/pdfpage", {{"path", huge}});
  EXPECT_EQ(page, (Json{{"ok", false}, {"done", true}, {"msg", "huge picture.pdf: no room to draw it."}}));
  EXPECT_EQ(p.post("/picture/full", {{"path", huge}}), refused);
  // Asking for a small result changes nothing, since the memory goes into decoding the stored
  // pixels and not into the result.
  EXPECT_EQ(p.post("/picture/full", {{"path", huge}, {"side", 200}}), refused);
  const std::string stamped = p.file("stamp.pdf", pictureOfSide(20000, true));
  EXPECT_EQ(p.post("/pdfpage", {{"path", stamped}})["msg"], "stamp.pdf: no room to draw it.");

  const std::string large = p.file("large picture.pdf", pictureOfSide(5000));
  Json drawn = p.post("/pdfpage", {{"path", large}});
  ASSERT_EQ(drawn["ok"], true) << drawn.dump().substr(0, 300);
  // A drawn page gets 3000 pixels on its long side, so 600 x 600 points become 3000 x 3000.
  EXPECT_EQ(sizeOf(bytesOf(drawn)), (std::pair{3000, 3000}));
  Json again = p.raw("/pdf/read?png=600&need=1", readFile(large));
  ASSERT_TRUE(again.contains("png")) << again.dump().substr(0, 300);
  EXPECT_EQ(again["png"]["w"], 600);
  EXPECT_EQ(p.post("/picture/full", {{"path", large}, {"side", 400}})["h"], 400);
  // Read after the last request: the high-water mark then covers the refused files and the drawn
  // one alike.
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
  // A quarter turn swaps the page's 612 x 792. The whole reply is compared, so a probe that sent
  // picture bytes along would fail.
  Json probe = p.post("/picture/full", {{"path", rotated}, {"probe", true}});
  EXPECT_EQ(probe, (Json{{"ok", true}, {"fw", 792}, {"fh", 612}, {"vector", true}}));

  const std::string letter = p.file("letter.pdf", LETTER);
  Json full = p.post("/picture/full", {{"path", letter}});
  ASSERT_EQ(full["ok"], true) << full.dump().substr(0, 300);
  // The long side gets 3000 pixels, and 3000 * 612 / 792 = 2318.2 is rounded to 2318.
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
  // Without "up" the side is only an upper limit. The picture's 1000 pixels are below 2000, so the
  // file's own bytes come back and not a new encoding.
  Json same = p.post("/picture/full", {{"path", png}, {"side", 2000}});
  EXPECT_EQ(bytesOf(same), pngBytes);
  EXPECT_EQ(same["mime"], "image/png");
  EXPECT_EQ(same["w"], 1000);
  // With "up" the side is a target: 2000 / 1000 doubles both sides to 2000 x 1600, and the picture
  // has to be encoded anew.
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
  // The limit applies to the picture as it is seen, so 300 x 400 becomes 150 x 200 and not 200 x
  // 150.
  Json ts = p.post("/picture/full", {{"path", jpg}, {"side", 200}});
  EXPECT_EQ(sizeOf(bytesOf(ts)), (std::pair{150, 200}));

  // Exact sizes up to four times the source; beyond, the side rules.
  Json exact = p.post("/picture/full", {{"path", png}, {"w", 4000}, {"h", 3200}});
  EXPECT_EQ(sizeOf(bytesOf(exact)), (std::pair{4000, 3200}));
  // One pixel over 4 * 1000 drops the exact size altogether. No side is given either, so the file
  // itself comes back.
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
  // The 16 bytes end inside the height, which starts at offset 14 behind the signature, version,
  // six zero bytes and channel count. The probe still answers ok.
  EXPECT_EQ(p.post("/picture/full", {{"path", tiny}, {"probe", true}}), (Json{{"ok", true}, {"fw", 0}, {"fh", 0}}));
}

TEST(PictureFull, RefusalsNameTheFile) {
  Program& p = shared();
  p.file("notes.txt", "text");
  p.file("bad.png", "not a picture at all");
  // Opening a FIFO for reading waits for a writer, and there is none here. A route that opened it
  // would hang, and the time limit below would catch the late answer.
  ASSERT_EQ(::mkfifo((p.files + "/pipe.png").c_str(), 0600), 0);
  const std::string pdf = p.file("p.pdf", LETTER);
  struct Case {
    std::string path, msg;
  };
  // A relative path and a file of another kind get the same answer as a missing one, though
  // notes.txt exists. Page 0 is no page, so its suffix stays part of the name.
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
  // Behind the five bytes of the name come two version bytes, the unit at 7 and the X density at 8
  // and 9, high byte first.
  const std::string& jfif = segs[0].second;
  EXPECT_EQ(jfif.substr(0, 5), std::string("JFIF\0", 5));
  EXPECT_EQ(int(uint8_t(jfif[7])), 1);                                     // dots per inch
  EXPECT_EQ(int(uint8_t(jfif[8])) << 8 | int(uint8_t(jfif[9])), 72);      // X density
  int icc = 0, sof0 = 0;
  // 0xE2 is the segment type that carries ICC profiles; 0xC0 heads a baseline frame, and 0xC2,
  // looked for further down, a progressive one.
  for (auto& [m, body] : segs) {
    if (m == 0xE2 && body.substr(0, 12) == std::string("ICC_PROFILE\0", 12)) ++icc;
    if (m == 0xC0) sof0++;
  }
  EXPECT_EQ(icc, 1);
  EXPECT_EQ(sof0, 1);
  // Flattened on white: half-clear red comes out light red.
  auto px = firstPixel(j);
  EXPECT_GT(px[0], 240);
  // At alpha 128 about half of the white shows through: green becomes 10 / 2 + 255 / 2, about 132,
  // while red stays near 252. The range leaves room for JPEG loss.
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
    // The frame body starts with one byte of sample depth and two each for height and width, so
    // byte 5 is the number of components.
    if (m == 0xC0) components = uint8_t(body[5]);
    if (m == 0xE2 && body.substr(0, 12) == std::string("ICC_PROFILE\0", 12)) {
      ++chunksSeen;
      // Byte 12 numbers the pieces from 1, byte 13 gives their total and the data starts at 14.
      // Joining the pieces in file order is right only while these numbers rise with them.
      EXPECT_EQ(uint8_t(body[12]), chunksSeen);
      profile += body.substr(14);
    }
  }
  EXPECT_EQ(adobe, 1);
  EXPECT_EQ(components, 4);
  const std::string ours = readFile(platform::Colour::Profile::cmykFile());
  ASSERT_GT(ours.size(), 500000u);
  // A segment holds at most 65535 bytes; 2 for its length and 14 for the ICC header leave 65519
  // for the profile. Adding 65518 rounds the division up.
  EXPECT_EQ(chunksSeen, int((ours.size() + 65518) / 65519));
  // EXPECT_TRUE keeps a mismatch from printing both profiles, each over half a million bytes.
  EXPECT_TRUE(profile == ours);
  // Black goes to ink and back to black.
  auto px = firstPixel(j);
  EXPECT_LT(px[0] + px[1] + px[2], 30) << px[0] << "," << px[1] << "," << px[2];
  // CMYK is for JPEG only: a PNG stays RGB.
  Json png = p.raw("/picture/encode?cs=cmyk&fmt=png", pngOf(4, 4, 9, 9, 9));
  EXPECT_EQ(png["profile"], "SRGB");
  // Offset 25 is 8 bytes of signature, 8 of chunk length and type, 8 of width and height and 1 of
  // bit depth.
  EXPECT_EQ(int(uint8_t(bytesOf(png)[25])), 2);  // colour type RGB
}

// A print export comes in at its size in other programs: they read the
// resolution from the file.
TEST(PictureEncode, CMYKJpegsCarryTheirResolution) {
  Program& p = shared();
  const bool identify = sh("command -v identify").find("identify") != std::string::npos;
  // The missing tool fails the test once, but the checks made with our own readers still run for
  // each file.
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
      // The JFIF segment holds the resolution and the Adobe one tells readers how the inks are
      // coded, so a print file needs both, each exactly once.
      int adobe = 0, jfif = 0;
      for (auto& [m, body] : segments(j)) {
        adobe += m == 0xEE && body.substr(0, 5) == "Adobe";
        jfif += m == 0xE0 && body.substr(0, 5) == std::string("JFIF\0", 5);
      }
      EXPECT_EQ(adobe, 1) << q;
      EXPECT_EQ(jfif, 1) << q;
      if (!identify) continue;
      // The running number keeps the files of all sources and queries apart.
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
  // The chunk holds pixels per metre for X and Y and one unit byte. 300 / 0.0254 = 11811.02 gives
  // 11811, and the 72 further down gives 2834.6, rounded to 2835.
  const std::string phys = chunk(png, "pHYs");
  ASSERT_EQ(phys.size(), 9u);
  EXPECT_EQ(be32(phys, 0), 11811u);
  EXPECT_EQ(be32(phys, 4), 11811u);
  auto px = firstPixel(png);
  EXPECT_EQ(px[3], 128);
  // The grey of opaque red.
  Json opaqueRed = p.raw("/picture/encode?fmt=png&cs=gray", pngOf(6, 6, 255, 0, 0));
  auto g = firstPixel(bytesOf(opaqueRed));
  // firstPixel divides the alpha out, so half-clear red and opaque red must show the same grey;
  // three steps allow for rounding.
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
  // Both strings grow in the same order, one path and one expected line for each picture, so the
  // script's whole output is compared at once. Grey with alpha at the larger size expects "1300
  // 900 True".
  std::string files, want;
  for (const auto& [source, size] : {std::pair{noise, std::string("1300 900")},
                                     std::pair{pngOf(3, 2, 10, 200, 30, 90), std::string("3 2")}})
    for (const Kind& k : kinds) {
      Json r = p.raw("/picture/encode?" + k.query, source);
      ASSERT_EQ(r["ok"], true) << k.query << r;
      const std::string png = bytesOf(r);
      // A PNG ends with an empty IEND chunk, whose length, type and checksum are the same twelve
      // bytes in any file. Missing or extra bytes at the end show up here.
      EXPECT_EQ(png.substr(png.size() - 12), std::string("\0\0\0\0IEND\xAE\x42\x60\x82", 12)) << k.query;
      EXPECT_EQ(strictPNG(png), k.type) << k.query << " " << size;
      // The width tells the two sources apart, as in grey-1300.png and grey-3.png; without it the
      // second would overwrite the first before the script runs.
      const std::string file = p.files + "/" + k.name + "-" + size.substr(0, size.find(' ')) + ".png";
      write(file, png);
      files += " '" + file + "'";
      want += size + (k.type & PNG_COLOR_MASK_ALPHA ? " True\n" : " False\n");
    }
  const std::string script = p.files + "/pixbuf.py";
  // A refused file prints a line of its own and the script goes on, so the output shows which
  // pictures failed.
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
  // Checks the setup: if decoding took no notice of the profile, converted and kept numbers would
  // look alike and the last comparison would prove nothing.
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
    // Opaque throughout, so premultiplying loses nothing and the results can be compared byte for
    // byte.
    px[i] = (i % 4 == 3) ? 255 : uint8_t(seed >> 24);
  }
  const std::string source = *Codecs::pngPixels({px.data(), w, h, std::size_t(w) * 4, Codecs::Pixels::Kind::rgba}, {});
  // Straight RGBA as libpng itself reads it.
  auto straight = [](const std::string& bytes) {
    png_image im{};
    im.version = PNG_IMAGE_VERSION;
    std::vector<uint8_t> out;
    // A failed read gives an empty vector, which can not equal px.
    if (!png_image_begin_read_from_memory(&im, bytes.data(), bytes.size())) return out;
    im.format = PNG_FORMAT_RGBA;
    out.resize(PNG_IMAGE_SIZE(im));
    if (!png_image_finish_read(&im, nullptr, out.data(), 0, nullptr)) out.clear();
    return out;
  };
  EXPECT_TRUE(straight(source) == px);
  auto c = chunks(source);
  // Makes sure that the source really consists of many IDAT chunks.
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
    // Copied row by row, because a row in memory may be longer than width * 4 and its padding must
    // not enter the comparison.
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
    // 0xDD sets the restart interval that lets bands be coded on their own; one such segment
    // serves the whole file.
    for (auto& [m, body] : segments(baseline)) restarts += m == 0xDD;
    EXPECT_EQ(restarts, 1) << cs;
    const auto a = pixels(baseline), b = pixels(progressive);
    // Guards the next comparison: two failed decodes would both be empty and therefore equal.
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
    // Lengths as the file stores them, 2 + 14 + data: 65519 bytes of profile give 65535, the most
    // 16 bits can hold, and one byte more opens a second segment of 2 + 14 + 1 = 17.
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
  // Two profiles side by side would leave readers with two sets of pieces, each numbered from 1.
  EXPECT_EQ(n, 1);
  // Begins with 0xFF like a JPEG, but the second byte is not the 0xD8 of the start marker.
  EXPECT_EQ(jpegHead(std::string(20, '\xFF'), "x"), std::string(20, '\xFF'));
  EXPECT_EQ(jpegHead("GIF89a-and-more-bytes-here", "x"), "GIF89a-and-more-bytes-here");
  // JFIF density unit 0 becomes inches; 2 stays.
  std::string unit0 = j;
  // Offset 13 is the unit: 2 bytes of start marker, 2 of segment marker, 2 of length and 7 into
  // the JFIF body. This holds because the JFIF segment comes first.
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

// ---------------------------------------------------------------- /pdfpage and /pdfobject

TEST(PDFPages, PagesAsPicturesByTheirLinkedName) {
  Program& p = shared();
  const std::string letter = p.file("letter-page.pdf", LETTER);
  Json r = p.post("/pdfpage", {{"path", letter}});
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  EXPECT_EQ(sizeOf(bytesOf(r)), (std::pair{2318, 3000}));
  EXPECT_EQ(r["box"], (Json{0, 0, 612, 792}));
  EXPECT_EQ(r["name"], "letter-page.jpg");
  EXPECT_EQ(r["path"], letter);
  const std::string three = p.file("Three.PDF", threePages());
  // Page 5 of three becomes the last, and the reply names the page that was drawn: its number, the
  // suffix of its path and its file name all say 3.
  Json last = p.post("/pdfpage", {{"path", three}, {"page", 5}});
  EXPECT_EQ(last["page"], 3);
  EXPECT_EQ(last["pages"], 3);
  EXPECT_EQ(last["path"], three + "#page=3");
  EXPECT_EQ(last["name"], "Three - page 3.png");
  // The path's own suffix does not choose the page.
  EXPECT_EQ(p.post("/pdfpage", {{"path", three + "#page=3"}})["page"], 1);
  // x.png exists, so it is refused for its kind and not for being absent.
  for (const std::string& bad : {std::string("rel/a.pdf"), p.file("x.png", pngOf(2, 2, 1, 1, 1)), std::string()})
    EXPECT_EQ(p.post("/pdfpage", {{"path", bad}}), (Json{{"ok", false}, {"msg", "Not a PDF."}})) << bad;
}

TEST(PDFObjects, KeptUnderTheirNameNeverSharingAFile) {
  Program& p = shared();
  const std::string b64 = platform::Text::base64(fixture::pdf("0 g 0 0 100 50 re f", "<< >>", 100, 50));
  const std::string dir = p.tmp + "/mirvo-pdfobjects-test";
  Json a = p.post("/pdfobject", {{"b64", b64}, {"name", "Brand: front/back"}});
  Json b = p.post("/pdfobject", {{"b64", b64}, {"name", "Brand: front/back"}, {"clip", true}});
  // Colon and slash become dashes; a slash left in would name a folder. A name already taken gets
  // a number, so the second request does not overwrite the first file.
  EXPECT_EQ(a["path"], dir + "/Brand- front-back.pdf");
  EXPECT_EQ(b["path"], dir + "/Brand- front-back 2.pdf");
  // 100 x 50 points come back at twelve pixels a point, not stretched to the 3000 pixels that a
  // letter page gets.
  EXPECT_EQ(sizeOf(bytesOf(a)), (std::pair{1200, 600}));
  EXPECT_EQ(readFile(dir + "/Brand- front-back 2.pdf"), fixture::pdf("0 g 0 0 100 50 re f", "<< >>", 100, 50));
  // Eight at once: eight files.
  std::vector<std::future<Json>> all;
  // One name raced by eight threads shows that choosing and taking a file name must be one step: a
  // look followed by a separate write could give two requests the same path. The lambdas borrow p
  // and b64, and each future is waited for below while both still exist.
  for (int i = 0; i < 8; ++i)
    all.push_back(std::async(std::launch::async, [&] { return p.post("/pdfobject", {{"b64", b64}, {"name", "same"}}); }));
  std::set<std::string> paths;
  for (auto& f : all) paths.insert(f.get()["path"].get<std::string>());
  EXPECT_EQ(paths.size(), 8u);
  // Control characters never reach the name; blank names get the default.
  EXPECT_EQ(p.post("/pdfobject", {{"b64", b64}, {"name", std::string("a\nb\x01", 4)}})["path"], dir + "/a-b-.pdf");
  EXPECT_EQ(p.post("/pdfobject", {{"b64", b64}, {"name", "   "}})["path"], dir + "/PDF object.pdf");
  struct Case {
    Json body;
    std::string msg;
  };
  // With "clip" set, a body without a usable PDF gets this message, otherwise the plain one. The
  // last two cases do contain %PDF but are refused all the same: one ends right after it, the
  // other has 1100 blanks before it.
  const std::string clipMsg =
      "the clipboard holds no PDF - copy a vector first (here, or in Illustrator, InDesign, PowerPoint\u2026).";
  for (const auto& c : std::vector<Case>{
           {Json::object(), "no PDF was made."},
           {{{"clip", true}}, clipMsg},
           {{{"clip", true}, {"b64", "%%%"}}, clipMsg},
           {{{"b64", platform::Text::base64("%PDF-1")}}, "no PDF was made."},
           {{{"b64", platform::Text::base64(std::string(1100, ' ') + "%PDF-1.4")}}, "no PDF was made."},
       })
    EXPECT_EQ(p.post("/pdfobject", c.body), (Json{{"ok", false}, {"done", true}, {"msg", c.msg}})) << c.body;
}

// ---------------------------------------------------------------- Update Image, Links panel, spreadsheets

TEST(LinkedFiles, UpdateImageByKind) {
  Program& p = shared();
  const std::string pngBytes = pngOf(30, 20, 1, 2, 3);
  const std::string png = p.file("u.png", pngBytes);
  Json r = p.post("/picture/read", {{"path", png}});
  EXPECT_EQ(bytesOf(r), pngBytes);
  EXPECT_EQ(r["name"], "u.png");
  EXPECT_FALSE(r.contains("mime"));
  // A TIFF comes back as PNG under a .png name.
  const std::string tif = p.file("scan.tif", tiffOf(30, 20));
  Json t = p.post("/picture/read", {{"path", tif}});
  EXPECT_EQ(t["name"], "scan.png") << t.dump().substr(0, 200);
  EXPECT_EQ(sizeOf(bytesOf(t)), (std::pair{30, 20}));
  const std::string three = p.file("pages.pdf", threePages());
  // The suffix chooses a page for PDFs only. On u.png below it counts as part of the name, which
  // then has no picture's extension.
  Json page = p.post("/picture/read", {{"path", three + "#page=3"}});
  EXPECT_EQ(page["page"], 3);
  const std::string psd = p.file("u.psd", psdOf(10, 10));
  Json ps = p.post("/picture/read", {{"path", psd}});
  EXPECT_EQ(ps["mime"], "image/png");
  EXPECT_TRUE(ps.contains("psd"));
  // Written so that its refusal is about the kind of file; gone.png has the right kind but does
  // not exist. Relative paths differ too: the PNG is called no picture file, the PDF is called
  // missing.
  p.file("art.eps", "%!PS");
  struct Case {
    std::string path, msg;
  };
  for (const auto& c : std::vector<Case>{
           {p.files + "/art.eps", "Update Image: art.eps is not a picture file."},
           {png + "#page=3", "Update Image: u.png#page=3 is not a picture file."},
           {"rel/u.png", "Update Image: u.png is not a picture file."},
           {p.files + "/gone.png", "Update Image: gone.png is not there any more (moved or deleted) - use Replace Image."},
           {"rel/x.pdf", "Update Image: x.pdf is not there any more (moved or deleted) - use Replace Image."},
       })
    EXPECT_EQ(p.post("/picture/read", {{"path", c.path}}), (Json{{"ok", false}, {"msg", c.msg}})) << c.path;
}

TEST(LinkedFiles, TheLinksPanelLooksAtFiveHundredPaths) {
  Program& p = shared();
  const std::string pdf = p.file("stat.pdf", LETTER);
  std::vector<std::string> paths;
  for (int i = 0; i < 501; ++i) paths.push_back(p.files + "/none-" + std::to_string(i) + ".png");
  // One path more than the route looks at: the 501st gets no entry, while the first does.
  Json r = p.post("/picture/stat", {{"paths", paths}});
  EXPECT_EQ(r["files"].size(), 500u);
  EXPECT_EQ(r["files"][paths[0]], (Json{{"exists", false}}));
  // Page 0 and the .svg get no entry at all, which differs from an entry saying that the file does
  // not exist. The page 2 entry keeps its suffix in the key, though size and time are those of the
  // PDF file.
  Json s = p.post("/picture/stat", {{"paths", {pdf + "#page=2", pdf + "#page=0", p.files + "/x.svg"}}});
  ASSERT_EQ(s["files"].size(), 1u) << s;
  EXPECT_EQ(s["files"][pdf + "#page=2"]["exists"], true);
  EXPECT_EQ(s["files"][pdf + "#page=2"]["size"], LETTER.size());
  struct stat st {};
  ::stat(pdf.c_str(), &st);
  // The time keeps its fraction of a second, so two saves within the same second can still be told
  // apart.
  EXPECT_DOUBLE_EQ(s["files"][pdf + "#page=2"]["mtime"].get<double>(), double(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9);
  // A value that is no list is treated like an empty one and not as an error.
  EXPECT_EQ(p.post("/picture/stat", {{"paths", "no"}}), (Json{{"ok", true}, {"files", Json::object()}}));
}

TEST(LinkedFiles, TheLinksPanelShowsItsKindsOfFileOnly) {
  Program& p = shared();
  // Each file exists and holds one letter, so the extension alone decides, in upper case as well.
  for (const char* ext : {"psd", "psb", "jpg", "jpeg", "png", "tif", "tiff", "gif", "bmp", "webp", "heic", "heif",
                          "pdf", "ai", "eps", "svg", "jp2", "tga", "xlsx", "xlsm", "xls", "csv", "tsv", "numbers",
                          "JPG", "Numbers"})
    EXPECT_EQ(p.post("/picture/reveal", {{"path", p.file(std::string("kind.") + ext, "x")}}), (Json{{"ok", true}}))
        << ext;
  // These files exist too, yet they get the message of a missing one.
  for (const char* ext : {"svgz", "mirvo", "txt", "avif", "indd", "pptx"})
    EXPECT_EQ(p.post("/picture/reveal", {{"path", p.file(std::string("kind.") + ext, "x")}}),
              (Json{{"ok", false}, {"msg", "That file is not there."}}))
        << ext;
}

TEST(LinkedFiles, SpreadsheetsInlineUpTo16MiB) {
  Program& p = shared();
  // 16 * 1024 * 1024 = 16777216 bytes still travel inside the reply. One byte more, and the reply
  // gives an address under "blob" from which the content is fetched.
  const std::string at = p.file("at.csv", std::string(16777216, 'a'));
  const std::string over = p.file("over.csv", std::string(16777217, 'b'));
  Json a = p.post("/sheet/read", {{"path", at}});
  EXPECT_TRUE(a.contains("b64"));
  EXPECT_EQ(a["name"], "at.csv");
  Json o = p.post("/sheet/read", {{"path", over}});
  ASSERT_TRUE(o.contains("blob")) << o.dump().substr(0, 200);
  EXPECT_EQ(get(p.port, o["blob"].get<std::string>()).body.size(), 16777217u);
  // The Links panel shows this kind of file, but neither sheet route takes it; /sheet/open words
  // the refusal as a missing file although it exists.
  p.file("t.numbers", "x");
  EXPECT_EQ(p.post("/sheet/read", {{"path", p.files + "/t.numbers"}})["msg"], "Update Link: t.numbers is not a spreadsheet.");
  EXPECT_EQ(p.post("/sheet/open", {{"path", p.files + "/t.numbers"}})["msg"],
            "t.numbers is not there any more (moved or deleted) - Relink it in the Links panel.");
  EXPECT_EQ(p.post("/sheet/open", {{"path", at}}), (Json{{"ok", true}, {"test", true}}));
}

// ---------------------------------------------------------------- Edit Image

TEST(EditImage, WritesRemembersAndBringsChangesBack) {
  Program& p = shared();
  const std::string back = "http://127.0.0.1:" + std::to_string(p.port) + "/any/path";
  const std::string data = platform::Text::base64(pngOf(10, 10, 5, 5, 5));
  Json r = p.post("/picture/edit", {{"doc", "D1"}, {"key", "a/b c!"}, {"name", "photo.final.png"}, {"back", back}, {"data", data}});
  ASSERT_EQ(r["ok"], true) << r;
  EXPECT_EQ(r["how"], "test");
  EXPECT_EQ(r["msg"], "(test) exported");
  const std::string file = r["file"];
  // The name loses .png and its other dot becomes a dash. In the key, slash and space become
  // dashes, and the one left by the exclamation mark at the end is trimmed.
  EXPECT_EQ(file, p.tmp + "/zar-quillbay/lumen/photo-final-a-b-c.png");
  struct stat st {};
  // lstat looks at the entry itself; with stat, a link to some other folder of mode 0700 would
  // pass as well.
  ASSERT_EQ(::lstat((p.tmp + "/zar-quillbay").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  struct Case {
    Json body;
    std::string msg;
  };
  for (const auto& c : std::vector<Case>{
           {{{"doc", "D1"}, {"key", "***"}, {"back", back}, {"data", data}}, "Edit Image: nothing to edit."},
           {{{"doc", "D1"}, {"key", "k"}, {"back", back}, {"data", "@@"}}, "Edit Image: nothing to edit."},
           {{{"key", "k"}, {"back", back}, {"data", data}}, "Edit Image: nothing to edit."},
           {{{"doc", "D1"}, {"key", "k"}, {"back", "http://localhost:1/"}, {"data", data}},
            "Edit Image: this window can not take the picture back."},
           {{{"doc", "D1"}, {"key", "k"}, {"back", "https://127.0.0.1:1/"}, {"data", data}},
            "Edit Image: this window can not take the picture back."},
       })
    EXPECT_EQ(p.post("/picture/edit", c.body), (Json{{"ok", false}, {"msg", c.msg}})) << c.body;
  // Only the last component's extension leaves the name.
  for (const auto& [name, want] : std::vector<std::pair<std::string, std::string>>{
           {"Trip.2024/beach", "Trip-2024-beach-k.png"},
           {"Trip.2024/beach.v2.jpeg", "Trip-2024-beach-v2-k.png"},
           {"/home/ann/my.pics/cat.png", "home-ann-my-pics-cat-k.png"},
           {".hidden", "hidden-k.png"},
           {"***.png", "picture-k.png"}}) {
    // Sent for D2, so that the list of D1 checked below is not touched. A dot in a folder's name
    // or at the very start begins no extension, and a name with nothing usable becomes "picture".
    Json e = p.post("/picture/edit", {{"doc", "D2"}, {"key", "k"}, {"name", name}, {"back", back}, {"data", data}});
    EXPECT_EQ(e["file"], p.tmp + "/zar-quillbay/lumen/" + want) << name;
  }

  // The outside editor saves: one item within three seconds, then none.
  EXPECT_EQ(Json::parse(get(p.port, "/picture/updates?doc=D1").body)["items"], Json::array());
  const std::string changed = pngOf(12, 12, 200, 5, 5);
  // No request announces the change: the program has to notice by itself that its exported file
  // was written over.
  write(file, changed);
  Json items;
  auto t = std::chrono::steady_clock::now();
  ASSERT_TRUE(until(
      [&] {
        items = Json::parse(get(p.port, "/picture/updates?doc=D1").body)["items"];
        return !items.empty();
      },
      3.0));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
  EXPECT_LT(took, 3.0);
  ASSERT_EQ(items.size(), 1u);
  // The key comes back in its cleaned form, while the name comes back as it was sent.
  EXPECT_EQ(items[0]["key"], "a-b-c");
  EXPECT_EQ(items[0]["name"], "photo.final.png");
  EXPECT_EQ(items[0]["mime"], "image/png");
  EXPECT_EQ(items[0]["from"], "your picture app");
  EXPECT_EQ(bytesOf(items[0]), changed);
  // Leaves the program time to look at the file again; a change already handed out must not come a
  // second time.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  EXPECT_EQ(Json::parse(get(p.port, "/picture/updates?doc=D1").body)["items"], Json::array());
}

TEST(EditImage, AppliedOnlyFromTheFolderForALiveDocument) {
  Program& p = shared();
  const std::string back = "http://127.0.0.1:" + std::to_string(p.port) + "/";
  // The program is shared with the test above, which sends pictures for D2 but never polls for it.
  // A poll there would make D2 count as open, and the refusal for an unopened document below would
  // fail.
  Json r = p.post("/picture/edit", {{"doc", "D2"}, {"key", "k2"}, {"back", back},
                                    {"data", platform::Text::base64(pngOf(4, 4, 1, 1, 1))}});
  ASSERT_EQ(r["ok"], true);
  const std::string file = r["file"];
  EXPECT_EQ(fs::path(file).filename(), "Picture-k2.png");
  // Lies beside the exported file, while outside.png has the same pixels in another folder, so
  // only the place explains the different answers.
  const std::string done = fs::path(file).parent_path() / "done.png";
  write(done, pngOf(4, 4, 9, 9, 9));
  const std::string outside = p.file("outside.png", pngOf(4, 4, 9, 9, 9));
  auto applied = [&](const std::string& src, const std::string& forPath) {
    return p.post("/picture/applied", {{"src", src}, {"for", forPath}});
  };
  EXPECT_EQ(applied(done, p.files + "/unknown.png"),
            (Json{{"ok", false}, {"err", "Quill Bay does not know that picture any more (Edit Image it again)."}}));
  EXPECT_EQ(applied(outside, file), (Json{{"ok", false}, {"err", "Quill Bay could not find the edited picture."}}));
  // Never polled: not open.
  EXPECT_EQ(applied(done, file), (Json{{"ok", false}, {"err", "That Quill Bay drawing is not open any more."}}));
  get(p.port, "/picture/updates?doc=D2");
  // Polling keeps a document open for 20 seconds. The calls at 19.3 and 20.05 seconds stand on
  // either side of that limit, and the assertion between them ends the test when the first answer
  // came too late to tell anything.
  auto polled = std::chrono::steady_clock::now();
  auto since = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - polled).count(); };
  while (since() < 19.3) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Json ok = applied(done, file);
  ASSERT_LT(since(), 19.99) << "the machine is too slow for this timing";
  EXPECT_EQ(ok, (Json{{"ok", true}, {"msg", "Done - Quill Bay has the new picture"}}));
  while (since() < 20.05) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(applied(done, file), (Json{{"ok", false}, {"err", "That Quill Bay drawing is not open any more."}}));
  // The one accepted picture is still delivered after the document had lapsed, and the refused
  // calls added nothing.
  Json items = Json::parse(get(p.port, "/picture/updates?doc=D2").body)["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["from"], "SELKORA");
}

TEST(EditImage, APlantedLinkAtTheFolderIsNotFollowed) {
  // The link has to be there before the program starts, so this test needs a program of its own.
  // The runtime folder gets mode 0700, as the XDG rules ask of it.
  Program r([](const std::string& tmp, std::map<std::string, std::string>& env) {
    fs::create_directories(tmp + "/elsewhere");
    fs::create_directory_symlink(tmp + "/elsewhere", tmp + "/zar-quillbay");
    fs::create_directories(tmp + "/run");
    ::chmod((tmp + "/run").c_str(), 0700);
    env["XDG_RUNTIME_DIR"] = tmp + "/run";
  });
  Json e = r.post("/picture/edit", {{"doc", "D"}, {"key", "k"}, {"back", "http://127.0.0.1:9/"},
                                    {"data", platform::Text::base64(pngOf(2, 2, 1, 1, 1))}});
  ASSERT_EQ(e["ok"], true) << e;
  // The edit still succeeds, with the runtime folder in place of the temporary one.
  EXPECT_EQ(e["file"], r.tmp + "/run/zar-quillbay/lumen/Picture-k.png");
  EXPECT_TRUE(fs::is_empty(r.tmp + "/elsewhere"));
  EXPECT_TRUE(fs::exists(r.tmp + "/run/zar-quillbay/lumen/Picture-k.png"));
}

// ---------------------------------------------------------------- /reveal

TEST(Reveal, OnlyFilesThisRunSavedThatAreStillThere) {
  std::string saveDir;
  // The callback runs inside the constructor, so saveDir is filled in by the time the next line is
  // reached.
  Program p([&](const std::string& tmp, std::map<std::string, std::string>& env) {
    saveDir = tmp + "/saved";
    fs::create_directories(saveDir);
    env["ZQUILL_FILES_TEST"] = saveDir;  // the canned answer of the save panel
  });
  Json t = p.post("/save", {{"name", "Drawing"}, {"ext", "svg"}, {"data", platform::Text::base64("<svg/>")}});
  // The route may answer at once or with a ticket, whose result is then polled for up to 30
  // seconds. Either way the reply must end up with a path.
  Json saved = t;
  if (t.contains("ticket")) {
    until([&] {
      saved = Json::parse(get(p.port, "/result?t=" + t["ticket"].get<std::string>()).body);
      return saved.value("done", false) || saved.contains("path");
    }, 30);
  }
  ASSERT_TRUE(saved.contains("path")) << saved;
  const std::string path = saved["path"];
  const std::string other = p.file("not-saved.svg", "<svg/>");
  // n counts the files shown: the unsaved one is passed over without an error as long as another
  // path was saved.
  EXPECT_EQ(p.post("/reveal", {{"paths", {path, other}}}), (Json{{"ok", true}, {"n", 1}}));
  EXPECT_EQ(p.post("/reveal", {{"paths", {other}}, {"open", true}}),
            (Json{{"ok", false}, {"msg", "NORVANTA only opens or shows files it saved."}}));
  EXPECT_EQ(p.post("/reveal", Json::object()),
            (Json{{"ok", false}, {"msg", "NORVANTA only opens or shows files it saved."}}));
  // The program still remembers saving this path, so the message speaks of a vanished file and not
  // of one it never saved.
  fs::remove(path);
  EXPECT_EQ(p.post("/reveal", {{"paths", {path, other}}}),
            (Json{{"ok", false}, {"msg", "The saved file is not there any more."}}));
}

// ---------------------------------------------------------------- names and versions

TEST(EditImage, CleanNamesAndEditorVersions) {
  using links::PicLinks::clean;
  struct Case {
    std::string in, out;
  };
  // Characters that do not belong in a name become dashes, and dashes at either end are dropped. A
  // name made of nothing else ends up empty, which /picture/edit refuses as a key.
  for (const auto& c : std::vector<Case>{
           {"a/b c!", "a-b-c"},
           {"***", ""},
           {std::string(39, 'a') + "-b", std::string(39, 'a')},  // cut to 40, then trimmed
           {"caf\u00e9_1", "caf\u00e9_1"},
           {"e\u0301t\u00e9", "e\u0301t\u00e9"},                 // marks stay with their letters
           {"\u0661\u0662 \u0627\u0628", "\u0661\u0662-\u0627\u0628"},  // Arabic digits and letters
           {"a\U0001F600b", "a-b"},
           {"--x--", "x"},
       })
    EXPECT_EQ(clean(c.in, 40), c.out) << c.in;
  // Forty grapheme clusters, not forty bytes.
  std::string accented;
  for (int i = 0; i < 45; ++i) accented += "e\u0301";
  // graphemes lists boundaries, so 40 clusters give 41 entries. Each cluster here takes three
  // bytes, and a cut after forty bytes would keep only thirteen whole ones.
  EXPECT_EQ(platform::Unicode::graphemes(platform::Unicode::utf16(clean(accented, 40))).size() - 1, 40u);
  using links::PicLinks::atLeast;
  // Parts are compared as numbers from the left, and a missing part counts as 0: 1.20 passes
  // because 20 is above 19, and 1.19 fails below because 0 is under 13.
  for (const char* v : {"1.19.13", "1.19.13.0", "1.20", "2"}) EXPECT_TRUE(atLeast(v, "1.19.13")) << v;
  // An empty version, or one with a letter in it, counts as too old, so 1.20b fails where 1.20
  // passes.
  for (const char* v : {"1.19", "1.19.12.9", "0", "", "1.20b"}) EXPECT_FALSE(atLeast(v, "1.19.13")) << v;
}
