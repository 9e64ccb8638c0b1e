// libFuzzer target: any bytes as the name asked for under /web/, against a
// web folder (beside the target) that holds links leading out of it. No
// answer ever carries a file from outside the folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <string>

#include "platform/core/bundle.h"
#include "server/static_web.h"

namespace {
const std::string SECRET = "outside-the-web-folder";
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const std::string res = platform::Bundle::resources(), web = res + "/web", outside = res + "/secret.txt";
  ::mkdir(res.c_str(), 0700);
  ::mkdir(web.c_str(), 0700);
  ::mkdir((web + "/sub").c_str(), 0700);
  std::ofstream(web + "/doc.html") << "<p>doc</p>";
  std::ofstream(web + "/app.js") << "let a = 1;";
  std::ofstream(web + "/sub/in.css") << "p {}";
  std::ofstream(outside) << SECRET;
  // Links: one to a file outside, one to the folder above, one inside.
  ::symlink(outside.c_str(), (web + "/out.html").c_str());
  ::symlink(res.c_str(), (web + "/up").c_str());
  ::symlink("doc.html", (web + "/same.html").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const std::string reply = server::StaticWeb::serve("/web/" + std::string(reinterpret_cast<const char*>(data), size));
  if (reply.find(SECRET) != std::string::npos) __builtin_trap();
  return 0;
}
