// The preview reader, the thumbnailer program and the gdk-pixbuf loader, on
// documents made here: through MIRVOPreview::image, the real executable, an
// installed prefix, and gdk-pixbuf itself in python3-gi.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <sstream>

#include "files/previews.h"
#include "platform/core/base64.h"
#include "platform/pictures/codecs.h"
#include "quicklook/preview.h"
#include "tests/support/program.h"

namespace fs = std::filesystem;
using namespace testing_support;
using platform::Bitmap;
using platform::Codecs::Decoded;
using quicklook::MIRVOPreview::head;
using quicklook::MIRVOPreview::MAX_READ;

namespace {

// A picture painted by fn(x, y) -> straight 0xAARRGGBB.
Bitmap paint(int w, int h, bool alpha, const std::function<uint32_t(int, int)>& fn) {
  // With `alpha` false the top byte of the colour is ignored and 255 is used, so `pm` returns each
  // channel unchanged. With alpha the channels are stored premultiplied and rounded to nearest:
  // 200 at alpha 128 becomes (25600 + 127) / 255 = 100.
  auto b = Bitmap::make(w, h, alpha);
  EXPECT_TRUE(b);
  uint8_t* d = b->data();
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint32_t c = fn(x, y);
      unsigned a = alpha ? c >> 24 : 255;
      auto pm = [a](unsigned v) { return static_cast<uint8_t>((v * a + 127) / 255); };
      // Rows are stepped by `stride()`, which may be larger than `w * 4`. Within a pixel the bytes
      // lie blue, green, red, alpha, the reverse of how the colour constant reads.
      uint8_t* p = d + y * b->stride() + x * 4;
      p[0] = pm(c & 255), p[1] = pm(c >> 8 & 255), p[2] = pm(c >> 16 & 255), p[3] = static_cast<uint8_t>(a);
    }
  b->changed();
  return *b;
}

// The halves meet at `w / 2` rounded down, so with an odd width the middle column is blue: at
// width 3 only column 0 is red.
uint32_t redLeftBlueRight(int w, int x) { return x < w / 2 ? 0xFFFF0000u : 0xFF0000FFu; }

std::string jpeg(int w, int h) {
  auto j = platform::Codecs::jpeg(paint(w, h, false, [w](int x, int) { return redLeftBlueRight(w, x); }), 0.9);
  EXPECT_TRUE(j);
  return *j;
}

// A PNG half transparent: the left half clear, the right half opaque green.
std::string transparentPNG(int w, int h) {
  auto p = platform::Codecs::png(paint(w, h, true, [w](int x, int) { return x < w / 2 ? 0u : 0xFF00FF00u; }));
  EXPECT_TRUE(p);
  return *p;
}

// `head()` stops just before the image subtype, so the subtype completes the data URL and the
// picture's base64 follows it. Nothing here compares the subtype with the picture's real format,
// which lets tests pass an odd or overlong one.
std::string doc(const std::string& picture, const std::string& subtype = "jpeg") {
  return head() + subtype + ";base64," + platform::Text::base64(picture) + R"(","pages":[]})";
}

// A document whose closing quote lies at byte `quoteAt`: a JPEG grown with
// bytes after its end (which decoders ignore) fills the base64 text.
std::string docWithQuoteAt(std::size_t quoteAt) {
  // Base64 without padding comes in groups of four characters, so the space between the comma and
  // the quote must divide by four. Up to three `x` are added to the subtype to reach that; the 8
  // is the length of ";base64,".
  std::string subtype = "jpeg";
  while ((quoteAt - (head().size() + subtype.size() + 8)) % 4) subtype += 'x';
  std::string picture = jpeg(16, 16);
  // Four characters carry three bytes: a gap of 4000 characters needs a picture of 3000 bytes,
  // which encodes to exactly 4000 with no `=` at the end. `quoteAt` must leave room for the whole
  // 16 x 16 JPEG, since `resize` would otherwise cut it.
  std::size_t b64 = quoteAt - (head().size() + subtype.size() + 8);
  picture.resize(b64 / 4 * 3, '\0');
  std::string d = doc(picture, subtype);
  // Base64 text holds no quote, so the first one found after the comma is the closing one. This
  // checks the arithmetic above before a test relies on it.
  EXPECT_EQ(d.find('"', head().size() + subtype.size() + 8), quoteAt);
  return d;
}

