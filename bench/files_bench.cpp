// The file side's timings, one mode per run so that a script can time the
// whole process beside the outside tools doing the same work:
//   files_bench peek FILE              the page list of a PDF
//   files_bench thumbs FILE N PX       N page thumbnails, then N cached hits
//   files_bench make-vector OUT ZLIB MB  a .vector carrying an MB document
//   files_bench vector FILE            the document read back from a .vector
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "files/page_pick.h"
#include "files/regular_file.h"
#include "files/vector_doc.h"
#include "platform/pdf_writer.h"

namespace {
using Clock = std::chrono::steady_clock;
double ms(Clock::time_point since) { return std::chrono::duration<double, std::milli>(Clock::now() - since).count(); }

files::PagePick::Bytes readAll(const std::string& path) {
  std::string why;
  auto f = files::RegularFile::open(path, why);
  if (!f) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), why.c_str());
    std::exit(1);
  }
  return f->read(why);
}

int usage() {
  std::fputs("usage: files_bench peek FILE | thumbs FILE N PX | make-vector OUT ZLIB MB | vector FILE\n", stderr);
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 2 && a[0] == "peek") {
    auto list = files::PagePick::peek(a[1], readAll(a[1]));
    if (!list) return 1;
    std::printf("%d pages\n", (*list)["count"].get<int>());
    return 0;
  }
  if (a.size() == 4 && a[0] == "thumbs") {
    auto list = files::PagePick::peek(a[1], readAll(a[1]));
    if (!list) return 1;
    const std::string t = (*list)["pick"];
    const int n = std::atoi(a[2].c_str()), px = std::atoi(a[3].c_str());
    // As the picker asks: all at once, the gate letting three draw.
    auto start = Clock::now();
    std::vector<std::thread> asks;
    std::atomic<long> bytes{0};
    for (int i = 1; i <= n; ++i)
      asks.emplace_back([&, i] { bytes += static_cast<long>(files::PagePick::thumb(t, i, px).value_or("").size()); });
    for (auto& th : asks) th.join();
    double drawn = ms(start);
    start = Clock::now();
    for (int i = 1; i <= n; ++i) files::PagePick::thumb(t, i, px);
    double cached = ms(start) / n;
    std::printf("%d thumbnails, %ld bytes, %.1f ms; cached hit %.4f ms\n", n, bytes.load(), drawn, cached);
    return 0;
  }
  if (a.size() == 4 && a[0] == "make-vector") {
    // A document of path data: numbers that compress as drawings do.
    const std::size_t want = std::stoul(a[3]) << 20;
    std::string doc = R"({"format":"zar-quillbay","pages":[{"d":")";
    unsigned x = 7;
    char buf[32];
    while (doc.size() < want) {
      x = x * 1103515245 + 12345;
      std::snprintf(buf, sizeof buf, "L%u.%u %u.%u ", (x >> 8) % 1000, (x >> 4) % 10, (x >> 16) % 1000, x % 10);
      doc += buf;
    }
    doc += "\"}]}";
    uLongf len = compressBound(doc.size());
    std::string z(len, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &len, reinterpret_cast<const Bytef*>(doc.data()), doc.size(), 6);
    z.resize(len);
    platform::PDFWriter w;
    w.addPage("[0 0 100 100]", "0 0 m 10 10 l S", "<< >>");
    int s = w.addStream("<< /Type /Norvanta >>", z);
    std::string pdf = w.document("/Norvanta " + std::to_string(s) + " 0 R", {});
    std::ofstream(a[1], std::ios::binary) << pdf;
    std::ofstream(a[2], std::ios::binary) << z;
    std::printf("%zu bytes of document, %zu coded\n", doc.size(), z.size());
    return 0;
  }
  if (a.size() == 2 && a[0] == "vector") {
    auto start = Clock::now();
    auto bytes = readAll(a[1]);
    double read = ms(start);
    start = Clock::now();
    auto text = files::VectorDoc::read(*bytes);
    if (!text) return 1;
    std::printf("%zu bytes: file read %.1f ms, document %.1f ms\n", text->size(), read, ms(start));
    return 0;
  }
  return usage();
}
