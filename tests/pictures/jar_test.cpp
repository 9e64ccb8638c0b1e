// The one-page PDF writer and the picture jar: real PDFs opened with qpdf,
// files checked with qpdf --check and drawn with pdftoppm.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <regex>
#include <cstdlib>
#include <thread>

#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "pictures/mini.h"
#include "pictures/pics.h"
#include "platform/pictures/codecs.h"
#include "platform/pdf/pdf_reader.h"
#include "platform/core/text.h"
#include "tests/pdf/shading_fixtures.h"
#include "tests/pictures/pixels.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using namespace pictures::Pics;
using platform::PDFObject;

namespace {

std::string g_dir = testing_support::tempDir("jar");

int run(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

std::string save(const std::string& name, const std::string& bytes) {
  std::string p = g_dir + "/" + name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// qpdf --check answers 0 for a clean file, 3 for one with warnings.
void expectClean(const std::string& pdf, const std::string& name) {
  EXPECT_EQ(run("qpdf --check " + save(name + ".pdf", pdf)), 0) << name;
}

// pdftoppm at one pixel per unit.
std::optional<platform::Bitmap> poppler(const std::string& pdf, const std::string& name) {
  std::string in = save(name + ".pdf", pdf), out = g_dir + "/" + name;
  if (run("pdftoppm -r 72 -png -singlefile " + in + " " + out) != 0) return std::nullopt;
  auto d = platform::Codecs::decode(testing_support::readFile(out + ".png"), {});
  if (!d) return std::nullopt;
  return d->image;
}

platform::Bitmap picture(const app::Json& entry) {
  std::string bytes;
  EXPECT_TRUE(platform::Text::unbase64(entry["b64"].get<std::string>(), bytes));
  auto d = platform::Codecs::decode(bytes, {});
  EXPECT_TRUE(d);
  return d ? d->image : platform::Bitmap();
}

// The image XObjects of page 1, read with the platform PDF reader.
struct Images {
  std::string bytes = pictureFile("images.pdf");
  std::unique_ptr<platform::PDFDocument> doc = platform::PDFDocument::open(bytes);
  std::map<std::string, PDFObject> x;
  Images() {
    if (!doc) return;
    PDFObject xo = doc->page(1)->resources().get("XObject");
    for (const std::string& k : xo.keys()) x[k] = xo.get(k);
  }
};

// Objects of a real PDF written from text: the entries of `t` (a dictionary
// that names the other objects as @name) stand in the page's resources
// under /T, beside `resources`.
struct Built {
  std::string bytes;
  std::unique_ptr<platform::PDFDocument> doc;
  PDFObject t;
  explicit Built(const std::string& dict, std::map<std::string, fixture::Obj> objects = {},
                 const std::string& content = "", const std::string& resources = "") {
    fixture::Doc d;
    d.objects = std::move(objects);
    d.pages.push_back(fixture::Page{content, "<< /T " + dict + " " + resources + " >>", "", 100, 100});
    bytes = fixture::pdf(d);
    doc = platform::PDFDocument::open(bytes);
    if (doc) t = doc->page(1)->resources().get("T");
  }
  PDFObject operator[](const std::string& k) const { return t.get(k); }
};

// The inline images of a content stream, in order.
std::vector<PDFObject> inlineImages(const platform::PDFContentStream& cs) {
  struct Collect : platform::PDFOperatorSink {
    std::vector<PDFObject> out;
    void operate(int, platform::PDFScanner& s) override {
      PDFObject o;
      if (s.popStream(o)) out.push_back(o);
    }
  } sink;
  platform::PDFOperatorTable table;
  table.set("EI", 0);
  platform::PDFScanner(cs, table, sink, nullptr).scan();
  return sink.out;
}

// The objects a Mini made, written into its own file under the page's /T
// resource, and read back.
struct ReadBack {
  std::string bytes;
  std::unique_ptr<platform::PDFDocument> doc;
  PDFObject t;
  ReadBack(Mini& m, const std::map<std::string, int>& objects) {
    std::string entries;
    for (const auto& [k, n] : objects) entries += "/" + k + " " + std::to_string(n) + " 0 R ";
    bytes = m.page("", {"/T << " + entries + ">>"}, 10, 10, "");
    doc = platform::PDFDocument::open(bytes);
    if (doc) t = doc->page(1)->resources().get("T");
  }
  PDFObject operator[](const std::string& k) const { return t.get(k); }
};

// A dictionary's (or a stream's) keys, in order, space-separated.
std::string keysOf(const PDFObject& o) {
  std::string out;
  for (const std::string& k : o.keys()) out += (out.empty() ? "" : " ") + k;
  return out;
}


}  // namespace

TEST(Mini, NamesAndValues) {
  EXPECT_EQ(platform::PDFContent::nameText("a b#c/d"), "/a#20b#23c#2Fd");
  EXPECT_EQ(platform::PDFContent::nameText("DeviceRGB"), "/DeviceRGB");
  std::string deep = std::string(40, '[') + "1" + std::string(40, ']');
  Built b("<< /Half 0.5 /Three 3 /Minus -7 /Bytes <01AB> /Yes true /D << /Type /Group /N 1 >> /Deep " + deep +
          " /Name /a#20b >>");
  ASSERT_TRUE(b.t.isDict());
  Mini m;
  // A name stays itself; any other value is copied as an object of its own.
  EXPECT_EQ(m.value(b["Name"]).text(), "/a#20b");
  std::map<std::string, int> copies;
  for (const char* k : {"Half", "Three", "Minus", "Bytes", "Yes", "D", "Deep"}) {
    std::string text = m.value(b[k]).text();
    std::smatch n;
    ASSERT_TRUE(std::regex_match(text, n, std::regex("(\\d+) 0 R"))) << k << ": " << text;
    copies[k] = std::stoi(n[1]);
  }
  EXPECT_EQ(m.value(b["Missing"]).text(), "null");
  EXPECT_TRUE(m.bad);

  ReadBack r(m, copies);
  ASSERT_TRUE(r.doc);
  EXPECT_EQ(r["Half"].number(), 0.5);
  EXPECT_EQ(r["Three"].integer(), 3);
  EXPECT_EQ(r["Minus"].integer(), -7);
  EXPECT_EQ(r["Bytes"].bytes(), std::string("\x01\xab"));
  EXPECT_EQ(r["Yes"].boolean(), true);
  EXPECT_EQ(keysOf(r["D"]), "N Type");
  EXPECT_EQ(r["D"].get("Type").name(), "Group");
  // Deep nesting is copied whole.
  PDFObject d = r["Deep"];
  for (int i = 0; i < 39; ++i) d = d.at(0);
  EXPECT_EQ(d.at(0).integer(), 1);
}

TEST(Mini, StreamsAreCopiedOnceAndCyclesEnd) {
  Built b("<< /Shared << /A @s /B @s >> /Self @self /Jpeg @jpeg /Meta @meta >>",
          {{"s", {"<< /Width 1 >>", "x"}},
           {"self", {"<< /Me @self >>", "abc"}},
           {"jpeg", {"<< /Filter /DCTDecode /Width 2 >>", "JPEGBYTES"}},
           {"meta", {"<< /Width 3 /Metadata @s /OC << /Type /OCG >> /StructParent 4 >>", "m"}}});
  Mini m;
  std::string shared = m.value(b["Shared"]).text();
  auto self = m.stream(b["Self"], false);
  auto jpeg = m.stream(b["Jpeg"], false);
  auto meta = m.stream(b["Meta"], false);
  ASSERT_TRUE(self && jpeg && meta);
  EXPECT_EQ(m.stream(b["Self"], false), self);
  EXPECT_FALSE(m.bad);
  ReadBack r(m, {{"Shared", std::stoi(shared)}, {"Self", *self}, {"Jpeg", *jpeg}, {"Meta", *meta}});
  ASSERT_TRUE(r.doc);
  EXPECT_EQ(r["Shared"].get("A").id(), r["Shared"].get("B").id());
  EXPECT_EQ(r["Shared"].get("A").data()->bytes, "x");
  // Data goes as coded in its file (the fixture flate-codes it).
  EXPECT_EQ(keysOf(r["Self"]), "Filter Length Me");
  EXPECT_EQ(r["Self"].get("Me").id(), r["Self"].id());  // the cycle ends in the object itself
  EXPECT_EQ(r["Self"].data()->bytes, "abc");
  EXPECT_EQ(keysOf(r["Jpeg"]), "Filter Length Width");
  EXPECT_EQ(r["Jpeg"].get("Filter").name(), "DCTDecode");
  EXPECT_EQ(r["Jpeg"].get("Width").integer(), 2);
  EXPECT_EQ(r["Jpeg"].get("Length").integer(), 9);
  EXPECT_EQ(r["Jpeg"].data()->bytes, "JPEGBYTES");
  // An image's metadata, optional content and structure entries stay behind.
  EXPECT_EQ(keysOf(r["Meta"]), "Filter Length Width");

  // A stream whose data cannot be read is no picture.
  Built broken("<< /Bad @bad >>", {{"bad", {"<< /Filter /FlateDecode /Width 1 >>", "not flate"}}});
  Mini n;
  EXPECT_FALSE(n.stream(broken["Bad"], false));
  EXPECT_TRUE(n.bad);
}

TEST(Mini, InlineImagesGetTheirFullNames) {
  Built b("<< >>", {{"icc", {"<< /N 3 >>", "icc"}}},
          "BI /W 2 /H 1 /CS /RGB /BPC 8 /F /AHx /DP << >> ID FF00000000FF> EI\n"
          "BI /W 1 /H 1 /CS /CS0 /BPC 8 ID abc EI\n"
          "BI /W 1 /Width 1 /H 1 /CS /G /BPC 8 /Type /Image /F /AHx ID 80> EI\n",
          "/ColorSpace << /CS0 [/ICCBased @icc] >>");
  ASSERT_TRUE(b.doc);
  platform::PDFContentStream cs(*b.doc->page(1));
  std::vector<PDFObject> inl = inlineImages(cs);
  ASSERT_EQ(inl.size(), 3u);
  Mini m;
  m.res = &cs;
  auto full = m.stream(inl[0], true);
  auto named = m.stream(inl[1], true);
  auto twice = m.stream(inl[2], true);
  ASSERT_TRUE(full && named && twice);
  EXPECT_FALSE(m.bad);
  ReadBack r(m, {{"Full", *full}, {"Named", *named}, {"Twice", *twice}});
  ASSERT_TRUE(r.doc);
  // Short keys, colour space names and filter names all written in full.
  PDFObject f = r["Full"];
  EXPECT_EQ(keysOf(f), "BitsPerComponent ColorSpace DecodeParms Filter Height Length Subtype Type Width");
  EXPECT_EQ(f.get("BitsPerComponent").integer(), 8);
  EXPECT_EQ(f.get("ColorSpace").name(), "DeviceRGB");
  EXPECT_TRUE(f.get("DecodeParms").isDict());
  EXPECT_EQ(f.get("Filter").name(), "ASCIIHexDecode");
  EXPECT_EQ(f.get("Height").integer(), 1);
  EXPECT_EQ(f.get("Length").integer(), 13);
  EXPECT_EQ(f.get("Subtype").name(), "Image");
  EXPECT_EQ(f.get("Type").name(), "XObject");
  EXPECT_EQ(f.get("Width").integer(), 2);
  // The data goes out still coded (the reader leaves it so under DecodeParms).
  std::string data = f.data()->bytes;
  EXPECT_TRUE(data == "FF00000000FF>" || data == std::string("\xff\x00\x00\x00\x00\xff", 6)) << data;
  // A colour space named in the page's resources is written out.
  PDFObject space = r["Named"].get("ColorSpace");
  ASSERT_EQ(space.size(), 2u);
  EXPECT_EQ(space.at(0).name(), "ICCBased");
  EXPECT_EQ(space.at(1).get("N").integer(), 3);
  EXPECT_EQ(space.at(1).data()->bytes, "icc");
  // A key given in short and in full, and a type of its own: each written once.
  EXPECT_EQ(keysOf(r["Twice"]), "BitsPerComponent ColorSpace Filter Height Length Subtype Type Width");
  EXPECT_EQ(r["Twice"].get("Type").name(), "XObject");
}

TEST(Mini, PictureFileLayoutAndCrossReferences) {
  Built b("<< /Img @img /Mask @mask >>",
          {{"img",
            {"<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
             "/BitsPerComponent 8 >>",
             std::string("\x00\xff\xff\x00", 4)}},
           {"mask", {"<< /Width 8 /Height 8 /ImageMask true >>", std::string(8, '\xaa')}}});
  Mini m;
  auto n = m.stream(b["Img"], false);
  ASSERT_TRUE(n);
  std::string pdf = m.file(*n, 2, 2, std::nullopt, "");
  // Five objects: the image, the content, the page, the page tree, the catalog.
  std::size_t count = 0;
  for (std::size_t at = pdf.find(" 0 obj\n"); at != std::string::npos; at = pdf.find(" 0 obj\n", at + 1)) ++count;
  EXPECT_EQ(count, 5u);
  std::string trailer = pdf.substr(pdf.find("trailer"));
  EXPECT_NE(trailer.find("/Size 6"), std::string::npos) << trailer;
  EXPECT_NE(trailer.find("/Root "), std::string::npos) << trailer;
  // Every offset points at its object's number; startxref at "xref".
  std::size_t x = pdf.find("\nxref\n") + 1;
  std::string tail = pdf.substr(pdf.rfind("startxref\n") + 10);
  EXPECT_EQ(std::stoul(tail), x);
  for (int i = 1; i <= 5; ++i) {
    std::size_t off = std::stoul(pdf.substr(x + 9 + 20 * static_cast<std::size_t>(i) + 5, 10));
    EXPECT_EQ(pdf.substr(off, std::to_string(i).size() + 6), std::to_string(i) + " 0 obj") << i;
  }
  expectClean(pdf, "layout");

  // With a fill and a group, and a vector page: still clean files.
  Mini g;
  std::string masked = g.file(*g.stream(b["Mask"], false), 8, 8, std::array<double, 3>{1, 0, 0}, "/DeviceCMYK");
  EXPECT_NE(masked.find("1.0000 0.0000 0.0000 rg q 8 0 0 8 0 0 cm /Im0 Do Q"), std::string::npos);
  expectClean(masked, "masked");
  auto read = platform::PDFDocument::open(masked);
  ASSERT_TRUE(read);
  PDFObject group = read->page(1)->dict().get("Group");
  EXPECT_EQ(keysOf(group), "CS S Type");
  EXPECT_EQ(group.get("Type").name(), "Group");
  EXPECT_EQ(group.get("S").name(), "Transparency");
  EXPECT_EQ(group.get("CS").name(), "DeviceCMYK");
  Mini v;
  std::string vec = v.page("0 0 1 rg 0 0 30 10 re f", {}, 30, 10, "/DeviceRGB");
  expectClean(vec, "vector");
  read = platform::PDFDocument::open(vec);
  ASSERT_TRUE(read);
  platform::PDFRect box = read->page(1)->box(platform::PDFPage::Box::Media);
  EXPECT_EQ(std::vector<double>({box.x, box.y, box.w, box.h}), std::vector<double>({-20000, -20000, 40030, 40010}));
}

TEST(Mini, NumbersIgnoreTheLocale) {
  // GTK sets the process locale from the user's settings: under a decimal
  // comma the one-page PDFs must still read and draw the same.
  Built b("<< /Mask @mask >>",
          {{"mask",
            {"<< /Type /XObject /Subtype /Image /Width 8 /Height 1 /ImageMask true /Decode [0.0 1.0] >>",
             std::string(1, '\xaa')}}});
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
  struct Restore {
    ~Restore() { std::setlocale(LC_ALL, "C"); }
  } restore;
  char probe[16];
  std::snprintf(probe, sizeof probe, "%.1f", 0.5);
  ASSERT_EQ(std::string(probe), "0,5");  // the locale is in force

  Jar jar;
  auto a = jar.add(b["Mask"], nullptr, "#ff8000", false, {});
  ASSERT_TRUE(a);
  ASSERT_EQ(jar.jobs.size(), 1u);
  const std::string& pdf = *jar.jobs[0].pdf;
  EXPECT_NE(pdf.find("/Decode [ 0.0 1.0 ]"), std::string::npos);
  EXPECT_NE(pdf.find("1.0000 0.5020 0.0000 rg"), std::string::npos);
  EXPECT_EQ(pdf.find(','), std::string::npos);
  expectClean(pdf, "locale");
  app::Json out = jar.finish();
  ASSERT_TRUE(out.contains(a->key));
  platform::Bitmap got = picture(out[a->key]);
  int painted = 0;
  for (int x = 0; x < 8; ++x) {
    Rgba p = pixelAt(got, x, 0);
    if (p.a == 0) continue;
    ++painted;
    expectNear(p, {255, 128, 0, 255}, 0);
  }
  EXPECT_EQ(painted, 4);
}

TEST(Jar, ImagesOfARealPDF) {
  Images im;
  ASSERT_TRUE(im.doc);
  ASSERT_EQ(im.x.size(), 9u);
  Jar jar;
  std::string jpg = pictureFile("split.jpg");
  auto plain = jar.add(im.x["Plain"], nullptr, std::nullopt, false, {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->key, key(jpg));  // the JPEG stream itself, taken over
  EXPECT_EQ(plain->w, 40);
  // Drawn ten times: one job, one answer.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(jar.add(im.x["Plain"], nullptr, std::nullopt, false, {})->key, plain->key);
  EXPECT_EQ(jar.add(im.x["Twin"], nullptr, std::nullopt, false, {})->key, plain->key);  // same bytes
  EXPECT_EQ(jar.add(im.x["Icc"], nullptr, std::nullopt, false, {})->key, plain->key);   // sRGB profile: plain
  EXPECT_EQ(jar.jobs.size(), 1u);

  std::map<std::string, std::string> k;
  for (const char* n : {"Cmyk", "Soft", "Jpx", "Wide", "Neg"}) {
    auto a = jar.add(im.x[n], nullptr, std::nullopt, false, {});
    ASSERT_TRUE(a) << n;
    EXPECT_NE(a->key, plain->key) << n;
    EXPECT_EQ(a->w, 40);
    EXPECT_EQ(a->h, 20);
    k[n] = a->key;
  }
  auto red = jar.add(im.x["Mask"], nullptr, "#ff0000", false, {});
  auto blue = jar.add(im.x["Mask"], nullptr, "#0000ff", false, {});
  auto black = jar.add(im.x["Mask"], nullptr, std::nullopt, false, {});
  EXPECT_NE(red->key, blue->key);
  EXPECT_NE(red->key, black->key);
  // Inside a CMYK group the plain JPEG is rendered instead of taken over.
  Built cmyk("<< /CS /DeviceCMYK >>");
  auto grouped = jar.add(im.x["Plain"], nullptr, std::nullopt, false, cmyk["CS"]);
  EXPECT_NE(grouped->key, plain->key);
  EXPECT_EQ(jar.jobs.size(), 10u);

  app::Json out = jar.finish();
  ASSERT_EQ(out.size(), 10u);
  std::string passed;
  ASSERT_TRUE(platform::Text::unbase64(out[plain->key]["b64"].get<std::string>(), passed));
  EXPECT_EQ(passed, jpg);
  EXPECT_EQ(out[plain->key]["mime"], "image/jpeg");
  EXPECT_EQ(out[k["Cmyk"]]["mime"], "image/jpeg");  // JPEG coded: photo
  EXPECT_EQ(out[k["Jpx"]]["mime"], "image/jpeg");
  EXPECT_EQ(out[k["Soft"]]["mime"], "image/png");
  EXPECT_EQ(out[red->key]["mime"], "image/png");
  expectNear(pixelAt(picture(out[k["Soft"]]), 5, 10), {255, 0, 0, 128}, 2);
  expectNear(pixelAt(picture(out[k["Jpx"]]), 5, 10), {255, 0, 0, 255}, 16);
  expectNear(pixelAt(picture(out[k["Neg"]]), 5, 10), {0, 255, 255, 255}, 16);  // decode array inverts
  platform::Bitmap r = picture(out[red->key]), b = picture(out[black->key]);
  EXPECT_EQ(r.width(), 8);
  // Set bits paint in the fill colour; the rest stays transparent.
  int painted = 0;
  for (int x = 0; x < 8; ++x) {
    Rgba p = pixelAt(r, x, 0), q = pixelAt(b, x, 0);
    if (p.a == 255) {
      ++painted;
      expectNear(p, {255, 0, 0, 255}, 0);
      expectNear(q, {0, 0, 0, 255}, 0);
    } else {
      EXPECT_EQ(p.a, 0);
    }
  }
  EXPECT_EQ(painted, 4);

  // Every rendered piece is a clean one-page PDF that pdftoppm draws as
  // the jar did; all came into the process cache.
  for (const Jar::Job& job : jar.jobs) {
    if (!job.pdf) continue;
    SCOPED_TRACE(job.key);
    expectClean(*job.pdf, job.key);
    auto ref = poppler(*job.pdf, job.key);
    ASSERT_TRUE(ref);
    platform::Bitmap got = picture(out[job.key]);
    ASSERT_EQ(ref->width(), got.width());
    ASSERT_EQ(ref->height(), got.height());
    int tol = out[job.key]["mime"] == "image/jpeg" ? 24 : 2;
    for (auto [x, y] : {std::pair{1, 1},
                        {got.width() / 8, got.height() / 2},
                        {got.width() * 7 / 8, got.height() / 2},
                        {got.width() - 2, got.height() - 2}}) {
      SCOPED_TRACE(std::to_string(x) + "," + std::to_string(y));
      Rgba want = pixelAt(*ref, x, y), have = pixelAt(got, x, y);
      if (have.a < 255) {  // pdftoppm draws on white
        auto over = [&](int c) { return (c * have.a + 255 * (255 - have.a) + 127) / 255; };
        have = {over(have.r), over(have.g), over(have.b), 255};
      }
      expectNear(have, want, tol);
    }
    EXPECT_TRUE(cached(job.key));
  }
}

// A soft mask with /Matte: the image's colours were blended with white where
// the mask is faint; the picture carries the colours before the blend, as
// pdftoppm draws them.
TEST(Jar, MatteOfASoftMaskIsUndone) {
  // Black under half a mask (stored blended: mid grey), red where opaque.
  std::string rgb = std::string("\x80\x80\x80\x80\x80\x80", 6) + std::string("\xff\x00\x00\xff\x00\x00", 6);
  for (const char* matte : {" /Matte [1 1 1]", ""}) {
    SCOPED_TRACE(matte);
    Built b("<< /Img @img >>",
            {{"img",
              {"<< /Type /XObject /Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceRGB "
               "/BitsPerComponent 8 /SMask @m >>",
               rgb}},
             {"m",
              {std::string("<< /Type /XObject /Subtype /Image /Width 4 /Height 1 /ColorSpace /DeviceGray "
                           "/BitsPerComponent 8") +
                   matte + " >>",
               std::string("\x80\x80\xff\xff", 4)}}});
    ASSERT_TRUE(b.doc);
    Jar jar;
    auto a = jar.add(b["Img"], nullptr, std::nullopt, false, {});
    ASSERT_TRUE(a);
    app::Json out = jar.finish();
    platform::Bitmap got = picture(out[a->key]);
    ASSERT_EQ(got.width(), 4);
    int grey = *matte ? 0 : 128;
    expectNear(pixelAt(got, 0, 0), {grey, grey, grey, 128}, 3);
    expectNear(pixelAt(got, 3, 0), {255, 0, 0, 255}, 2);
  }
}

TEST(Jar, SizesAndRefusals) {
  auto image = [](int64_t w, int64_t h, bool soft) {
    return fixture::Obj{"<< /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
                            " /ColorSpace /DeviceRGB /BitsPerComponent 8" + (soft ? " /SMask @sm" : "") + " >>",
                        "abc"};
  };
  Built im("<< /Square @a /Wide @b /Soft @c /Edge @d /Over @e /Empty @f /NoHeight @g >>",
           {{"a", image(19000, 19000, false)},
            {"b", image(30000, 100, false)},
            {"c", image(19000, 19000, true)},
            {"d", image(20000, 19999, false)},
            {"e", image(20000, 20000, false)},
            {"f", image(0, 5, false)},
            {"g", {"<< /Width 5 >>", "x"}},
            {"sm", {"<< /Width 1 /Height 1 >>", "x"}}});
  Jar jar;
  auto a = jar.add(im["Square"], nullptr, std::nullopt, false, {});
  EXPECT_EQ(std::pair(a->w, a->h), std::pair(8000, 8000));
  a = jar.add(im["Wide"], nullptr, std::nullopt, false, {});
  EXPECT_EQ(std::pair(a->w, a->h), std::pair(16384, 55));
  a = jar.add(im["Soft"], nullptr, std::nullopt, false, {});
  EXPECT_EQ(std::pair(a->w, a->h), std::pair(4096, 4096));
  EXPECT_TRUE(jar.add(im["Edge"], nullptr, std::nullopt, false, {}));
  EXPECT_FALSE(jar.add(im["Over"], nullptr, std::nullopt, false, {}));
  EXPECT_FALSE(jar.add(im["Empty"], nullptr, std::nullopt, false, {}));
  EXPECT_FALSE(jar.add(im["NoHeight"], nullptr, std::nullopt, false, {}));
  EXPECT_EQ(Jar().finish(), app::Json::object());
  EXPECT_EQ(rgb("#ff8000")[1], 128 / 255.0);
  EXPECT_EQ(rgb("nothex")[0], 0);
}

TEST(Jar, TwoJarsShareThePixelBudget) {
  // Six pieces of 8000 x 8000 (64 million pixels each, a little more with
  // the margins of their strips) over two jars: at most two fit the budget
  // at once. A piece larger than the whole budget fails alone.
  auto piece = [](int i, int w, int h) {
    Mini m;
    char c[96];
    std::snprintf(c, sizeof c, "%.3f 0.2 0.6 rg 0 0 %d %d re f", 0.1 * i, w / 2, h);
    return m.page(c, {}, w, h, "");
  };
  Jar one, two;
  for (int i = 0; i < 3; ++i) {
    one.addPDF(piece(i, 8000, 8000), 8000, 8000);
    two.addPDF(piece(i + 3, 8000, 8000), 8000, 8000);
  }
  std::string huge = two.addPDF(piece(9, 20000, 10000), 20000, 10000);
  std::atomic<int64_t> lowest{Jar::ROOM};
  std::atomic<bool> done{false};
  std::thread watch([&] {
    while (!done) {
      int64_t f = Jar::freePixels();
      if (f < lowest) lowest = f;
      std::this_thread::yield();
    }
  });
  app::Json a, b;
  std::thread t1([&] { a = one.finish(); });
  std::thread t2([&] { b = two.finish(); });
  t1.join();
  t2.join();
  done = true;
  watch.join();
  EXPECT_EQ(a.size(), 3u);
  EXPECT_EQ(b.size(), 3u);
  EXPECT_FALSE(b.contains(huge));
  EXPECT_GE(lowest.load(), 0);
  EXPECT_LE(Jar::peakPixels(), Jar::ROOM);
  EXPECT_GE(Jar::peakPixels(), 2 * 64000000);  // the work did run side by side
  EXPECT_EQ(Jar::freePixels(), Jar::ROOM);
  platform::Bitmap p = picture(a.begin().value());
  EXPECT_EQ(p.width(), 8000);
  expectNear(pixelAt(p, 10, 10), {pixelAt(p, 10, 10).r, 51, 153, 255}, 1);
  EXPECT_EQ(pixelAt(p, 7000, 10).a, 0);
}

// The renderer decodes a piece's picture whole, at its stored size, for each
// drawing of it: a piece holding a large picture is drawn once, not in strips
// that would each decode it again, and counts the picture in what it holds;
// one whose picture does not fit the whole budget is left out unread.
TEST(Jar, LargePicturesAreDecodedOnceWithinTheBudget) {
  // A flat grey of side x side stored pixels, one bit each.
  auto flat = [](int side) {
    const std::string raw(std::size_t(side + 7) / 8 * std::size_t(side), '\x55');
    std::string z(compressBound(uLong(raw.size())), '\0');
    uLongf n = uLongf(z.size());
    compress2(reinterpret_cast<Bytef*>(z.data()), &n, reinterpret_cast<const Bytef*>(raw.data()), uLong(raw.size()), 1);
    z.resize(n);
    return fixture::Obj{"<< /Type /XObject /Subtype /Image /Width " + std::to_string(side) + " /Height " +
                            std::to_string(side) + " /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /FlateDecode >>",
                        z};
  };
  Built im("<< /Large @a /Over @b >>", {{"a", flat(5000)}, {"b", flat(19000)}});
  Jar jar;
  auto large = jar.add(im["Large"], nullptr, std::nullopt, false, {});
  auto over = jar.add(im["Over"], nullptr, std::nullopt, false, {});
  ASSERT_TRUE(large && over);
  EXPECT_EQ(std::pair(over->w, over->h), std::pair(8000, 8000));
  ASSERT_EQ(jar.jobs.size(), 2u);
  const Jar::Job& job = jar.jobs[0];
  EXPECT_EQ(job.source, 25000000);
  EXPECT_EQ(Jar::strips(job), 1);
  EXPECT_EQ(Jar::held(job), 2 * 25000000);
  EXPECT_EQ(jar.jobs[1].source, int64_t(19000) * 19000);
  std::map<std::string, Pic> pics = jar.finishPictures();
  ASSERT_EQ(pics.count(large->key), 1u);
  EXPECT_EQ(pics[large->key].w, 5000);
  EXPECT_EQ(pics.count(over->key), 0u);
  EXPECT_LE(Jar::peakPixels(), Jar::ROOM);
}

// What a piece's maker tells of its largest picture (Mini::source, found in
// the writer's own objects) is what reading its file back tells, for
// pictures, their masks, forms, patterns and soft-mask groups, also when
// every form and mask shares one resource dictionary that holds them all.
TEST(Jar, PieceSourcesAgreeWithTheirFilesReadBack) {
  auto image = [](int w, int h, const std::string& more = "") {
    return fixture::Obj{"<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " +
                            std::to_string(h) + " /ColorSpace /DeviceGray /BitsPerComponent 8 " + more + " >>",
                        std::string(std::size_t(w) * std::size_t(h), '\x80')};
  };
  auto form = [](const std::string& resources) {
    return fixture::Obj{"<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources " + resources + " >>",
                        "/Im Do"};
  };
  // Twelve forms and twelve masks whose groups all name the one shared
  // dictionary @res, which holds them all and, deepest, the largest picture.
  std::map<std::string, fixture::Obj> shared = {
      {"small", image(30, 20)},
      {"big", image(60, 50, "/SMask @soft")},
      {"soft", image(60, 50)},
      {"res", {"<< /XObject @xo /ExtGState @gs /Pattern << /P @tile >> >>"}},
      {"tile", {"<< /Type /Pattern /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 1 1] /XStep 1 /YStep 1 "
                "/Resources << /XObject << /Big @big >> >> >>",
                "/Big Do"}}};
  std::string xo = "<< /Small @small ", gs = "<< ";
  for (int i = 0; i < 12; ++i) {
    const std::string n = std::to_string(i);
    shared["f" + n] = form("@res");
    shared["g" + n] = form("@res");
    xo += "/F" + n + " @f" + n + " ";
    gs += "/M" + n + " << /SMask << /S /Luminosity /G @g" + n + " >> >> ";
  }
  shared["xo"] = {xo + ">>"};
  shared["gs"] = {gs + ">>"};
  Built doc("<< /Form @f0 /Mask @gs /Small @small /Big @big >>", shared);
  ASSERT_TRUE(doc.doc);

  const int64_t big = 2 * 60 * 50, small = 30 * 20;
  struct Case {
    const char* name;
    std::string entries;  // the piece's resources, copied from `doc`
    int64_t want;
  };
  Mini m;
  auto ref = [&](const char* k) { return m.value(doc[k]).text(); };
  const std::vector<Case> cases = {
      {"nothing", "", 0},
      {"a picture", "/XObject << /I " + ref("Small") + " >>", small},
      {"a picture and its mask", "/XObject << /I " + ref("Big") + " >>", big},
      {"a shared form", "/XObject << /F " + ref("Form") + " >>", big},
      {"masks of shared groups", "/ExtGState " + ref("Mask"), big},
  };
  for (bool group : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (group ? ", in a group" : ""));
      std::string pdf = m.page("/I Do", c.entries.empty() ? std::vector<std::string>{} : std::vector{c.entries}, 20, 20,
                               group ? "/DeviceRGB" : "");
      ASSERT_FALSE(pdf.empty());
      EXPECT_EQ(m.source, c.want);
      auto back = platform::PDFDocument::open(pdf);
      ASSERT_TRUE(back);
      EXPECT_EQ(back->page(1)->largestImage(), c.want);
    }
  }
  // Pictures handed to the jar count their masks the same way.
  Jar jar;
  ASSERT_TRUE(jar.add(doc["Big"], nullptr, std::nullopt, false, {}));
  ASSERT_TRUE(jar.add(doc["Small"], nullptr, std::nullopt, false, {}));
  ASSERT_EQ(jar.jobs.size(), 2u);
  for (const Jar::Job& job : jar.jobs) {
    auto back = platform::PDFDocument::open(*job.pdf);
    ASSERT_TRUE(back);
    EXPECT_EQ(job.source, back->page(1)->largestImage());
  }
  EXPECT_EQ(jar.jobs[0].source, big);
  EXPECT_EQ(jar.jobs[1].source, small);
}

TEST(Jar, PiecesDrawnWhileAddingAndJarsDroppedUnfinished) {
  auto piece = [](int i) {
    Mini m;
    return m.page(std::to_string(0.05 * i) + " 0.2 0.6 rg 0 0 300 200 re f", {}, 300, 200, "");
  };
  std::vector<std::string> keys;
  Jar jar;
  for (int i = 0; i < 12; ++i) keys.push_back(jar.addPDF(piece(i), 300, 200));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // some are drawn ahead by now
  app::Json pics = jar.finish();
  EXPECT_EQ(pics.size(), 12u);
  for (const std::string& k : keys) EXPECT_EQ(picture(pics[k]).width(), 300);
  {
    Jar dropped;
    for (int i = 12; i < 40; ++i) dropped.addPDF(piece(i), 300, 200);
  }
  // Its workers stop after the piece in hand and give their pixels back.
  for (int i = 0; i < 200 && Jar::freePixels() != Jar::ROOM; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(Jar::freePixels(), Jar::ROOM);
}

// Large pieces are drawn in strips of rows, several at once. Every
// fixture's pieces, upright and turned, soft masks and pictures among them:
// drawn in strips on three threads, they come out as on one. Against the
// piece drawn at once, upright ones are within one level everywhere; turned
// ones apart only at single pixels along the edges of their soft masks and
// pictures, where the renderer samples them by what it draws on, never
// along a strip's edge. The large ones, turned or not, are drawn in strips.
TEST(Jar, BandsDrawWhatTheWholeDraws) {
  struct Apart {
    int most = 0, worstRow = -1;
    double rowShare = 0;  // the largest share of a row's values more than a level apart
  };
  auto apart = [](const platform::Bitmap& a, const platform::Bitmap& b, int channels) {
    Apart r;
    for (int y = 0; y < a.height(); ++y) {
      const uint8_t* p = a.data() + size_t(y) * size_t(a.stride());
      const uint8_t* q = b.data() + size_t(y) * size_t(b.stride());
      long over = 0;
      for (int x = 0; x < a.width(); ++x)
        for (int c = 0; c < channels; ++c) {
          int d = std::abs(p[4 * x + c] - q[4 * x + c]);
          if (d > 1) ++over;
          if (d > r.most) r.most = d, r.worstRow = y;
        }
      r.rowShare = std::max(r.rowShare, double(over) / (double(a.width()) * channels));
    }
    return r;
  };
  // Besides the fixtures: a picture with a soft mask of its own under a
  // soft mask whose group is turned in itself.
  fixture::Doc own;
  own.objects["alpha"] = {
      "<< /Type /XObject /Subtype /Image /Width 4 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceGray >>",
      std::string("\x20\x80\xc0\xff", 4)};
  own.objects["pic"] = {
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
      "/SMask @alpha >>",
      std::string("\xff\x00\x00\x00\x00\xff", 6)};
  own.objects["turnedGroup"] = {
      "<< /Type /XObject /Subtype /Form /BBox [0 0 1500 1000] /Group << /S /Transparency /CS /DeviceGray >> >>",
      "q 0.94 0.34 -0.34 0.94 300 -100 cm 0.9 g 100 100 900 500 re f Q"};
  own.objects["soft"] = {"<< /Type /ExtGState /SMask << /Type /Mask /S /Luminosity /G @turnedGroup >> >>"};
  own.pages.push_back({"/S0 gs q 1200 0 0 800 150 100 cm /Im Do Q",
                       "<< /ExtGState << /S0 @soft >> /XObject << /Im @pic >> >>", "", 1500, 1000});
  std::vector<shading_fixtures::Named> table = shading_fixtures::all();
  table.push_back({"maskedPictureUnderTurnedMask", own});
  int pieces = 0, turnedMasked = 0, large = 0, turnedLarge = 0;
  for (const auto& f : table)
    for (bool turned : {false, true}) {
      SCOPED_TRACE(f.name + (turned ? " turned" : ""));
      fixture::Doc d = f.doc;
      if (turned)
        for (auto& p : d.pages) p.content = "q 0.866 0.5 -0.5 0.866 40 -60 cm " + p.content + " Q";
      Jar jar;
      ASSERT_EQ(pdf::PDFToSVG::convert(fixture::pdf(d), 1, &jar).size(), 1u);
      for (const Jar::Job& job : jar.jobs) {
        if (!job.pdf || job.h < 3 * 64) continue;
        ++pieces;
        bool masked = job.pdf->find("/Image") != std::string::npos || job.pdf->find("/SMask") != std::string::npos;
        if (turned && masked) ++turnedMasked;
        if (int64_t(job.w) * job.h > Jar::BANDED) {
          EXPECT_GT(Jar::strips(job), 1);
          ++large;
          if (turned) ++turnedLarge;
        }
        auto one = Jar::draw(job, 1, 3), many = Jar::draw(job, 3, 3), whole = Jar::draw(job, 1, 1);
        ASSERT_TRUE(one && many && whole);
        ASSERT_EQ(many->width(), job.w);
        ASSERT_EQ(many->height(), job.h);
        const int channels = job.alpha ? 4 : 3;  // the fourth byte of an opaque pixel is unused
        Apart threads = apart(*one, *many, channels), strips = apart(*whole, *many, channels);
        EXPECT_EQ(threads.most, 0) << "row " << threads.worstRow;
        if (!turned) {
          EXPECT_LE(strips.most, 1) << job.w << " x " << job.h << ", worst at row " << strips.worstRow;
        }
        EXPECT_LE(strips.rowShare, 0.02) << job.w << " x " << job.h;
      }
    }
  EXPECT_GE(pieces, 15);       // the soft masks, blends and meshes at least
  EXPECT_GE(turnedMasked, 6);  // turned soft masks, with pictures and without
  EXPECT_GE(large, 6);
  EXPECT_GE(turnedLarge, 3);
}

TEST(Jar, InlineImagesAreNeverMatchedByAddress) {
  // An inline image is made afresh for every drawing, and the next one may
  // live at the same address: an answer kept under that address must never
  // be taken for it.
  Built b("<< /X @x >>",
          {{"x", {"<< /Width 2 /Height 1 /ColorSpace /DeviceGray /BitsPerComponent 8 >>", std::string("\x20\xe0", 2)}}},
          "BI /W 2 /H 1 /CS /G /BPC 8 /F /AHx ID 20E0> EI\nBI /W 2 /H 1 /CS /G /BPC 8 /F /AHx ID E020> EI\n");
  ASSERT_TRUE(b.doc);
  platform::PDFContentStream cs(*b.doc->page(1));
  std::vector<PDFObject> inl = inlineImages(cs);
  ASSERT_EQ(inl.size(), 2u);
  Jar jar;
  jar.byStream[std::to_string(inl[0].id())] = {"stale", 1, 1};
  auto first = jar.add(inl[0], &cs, std::nullopt, true, {});
  auto second = jar.add(inl[1], &cs, std::nullopt, true, {});
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->key, "stale");
  EXPECT_NE(first->key, second->key);
  EXPECT_EQ(jar.jobs.size(), 2u);
  // An XObject stream is the same object wherever it is drawn: its answer
  // is kept under its address and given again from there.
  auto a = jar.add(b["X"], nullptr, std::nullopt, false, {});
  ASSERT_TRUE(a);
  jar.byStream[std::to_string(b["X"].id())].key = "kept";
  EXPECT_EQ(jar.add(b["X"], nullptr, std::nullopt, false, {})->key, "kept");
}