// A PNG that declares a huge size (its header's checksum right).
std::string hugePNG() {
  std::string p = transparentPNG(4, 4);
  // PNG numbers are big-endian, so the highest byte goes first: 200000 is 0x00030D40 and is
  // written as 00 03 0D 40.
  auto put32 = [&p](std::size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  // After the 8-byte signature and the chunk's 4-byte length and 4-byte type, the IHDR width lies
  // at byte 16 and the height at byte 20.
  put32(16, 200000);
  put32(20, 200000);
  // The checksum covers the chunk's type and its 13 data bytes, 17 bytes from offset 12, and is
  // stored right after them at 29. With a stale checksum a decoder could refuse the file for that
  // alone, and the declared size would go untested.
  uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(p.data() + 12), 17));
  put32(29, crc);
  return p;
}

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// program is started on it. An existing file is replaced, which lets tests reuse one path.
void write(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string thumbnailer() { return ZQ_THUMBNAILER; }

struct Ran {
  int code;
  std::string out, err;
};
// A timeout is recorded as a failure but does not stop the test, so the caller still gets a `Ran`
// to compare.
Ran run(const std::vector<std::string>& args) {
  Child c = start(thumbnailer(), args, {});
  EXPECT_TRUE(wait(c, GENEROUS_SECONDS));
  return {c.exitCode, c.out, c.err};
}

// The signature is compared before decoding, so a picture of another format under a `.png` name
// counts as no result. Orientation handling is off, so width, height and pixels are those stored
// in the file.
std::optional<Decoded> readPNG(const std::string& path) {
  std::string bytes = readFile(path);
  if (bytes.substr(0, 8) != "\x89PNG\r\n\x1a\n") return std::nullopt;
  return platform::Codecs::decode(bytes, {.orient = false});
}

// Straight RGBA of a pixel.
std::array<int, 4> pixel(const Bitmap& b, int x, int y) {
  const uint8_t* p = b.data() + y * b.stride() + x * 4;
  int a = b.alpha() ? p[3] : 255;
  // Undoes the premultiplying that `paint` does, and gives 0 for a clear pixel instead of dividing
  // by zero. Rounding twice can lose a step: 200 at alpha 128 is stored as 100 and comes back as
  // 199, so compare half-transparent colours with some slack.
  auto un = [a](int v) { return a ? (v * 255 + a / 2) / a : 0; };
  return {un(p[2]), un(p[1]), un(p[0]), a};
}

// Each test gets a folder of its own. googletest calls `TearDown` after a failed ASSERT too, so
// the folder is removed either way.
class QuickLook : public ::testing::Test {
 protected:
  void SetUp() override { dir = tempDir("quicklook"); }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir;
};

}  // namespace

