#include "program/convert.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "app/config.h"
#include "pdf/pdf_to_svg.h"
#include "pictures/jar.h"
#include "pictures/pics.h"
#include "platform/files.h"
#include "platform/pdf_reader.h"

namespace app {

namespace {
// A page count as its plain text; a missing key prints 0.
std::string count(const Json& page, const char* key) {
  auto it = page.find(key);
  if (it == page.end() || it->is_null()) return "0";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

// The page argument: decimal, 1 when missing or unreadable.
long pageNumber(const std::vector<std::string>& args) {
  if (args.size() < 4) return 1;
  const std::string& a = args[3];
  char* end = nullptr;
  errno = 0;
  long n = std::strtol(a.c_str(), &end, 10);
  if (a.empty() || *end != '\0' || errno == ERANGE) return 1;
  return n;
}

// Everything the command writes is written and closed by now; the process
// ends without tearing down what it built (caches, fonts, a warm-up that
// may still be running on a worker).
[[noreturn]] void leave(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
#if defined(__SANITIZE_ADDRESS__)
  std::exit(status);  // the leak check runs at a full exit
#else
  std::_Exit(status);
#endif
}

// Standard output keeps its two words; why goes to standard error and the log.
[[noreturn]] void noPage(const std::string& why) {
  std::fputs("no page\n", stdout);
  std::fflush(stdout);
  std::fputs((why + "\n").c_str(), stderr);
  log("--convert: " + why);
  leave(1);
}

// The most pages one conversion makes.
constexpr int MAX_PAGES = 60;

// Why the document gave no page n: opened again, which is cheap beside the
// conversion that just failed.
std::string whyNoPage(const std::string& bytes, long n, std::size_t converted) {
  platform::PDFOpenFailure why = platform::PDFOpenFailure::none;
  auto doc = platform::PDFDocument::open(bytes, &why);
  if (!doc) {
    switch (why) {
      case platform::PDFOpenFailure::password: return "the document needs a password";
      case platform::PDFOpenFailure::notPDF: return "the file is not a PDF";
      default: return "the document is damaged beyond repair";
    }
  }
  int count = doc->pageCount();
  if (count < 1) return "the document is damaged beyond repair: no page can be read";
  if (n > count) return "no such page: the document has " + std::to_string(count) + (count == 1 ? " page" : " pages");
  // Short of the limit, a page the count promises but the conversion did
  // not reach is one that cannot be read (a page tree that loops, say).
  if (static_cast<std::size_t>(n) > converted && converted >= static_cast<std::size_t>(MAX_PAGES))
    return "no such page: only the first " + std::to_string(converted) + " pages are converted";
  if (converted == 0) return "the document is damaged beyond repair: no page can be read";
  return "the document is damaged beyond repair: the page cannot be read";
}
}  // namespace

[[noreturn]] void convertCommand(const std::vector<std::string>& args) {
  std::string bytes;
  if (args.size() < 3 || !platform::Files::readRegular(args[2], bytes, static_cast<uint64_t>(G.MAX_BYTES))) {
    std::fputs("no file\n", stdout);
    leave(1);
  }
  pictures::Pics::Jar::oneRun();
  pictures::Pics::Jar jar;
  auto start = std::chrono::steady_clock::now();
  std::vector<Json> pages = pdf::PDFToSVG::convert(bytes, MAX_PAGES, &jar);
  auto pics = jar.finishPictures();

  long n = pageNumber(args);
  std::size_t index = n < 2 ? 0 : static_cast<std::size_t>(n - 1);
  if (index >= pages.size()) noPage(whyNoPage(bytes, n < 2 ? 1 : n, pages.size()));
  const Json& page = pages[index];
  std::string svg = page.contains("svg") && page["svg"].is_string() ? page["svg"].get<std::string>() : "";
  std::fwrite(svg.data(), 1, svg.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);

  if (args.size() >= 5) {
    for (const auto& [key, pic] : pics) {
      // The key is 24 hex digits of our own making, never a path.
      std::string path = args[4] + "/" + key + (pic.mime == "image/png" ? ".png" : ".jpg");
      std::ofstream f(path, std::ios::binary | std::ios::trunc);
      if (f) f.write(pic.data.data(), static_cast<std::streamsize>(pic.data.size()));
    }
  }
  long long ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  std::string line = "pages " + std::to_string(pages.size()) + " paths " + count(page, "paths") + " text " +
                     count(page, "text") + " images " + count(page, "images") + " pics " + count(page, "pics") +
                     " masks " + count(page, "clips") + " rough " + count(page, "rough") + " | all pages: pictures " +
                     std::to_string(pics.size()) + " unreadable " + std::to_string(jar.missing) + " in " +
                     std::to_string(ms) + " ms\n";
  std::fputs(line.c_str(), stderr);
  leave(0);
}

}  // namespace app
