// norvanta-thumbnailer -s SIZE INPUT OUTPUT: the desktop's thumbnail factory
// runs it once per document, in a sandbox without home or network. It reads
// only its input and writes only its output: exit 0 with the PNG written,
// 1 with no file and nothing said, 2 with a usage line for wrong arguments.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "quicklook/preview.h"

namespace {

int usage() {
  std::fputs("usage: norvanta-thumbnailer -s SIZE INPUT OUTPUT\n", stderr);
  return 2;
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Written beside the output and renamed over it, so a reader never sees
// half a picture and a failure leaves nothing.
bool writeFile(const std::string& out, std::string_view bytes) {
  std::string tmp = out + ".XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = writeAll(fd, bytes);
  ok = ::close(fd) == 0 && ok;
  if (ok) ok = ::rename(tmp.c_str(), out.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "-s") != 0 || !*argv[3] || !*argv[4]) return usage();
  std::string_view sizeText = argv[2];
  unsigned long long size = 0;
  auto [end, ec] = std::from_chars(sizeText.data(), sizeText.data() + sizeText.size(), size);
  if (sizeText.empty() || end != sizeText.data() + sizeText.size()) return usage();
  if (ec == std::errc::result_out_of_range) size = quicklook::MAX_THUMBNAIL;  // digits, only many
  else if (ec != std::errc()) return usage();
  const int side = static_cast<int>(std::min<unsigned long long>(size, quicklook::MAX_THUMBNAIL));
  auto picture = quicklook::thumbnail(argv[3], side);
  if (!picture) return 1;
  auto png = platform::Codecs::png(*picture);
  if (!png || !writeFile(argv[4], *png)) return 1;
  return 0;
}
