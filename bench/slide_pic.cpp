// The slide picture trace's picture work for bench/slide_speed.sh:
//   slide_pic package PKG OUT.png   the drawing package's picture, cropped, as PNG
//   slide_pic pdf PDF OUT.png       page 1 at 2000 pixels on the longer side
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "exchange/slide_pic.h"
#include "pictures/img.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  // One read into a string of the file's size, as the pasteboard hands it over.
  std::ifstream in(argv[2], std::ios::binary | std::ios::ate);
  std::string bytes(static_cast<size_t>(std::max<std::streamoff>(0, in.tellg())), '\0');
  in.seekg(0);
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const std::string mode = argv[1];
  std::optional<std::string> out;
  // SLIDE_PIC_TIMES=1: each step's seconds on standard error.
  const bool times = std::getenv("SLIDE_PIC_TIMES");
  auto t = std::chrono::steady_clock::now();
  auto step = [&](const char* what) {
    auto now = std::chrono::steady_clock::now();
    if (times) std::fprintf(stderr, "%s %.3f\n", what, std::chrono::duration<double>(now - t).count());
    t = now;
  };
  if (mode == "package") {
    if (auto u = exchange::SlidePic::unpack(bytes)) {
      step("unpack");
      if (auto image = exchange::SlidePic::picture(u->bytes, u->crop)) {
        step("decode");
        out = pictures::Img::png(*image);
        step("encode");
      }
    }
  } else if (mode == "pdf") {
    out = exchange::SlidePic::renderPDF(bytes);
  }
  if (!out) return 1;
  std::ofstream(argv[3], std::ios::binary) << *out;
  return 0;
}