// Every edge of the head's layout, through the reader and the program.
TEST_F(QuickLook, HeadLayoutEdges) {
  const std::string pic = jpeg(40, 30);
  const std::string b64 = platform::Text::base64(pic);
  std::string wrapped = b64;
  // A raw line break inside the base64 text; the reader must refuse it rather than skip it as
  // lenient base64 decoders do.
  wrapped.insert(20, "\n");
  const std::string fmt = std::string(files::Previews::HEAD);
  // `shows` is the one expectation for both ways in: it decides whether `image` returns a picture,
  // whether the program exits with 0 or 1, and whether the output file exists.
  struct Case {
    std::string name, bytes;
    bool shows;
  };
  // The limits are tested from both sides. The closing quote may be byte `MAX_READ - 1`, the last
  // one of the first `MAX_READ`, but not the next. Subtype and ";base64," may take 40 bytes
  // together: 32 + 8 is accepted, 33 + 8 is not. The "embed" row takes its document from
  // `files::Previews::embed`, so the writer and this reader are held to the same layout.
  std::vector<Case> cases = {
      {"plain", doc(pic), true},
      {"embed", files::Previews::embed(fmt + R"("pages":[]})", transparentPNG(40, 30)), true},
      {"quote-at-last-byte", docWithQuoteAt(MAX_READ - 1), true},
      {"quote-one-later", docWithQuoteAt(MAX_READ), false},
      {"bom", "\xEF\xBB\xBF" + doc(pic), false},
      {"leading-space", " " + doc(pic), false},
      {"space-after-colon", R"({"format": "zar-quillbay","preview":"data:image/jpeg;base64,)" + b64 + "\"}", false},
      {"preview-first", R"({"preview":"data:image/jpeg;base64,)" + b64 + R"(","format":"zar-quillbay"})", false},
      {"png-subtype", doc(transparentPNG(40, 30), "png"), true},
      {"separator-ends-at-40", doc(pic, std::string(32, 'j')), true},
      {"separator-ends-at-41", doc(pic, std::string(33, 'j')), false},
      {"line-break", head() + "jpeg;base64," + wrapped + "\"}", false},
      {"head-only", head(), false},
      {"empty", "", false},
      {"no-picture", doc("these bytes are no picture at all"), false},
      {"no-closing-quote", doc(pic).substr(0, head().size() + 12 + b64.size() / 2), false},
      {"truncated-jpeg-in-quotes", doc(pic.substr(0, 60)), false},
      {"huge-declared-size", doc(hugePNG(), "png"), false},
      {"wrong-magic", doc("GIF87a" + pic.substr(6), "gif"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string in = dir + "/" + c.name + ".mirvo", out = dir + "/" + c.name + ".png";
    write(in, c.bytes);
    auto img = quicklook::MIRVOPreview::image(in);
    EXPECT_EQ(img.has_value(), c.shows);
    // The quote rows carry the 16 x 16 picture of `docWithQuoteAt`, so the 40 x 30 check does not
    // apply to them.
    if (img && !c.name.starts_with("quote")) {
      EXPECT_EQ(img->srcW, 40);
      EXPECT_EQ(img->srcH, 30);
    }
    Ran r = run({"-s", "32", in, out});
    EXPECT_EQ(r.code, c.shows ? 0 : 1);
    // A document without a usable picture is an ordinary outcome: exit code 1 and not a word on
    // either stream. Only wrong arguments print something, with code 2.
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(fs::exists(out), c.shows);
  }
  // Nothing but the outputs: no temporary file is left behind.
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    EXPECT_TRUE(n.ends_with(".mirvo") || n.ends_with(".png")) << n;
  }
}

