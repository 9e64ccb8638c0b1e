#include "app/convert.h"

#include <cstdio>
#include <cstdlib>

#include "app/config.h"
#include "platform/files.h"

namespace app {

[[noreturn]] void convertCommand(const std::vector<std::string>& args) {
  std::string bytes;
  if (args.size() < 3 || !platform::Files::readRegular(args[2], bytes, static_cast<uint64_t>(G.MAX_BYTES))) {
    std::fputs("no file\n", stdout);
    std::exit(1);
  }
  // PDF import converts the pages here; until it does, no page comes out.
  std::fputs("no page\n", stdout);
  std::exit(1);
}

}  // namespace app
