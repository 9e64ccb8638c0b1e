// The --convert command line of the real program.
#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <regex>
#include <set>

#include "pictures/pics.h"
#include "platform/codecs.h"
#include "platform/pdf_writer.h"
#include "tests/support/pdf_fixture.h"
#include "tests/support/program.h"

using namespace testing_support;

namespace {

std::string jpeg() { return readFile(std::string(ZQ_FIXTURES) + "/pictures/split.jpg"); }

// Two pages: a JPEG taken over as it is, and a soft-masked picture.
std::string twoPages() {
  fixture::Doc d;
  d.objects["jpg"] = {
      "<< /Type /XObject /Subtype /Image /Width 40 /Height 20 /BitsPerComponent 8 "
      "/ColorSpace /DeviceRGB /Filter /DCTDecode >>",
      jpeg()};
  // One byte per pixel: 0x80 makes the left pixel about half opaque and 0xff makes the right one
  // solid. The explicit size matches the 2 by 1 picture.
  d.objects["alpha"] = {
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
      "/ColorSpace /DeviceGray >>",
      std::string("\x80\xff", 2)};
  // Three bytes per pixel give one red and one blue pixel, six in all. The size must be spelled
  // out, since the literal has zero bytes in it.
  d.objects["soft"] = {
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
      "/ColorSpace /DeviceRGB /SMask @alpha >>",
      std::string("\xff\x00\x00\x00\x00\xff", 6)};
  // The filled rectangle is the one path and /A the one image that the summary for page 1 must
  // count. The second page draws a picture and nothing else, hence its 0 paths.
  d.pages.push_back(
      {"0 0 1 rg 0 0 10 10 re f q 40 0 0 20 10 10 cm /A Do Q", "<< /XObject << /A @jpg >> >>", "", 200, 100});
  d.pages.push_back({"q 20 0 0 10 0 0 cm /B Do Q", "<< /XObject << /B @soft >> >>", "", 300, 100});
  return fixture::pdf(d);
}

// Runs the program to its end inside the constructor, so output and exit code can be read from c
// straight away. Each run gets a fresh tmp that also holds its state folder, which keeps logs of
// different runs apart.
struct Conversion {
  Child c;
  std::string tmp;
  explicit Conversion(const std::vector<std::string>& args) {
    // Set up at the first conversion and shared by the later ones.
    static ProgramDir prog(ZQ_ID_STUDIO, false);
    tmp = tempDir("convert");
    std::vector<std::string> all = {"--convert"};
    all.insert(all.end(), args.begin(), args.end());
    c = start(prog.exe(), all, {{"TMPDIR", tmp}, {"XDG_STATE_HOME", tmp + "/state"}});
    // An ASSERT cannot stand in a constructor because it returns from the function, so a run past
    // the 60 second limit is recorded and the test goes on.
    EXPECT_TRUE(wait(c, 60));
  }
};

// The unnamed stream is destroyed at the end of its statement, so the file is flushed and closed
// before its path is handed to the program.
std::string save(const std::string& dir, const std::string& name, const std::string& bytes) {
  std::string p = dir + "/" + name;
  std::ofstream(p, std::ios::binary) << bytes;
  return p;
}

// A folder that cannot be opened gives an empty set, the same as an empty folder. Names starting
// with a dot are skipped, which also drops "." and "..".
std::set<std::string> files(const std::string& dir) {
  std::set<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') out.insert(e->d_name);
    closedir(d);
  }
  return out;
}

// Used with regex_match, this has to cover the whole of standard error including the line end, so
// an extra message fails the test. Groups count from the left: 1 is pages, 8 and 9 are the
// pictures and unreadable ones of all pages, 10 the milliseconds.
const std::regex SUMMARY(
    R"(pages (\d+) paths (\d+) text (\d+) images (\d+) pics (\d+) masks (\d+) rough (\d+) \| all pages: pictures (\d+) unreadable (\d+) in (\d+) ms
)");

}  // namespace