// Only regular files are read: a FIFO or a folder named like a document
// gives no picture at once, without waiting for a writer.
TEST_F(QuickLook, OnlyRegularFiles) {
  const std::string fifo = dir + "/pipe.mirvo";
  // Fatal on purpose: without the FIFO its row would merely repeat the missing-file row.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir + "/folder.quillbay");
  for (const std::string& in : {fifo, dir + "/folder.quillbay", dir + "/missing.mirvo"}) {
    SCOPED_TRACE(in);
    EXPECT_FALSE(quicklook::MIRVOPreview::image(in));
    Ran r = run({"-s", "64", in, dir + "/out.png"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(fs::exists(dir + "/out.png"));
  }
}

TEST_F(QuickLook, ThumbnailSizes) {
  // The longer side becomes the requested size, held to 1..4096, and the other follows, rounded
  // and at least 1. 2400 x 1600 at 256 gives 1600 * 256 / 2400 = 170.67, so 171; 3 x 1 at 1 gives
  // 0.33, raised to 1. Small pictures are enlarged (300 x 200 at 600), and a number too long for
  // any integer type counts as 4096 rather than as an error.
  struct Case {
    int w, h;
    std::string size;
    int tw, th;
  };
  for (const Case& c : std::vector<Case>{{4000, 1000, "512", 512, 128},
                                         {300, 200, "600", 600, 400},
                                         {300, 200, "0", 1, 1},
                                         {3, 1, "1", 1, 1},
                                         {2400, 1600, "256", 256, 171},
                                         {300, 200, "99999999999999999999999", 4096, 2731},
                                         {300, 200, "5000", 4096, 2731}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " at " + c.size);
    const std::string in = dir + "/d.quillbay", out = dir + "/t.png";
    write(in, doc(jpeg(c.w, c.h)));
    Ran r = run({"-s", c.size, in, out});
    ASSERT_EQ(r.code, 0) << r.err;
    auto t = readPNG(out);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->image.width(), c.tw);
    EXPECT_EQ(t->image.height(), c.th);
    // Removed so that the next row cannot pass on this row's picture.
    fs::remove(out);
  }
}

// Sides and colours stay where they were; a PNG's transparency stays.
TEST_F(QuickLook, ThumbnailKeepsSidesColoursAndAlpha) {
  const std::string in = dir + "/d.mirvo", out = dir + "/t.png";
  write(in, doc(jpeg(400, 200)));
  ASSERT_EQ(run({"-s", "64", in, out}).code, 0);
  auto t = readPNG(out);
  ASSERT_TRUE(t);
  EXPECT_FALSE(t->image.alpha());
  // The thumbnail is 64 x 32, with the colours meeting at x = 32. Columns 4 and 59 lie well inside
  // each half, away from the blend at the border, and the loose bounds allow for JPEG loss.
  auto left = pixel(t->image, 4, 16), right = pixel(t->image, 59, 16);
  EXPECT_GT(left[0], 200);
  EXPECT_LT(left[2], 50);
  EXPECT_GT(right[2], 200);
  EXPECT_LT(right[0], 50);

  write(in, doc(transparentPNG(400, 200), "png"));
  // The output of the first run is still there, so this run must replace it; the alpha check below
  // would fail on the old opaque picture.
  ASSERT_EQ(run({"-s", "64", in, out}).code, 0);
  t = readPNG(out);
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->image.alpha());
  EXPECT_EQ(pixel(t->image, 4, 16)[3], 0);
  auto green = pixel(t->image, 59, 16);
  EXPECT_EQ(green[3], 255);
  EXPECT_GT(green[1], 200);
}

// A damaged JPEG preview stops the decode at once: one that declares far
// more pixels than its bytes carry, one cut short, one with bytes spoiled
// inside its data. None gives a thumbnail made of the decoder's filling.
TEST_F(QuickLook, DamagedJPEGPreviewsStopAtTheFirstDamage) {
  const std::string good = jpeg(400, 300);
  // FF DA is the JPEG marker that starts the scan. The headers lie before it and the compressed
  // data after it, so the three damaged pictures are all cut or changed relative to it.
  const std::size_t scan = good.find("\xFF\xDA");
  ASSERT_NE(scan, std::string::npos);
  std::string huge = good.substr(0, scan + 40);
  // FF C0 opens a baseline frame header; a progressive JPEG has FF C2 instead, and the test would
  // stop at the assertion below.
  const std::size_t sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // After the marker come two bytes of length and one of precision, so the height is at offset 5
  // and the width at 7, each two bytes big-endian: 0xEA60 is 60000.
  for (int i : {5, 7}) huge[sof + i] = static_cast<char>(0xEA), huge[sof + i + 1] = static_cast<char>(0x60);  // 60000
  std::string spoiled = good;
  // The filler is not 0xFF, so it brings in no new marker and the damage stays in the compressed
  // data. The bound on `i + 2` leaves the last two bytes, the end marker, as they were.
  for (std::size_t i = scan + 200; i < scan + 260 && i + 2 < spoiled.size(); ++i) spoiled[i] = static_cast<char>(0x5A);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"60000 x 60000 in a few hundred bytes", huge},
      {"cut in its data", good.substr(0, scan + (good.size() - scan) / 2)},
      {"spoiled in its data", spoiled},
  };
  for (const auto& [name, picture] : rows) {
    SCOPED_TRACE(name);
    const std::string in = dir + "/d.mirvo", out = dir + "/t.png";
    write(in, doc(picture));
    EXPECT_FALSE(quicklook::MIRVOPreview::image(in, 256));
    const auto t0 = std::chrono::steady_clock::now();
    Ran r = run({"-s", "256", in, out});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[ damaged  ] %-40s %zu bytes, %.2f s\n", name.c_str(), fs::file_size(in), seconds);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_FALSE(fs::exists(out));
    // 60000 x 60000 is 3.6 billion pixels, about 14 GB at four bytes each. A decoder that filled
    // them all in would hardly meet this bound.
    EXPECT_LT(seconds, 5);
  }
  // The sound picture still makes its thumbnail.
  write(dir + "/d.mirvo", doc(good));
  // Shows that the refusals above come from the damage and not from the picture they were made of.
  EXPECT_EQ(run({"-s", "256", dir + "/d.mirvo", dir + "/t.png"}).code, 0);
}

