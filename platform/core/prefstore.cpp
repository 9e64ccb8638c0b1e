#include "platform/core/prefstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>

#include "platform/core/folders.h"
#include "platform/core/path_name.h"

namespace platform {

namespace {

bool makeDirs(const std::string& dir) {
  for (std::size_t i = 1; i <= dir.size(); ++i) {
    if (i != dir.size() && dir[i] != '/') continue;
    std::string part = dir.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool readAll(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Temporary files of writes that never finished (the process was killed
// between mkstemp and rename): the store's name, a dot and six letters or
// digits. Under the file lock no write is under way and all go; without
// it only those older than olderThan seconds, which no live write is.
void removeLeftovers(const std::string& dir, const std::string& path, long olderThan = 0) {
  const std::time_t now = std::time(nullptr);
  const std::string base = PathName::last(path) + ".";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != base.size() + 6 || name.compare(0, base.size(), base) != 0) continue;
    bool random = true;
    for (std::size_t i = base.size(); i < name.size(); ++i)
      random = random && std::isalnum(static_cast<unsigned char>(name[i]));
    struct stat st {};
    if (!random || ::fstatat(::dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (olderThan == 0 || now - st.st_mtime > olderThan) ::unlinkat(::dirfd(d), name.c_str(), 0);
  }
  ::closedir(d);
}

bool writeAll(int fd, const std::string& s) {
  std::size_t done = 0;
  while (done < s.size()) {
    ssize_t n = ::write(fd, s.data() + done, s.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Holds an exclusive lock on "<store>.lock" across processes.
struct FileLock {
  int fd = -1;
  explicit FileLock(const std::string& path) {
    fd = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0)
      while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FileLock() {
    if (fd >= 0) ::close(fd);  // closing drops the lock
  }
};

}  // namespace

std::string prefStorePath(const std::string& suite) { return Folders::prefs() + "/norvanta/" + suite + ".json"; }

// Left-overs of writes killed in an earlier run go when the store is first
// used; a write under way in another process is seconds old at most.
constexpr long STALE_SECONDS = 600;

PrefStore::PrefStore(std::string path) : path_(std::move(path)) {
  removeLeftovers(PathName::folderOnDisk(path_), path_, STALE_SECONDS);
}

PrefStore::Stamp PrefStore::stampNow() const {
  struct stat st;
  Stamp s;
  if (::stat(path_.c_str(), &st) != 0) return s;
  s.exists = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = static_cast<uint64_t>(st.st_size);
  s.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return s;
}

void PrefStore::refreshLocked() {
  Stamp now = stampNow();
  if (loaded_ && now == stamp_) return;
  loaded_ = true;
  stamp_ = now;
  data_ = nlohmann::json::object();
  std::string text;
  if (!now.exists || !readAll(path_, text)) return;
  // A damaged store reads as empty: every setting then takes its default.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_object()) data_ = std::move(j);
}

std::optional<nlohmann::json> PrefStore::get(const std::string& key) {
  std::lock_guard lk(lock_);
  refreshLocked();
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

nlohmann::json PrefStore::all() {
  std::lock_guard lk(lock_);
  refreshLocked();
  return data_;
}

bool PrefStore::set(const std::string& key, const nlohmann::json& value) {
  std::lock_guard lk(lock_);
  return changeLocked(key, &value);
}

bool PrefStore::remove(const std::string& key) {
  std::lock_guard lk(lock_);
  return changeLocked(key, nullptr);
}

bool PrefStore::changeLocked(const std::string& key, const nlohmann::json* value) {
  const std::string dir = PathName::folderOnDisk(path_);
  if (!makeDirs(dir)) return false;
  FileLock fileLock(path_);
  removeLeftovers(dir, path_);
  // Start from what is on disk now: another process may have written.
  refreshLocked();
  nlohmann::json next = data_;
  if (value) next[key] = *value;
  else if (!next.contains(key)) return true;
  else next.erase(key);

  std::string text;
  try {
    text = next.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  } catch (...) {
    return false;
  }
  std::string tmp = path_ + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  bool ok = writeAll(fd, text) && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path_.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  // Make the rename itself durable.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  data_ = std::move(next);
  stamp_ = stampNow();
  return true;
}

}  // namespace platform
