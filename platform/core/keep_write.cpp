#include "platform/core/keep_write.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/core/path_name.h"

namespace platform::Files {

namespace {
std::string why(int e) { return std::strerror(e); }

// Where the bytes really go: through any chain of links, even a link to a
// file not made yet.
std::string throughLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    char buf[PATH_MAX];
    ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return path;
    std::string to(buf, static_cast<std::size_t>(n));
    path = to.front() == '/' ? to : PathName::folderOnDisk(path) + "/" + to;
  }
  return path;
}

bool writeAll(int fd, std::string_view bytes, int& err) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 26));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// Large files go to the disk directly, through a small buffer of our own,
// instead of through the page cache: buffered, every byte first needs a
// fresh cache page (on a loaded or virtual machine the dearest part, up to
// several times the disk's own time), and the cache would then hold a copy
// nobody reads back. Small files, file systems without direct writes and
// the unaligned tail stay buffered.
constexpr std::size_t DIRECT_FROM = 4u << 20, DIRECT_CHUNK = 8u << 20, DIRECT_ALIGN = 4096;

bool writeDirect(int fd, std::string_view bytes, int& err) {
  const std::size_t whole = bytes.size() & ~(DIRECT_ALIGN - 1);
  const int flags = ::fcntl(fd, F_GETFL);
  const std::size_t size = std::min(DIRECT_CHUNK, whole);
  void* buf = whole < DIRECT_FROM || flags < 0
                  ? MAP_FAILED
                  : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (buf == MAP_FAILED || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) {
    if (buf != MAP_FAILED) ::munmap(buf, size);
    return writeAll(fd, bytes, err);
  }
  ::madvise(buf, size, MADV_HUGEPAGE);
  auto* bounce = static_cast<char*>(buf);
  std::size_t done = 0;
  bool ok = true;
  while (done < whole) {
    const std::size_t n = std::min(size, whole - done);
    std::memcpy(bounce, bytes.data() + done, n);
    ssize_t w = ::write(fd, bounce, n);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno == EINVAL) break;  // not for this file after all: the rest buffered
    if (w <= 0) {
      err = w < 0 ? errno : EIO;
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(w);
    if (static_cast<std::size_t>(w) != n) break;  // short (size limit, no room): the rest tells why
  }
  ::munmap(buf, size);
  ::fcntl(fd, F_SETFL, flags);
  return ok && writeAll(fd, bytes.substr(done), err);
}

void syncFolder(const std::string& folder) {
  int d = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d < 0) return;
  ::fsync(d);
  ::close(d);
}

// Copies every extended attribute of the old file that this process may
// read and set; the names of those that could not be set.
void copyAttributes(const std::string& from, int to, std::vector<std::string>& lost) {
  ssize_t n = ::listxattr(from.c_str(), nullptr, 0);
  if (n <= 0) return;
  std::string names(static_cast<std::size_t>(n), '\0');
  n = ::listxattr(from.c_str(), names.data(), names.size());
  if (n <= 0) return;
  names.resize(static_cast<std::size_t>(n));
  for (std::size_t at = 0; at < names.size();) {
    std::string name = names.c_str() + at;
    at += name.size() + 1;
    if (name.empty()) continue;
    ssize_t len = ::getxattr(from.c_str(), name.c_str(), nullptr, 0);
    if (len < 0) {
      lost.push_back(name);
      continue;
    }
    std::string value(static_cast<std::size_t>(len), '\0');
    len = ::getxattr(from.c_str(), name.c_str(), value.data(), value.size());
    if (len < 0 || ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(len), 0) != 0)
      lost.push_back(name);
  }
}

// A file larger than the process may write reports an error instead of
// ending the program.
void quietSizeLimit() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

// The process's file mode mask, read without changing it (umask() would
// change it for every thread for a moment).
mode_t creationMask() {
  static const mode_t mask = [] {
    mode_t m = 022;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, "Umask:", 6) == 0) m = static_cast<mode_t>(std::strtoul(line + 6, nullptr, 8));
      std::fclose(f);
    }
    return m;
  }();
  return mask;
}

struct Temp {
  std::string path;
  int fd = -1;
  ~Temp() {
    if (fd >= 0) ::close(fd);
    if (!path.empty()) ::unlink(path.c_str());
  }
};

bool writeTemp(const std::string& target, std::string_view bytes, Temp& t, int& err) {
  const std::string folder = PathName::folderOnDisk(target);
  std::string pattern = folder + "/." + PathName::last(target).substr(0, 200) + ".XXXXXX";
  t.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (t.fd < 0) {
    err = errno;
    return false;
  }
  t.path = pattern;
  if (!writeDirect(t.fd, bytes, err)) return false;
  if (::fsync(t.fd) != 0) {
    err = errno;
    return false;
  }
  return true;
}

bool land(const std::string& target, Temp& t, int& err) {
  if (::close(t.fd) != 0) {
    t.fd = -1;
    err = errno;
    return false;
  }
  t.fd = -1;
  if (::rename(t.path.c_str(), target.c_str()) != 0) {
    err = errno;
    return false;
  }
  t.path.clear();
  syncFolder(PathName::folderOnDisk(target));
  return true;
}
}  // namespace