TEST_F(QuickLook, WrongArgumentsGiveUsage) {
  const std::string in = dir + "/d.mirvo";
  write(in, doc(jpeg(20, 20)));
  // The input is a good document, so code 2 can only come from the arguments: none, too few, a
  // wrong flag, a size that is a word, negative or empty, and one argument too many. Sizes of 0
  // and above 4096 are absent because they are accepted and clamped.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"-s", "64", in}, {"-x", "64", in, dir + "/o.png"}, {"-s", "abc", in, dir + "/o.png"},
           {"-s", "-5", in, dir + "/o.png"}, {"-s", "", in, dir + "/o.png"}, {"-s", "64", in, dir + "/o.png", "x"}}) {
    Ran r = run(args);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: norvanta-thumbnailer -s SIZE INPUT OUTPUT"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir + "/o.png"));
  }
}

// Installed into an empty prefix: the thumbnailer's entry, its Exec line as
// the thumbnail factory runs it, what the program maps, and the loader
// module through gdk-pixbuf as the previewer loads.
class QuickLookInstalled : public ::testing::Test {
 protected:
  // Installing runs once for the whole suite, and its tests share the prefix. A failed install is
  // not reported here; it shows up as missing files in the tests, which print `log` to explain it.
  static void SetUpTestSuite() {
    prefix = tempDir("ql-prefix");
    log = sh("cmake --install '" + std::string(ZQ_BUILD_DIR) + "' --prefix '" + prefix + "' 2>&1");
  }
  static void TearDownTestSuite() { fs::remove_all(prefix); }
  static inline std::string prefix, log;
  std::string entry() { return readFile(prefix + "/share/thumbnailers/" + std::string(ZQ_ID_OF_BUILD) + ".thumbnailer"); }
};

TEST_F(QuickLookInstalled, ThumbnailerEntryClaimsTheDocumentTypes) {
  const std::string e = entry();
  ASSERT_FALSE(e.empty()) << log;
  const std::string exe = prefix + "/lib/norvanta/norvanta-thumbnailer";
  EXPECT_NE(e.find("[Thumbnailer Entry]\n"), std::string::npos);
  EXPECT_NE(e.find("\nTryExec=" + exe + "\n"), std::string::npos) << e;
  EXPECT_NE(e.find("\nExec=" + exe + " -s %s %i %o\n"), std::string::npos) << e;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(e, m, std::regex("\nMimeType=([^\n]*)\n")));
  std::set<std::string> claimed;
  std::stringstream ss(m[1].str());
  // Empty items are skipped, so a semicolon at the end of the list does not count as a type.
  for (std::string t; std::getline(ss, t, ';');)
    if (!t.empty()) claimed.insert(t);
  std::set<std::string> given;
  for (const char* ext : {"mirvo", "quillbay"}) {
    const std::string f = prefix + "/drawing." + ext;
    write(f, doc(jpeg(10, 10)));
    // The prefix comes first in the data folders so that its installed MIME types are the ones
    // consulted, with the system's behind them.
    std::string info =
        sh("XDG_DATA_DIRS='" + prefix + "/share:/usr/share' gio info -a standard::content-type '" + f + "'");
    ASSERT_TRUE(std::regex_search(info, m, std::regex("standard::content-type: (\\S+)"))) << info;
    given.insert(m[1].str());
  }
  // Equality works both ways: a type claimed but given to no document fails, and so does a
  // document whose type is not claimed.
  EXPECT_EQ(claimed, given);
  // Two extensions must give two distinct types. If both fell back to one general type, the set
  // would hold a single item.
  EXPECT_EQ(given.size(), 2u);
}

