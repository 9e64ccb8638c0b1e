// The page tree as the PDF reader walks it: pages found through /Kids and
// /Count, in hand-written files whose trees lie, loop, leave out /Type or
// hold 100,000 pages, with objects written loose or packed in an object
// stream.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/pdf/pdf_reader.h"

using platform::PDFDocument;

namespace {

// Objects 1..n by number; object 1 is the catalog.
using Objects = std::map<int, std::string>;

std::string ref(int n) { return std::to_string(n) + " 0 R"; }

// A file with a classic cross-reference table.
std::string loose(const Objects& objs) {
  std::string out = "%PDF-1.4\n";
  int size = objs.rbegin()->first + 1;
  std::vector<size_t> at(size_t(size), 0);
  for (const auto& [n, body] : objs) {
    at[size_t(n)] = out.size();
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(size) + "\n0000000000 65535 f \n";
  char line[32];
  for (int n = 1; n < size; ++n) {
    std::snprintf(line, sizeof line, at[size_t(n)] ? "%010zu 00000 n \n" : "%010zu 65535 f \n", at[size_t(n)]);
    out += line;
  }
  out +=
      "trailer\n<< /Size " + std::to_string(size) + " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The same objects packed in one compressed object stream, found through a
// cross-reference stream.
std::string packed(const Objects& objs) {
  int size = objs.rbegin()->first + 1;
  const int stm = size, xrefNo = size + 1;
  std::string head, body;
  for (const auto& [n, text] : objs) {
    head += std::to_string(n) + " " + std::to_string(body.size()) + " ";
    body += text + "\n";
  }
  std::string plain = head + body;
  uLongf len = compressBound(uLong(plain.size()));
  std::string z(len, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(plain.data()), plain.size(), 6);
  z.resize(len);
  std::string out = "%PDF-1.5\n";
  size_t stmAt = out.size();
  out += std::to_string(stm) + " 0 obj\n<< /Type /ObjStm /N " + std::to_string(objs.size()) + " /First " +
         std::to_string(head.size()) + " /Filter /FlateDecode /Length " + std::to_string(z.size()) + " >>\nstream\n" +
         z + "\nendstream\nendobj\n";
  size_t xrefAt = out.size();
  // Entries of 1 + 4 + 2 bytes: type, offset or stream, index.
  std::string rows;
  auto row = [&](int type, unsigned long long a, int b) {
    rows += char(type);
    for (int s = 24; s >= 0; s -= 8) rows += char((a >> s) & 0xff);
    rows += char((b >> 8) & 0xff);
    rows += char(b & 0xff);
  };
  std::map<int, int> index;
  int i = 0;
  for (const auto& [n, text] : objs) index[n] = i++;
  for (int n = 0; n < xrefNo + 1; ++n) {
    if (n == stm) row(1, stmAt, 0);
    else if (n == xrefNo) row(1, xrefAt, 0);
    else if (index.count(n)) row(2, (unsigned long long)stm, index[n]);
    else row(0, 0, n == 0 ? 65535 : 0);
  }
  out += std::to_string(xrefNo) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(xrefNo + 1) +
         " /W [1 4 2] /Root 1 0 R /Length " + std::to_string(rows.size()) + " >>\nstream\n" + rows +
         "\nendstream\nendobj\nstartxref\n" + std::to_string(xrefAt) + "\n%%EOF\n";
  return out;
}

std::string leaf(int tag, int parent, const std::string& more = "") {
  return "<< /Type /Page /Parent " + ref(parent) + " /Tag " + std::to_string(tag) + more + " >>";
}

// The tags of the pages as they are counted off one by one; the count is
// asked again each round, as the program's loops do.
std::vector<int> tags(const PDFDocument& doc) {
  std::vector<int> out;
  for (int n = 1; n <= doc.pageCount() && n <= 200; ++n) {
    auto p = doc.page(n);
    out.push_back(p ? int(p->dict().get("Tag").integer().value_or(-1)) : 0);
  }
  return out;
}

struct Case {
  const char* name;
  Objects objs;
  std::vector<int> pages;  // tags in order, as read through the counts
};

std::vector<Case> cases() {
  std::vector<Case> c;
  // A tree of two levels with honest counts.
  c.push_back({"honest",
               {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 9 0 R] /Count 5 >>"},
                {3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>"},
                {4, "<< /Type /Pages /Parent 2 0 R /Kids [7 0 R 8 0 R] /Count 2 >>"},
                {5, leaf(1, 3)},
                {6, leaf(2, 3)},
                {7, leaf(3, 4)},
                {8, leaf(4, 4)},
                {9, leaf(5, 2)}},
               {1, 2, 3, 4, 5}});
  // No /Type anywhere: nodes are known by their /Kids.
  c.push_back({"untyped",
               {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Kids [3 0 R 6 0 R] /Count 3 >>"},
                {3, "<< /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 >>"},
                {4, "<< /Parent 3 0 R /Tag 1 >>"},
                {5, "<< /Parent 3 0 R /Tag 2 >>"},
                {6, "<< /Parent 2 0 R /Tag 3 >>"}},
               {1, 2, 3}});
  // A kid that is its own grandparent; the root's count claims a million.
  c.push_back({"cycle",
               {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 1000000 >>"},
                {3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R] /Count 999999 >>"},
                {4, leaf(1, 3)},
                {5, leaf(2, 2)}},
               {1, 2}});
  // Counts that add up, in a loop: the walk still ends.
  c.push_back({"counted cycle",
               {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [3 0 R] /Count 50 >>"},
                {3, "<< /Type /Pages /Kids [2 0 R] /Count 50 >>"}},
               {}});
  // The root says fewer pages than its kids hold.
  c.push_back({"count too small",
               {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 1 >>"},
                {3, leaf(1, 2)},
                {4, leaf(2, 2)},
                {5, leaf(3, 2)}},
               {1, 2, 3}});
  // A count that is no number, and kids that are no pages.
  c.push_back({"bad entries",
               {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [3 0 R 7 0 R (x) null 4 0 R] /Count /Two >>"},
                {3, leaf(1, 2)},
                {4, leaf(2, 2)}},
               {1, 2}});
  // A lie below a root whose kids add up: found when the page is looked up.
  c.push_back({"deep lie",
               {{1, "<< /Type /Catalog /Pages 2 0 R >>"},
                {2, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>"},
                {3, "<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>"},
                {4, leaf(4, 2)},
                {5, leaf(1, 3)},
                {6, "<< /Type /Pages /Parent 3 0 R /Kids [7 0 R 8 0 R] /Count 1 >>"},
                {7, leaf(2, 6)},
                {8, leaf(3, 6)}},
               {1, 2, 3, 4}});
  // Each node names the next one twice, 40 deep: counted by /Count that is
  // 2^40 pages; one node at a time, it is two.
  Objects dag{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  for (int d = 0; d < 40; ++d)
    dag[2 + d] = "<< /Type /Pages /Kids [" + ref(3 + d) + " " + ref(3 + d) + "] /Count " +
                 std::to_string(1LL << (40 - d)) + " >>";
  dag[42] = leaf(7, 41);
  c.push_back({"doubling", dag, {7, 7}});
  // No page tree at all.
  c.push_back({"no pages", {{1, "<< /Type /Catalog >>"}}, {}});
  // The catalog's /Pages is a page.
  c.push_back({"lone page", {{1, "<< /Type /Catalog /Pages 2 0 R >>"}, {2, "<< /Type /Page /Tag 9 >>"}}, {9}});
  return c;
}

}  // namespace

TEST(PDFPages, TreesThatLieLoopOrLackTypes) {
  for (const Case& c : cases()) {
    for (bool pack : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (pack ? " (object stream)" : ""));
      std::string bytes = pack ? packed(c.objs) : loose(c.objs);
      auto doc = PDFDocument::open(bytes);
      ASSERT_TRUE(doc);
      EXPECT_EQ(tags(*doc), c.pages);
      EXPECT_EQ(doc->pageCount(), int(c.pages.size()));
      EXPECT_FALSE(doc->page(0));
      EXPECT_FALSE(doc->page(int(c.pages.size()) + 1));
      // Looked up alone in a fresh document, the first page is the same.
      if (!c.pages.empty()) {
        auto again = PDFDocument::open(bytes);
        auto p = again->page(1);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->dict().get("Tag").integer(), c.pages.front());
      }
    }
  }
}

TEST(PDFPages, InheritedAttributesAndParentLoops) {
  Objects objs{{1, "<< /Type /Catalog /Pages 2 0 R >>"},
               {2, "<< /Type /Pages /Kids [3 0 R] /Count 2 /MediaBox [0 0 300 200] /Rotate 90 /Resources 6 0 R >>"},
               {3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /CropBox [10 10 110 60] >>"},
               {4, leaf(1, 3)},
               // Its /Parent points to a node whose parent is itself.
               {5, leaf(2, 7, " /Rotate 180")},
               {6, "<< /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> >>"},
               {7, "<< /Type /Pages /Parent 7 0 R /Kids [] /Count 0 >>"}};
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "object stream" : "loose");
    std::string bytes = pack ? packed(objs) : loose(objs);
    auto doc = PDFDocument::open(bytes);
    ASSERT_TRUE(doc);
    ASSERT_EQ(doc->pageCount(), 2);
    auto p1 = doc->page(1);
    EXPECT_EQ(p1->box(platform::PDFPage::Box::Media).w, 300);
    EXPECT_EQ(p1->box().w, 100);
    EXPECT_EQ(p1->box().h, 50);
    EXPECT_EQ(p1->rotation(), 90);
    EXPECT_EQ(p1->resources().get("Font").get("F1").get("BaseFont").name(), "Helvetica");
    auto p2 = doc->page(2);
    EXPECT_EQ(p2->rotation(), 180);
    EXPECT_EQ(p2->box().w, 612);  // no box up its loop: the default
    EXPECT_FALSE(p2->resources());
  }
}

TEST(PDFPages, HundredThousandPages) {
  const int N = 100000;
  // A hundred nodes of a thousand pages each, packed and loose.
  Objects objs{{1, "<< /Type /Catalog /Pages 2 0 R >>"}};
  std::string kids;
  for (int k = 0; k < 100; ++k) {
    int node = 3 + k * 1001;
    kids += ref(node) + " ";
    std::string leaves;
    for (int i = 0; i < 1000; ++i) {
      objs[node + 1 + i] = leaf(k * 1000 + i + 1, node, " /MediaBox [0 0 10 10]");
      leaves += ref(node + 1 + i) + " ";
    }
    objs[node] = "<< /Type /Pages /Parent 2 0 R /Kids [" + leaves + "] /Count 1000 >>";
  }
  objs[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(N) + " >>";
  for (bool pack : {false, true}) {
    SCOPED_TRACE(pack ? "object stream" : "loose");
    std::string bytes = pack ? packed(objs) : loose(objs);
    auto start = std::chrono::steady_clock::now();
    auto doc = PDFDocument::open(bytes);
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->pageCount(), N);
    for (int n : {1, 999, 1000, 1001, 54321, N}) EXPECT_EQ(doc->page(n)->dict().get("Tag").integer(), n);
    auto ms = [](auto since) {
      return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - since).count();
    };
    if (!pack) continue;  // every page once is enough, and slow under the sanitizers
    double few = ms(start);
    start = std::chrono::steady_clock::now();
    long long sum = 0;
    for (int n = 1; n <= doc->pageCount(); ++n) sum += doc->page(n)->dict().get("Tag").integer().value_or(0);
    EXPECT_EQ(sum, 1LL * N * (N + 1) / 2);
    // Opening and a few pages cost far less than every page: no walk over
    // the whole tree up front.
    EXPECT_LT(few * 3, ms(start)) << few << " ms for a few pages";
  }
}

