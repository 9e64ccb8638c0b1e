// libFuzzer target: the picture library's stores as a damaged disk, another
// version or another hand left them: the installed catalogue, the user's
// icons and their hidden list, and the own logos' records, hidden and
// renamed lists. The first byte picks the file, the rest is its text; the
// others hold a small sound library. Every reader, then the requests that
// read, change and write a store whole, run over it.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/config.h"
#include "fuzz/scratch.h"
#include "links/library.h"
#include "links/logos.h"

namespace {
std::string root, icons, logos;

const char* const FILES[] = {"icons/library.json", "user-icons/user.json", "user-icons/hidden.json",
                             "logos.json",         "hidden.json",          "names.json"};

void put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::string pathOf(int i) { return (i < 3 ? icons : logos) + "/" + FILES[i]; }

// The small library every run starts from; logos added by the last run
// are taken away.
void sound() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(logos, ec))
    if (e.path().extension() != ".json" && e.path().filename() != "k0001.svg") std::filesystem::remove(e.path(), ec);
  put(pathOf(0), R"([{"id":"a0001","name":"Arrow","kw":["arrow"],"cat":"arrows"},{"id":"l0002","name":"Mark"}])");
  put(pathOf(1), R"([{"id":"u0003","name":"Mine"}])");
  put(pathOf(2), R"(["a0009"])");
  put(pathOf(3), R"([{"id":"k0001","name":"Logo one","ext":"svg"},{"id":"k0002","name":"Two","ext":"png"}])");
  put(pathOf(4), R"({"deleted":["k0002","a0001"]})");
  put(pathOf(5), R"({"a0001":"Right arrow"})");
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // In memory where the machine has it: every store written is synced.
  root = fuzzing::scratch("fuzz-stores", "/dev/shm");
  if (root.empty()) root = fuzzing::scratch("fuzz-stores");
  if (root.empty()) std::abort();
  icons = root + "/share/ZAR-Icon-Library";
  logos = root + "/Logos";
  for (const std::string& d : {root + "/share", icons, icons + "/icons", icons + "/user-icons", icons + "/icons-svg", logos})
    ::mkdir(d.c_str(), 0700);
  put(icons + "/icons/a0001.png", "\x89PNG\r\n\x1a\n");
  put(icons + "/icons-svg/a0001.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  put(logos + "/k0001.svg", "<svg xmlns='http://www.w3.org/2000/svg'/>");
  ::setenv("XDG_DATA_DIRS", (root + "/share").c_str(), 1);
  app::G.LOGOS_DIR = logos;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 256 * 1024) return 0;
  namespace L = links::Library;
  namespace O = links::Logos;
  sound();
  put(pathOf(data[0] % 6), std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  const app::Json all = L::icons();
  if (!all.is_object() || !all.contains("items") || !all["items"].is_array()) __builtin_trap();
  for (const char* id : {"a0001", "k0001", "k0002", "u0003", "l0002"})
    for (const char* kind : {"png", "svg"}) (void)L::iconFile(id, kind);
  (void)O::items();
  // The requests write their store through to the disk: one input in four
  // takes them.
  if ((data[0] >> 3) % 4 == 0) {
    (void)O::rename("k0001", "Renamed");
    (void)O::rename("a0001", "Arrow again");
    (void)O::remove("k0002");
    (void)O::restore(L::entries(), data[0] & 0x20 ? "icons" : "logos");
    (void)O::add({{"name", "New"}, {"ext", "svg"}, {"b64", "PHN2Zy8+"}});
    (void)L::icons();
  }
  return 0;
}