TEST_F(QuickLookInstalled, ExecLineWritesThePNGInAnEmptyEnvironment) {
  const std::string e = entry();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(e, m, std::regex("\nExec=([^\n]*)\n"))) << log;
  // The factory's own names for the input and output inside its sandbox.
  const std::string work = tempDir("ql-factory");
  const std::string in = work + "/gnome-desktop-file-to-thumbnail.mirvo", out = work + "/gnome-desktop-thumbnailer.png";
  // Fills in the entry's placeholders and runs the line from `/` with no environment variables, so
  // the program cannot lean on either. Its output goes to `said`, leaving the exit code from
  // `echo` as all that `sh` returns.
  auto command = [&](const std::string& size) {
    std::string c = m[1].str();
    c = std::regex_replace(c, std::regex("%s"), size);
    c = std::regex_replace(c, std::regex("%i"), in);
    c = std::regex_replace(c, std::regex("%o"), out);
    return "cd / && env -i " + c + " >" + work + "/said 2>&1; echo $?";
  };
  write(in, doc(jpeg(1200, 900)));
  EXPECT_EQ(sh(command("256")), "0\n");
  auto t = readPNG(out);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->image.width(), 256);
  EXPECT_EQ(t->image.height(), 192);
  fs::remove(out);
  // A document with no preview at all. `said` is overwritten by each run, so the check below sees
  // this run's silence alone.
  write(in, std::string(files::Previews::HEAD) + R"("pages":[]})");
  EXPECT_EQ(sh(command("256")), "1\n");
  EXPECT_FALSE(fs::exists(out));
  EXPECT_EQ(readFile(work + "/said"), "");
  fs::remove_all(work);

  const std::string needed = sh("ldd '" + prefix + "/lib/norvanta/norvanta-thumbnailer'");
  // Makes sure `ldd` really listed libraries; an error message from it would let every check below
  // pass.
  ASSERT_NE(needed.find("libc.so"), std::string::npos) << needed;
  for (const char* lib : {"libgtk", "libgdk", "libwebkit", "libjavascriptcore", "libglib", "libgobject", "libgio",
                          "libpoppler", "libqpdf", "libcrypto", "libssl", "libcurl"})
    EXPECT_EQ(needed.find(lib), std::string::npos) << lib << "\n" << needed;
}

