// Every page font of the pgf/TikZ documentation PDFs and of cairo-made PDFs
// loads and agrees with poppler's pdffonts: the name less its subset tag,
// two-byte codes exactly for CID fonts, a map exactly where it says uni,
// and a program for every embedded font but Type 3.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "pdf/pdf_font.h"
#include "platform/fonts/font_face.h"
#include "platform/fonts/font_system.h"
#include "tests/support/program.h"

#include <unistd.h>

namespace {

// Returns what the command prints to standard output. The exit status is dropped, so a command
// that fails or cannot start looks like one that printed nothing, and callers check for the result
// they need.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

// Inside single quotes the shell takes everything literally except the quote itself, so each one
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct Row {
  std::string name, type;
  bool emb = false, uni = false;
};

std::string trim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  while (!s.empty() && s.front() == ' ') s.erase(0, 1);
  return s;
}

// pdffonts' table by "num gen".
std::map<std::string, Row> pdffonts(const std::string& file) {
  std::map<std::string, Row> rows;
  std::istringstream in(run("pdffonts " + shellQuote(file) + " 2>/dev/null"));
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // The first two lines are the column titles and the rule under them. Lines under 60 characters
    // are too short to be a table row.
    if (n++ < 2 || line.size() < 60) continue;
    std::string name = line.substr(0, line.find(' '));
    // The name column is 36 wide, but a longer name pushes the others to the right. A name of 40
    // characters puts the type at column 41 instead of 37.
    size_t at = std::max<size_t>(36, name.size()) + 1;
    Row r;
    r.name = name;
    // The type is cut by width, not split at spaces, because types such as "Type 3" contain one.
    r.type = trim(line.substr(at, 17));
    // Skips the type and the encoding, 17 characters each with a space between. The fields after
    // them have no inner spaces and can be read as words. Capping the start at the line's length
    // keeps substr from throwing.
    std::istringstream rest(line.substr(std::min(line.size(), at + 18 + 17)));
    std::string emb, sub, uni, num, gen;
    rest >> emb >> sub >> uni >> num >> gen;
    r.emb = emb == "yes";
    r.uni = uni == "yes";
    rows[num + " " + gen] = r;
  }
  return rows;
}

// A subset tag is six characters and a plus sign, so ABCDEF+Foo becomes Foo. pdffonts prints
// [none] for a font without a name, which matches an empty name here.
std::string untagged(std::string n) {
  if (n.size() >= 8 && n[6] == '+') n.erase(0, 7);
  return n == "[none]" ? std::string() : n;
}

// Spreads the files over threads and gathers what disagrees. The counters are atomic and the fault
// list is guarded by the lock. report() reads that list without it, so call it only after files()
// has returned.
struct Sweep {
  std::mutex lock;
  std::vector<std::string> faults;
  std::atomic<long> nFonts{0}, programs{0};

  void file(const std::string& path) {
    auto rows = pdffonts(path);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto doc = platform::PDFDocument::open(bytes);
    // A file that does not open adds no fault and no fonts. The callers' minimum counts keep a
    // sweep that read nothing from passing.
    if (!doc) return;
    std::vector<std::string> found;
    for (int p = 1; p <= doc->pageCount(); ++p) {
      auto page = doc->page(p);
      if (!page) continue;
      platform::PDFObject fonts = page->resources().get("Font");
      for (const std::string& k : fonts.keys()) {
        platform::PDFObject d = fonts.get(k);
        if (!d.isDict()) continue;
        auto f = pdf::PDFFont::make(d);
        ++nFonts;
        // Looks of a few codes its widths name, the outline path included.
        int asked = 0;
        // The results are not compared. Up to eight codes are looked up just to run the code on
        // real fonts.
        for (auto& [code, w] : f->widths) {
          if (++asked > 8) break;
          f->look(code);
        }
        const auto* prog = f->program();
        if (prog) ++programs;
        // Rows are matched by object number, so a font written directly into the resources has
        // none to look up. It is counted, but not compared.
        auto n = d.objectNumber();
        if (!n) continue;
        auto it = rows.find(std::to_string(n->first) + " " + std::to_string(n->second));
        if (it == rows.end()) continue;
        const Row& r = it->second;
        std::string where = path + " page " + std::to_string(p) + " " + it->first + " ";
        if (f->ps != untagged(r.name)) found.push_back(where + "name " + f->ps + " vs " + r.name);
        // Searching from position 0 only makes this a test for a leading "CID", which covers every
        // CID type that pdffonts prints.
        if (f->twoByte != (r.type.rfind("CID", 0) == 0)) found.push_back(where + "two-byte vs " + r.type);
        // pdffonts counts a readable CMap that maps nothing (TeX writes
        // such); hasMap wants a mapped code, so that case must be one.
        platform::PDFObject tu = d.get("ToUnicode");
        bool emptyMap = !f->hasMap && tu.isStream() && tu.data(pdf::PDFFont::MAX_TO_UNICODE) && f->uniTrusted.empty();
        if ((f->hasMap || emptyMap) != r.uni) found.push_back(where + "map " + std::to_string(f->hasMap) + " vs uni");
        // Type 3 fonts draw their glyphs with page operators and have no font program to load.
        if (r.emb && r.type != "Type 3" && !prog) found.push_back(where + "no program for " + r.type);
      }
    }
    // Faults are collected locally and added once per file, so the threads hold the lock only
    // briefly.
    std::lock_guard<std::mutex> l(lock);
    faults.insert(faults.end(), found.begin(), found.end());
  }

