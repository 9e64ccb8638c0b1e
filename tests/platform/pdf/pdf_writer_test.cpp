// The PDF writer: files written from PDF syntax and copied objects, read
// back with the PDF reader.
#include <gtest/gtest.h>

#include "platform/pdf/pdf_reader.h"
#include "platform/pdf/pdf_writer.h"

using platform::PDFDocument;
using platform::PDFObject;
using platform::PDFWriter;

namespace {
// The generation is fixed at 0, so the bare number handed back by reserve, add or addStream is
// enough to build a reference: ref(3) gives "3 0 R".
std::string ref(int n) { return std::to_string(n) + " 0 R"; }

// A one-page file whose page resources are `res`.
std::string onePage(PDFWriter& w, const std::string& res, const PDFWriter::Options& o = {}) {
  // The fractional width is read back as box().w, so a writer that cut reals to integers would be
  // noticed.
  w.addPage("[0 0 10.5 10]", "0 0 1 rg 0 0 10 10 re f", res);
  return w.document("", o);
}
}  // namespace

TEST(PDFWriter, ObjectsStreamsAndCyclesReadBack) {
  PDFWriter w;
  // Both numbers are taken before either stream exists, because the first dictionary has to name
  // its own object while it is being composed.
  int self = w.reserve(), hex = w.reserve();
  // The dictionary claims a length of 99 for three bytes of data. Reading back 3 proves that the
  // writer puts the real length in place of the caller's. The explicit size keeps std::string from
  // stopping at the zero byte in the middle.
  w.setStream(self, "<< /Me " + ref(self) + " /Length 99 >>", std::string("a\0b", 3));
  // This data arrives already coded: the hex pairs 41 42 43 decode to ABC and > ends them. The
  // writer must leave the filter entry alone, or the reader would hand back the digits.
  w.setStream(hex, "<< /Filter /ASCIIHexDecode >>", "414243>");
  std::string bytes = onePage(w, "<< /T << /Self " + ref(self) + " /Hex " + ref(hex) + " /Half 0.5 /N (x) >> >>");
  ASSERT_FALSE(bytes.empty());
  EXPECT_NE(bytes.find("0 0 1 rg 0 0 10 10 re f"), std::string::npos);
  auto doc = PDFDocument::open(bytes);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->page(1)->box().w, 10.5);
  PDFObject t = doc->page(1)->resources().get("T");
  PDFObject s = t.get("Self");
  ASSERT_TRUE(s.isStream());
  EXPECT_EQ(s.get("Me").id(), s.id());  // the cycle stays one object
  EXPECT_EQ(s.get("Length").integer(), 3);
  EXPECT_EQ(s.data()->bytes, std::string("a\0b", 3));
  EXPECT_EQ(t.get("Hex").get("Filter").name(), "ASCIIHexDecode");  // coded data kept its filter
  EXPECT_EQ(t.get("Hex").data()->bytes, "ABC");
  EXPECT_EQ(t.get("Half").number(), 0.5);
  EXPECT_EQ(t.get("N").bytes(), "x");
}

TEST(PDFWriter, PagesInOrderAndOwnRoot) {
  PDFWriter w;
  // The fourth argument adds entries to the page's own dictionary. Only the first page gets one,
  // and the two widths differ, so swapped pages would fail the checks below.
  w.addPage("[0 0 10 10]", "", "<< >>", "/Rotate 90");
  w.addPage("[0 0 20 10]", "", "<< >>");
  auto doc = PDFDocument::open(w.document("/PageMode /UseNone", {}));
  ASSERT_TRUE(doc);
  ASSERT_EQ(doc->pageCount(), 2);
  EXPECT_EQ(doc->page(1)->rotation(), 90);
  EXPECT_EQ(doc->page(2)->box().w, 20);
  EXPECT_EQ(doc->catalog().get("PageMode").name(), "UseNone");
  // A catalog of the caller's own.
  PDFWriter v;
  // Page and tree node name each other, so the node's number is reserved first and its body is set
  // once the page has a number too. The catalog's number then goes to bytes() as the root.
  int pages = v.reserve();
  int page = v.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 5 5] >>");
  v.set(pages, "<< /Type /Pages /Kids [" + ref(page) + "] /Count 1 >>");
  auto own = PDFDocument::open(v.bytes(v.add("<< /Type /Catalog /Pages " + ref(pages) + " >>")));
  ASSERT_TRUE(own);
  EXPECT_EQ(own->page(1)->box().w, 5);
}

TEST(PDFWriter, SameObjectsSameBytes) {
  PDFWriter a, b;
  // Equal bytes from two separate writers mean that nothing which varies between runs, such as a
  // clock or a random value, may end up in a plain file.
  EXPECT_EQ(onePage(a, "<< >>"), onePage(b, "<< >>"));
}

