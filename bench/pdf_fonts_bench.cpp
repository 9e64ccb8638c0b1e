// Every font of every page of a PDF (the pgf manual by default) as PDF
// import reads it: once per document, make, the embedded program, and the
// looks of the codes its widths name; against pdffonts and pdftotext on the same file in one
// run. Each runs as a child process, so wall time and peak memory are its
// own.
//   bench_pdf_fonts [FILE]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "pdf/pdf_font.h"

namespace {

int ours(const char* file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = platform::PDFDocument::open(bytes);
  if (!doc) return 1;
  // Fonts are read once per document, as import reads them: a font the
  // pages share by object number is made and looked at once.
  pdf::DocFonts shared;
  std::set<const pdf::PDFFont*> seen;
  long pageFonts = 0, fonts = 0, looks = 0, hashed = 0;
  for (int p = 1; p <= doc->pageCount(); ++p) {
    auto page = doc->page(p);
    if (!page) continue;
    platform::PDFObject dict = page->resources().get("Font");
    for (const std::string& k : dict.keys()) {
      platform::PDFObject d = dict.get(k);
      if (!d.isDict()) continue;
      ++pageFonts;
      std::unique_ptr<pdf::PDFFont> own;
      pdf::PDFFont* f = shared.get(d);
      if (!f) {
        own = pdf::PDFFont::make(d);
        f = own.get();
      } else if (!seen.insert(f).second) {
        continue;
      }
      ++fonts;
      f->program();
      for (auto& [code, w] : f->widths) {
        const auto& l = f->look(code);
        ++looks;
        if (l.h) ++hashed;
      }
    }
  }
  std::fprintf(stderr, "%d pages, %ld page fonts, %ld fonts read, %ld looks, %ld hashed\n", doc->pageCount(),
               pageFonts, fonts, looks, hashed);
  return 0;
}

struct Run {
  double seconds = 0;
  long maxKB = 0;
  int status = 0;
};

Run child(std::vector<std::string> args) {
  auto t0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int null = open("/dev/null", 1);
    if (args[0] != "/proc/self/exe") dup2(null, 2);
    dup2(null, 1);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  Run r;
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r.maxKB = ru.ru_maxrss;
  r.status = status;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--ours") == 0) return ours(argv[2]);
  std::string file = argc > 1 ? argv[1] : "/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf";
  Run us = child({"/proc/self/exe", "--ours", file});
  Run fonts = child({"pdffonts", file});
  Run text = child({"pdftotext", file, "/dev/null"});
  std::printf("%-10s %9s %10s\n", "", "seconds", "peak KiB");
  std::printf("%-10s %9.2f %10ld\n", "ours", us.seconds, us.maxKB);
  std::printf("%-10s %9.2f %10ld\n", "pdffonts", fonts.seconds, fonts.maxKB);
  std::printf("%-10s %9.2f %10ld\n", "pdftotext", text.seconds, text.maxKB);
  std::printf("time: %.2fx pdffonts, %.2fx pdftotext; peak memory: %.2fx pdftotext\n", us.seconds / fonts.seconds,
              us.seconds / text.seconds, double(us.maxKB) / double(text.maxKB));
  return us.status;
}