TEST_F(QuickLookInstalled, LoaderModuleLoadsDocumentsThroughGdkPixbuf) {
  const std::string module = prefix + "/lib/gdk-pixbuf-2.0/2.10.0/loaders/libpixbufloader-norvanta.so";
  ASSERT_TRUE(fs::exists(module)) << log;
  const std::string work = tempDir("ql-loader");
  const std::string cache = work + "/loaders.cache";
  // The cache made here is used in place of the system's own, so the query covers the
  // distribution's modules as well as the new one.
  sh(std::string(ZQ_HOST_PRELOAD) + "'" + std::string(ZQ_PIXBUF_QUERY) + "' " + std::string(ZQ_PIXBUF_MODULEDIR) + "/*.so '" + module + "' > '" +
     cache + "'");
  ASSERT_NE(readFile(cache).find("libpixbufloader-norvanta.so"), std::string::npos);
  write(work + "/big.mirvo", doc(jpeg(1200, 900)));
  write(work + "/big.quillbay", doc(transparentPNG(300, 100), "png"));
  write(work + "/broken.mirvo", doc("no picture here"));
  // Cut off inside the base64 text, with no closing quote.
  write(work + "/short.quillbay", head() + "jpeg;base64,AAAA");
  write(work + "/plain.png", transparentPNG(70, 50));
  // Each file is loaded twice: whole by path, then in pieces of 4096 bytes, so that the module
  // must also cope with a document spread over several writes. The first and third bytes printed
  // are red and blue of the top left pixel.
  write(work + "/load.py", R"(import sys
import gi
gi.require_version('GdkPixbuf', '2.0')
from gi.repository import GdkPixbuf, GLib
for path in sys.argv[1:]:
    try:
        p = GdkPixbuf.Pixbuf.new_from_file(path)
        print('file', p.get_width(), p.get_height(), p.get_has_alpha())
    except GLib.Error as e:
        print('file error')
    loader = GdkPixbuf.PixbufLoader()
    try:
        data = open(path, 'rb').read()
        for i in range(0, len(data), 4096):
            loader.write(data[i:i + 4096])
        loader.close()
        p = loader.get_pixbuf()
        px = p.get_pixels()
        print('stream', p.get_width(), p.get_height(), loader.get_format().get_name(), px[0], px[2])
    except GLib.Error as e:
        print('stream error')
)");
  std::string out = sh("cd '" + work + "' && GDK_PIXBUF_MODULE_FILE='" + cache + "' XDG_DATA_DIRS='" + prefix +
                       "/share:/usr/share' " + ZQ_HOST_PRELOAD + "/usr/bin/python3 load.py big.mirvo big.quillbay broken.mirvo "
                       "short.quillbay plain.png 2>&1");
  // Documents come out at the full size of their picture, not scaled. Red reads 254 because JPEG
  // is lossy, so another decoder or quality may shift it; the transparent corner reads 0. The last
  // line shows that an ordinary PNG still goes to the `png` loader and is not taken by this
  // module.
  EXPECT_EQ(out,
            "file 1200 900 False\nstream 1200 900 norvanta 254 0\n"
            "file 300 100 True\nstream 300 100 norvanta 0 0\n"
            "file error\nstream error\n"
            "file error\nstream error\n"
            "file 70 50 True\nstream 70 50 png 0 0\n");
  fs::remove_all(work);
}

// Under /usr the loader goes to the distribution's module folder; a staged
// install (DESTDIR) leaves the module cache to the package's scripts.
TEST(QuickLookStaged, UsrPrefixUsesTheDistributionModuleFolder) {
  const std::string stage = tempDir("ql-stage");
  std::string log =
      sh("DESTDIR='" + stage + "' cmake --install '" + std::string(ZQ_BUILD_DIR) + "' --prefix /usr 2>&1");
  EXPECT_TRUE(fs::exists(stage + ZQ_PIXBUF_MODULEDIR + "/libpixbufloader-norvanta.so")) << log;
  // A private folder under the prefix, as `QuickLookInstalled` expects for other prefixes, must
  // not appear here.
  EXPECT_FALSE(fs::exists(stage + "/usr/lib/gdk-pixbuf-2.0")) << log;
  const std::string entry = readFile(stage + "/usr/share/thumbnailers/" + std::string(ZQ_ID_OF_BUILD) + ".thumbnailer");
  // The entry names the final path under /usr, without the staging folder that `DESTDIR` puts in
  // front of the files.
  EXPECT_NE(entry.find("\nExec=/usr/lib/norvanta/norvanta-thumbnailer -s %s %i %o\n"), std::string::npos) << entry;
  // The cache would lie beside the loaders folder. The path goes through that folder with `..`, so
  // it can only be resolved because the folder exists, as checked above.
  EXPECT_FALSE(fs::exists(stage + ZQ_PIXBUF_MODULEDIR + "/../loaders.cache"));
  fs::remove_all(stage);
}