// One writer, many one-page files: each holds what its page reaches and no
// more, and is the same file a fresh writer makes of the same objects.
TEST(PDFWriter, OnePageFilesShareObjectsGivenOnce) {
  PDFWriter shared;
  // The large stream is over twice the 2000 bytes allowed for the second file, so carrying it
  // along unused would break the size check as well as the search for "AAAA".
  int big = shared.addStream("<< >>", std::string(5000, 'A')), small = shared.addStream("<< >>", "BCD");
  std::string first = shared.onePage("[0 0 4 4]", "/X0 Do", "<< /XObject << /X0 " + ref(big) + " >> >>");
  std::string second = shared.onePage("[0 0 4 4]", "/X0 Do", "<< /XObject << /X0 " + ref(small) + " >> >>");
  // Repeating the first request after a different one shows that making a file leaves nothing
  // behind in the writer that changes later files.
  std::string again = shared.onePage("[0 0 4 4]", "/X0 Do", "<< /XObject << /X0 " + ref(big) + " >> >>");
  EXPECT_NE(first.find(std::string(5000, 'A')), std::string::npos);
  EXPECT_EQ(second.find("AAAA"), std::string::npos);
  EXPECT_LT(second.size(), 2000u);
  EXPECT_EQ(first, again);
  PDFWriter fresh;
  // Here the small stream is the first object given, while in the shared writer it came after the
  // large one. The files can match only if the numbers written do not depend on what else the
  // writer holds.
  int s = fresh.addStream("<< >>", "BCD");
  EXPECT_EQ(second, fresh.onePage("[0 0 4 4]", "/X0 Do", "<< /XObject << /X0 " + ref(s) + " >> >>"));
  for (const std::string* f : {&first, &second}) {
    auto doc = PDFDocument::open(*f);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pageCount(), 1);
  }
}

TEST(PDFWriter, BadSyntaxWritesNoFile) {
  PDFWriter w;
  // The array is still open when >> arrives, so add reports failure with 0, which is never a
  // usable object number.
  EXPECT_EQ(w.add("<< /A [1 2 >>"), 0);
  // The failure sticks to the writer: this page is sound in itself, yet the result is empty rather
  // than a file with an object missing.
  EXPECT_EQ(onePage(w, "<< >>"), "");
  PDFWriter v;
  EXPECT_FALSE(v.setStream(v.add("<< >>"), "[1]", "x"));  // no dictionary
  EXPECT_EQ(onePage(v, "<< >>"), "");
}

TEST(PDFWriter, CopiesFromAReadDocumentStayCoded) {
  PDFWriter src;
  // The inner addStream runs before the outer call, so the soft mask already has its number when
  // the image dictionary is put together. Two gray samples of 8 bits make the two data bytes.
  int img = src.addStream(
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /ColorSpace /DeviceGray "
      "/BitsPerComponent 8 /SMask " +
          ref(src.addStream("<< /Width 2 /Height 1 >>", "xy")) + " >>",
      "\x20\xe0");
  std::string first = onePage(src, "<< /XObject << /Im " + ref(img) + " >> >>", {.compress = true});
  auto doc = PDFDocument::open(first);
  ASSERT_TRUE(doc);
  PDFObject im = doc->page(1)->resources().get("XObject").get("Im");
  ASSERT_EQ(im.get("Filter").name(), "FlateDecode");

  PDFWriter w;
  int copied = w.copy(im);
  ASSERT_NE(copied, 0);
  // A null object gives 0 but, unlike bad syntax, does not spoil the writer: the file made next
  // must still open.
  EXPECT_EQ(w.copy(PDFObject()), 0);
  // No compression is asked for here, so the FlateDecode found in this file must have come over
  // with the copied stream.
  std::string second = onePage(w, "<< /XObject << /Im " + ref(copied) + " >> >>");
  auto again = PDFDocument::open(second);
  ASSERT_TRUE(again);
  PDFObject c = again->page(1)->resources().get("XObject").get("Im");
  EXPECT_EQ(c.get("Filter").name(), "FlateDecode");
  EXPECT_EQ(c.data()->bytes, "\x20\xe0");
  EXPECT_EQ(c.get("SMask").data()->bytes, "xy");  // what it refers to came along
}

TEST(PDFWriter, Passwords) {
  PDFWriter w;
  std::string locked = onePage(w, "<< >>", {.userPassword = "u", .ownerPassword = "o"});
  ASSERT_FALSE(locked.empty());
  EXPECT_FALSE(PDFDocument::open(locked));  // the user password is needed
  PDFWriter v;
  // An owner password alone leaves the file open to reading without one, though its contents are
  // still encrypted.
  auto open = PDFDocument::open(onePage(v, "<< >>", {.ownerPassword = "o"}));
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->encrypted());
}

