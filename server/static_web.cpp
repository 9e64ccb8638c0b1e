/*
 * Turns a request path into a complete HTTP reply, read from the folder that holds the editor's
 * pages. serve() takes that folder from dir(), reduces the path to one plain file name, checks
 * where the name really leads, and reads the file; raw() then frames the bytes with the type
 * chosen by typeFor(). The folder is searched for once and shared by later requests. A name that
 * is refused or cannot be read gets a framed 404, not an exception.
 */
#include "server/static_web.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "app/config.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/core/text.h"
#include "server/reply.h"

namespace server::StaticWeb {

// The search runs on the first call and its result is kept, a miss included, so pages installed
// while the program runs are found after a restart. A folder counts when it holds doc.html as a
// regular file.
const std::optional<std::string>& dir() {
  static const std::optional<std::string> d = []() -> std::optional<std::string> {
    std::string a = platform::Bundle::resources() + "/web";
    if (platform::Files::isRegular(a + "/doc.html")) return a;
    // The program's folder with two components removed, as in an install tree.
    std::string b = platform::Bundle::executableDir();
    // From /opt/x/bin the two rounds leave /opt/x and then /opt, so /opt/Resources/web is tried. A
    // path that runs out of components becomes empty and stays so, which makes the last candidate
    // /Resources/web.
    for (int i = 0; i < 2; ++i) {
      auto slash = b.rfind('/');
      b = slash == std::string::npos || slash == 0 ? std::string() : b.substr(0, slash);
    }
    b += "/Resources/web";
    if (platform::Files::isRegular(b + "/doc.html")) return b;
    return std::nullopt;
  }();
  return d;
}

std::string typeFor(const std::string& name) {
  const std::string ext = platform::PathName::lowerExtension(name);
  static const std::pair<const char*, const char*> TYPES[] = {{"html", "text/html; charset=utf-8"},
                                                              {"js", "text/javascript; charset=utf-8"},
                                                              {"css", "text/css; charset=utf-8"},
                                                              {"png", "image/png"},
                                                              {"svg", "image/svg+xml"},
                                                              {"json", "application/json"},
                                                              {"jpg", "image/jpeg"}};
  for (auto& [e, t] : TYPES)
    if (ext == e) return t;
  // An extension outside the table, or none at all, is sent as plain bytes, which a browser does
  // not render as a page.
  return "application/octet-stream";
}

// "no-cache" lets a browser keep a copy but makes it ask again before using it, so a replaced page
// file shows at the next load.
std::string raw(int status, std::string_view type, std::string_view body) {
  return frame(status, type, "no-cache", body);
}

namespace {
// What a window shows when no editor pages are installed: what is missing
// and where it goes, instead of an empty window.
std::string missingPages() {
  const std::string folder = platform::Text::markup(platform::Bundle::resources() + "/web", false);
  const std::string name = platform::Text::markup(app::G.APP_NAME, false);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + name +
         "</title><style>body{font:15px sans-serif;margin:40px;max-width:44em;color:#222;background:#f4f4f4}"
         "code{background:#fff;padding:2px 5px;border:1px solid #ccc;overflow-wrap:anywhere}</style></head><body>"
         "<h1>The editor's pages are not installed</h1>"
         "<p>" + name + " shows the design editor's pages, which are not part of this program. "
         "Put them (<code>doc.html</code>, <code>start.html</code> and the files that come with them) in</p>"
         "<p><code>" + folder + "</code></p><p>and start " + name + " again.</p></body></html>\n";
}
}  // namespace

std::string serve(const std::string& path) {
  static const std::string notFound = raw(404, "text/plain", "not found");
  const auto& d = dir();
  // Without the pages, a window's page says so.
  if (!d && path.size() > 5 && path.ends_with(".html")) return raw(404, "text/html; charset=utf-8", missingPages());
  if (!d || path.size() < 5) return notFound;
  // The first five characters, the length of "/web/", are cut off without being compared:
  // /web/doc.html gives doc.html. Matching the prefix is up to the caller.
  std::string name = path.substr(5);
  // A NUL must be refused because c_str() ends at it: the name checked here would be longer than
  // the one realpath() sees.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos || name[0] == '.' ||
      name.find('\0') != std::string::npos)
    return notFound;
  // Through links, the name must still lead into the web folder; the file
  // is then read by its resolved path, which holds no link.
  auto resolved = [](const std::string& p) -> std::string {
    // Given a null buffer, realpath() allocates the result, hence the free() below. It fails for a
    // name that does not exist, and the empty string then ends in a 404.
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return "";
    std::string out = r;
    std::free(r);
    return out;
  };
  const std::string folder = resolved(*d), file = resolved(*d + "/" + name);
  // The slash is part of the comparison: with the folder /a/web, a file resolved to /a/web2/x
  // shares the text but not the folder and is refused.
  if (folder.empty() || file.size() <= folder.size() + 1 || file.compare(0, folder.size() + 1, folder + "/") != 0)
    return notFound;
  std::string bytes;
  if (!platform::Files::readRegular(file, bytes, static_cast<uint64_t>(app::G.MAX_BYTES))) return notFound;
  return raw(200, typeFor(name), bytes);
}

}  // namespace server::StaticWeb