  void files(const std::vector<std::string>& list) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        // Taking the next index is one atomic step, so no file is handled twice, and a thread that
        // finishes early simply takes another. The joins below must stay, as the threads use this
        // function's locals by reference.
        for (size_t i; (i = next++) < list.size();) file(list[i]);
      });
    for (auto& t : threads) t.join();
  }

  void report() {
    // Prints the first 40 faults at most, so a broad failure stays readable, while the check below
    // still counts them all.
    for (size_t i = 0; i < faults.size() && i < 40; ++i) ADD_FAILURE() << faults[i];
    EXPECT_EQ(faults.size(), 0u);
  }
};

bool have(const char* tool) { return !run(std::string("command -v ") + tool).empty(); }

}  // namespace

TEST(PDFFontSweep, TexlivePicturesDoc) {
  if (!have("pdffonts")) GTEST_SKIP() << "pdffonts (poppler-utils) is not installed";
  std::vector<std::string> list;
  std::istringstream in(run("dpkg -L texlive-pictures-doc 2>/dev/null"));
  for (std::string l; std::getline(in, l);)
    if (l.size() > 4 && l.compare(l.size() - 4, 4, ".pdf") == 0 && std::filesystem::is_regular_file(l))
      list.push_back(l);
  // Unlike a missing pdffonts, which skips the test, a missing documentation package fails it.
  ASSERT_GT(list.size(), 400u) << "texlive-pictures-doc is not installed";
  Sweep s;
  s.files(list);
  std::printf("%zu files, %ld page fonts, %ld with programs\n", list.size(), s.nFonts.load(), s.programs.load());
  EXPECT_GT(s.programs.load(), 1000);
  s.report();
}

TEST(PDFFontSweep, CairoMadePDFs) {
  if (!have("pdffonts")) GTEST_SKIP() << "pdffonts (poppler-utils) is not installed";
  if (!have("hb-view")) GTEST_SKIP() << "hb-view (libharfbuzz-bin) is not installed";
  const std::filesystem::path dir = testing_support::tempDir("pdffont-sweep");
  struct Case {
    const char* ps;
    const char* text;
  } cases[] = {
      {"DejaVuSans", "Hello, world: \u00E9\u00E8 \uFB01 \u2013 \u20AC"},
      {"DejaVuSans-Bold", "Grüße"},
      {"Amiri-Regular", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u0644\u0627"},
  };
  std::vector<std::string> list;
  for (const Case& c : cases) {
    auto f = platform::installedFont(c.ps);
    ASSERT_TRUE(f) << c.ps;
    std::string out = (dir / (std::string(c.ps) + ".pdf")).string();
    // run() hides a failure of hb-view, so the check for the output file below is what notices it.
    run("hb-view --output-format=pdf --font-file=" + shellQuote(f->file) + " -o " + shellQuote(out) + " " +
        shellQuote(c.text));
    ASSERT_TRUE(std::filesystem::exists(out)) << c.ps;
    list.push_back(out);
  }
  // hb-view draws through cairo's user fonts (Type 3); cairo also writes
  // the real fonts of a page it draws again.
  std::string again = (dir / "pgfmanual-cairo.pdf").string();
  run("pdftocairo -pdf -f 1 -l 12 /usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf " + shellQuote(again));
  if (std::filesystem::exists(again)) list.push_back(again);
  Sweep s;
  s.files(list);
  EXPECT_GE(s.nFonts.load(), long(list.size()));
  // The three hb-view files hold Type 3 fonts without programs. Programs are expected only when
  // the fourth file, the redrawn manual, could be made.
  if (list.size() > 3) {
    EXPECT_GT(s.programs.load(), 3);
  }
  s.report();
  std::filesystem::remove_all(dir);
}