KeepWrite keepWrite(const std::string& path, std::string_view bytes) {
  quietSizeLimit();
  KeepWrite out;
  const std::string target = throughLinks(path);
  struct stat old {};
  const bool had = ::stat(target.c_str(), &old) == 0;
  if (had && S_ISDIR(old.st_mode)) {
    out.error = why(EISDIR);
    return out;
  }
  Temp t;
  int err = 0;
  if (!writeTemp(target, bytes, t, err)) {
    out.error = why(err);
    return out;
  }
  if (had) {
    if (::fchmod(t.fd, old.st_mode & 07777) != 0) out.lost.push_back("permissions");
    struct stat now {};
    if (::fstat(t.fd, &now) == 0 && (now.st_uid != old.st_uid || now.st_gid != old.st_gid) &&
        ::fchown(t.fd, old.st_uid, old.st_gid) != 0)
      out.lost.push_back("owner");
    copyAttributes(target, t.fd, out.lost);
  } else {
    ::fchmod(t.fd, 0666 & ~creationMask());
  }
  if (!land(target, t, err)) {
    out.error = why(err);
    return out;
  }
  out.ok = true;
  return out;
}

bool writeWhole(const std::string& path, std::string_view bytes, std::string& error) {
  quietSizeLimit();
  Temp t;
  int err = 0;
  if (!writeTemp(path, bytes, t, err)) {
    error = why(err);
    return false;
  }
  ::fchmod(t.fd, 0666 & ~creationMask());
  if (!land(path, t, err)) {
    error = why(err);
    return false;
  }
  return true;
}

bool writeNew(const std::string& path, std::string_view bytes, std::string& error, bool& taken) {
  quietSizeLimit();
  taken = false;
  // The system would read the path only up to a NUL: another file's name.
  if (path.find('\0') != std::string::npos) {
    error = why(EINVAL);
    return false;
  }
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    taken = errno == EEXIST;
    error = why(errno);
    return false;
  }
  int err = 0;
  bool ok = writeDirect(fd, bytes, err);
  if (ok && ::fsync(fd) != 0) err = errno, ok = false;
  if (::close(fd) != 0 && ok) err = errno, ok = false;
  if (!ok) {
    ::unlink(path.c_str());
    error = why(err);
    return false;
  }
  syncFolder(PathName::folderOnDisk(path));
  return true;
}

bool writeFirstFree(const std::string& folder, const std::function<std::string(int)>& name, std::string_view bytes,
                    std::string& path, std::string& error) {
  for (int i = 1; i <= MAX_NAME_TRIES; ++i) {
    path = folder + "/" + name(i);
    bool taken = false;
    if (writeNew(path, bytes, error, taken)) return true;
    if (!taken) return false;
  }
  error = "every name from " + name(1) + " to " + name(MAX_NAME_TRIES) + " is taken";
  return false;
}

bool copyWhole(const std::string& from, const std::string& to, std::string& error, uint64_t maxBytes) {
  quietSizeLimit();
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    error = why(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode) || uint64_t(st.st_size) > maxBytes) {
    const int e = S_ISREG(st.st_mode) ? EFBIG : EINVAL;
    ::close(in);
    error = why(e);
    return false;
  }
  Temp t;
  int err = 0;
  std::string pattern = PathName::folderOnDisk(to) + "/." + PathName::last(to).substr(0, 200) + ".XXXXXX";
  t.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (t.fd < 0) {
    error = why(errno);
    ::close(in);
    return false;
  }
  t.path = pattern;
  bool ok = true;
  std::string buf(1 << 20, '\0');
  uint64_t total = 0;
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno, ok = false;
      break;
    }
    if (n == 0) break;
    // A file that grows while it is copied stops at the cap all the same.
    total += uint64_t(n);
    if (total > maxBytes) {
      err = EFBIG, ok = false;
      break;
    }
    if (!writeAll(t.fd, std::string_view(buf.data(), static_cast<std::size_t>(n)), err)) {
      ok = false;
      break;
    }
  }
  ::close(in);
  if (ok && ::fsync(t.fd) != 0) err = errno, ok = false;
  if (ok) ::fchmod(t.fd, 0666 & ~creationMask());
  if (!ok || !land(to, t, err)) {
    error = why(err);
    return false;
  }
  return true;
}

namespace {
// The name of makeTemp's files for target, before and after its six letters.
std::pair<std::string, std::string> tempName(const std::string& target, const std::string& ending) {
  return {"." + PathName::last(target).substr(0, 200) + ".", ending};
}
}  // namespace

int makeTemp(const std::string& target, const std::string& ending, std::string& path, std::string& error) {
  const auto [head, tail] = tempName(target, ending);
  std::string pattern = PathName::folderOnDisk(target) + "/" + head + "XXXXXX" + tail;
  int fd = ::mkostemps(pattern.data(), static_cast<int>(ending.size()), O_CLOEXEC);
  if (fd < 0) {
    error = why(errno);
    return -1;
  }
  path = pattern;
  return fd;
}

int removeStaleTemps(const std::string& target, const std::string& ending, int idleSeconds,
                     const std::function<bool(const std::string&)>& inUse) {
  const auto [head, tail] = tempName(target, ending);
  const std::string folder = PathName::folderOnDisk(target);
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  int removed = 0;
  const std::time_t now = std::time(nullptr);
  while (const dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() != head.size() + 6 + tail.size() || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
      continue;
    bool letters = true;
    for (std::size_t i = head.size(); i < head.size() + 6; ++i)
      letters = letters && std::isalnum(static_cast<unsigned char>(name[i]));
    if (!letters) continue;
    const std::string path = folder + "/" + name;
    struct stat st {};
    // Only our own plain files, left alone for a while, that no job holds.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now - st.st_mtime < idleSeconds || (inUse && inUse(path))) continue;
    if (::unlink(path.c_str()) == 0) ++removed;
  }
  ::closedir(dir);
  return removed;
}

}  // namespace platform::Files