TEST(Convert, PrintsThePageWritesPicturesAndSums) {
  std::string dir = tempDir("convert-in");
  std::string pdf = save(dir, "two.pdf", twoPages());
  std::string out = tempDir("convert-out");
  Conversion r({pdf, "1", out});
  EXPECT_EQ(r.c.exitCode, 0);
  ASSERT_EQ(r.c.out.rfind("<svg", 0), 0u) << r.c.out;
  EXPECT_EQ(r.c.out.back(), '\n');
  std::string key = pictures::Pics::key(jpeg());
  EXPECT_NE(r.c.out.find("data-pic=\"" + key + "\""), std::string::npos);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.c.err, m, SUMMARY)) << r.c.err;
  EXPECT_EQ(m[1], "2");  // pages
  EXPECT_EQ(m[2], "1");  // paths
  EXPECT_EQ(m[4], "1");  // images
  EXPECT_EQ(m[5], "1");  // pics
  EXPECT_EQ(m[8], "2");  // pictures of all pages
  EXPECT_EQ(m[9], "0");  // unreadable

  // One file per picture, named by content key; the JPEG unchanged.
  std::set<std::string> names = files(out);
  // Page 1 was asked for, yet the second page's picture is written too: the folder receives the
  // pictures of the whole document.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names.count(key + ".jpg"));
  EXPECT_EQ(readFile(out + "/" + key + ".jpg"), jpeg());
  for (const std::string& n : names) {
    EXPECT_TRUE(std::regex_match(n, std::regex("[0-9a-f]{24}\\.(png|jpg)"))) << n;
    // A fitting name is not enough, so the content is checked to be PNG as well.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".png") {
      EXPECT_EQ(platform::Codecs::sniff(readFile(out + "/" + n)), "public.png");
    }
  }

  Conversion two({pdf, "2"});
  EXPECT_EQ(two.c.exitCode, 0);
  // These are the picture's own pixels, 2 by 1, and not the 20 by 10 at which the page draws it.
  EXPECT_NE(two.c.out.find("width=\"2\" height=\"1\""), std::string::npos) << two.c.out;
  ASSERT_TRUE(std::regex_match(two.c.err, m, SUMMARY));
  EXPECT_EQ(m[2], "0");  // page 2 has no paths
}

TEST(Convert, PageArgumentsAndFolders) {
  std::string dir = tempDir("convert-args");
  std::string pdf = save(dir, "two.pdf", twoPages());
  Conversion first({pdf});
  // Zero, a negative number and a word fall back to what is printed when no page is given. A
  // number past the end, tested next, is an error instead.
  for (const char* p : {"0", "-5", "x"}) {
    Conversion r({pdf, p});
    EXPECT_EQ(r.c.exitCode, 0) << p;
    EXPECT_EQ(r.c.out, first.c.out) << p;
  }
  Conversion past({pdf, "3"});
  EXPECT_EQ(past.c.out, "no page\n");
  EXPECT_EQ(past.c.err, "no such page: the document has 2 pages\n");
  EXPECT_EQ(past.c.exitCode, 1);
  // A folder that does not exist: nothing written, still a success.
  Conversion missing({pdf, "1", dir + "/nowhere"});
  EXPECT_EQ(missing.c.exitCode, 0);
  EXPECT_EQ(missing.c.out, first.c.out);
  EXPECT_TRUE(std::regex_match(missing.c.err, SUMMARY));
  EXPECT_FALSE(files(dir).count("nowhere"));
  // Text that is no PDF converts to no pages.
  Conversion text({save(dir, "note.pdf", "no pdf here")});
  EXPECT_EQ(text.c.out, "no page\n");
  EXPECT_EQ(text.c.exitCode, 1);
}

