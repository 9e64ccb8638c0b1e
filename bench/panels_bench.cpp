// Saving and reading words against the usual command-line tools, each timed
// whole (the tools' process start included), best of three:
//   keepWrite of 512 MiB vs cp --preserve=mode,ownership,xattr, sync, mv
//   (three rounds interleaved, medians, with the load average);
//   the words of a PDF, HTML, ODT, RTF and DOC vs pdftotext, html2text,
//   odt2txt, unrtf --text and catdoc.
// Usage: bench_panels [folder with big.html big.odt big.rtf big.doc]
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/config.h"
#include "files/read_doc.h"
#include "files/save.h"

namespace {
double best(const std::function<void()>& fn, int runs = 3) {
  double b = 1e9;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    b = std::min(b, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return b;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string loadAverage() {
  std::ifstream f("/proc/loadavg");
  std::string l;
  std::getline(f, l);
  return l + "\n";
}

bool exists(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

void row(const std::string& what, double ours, double theirs, const std::string& tool) {
  std::printf("%-28s ours %8.3f s   %-32s %8.3f s   ratio %.2f\n", what.c_str(), ours, tool.c_str(), theirs,
              ours / theirs);
}
}  // namespace

int main(int argc, char** argv) {
  app::StartInput in;
  in.tempDir = "/tmp";
  app::G = app::makeSettings(in);
  const std::string dir = "/tmp/bench-panels";
  std::system(("mkdir -p " + dir).c_str());

  {
    std::string bytes(512u << 20, '\0');
    for (std::size_t i = 0; i < bytes.size(); i += 4096) bytes[i] = static_cast<char>(i >> 12);
    const std::string target = dir + "/target.bin", source = dir + "/source.bin";
    std::ofstream(target, std::ios::binary) << "old";
    std::ofstream(source, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Nothing of the source left to write back while either is timed.
    (void)std::system("sync");
    const std::string cmd = "cp --preserve=mode,ownership,xattr " + source + " " + dir + "/copy.bin && sync " + dir +
                            "/copy.bin && mv " + dir + "/copy.bin " + target;
    // Rounds interleaved, medians: the machine is shared, its load moves.
    std::vector<double> ours, theirs;
    for (int i = 0; i < 3; ++i) {
      ours.push_back(best([&] { (void)files::Dialogs::keepWrite(bytes, target); }, 1));
      (void)std::system("sync");
      theirs.push_back(best([&] { (void)std::system(cmd.c_str()); }, 1));
      (void)std::system("sync");
    }
    row("keepWrite 512 MiB (median)", median(ours), median(theirs), "cp --preserve, sync, mv");
    std::printf("  rounds ours %.3f %.3f %.3f, theirs %.3f %.3f %.3f; load %s", ours[0], ours[1], ours[2], theirs[0],
                theirs[1], theirs[2], loadAverage().c_str());
    ::unlink(source.c_str());
    ::unlink(target.c_str());
  }

  struct Doc {
    std::string path, tool;
  };
  const std::string big = argc > 1 ? argv[1] : dir;
  for (const Doc& d :
       {Doc{"/usr/share/doc/texlive-doc/generic/pgf/pgfmanual.pdf", "pdftotext"}, Doc{big + "/big.html", "html2text"},
        Doc{big + "/big.odt", "odt2txt"}, Doc{big + "/big.rtf", "unrtf --text"}, Doc{big + "/big.doc", "catdoc"}}) {
    if (!exists(d.path)) {
      std::printf("%-28s (missing)\n", d.path.c_str());
      continue;
    }
    std::size_t words = 0;
    double ours = best([&] {
      auto r = files::Dialogs::readDocAt(d.path);
      words = r.contains("text") ? r["text"].get<std::string>().size() : 0;
    });
    const std::string cmd = d.tool + " '" + d.path + "'" + (d.tool == "pdftotext" ? " -" : "") + " >/dev/null 2>&1";
    double theirs = best([&] { (void)std::system(cmd.c_str()); });
    row(d.path.substr(d.path.rfind('/') + 1) + " (" + std::to_string(words) + " B)", ours, theirs, d.tool);
  }
  return 0;
}