TEST(PDFWriter, PagesOfReadDocumentsAsFormsAndCopies) {
  // A page whose content comes in two streams, with inherited resources
  // given directly, a rotation and a crop box.
  PDFWriter src;
  int a = src.addStream("<< >>", "0 0 1 rg");
  int b = src.addStream("<< >>", "0 0 5 5 re f");
  int pages = src.reserve();
  int leaf = src.add("<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 10 20] /Contents [" + ref(a) + " " +
                     ref(b) + "] /Rotate 90 /CropBox [1 1 9 9] /Annots [] >>");
  // The resources sit on the tree node and not on the leaf, so a copy that looked at the page's
  // own dictionary alone would lose CS0.
  src.set(pages, "<< /Type /Pages /Kids [" + ref(leaf) + "] /Count 1 /Resources << /ColorSpace << /CS0 /DeviceRGB >> >> >>");
  auto doc = PDFDocument::open(src.bytes(src.add("<< /Type /Catalog /Pages " + ref(pages) + " >>"), {.compress = true}));
  ASSERT_TRUE(doc);
  auto page = doc->page(1);
  ASSERT_TRUE(page);

  PDFWriter w;
  // The streams hold 8 and 12 bytes, at least 20 when joined, so a limit of 10 refuses them and
  // 1000 lets them through. The refusal must leave the writer usable for the calls that follow.
  EXPECT_EQ(w.addPageForm(*page, {0, 0, 10, 20}, 10), 0) << "joined, the content is over the limit";
  int form = w.addPageForm(*page, {1, 1, 8, 8}, 1000);
  ASSERT_NE(form, 0);
  // The box comes from the entries given here. Rotation, crop box and annotations of the source
  // page are not carried over, while its two content streams stay separate instead of being joined
  // as for a form.
  int copied = w.addCopiedPage(*page, "/MediaBox [0 0 10 20]");
  ASSERT_NE(copied, 0);
  auto out = PDFDocument::open(w.document("", {.compressPlain = true}));
  ASSERT_TRUE(out);
  // The form was added to the same writer but does not count as a page.
  ASSERT_EQ(out->pageCount(), 1);
  auto p = out->page(1);
  EXPECT_EQ(p->rotation(), 0);
  EXPECT_FALSE(p->dict().get("CropBox"));
  EXPECT_FALSE(p->dict().get("Annots"));
  EXPECT_EQ(p->dict().get("Contents").size(), 2u);
  EXPECT_EQ(p->resources().get("ColorSpace").get("CS0").name(), "DeviceRGB");
}

TEST(PDFWriter, InfoVersionAndAES128Permissions) {
  PDFWriter w;
  std::string file = onePage(w, "<< >>",
                             {.ownerPassword = "o", .aes128 = true, .permissions = 32 | 16,
                              .info = "<< /Title " + PDFWriter::textString("Bücher") + " >>", .version = "1.6"});
  ASSERT_EQ(file.substr(0, 8), "%PDF-1.6");
  auto doc = PDFDocument::open(file);
  ASSERT_TRUE(doc);
  EXPECT_TRUE(doc->encrypted());
  EXPECT_EQ(PDFWriter::string("a(b)\\"), "(a\\(b\\)\\\\)");
  EXPECT_EQ(PDFWriter::textString("plain"), "(plain)");
  // A character with no place in the plain form is written as UTF-16 in hex: the byte order mark
  // feff, then 2603 for the snowman.
  EXPECT_EQ(PDFWriter::textString("☃"), "<feff2603>");
}

// Copies are remembered per read document. A document closed before the
// next one opens (which is often given the same address) must not hand the
// new document's objects the old copies.
TEST(PDFWriter, ADocumentOpenedAfterAnotherClosedGetsItsOwnCopies) {
  auto fileWith = [](const std::string& data) {
    PDFWriter src;
    int s = src.addStream("<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /ColorSpace /DeviceGray "
                          "/BitsPerComponent 8 >>",
                          data);
    return onePage(src, "<< /XObject << /Im " + ref(s) + " >> >>");
  };
  // The two files are built by the same calls and differ in one data byte, so their images have
  // the same object number. Document identity is what must tell them apart.
  const std::string a = fileWith("A"), b = fileWith("B");
  PDFWriter w;
  std::vector<int> numbers;
  for (int round = 0; round < 8; ++round) {
    // The document is closed at the end of each round, which gives the next one the chance to land
    // on its address. Even rounds read A and odd rounds B, as the last loop expects.
    auto doc = PDFDocument::open(round % 2 ? b : a);
    ASSERT_TRUE(doc);
    numbers.push_back(w.copy(doc->page(1)->resources().get("XObject").get("Im")));
    ASSERT_NE(numbers.back(), 0);
  }
  std::string res = "<< /XObject << ";
  for (std::size_t i = 0; i < numbers.size(); ++i) res += "/I" + std::to_string(i) + " " + ref(numbers[i]) + " ";
  // By now the read documents are gone, so the copies must not need them any longer when the file
  // is written.
  auto out = PDFDocument::open(onePage(w, res + ">> >>"));
  ASSERT_TRUE(out);
  PDFObject xo = out->page(1)->resources().get("XObject");
  for (std::size_t i = 0; i < numbers.size(); ++i)
    EXPECT_EQ(xo.get("I" + std::to_string(i)).data()->bytes, i % 2 ? "B" : "A") << i;
}