TEST(Convert, SixtyPagesAtMost) {
  fixture::Doc d;
  for (int i = 0; i < 75; ++i) d.pages.push_back({"0 0 10 10 re f", "<< >>", "", 100, 100});
  std::string pdf = save(tempDir("convert-75"), "long.pdf", fixture::pdf(d));
  // Page 60 is the last one admitted. The summary must say 60 and not 75, and the space after the
  // number keeps a longer one such as 600 from matching.
  Conversion r({pdf, "60"});
  EXPECT_EQ(r.c.exitCode, 0);
  EXPECT_EQ(r.c.err.rfind("pages 60 ", 0), 0u) << r.c.err;
  // Page 61 does exist in this file, so the message has to name the limit and not the document's
  // page count.
  Conversion past({pdf, "61"});
  EXPECT_EQ(past.c.out, "no page\n");
  EXPECT_EQ(past.c.err, "no such page: only the first 60 pages are converted\n");
  EXPECT_EQ(past.c.exitCode, 1);
}

// A page tree whose one node lists itself as its kid: a page is counted,
// none can be drawn. The writer refuses to write a loop, so a one-page file
// has its kid pointed back at its node, byte for byte in place.
std::string loopingTree() {
  std::string bytes = fixture::pdf("0 0 10 10 re f");
  std::smatch node, kids;
  // The node may have its entries in either order: the first pattern wants /Count 1 right before
  // /Kids, the second accepts a dictionary that has /Type /Pages further in. An empty result tells
  // the caller that the file could not be prepared.
  if (!std::regex_search(bytes, node, std::regex(R"((\d+) 0 obj\s*<<\s*/Count 1\s*/Kids)")) &&
      !std::regex_search(bytes, node, std::regex(R"((\d+) 0 obj\s*<<[^>]*/Type /Pages)")))
    return {};
  if (!std::regex_search(bytes, kids, std::regex(R"(/Kids\s*\[\s*(\d+) 0 R)"))) return {};
  const std::string self = node[1].str(), kid = kids[1].str();
  // The two numbers must have equally many digits. Putting 10 where 9 stood would shift the bytes
  // behind it and make the file's offsets wrong, which is a different kind of damage from the loop
  // wanted here.
  if (self.size() != kid.size()) return {};
  bytes.replace(static_cast<std::size_t>(kids.position(1)), kid.size(), self);
  return bytes;
}

TEST(Convert, APageTreeThatLoopsIsDamagedNotCut) {
  const std::string bytes = loopingTree();
  ASSERT_FALSE(bytes.empty());
  // The node still claims one page, so asking for page 1 is within the count and the answer must
  // speak of damage, not of a missing page.
  Conversion r({save(tempDir("convert-loop"), "loop.pdf", bytes), "1"});
  EXPECT_EQ(r.c.out, "no page\n");
  EXPECT_EQ(r.c.exitCode, 1);
  EXPECT_EQ(r.c.err, "the document is damaged beyond repair: no page can be read\n");
}

TEST(Convert, NoPageSaysWhyOnStandardErrorAndInTheLog) {
  std::string dir = tempDir("convert-why");
  std::string good = twoPages();
  struct Case {
    const char* name;
    std::string bytes;
    const char* why;
  };
  // Each case must reach its own message. Forty bytes keep the beginning of a PDF but not the
  // trailer at its end, so that file counts as damaged, while the note has a .pdf name and is
  // judged by its content.
  const Case cases[] = {
      {"locked.pdf", readFile(std::string(ZQ_FIXTURES) + "/pdf/locked.pdf"), "the document needs a password"},
      {"cut.pdf", good.substr(0, 40), "the document is damaged beyond repair"},
      {"note.pdf", "no pdf here", "the file is not a PDF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Conversion r({save(dir, c.name, c.bytes)});
    EXPECT_EQ(r.c.out, "no page\n");
    EXPECT_EQ(r.c.exitCode, 1);
    EXPECT_EQ(r.c.err, std::string(c.why) + "\n");
    // The state folder belongs to this run alone, so the line found cannot be left over from an
    // earlier case.
    std::string log = readFile(r.tmp + "/state/ZAR Quill Bay.log");
    EXPECT_NE(log.find(std::string("--convert: ") + c.why), std::string::npos) << log;
  }
}
