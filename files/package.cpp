#include "files/package.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/json.h"
#include "files/dialogs.h"
#include "files/panels.h"
#include "files/save.h"
#include "platform/core/keep_write.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "server/routes.h"

namespace files::Dialogs {

namespace {
// The folders of a relative package path, checked: none when it leaves
// the package or any part of it is a link.
std::optional<std::vector<std::string>> parts(const app::Json& entry) {
  auto it = entry.find("path");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  const std::string path = it->get<std::string>();
  if (path.empty() || path[0] == '/') return std::nullopt;
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t slash = path.find('/', at);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(at, slash - at);
    // A NUL would end the name early when it reaches the file system.
    if (part == ".." || part.find('\0') != std::string::npos) return std::nullopt;
    if (!part.empty() && part != ".") out.push_back(part);
    at = slash + 1;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

app::Json packageFailed(int e) {
  return server::failure({"Could not make the package: " + std::string(std::strerror(e))}, {{"done", true}});
}

bool makeFolder(const std::string& p, int& err) {
  if (::mkdir(p.c_str(), 0777) == 0) return true;
  struct stat st {};
  if (errno == EEXIST && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  err = errno == EEXIST ? ENOTDIR : errno;
  return false;
}

bool makeFolders(const std::string& p, int& err) {
  for (std::size_t at = 1; at <= p.size(); ++at)
    if (at == p.size() || p[at] == '/')
      if (!makeFolder(p.substr(0, at), err)) return false;
  return true;
}

// The file an entry's "src" names, links resolved: a regular file the user
// can read, no larger than the program reads at all. Any such file may go:
// the request comes from this user's own page, into a folder the user chose.
std::optional<std::string> source(const app::Json& entry) {
  auto it = entry.find("src");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  const std::string& src = it->get_ref<const std::string&>();
  // A NUL would end the name early when it reaches the file system.
  if (src.empty() || src.find('\0') != std::string::npos) return std::nullopt;
  char* real = ::realpath(src.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string path(real);
  std::free(real);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > app::G.MAX_BYTES ||
      ::access(path.c_str(), R_OK) != 0)
    return std::nullopt;
  return path;
}

app::Json packageJob(const std::string& folder, const app::Json& files) {
  int err = 0;
  if (!makeFolders(folder, err)) return packageFailed(err);
  int written = 0;
  app::Json missing = app::Json::array();
  for (const app::Json& entry : files) {
    auto p = parts(entry);
    if (!p) continue;
    // Every folder on the way is made here, inside the package; a link on
    // the way would lead out of it.
    std::string dest = folder;
    bool viaLink = false;
    for (std::size_t i = 0; i < p->size() && !viaLink; ++i) {
      dest += "/" + (*p)[i];
      struct stat st {};
      if (::lstat(dest.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) viaLink = true;
      else if (i + 1 < p->size() && !makeFolder(dest, err)) return packageFailed(err);
    }
    if (viaLink) continue;
    struct stat there {};
    const bool isDir = ::lstat(dest.c_str(), &there) == 0 && S_ISDIR(there.st_mode);
    std::string bytes, error;
    auto data = entry.find("data");
    if (data != entry.end() && data->is_string() && platform::Text::unbase64(data->get<std::string>(), bytes)) {
      if (isDir) return packageFailed(EISDIR);
      if (!platform::Files::writeWhole(dest, bytes, error))
        return server::failure({"Could not make the package: " + error}, {{"done", true}});
      ++written;
      continue;
    }
    if (auto from = source(entry)) {
      if (isDir) return packageFailed(EISDIR);
      if (!platform::Files::copyWhole(*from, dest, error, uint64_t(app::G.MAX_BYTES)))
        return server::failure({"Could not make the package: " + error}, {{"done", true}});
      ++written;
      continue;
    }
    missing.push_back(entry["path"]);
  }
  app::log("Packaged " + logName(folder) + " (" + std::to_string(written) + " files).");
  return {{"ok", true},         {"done", true},      {"path", folder}, {"name", platform::PathName::last(folder)},
          {"written", written}, {"missing", missing}};
}
}  // namespace

std::optional<std::vector<std::string>> packageParts(const app::Json& entry) { return parts(entry); }

std::string savePackage(const std::string& name, app::Json files, const std::optional<std::string>& folder) {
  const std::string ticket = app::Dialogs::shared().ticket();
  auto job = [ticket, files = std::move(files)](const std::string& target) {
    platform::Global::async(
        [ticket, files, target] { app::Dialogs::shared().finish(ticket, packageJob(target, files)); });
  };
  if (app::G.TEST_PICK) {
    job(unattendedFolder() + "/" + name + " Folder");
    return ticket;
  }
  present(true, [ticket, name, folder, job] {
    auto chosen = pickSave("Package: a new folder with the document, its pictures (Links) and fonts", name + " Folder",
                           {}, startFolder(folder));
    if (!chosen) return app::Dialogs::shared().finish(ticket, app::Dialogs::cancelled());
    setLastDir(platform::PathName::folder(*chosen));
    job(*chosen);
  });
  return ticket;
}

}  // namespace files::Dialogs