// A file qpdf wrote with its objects in an object stream: each dictionary's
// keys read after its stream's data, as a walk of the whole file does. The
// objects read alone are later read again by qpdf with their whole stream,
// in the middle of such a walk.
TEST(PDFPages, ObjectsReadAloneStayWhileQpdfReadsTheirStream) {
  std::ifstream in(std::string(ZQ_FIXTURES) + "/../../fuzz/corpus_pdf/objstm.pdf", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  auto doc = PDFDocument::open(bytes);
  ASSERT_TRUE(doc);
  std::map<std::string, std::set<std::string>> keysByType;
  std::set<uintptr_t> seen;
  std::function<void(const platform::PDFObject&)> walk = [&](const platform::PDFObject& o) {
    if (uintptr_t id = o.id(); id && !seen.insert(id).second) return;
    if (o.isArray())
      for (size_t i = 0; i < o.size(); ++i) walk(o.at(i));
    if (!o.isDict() && !o.isStream()) return;
    if (o.isStream()) {
      EXPECT_TRUE(o.data());
    }
    const std::vector<std::string> keys = o.keys();
    const std::string type = o.get("Type").name().value_or("?");
    keysByType[type].insert(keys.begin(), keys.end());
    for (const auto& k : keys)
      if (k != "Parent") walk(o.get(k));
  };
  walk(doc->catalog());
  EXPECT_EQ(keysByType["Catalog"], (std::set<std::string>{"Pages", "Type"}));
  EXPECT_EQ(keysByType["Pages"], (std::set<std::string>{"Count", "Kids", "MediaBox", "Resources", "Type"}));
  EXPECT_EQ(keysByType["Page"], (std::set<std::string>{"Contents", "CropBox", "Parent", "Rotate", "Type"}));
  EXPECT_EQ(keysByType["XObject"], (std::set<std::string>{"BBox", "Filter", "Length", "Resources", "Subtype", "Type"}));
  EXPECT_EQ(keysByType["Font"], (std::set<std::string>{"BaseFont", "Subtype", "Type"}));
}
