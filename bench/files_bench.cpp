// The file side's timings, one mode per run so that a script can time the
// whole process beside the outside tools doing the same work:
//   files_bench peek FILE              the page list of a PDF
//   files_bench thumbs FILE N PX       N page thumbnails, then N cached hits
//   files_bench thumbs-each FILE N PX  the same N, the file opened for each
//                                      (as thumbnails were drawn before)
//   files_bench make-vector OUT ZLIB MB  a .vector carrying an MB document
//   files_bench vector FILE            the document read back from a .vector
//   files_bench answer FILE            the same document as the page gets it:
//                                      opened as a window opens it, then
//                                      fetched over the loopback server
//                                      (WRITERS=1: then written by our JSON
//                                      writer and by the JSON library's)
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/safe_json.h"
#include "files/dialogs.h"
#include "program/wiring.h"
#include "files/page_pick.h"
#include "files/regular_file.h"
#include "files/vector_doc.h"
#include "platform/pictures/codecs.h"
#include "platform/pictures/pdf_render.h"
#include "platform/pdf/pdf_writer.h"
#include "platform/core/queues.h"
#include "tests/support/http_client.h"
#include "tests/support/test_server.h"
#include "windows/doc_windows.h"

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
  std::fputs(
      "usage: files_bench peek FILE | thumbs FILE N PX | thumbs-each FILE N PX | make-vector OUT ZLIB MB | vector FILE "
      "| answer FILE\n",
      stderr);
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
    std::printf("%d thumbnails, %ld bytes, %.1f ms, %lld opens; cached hit %.4f ms\n", n, bytes.load(), drawn,
                files::PagePick::documentOpens(), cached);
    return 0;
  }
  if (a.size() == 4 && a[0] == "thumbs-each") {
    auto b = readAll(a[1]);
    if (!files::PagePick::peek(a[1], b)) return 1;  // as the picker starts
    const int n = std::atoi(a[2].c_str()), px = std::atoi(a[3].c_str());
    auto start = Clock::now();
    std::counting_semaphore<files::PagePick::GATE> gate(files::PagePick::GATE);
    std::vector<std::thread> asks;
    std::atomic<long> bytes{0};
    for (int i = 1; i <= n; ++i)
      asks.emplace_back([&, i] {
        gate.acquire();
        auto bmp = platform::PdfRender::renderPage(*b, i, px);
        if (bmp) bytes += static_cast<long>(platform::Codecs::jpeg(*bmp, 0.9).value_or("").size());
        gate.release();
      });
    for (auto& th : asks) th.join();
    std::printf("%d thumbnails, %ld bytes, %.1f ms (the file opened for each)\n", n, bytes.load(), ms(start));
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
  if (a.size() == 2 && a[0] == "answer") {
    const int port = testing_support::startTestServer();
    app::G.NO_WINDOW = true;
    program::wire();
    auto start = Clock::now();
    std::optional<std::string> id, msg;
    bool done = false;
    windows::DocWindows::shared().open(a[1], true, std::nullopt, std::nullopt, false, [&](auto i, auto m) {
      id = i;
      msg = m;
      done = true;
    });
    while (!done) {
      platform::Main::drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!id) {
      std::fprintf(stderr, "%s\n", msg.value_or("not opened").c_str());
      return 1;
    }
    double opened = ms(start);
    start = Clock::now();
    // Read as a browser takes it in, into a buffer of its own: counted, not kept.
    std::size_t got = 0;
    {
      int fd = testing_support::connectTo(port);
      const std::string req =
          "GET /doc?id=" + *id + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
      if (fd < 0 || ::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return 1;
      std::vector<char> buf(1 << 20);
      for (ssize_t n; (n = ::recv(fd, buf.data(), buf.size(), 0)) > 0;) got += static_cast<std::size_t>(n);
      ::close(fd);
    }
    double fetched = ms(start);
    if (got < 1000) return 1;
    std::printf("%zu bytes of reply (head included): opened %.1f ms, fetched %.1f ms, whole %.1f ms\n", got, opened,
                fetched, opened + fetched);
    if (getenv("WRITERS")) {
      // The reply's writing alone, beside the JSON library's own writer.
      app::Json d = windows::DocWindows::shared().doc(*id).value_or(app::Json());
      start = Clock::now();
      std::size_t ours = app::SafeJSON::data(d).size();
      double written = ms(start);
      start = Clock::now();
      std::size_t library = d.dump().size();
      std::printf("written %.1f ms (%zu bytes), by the JSON library %.1f ms (%zu bytes)\n", written, ours, ms(start),
                  library);
    }
    std::fflush(stdout);
    std::_Exit(0);  // the server's threads are not taken down
  }
  return usage();
}
