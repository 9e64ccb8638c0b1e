#include "windows/recovery.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/json.h"
#include "app/prefs.h"
#include "app/safe_json.h"
#include "platform/core/app.h"
#include "platform/core/bytes.h"
#include "platform/core/files.h"
#include "platform/core/folders.h"
#include "platform/core/ids.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "server/routes.h"
#include "windows/doc_windows.h"

namespace windows::Recovery {

namespace fs = std::filesystem;
using app::Json;

namespace {

constexpr std::string_view HEAD = "{\"info\":";
constexpr std::string_view DOC = "\n,\"doc\":";
constexpr std::string_view END = "\n,\"end\":";
constexpr double DAMAGED_DAYS = 30;

const std::pair<const char*, const char*> MIME[] = {
    {"png", "image/png"},     {"jpg", "image/jpeg"}, {"gif", "image/gif"},   {"webp", "image/webp"},
    {"svg", "image/svg+xml"}, {"bmp", "image/bmp"},  {"tiff", "image/tiff"}, {"heic", "image/heic"}};

struct Writer {
  std::string t;
  int fd = -1;
  int64_t len = 0;
  std::vector<std::string> pics;
};

// Everything below the queue line is read and changed only on q.
struct State {
  platform::SerialQueue q;
  std::map<std::string, Writer> writing;
  std::set<std::string> gone;
  bool closing = false;
  std::atomic<bool> ended{false};
  int lockFD = -1;  // the folder's lock, held for the whole run
};
State& S() {
  static State* s = new State();  // used until the process ends
  return *s;
}

Json fileError(int err) { return server::failure({"Recovery copy: " + std::string(std::strerror(err)) + "."}); }
const char* STOPPED = "That recovery copy has stopped.";

std::string iso(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}
std::optional<std::time_t> parseISO(const std::string& s) {
  std::tm tm{};
  const char* end = strptime(s.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
  if (!end || *end) return std::nullopt;
  return timegm(&tm);
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void closeFD(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The folder's own entry is made durable too, so a rename survives a crash.
void syncFolder(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Picture files by name without extension; names starting with a dot are
// left-overs of interrupted writes, never pictures.
std::map<std::string, std::string> picFiles(const std::string& pics) {
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(pics, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    auto dot = name.find('.');
    out.emplace(dot == std::string::npos ? name : name.substr(0, dot), name);
  }
  return out;
}

std::string extFor(const std::string& contentType) {
  std::string t = platform::Text::lower(contentType);
  if (auto semi = t.find(';'); semi != std::string::npos) t.resize(semi);
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!t.empty() && blank(t.back())) t.pop_back();
  std::size_t a = 0;
  while (a < t.size() && blank(t[a])) ++a;
  t = t.substr(a);
  for (const auto& [ext, mime] : MIME)
    if (t == mime) return ext;
  return "png";
}
std::string mimeFor(const std::string& ext) {
  std::string e = platform::Text::lower(ext);
  for (const auto& [x, mime] : MIME)
    if (e == x) return mime;
  return "image/png";
}

bool studioFolder() { return app::G.STUDIO && dir().has_value(); }

// Copies are the user's documents: readable by the user alone.
constexpr mode_t FILE_MODE = 0600, FOLDER_MODE = 0700;

// The folder and those on the way down from the recovery folder, made
// when missing and kept to the user.
bool privateFolders(const std::string& path, std::error_code& ec) {
  fs::create_directories(path, ec);
  if (ec) return false;
  const auto root = dir();
  for (fs::path p = path; !p.empty(); p = p.parent_path()) {
    ::chmod(p.c_str(), FOLDER_MODE);
    if (!root || p == fs::path(*root) || p == p.parent_path()) break;
  }
  return true;
}

}  // namespace

// ---- folder and names --------------------------------------------------------

std::optional<std::string> dir() {
  static const std::optional<std::string> d = []() -> std::optional<std::string> {
    if (app::G.UNATTENDED) {
      const char* v = std::getenv("ZQUILL_RECOVERY_DIR");
      if (v && *v) return std::string(v);
      return std::nullopt;
    }
    return platform::Folders::support() + "/" + app::G.SUPPORT + "/Recovery";
  }();
  return d;
}

bool isUUID(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!std::isxdigit(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  return true;
}

std::optional<std::string> folder(const std::string& id) {
  if (!app::G.STUDIO || !isUUID(id)) return std::nullopt;
  auto d = dir();
  if (!d) return std::nullopt;
  return *d + "/" + id;
}

bool picOK(const std::string& name) {
  if (name.empty() || name.size() > 80) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

bool ending() { return S().ended; }

// ---- the writer --------------------------------------------------------------------

Json begin(const Json& body) {
  const std::string id = app::field<std::string>(body, "id").value_or("");
  auto f = folder(id);
  if (!f) return server::failure({"No recovery copies here."}, {{"off", true}});
  {
    auto ids = DocWindows::shared().docIds();
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) return server::failure({"This drawing is no longer open."});
  }
  std::vector<std::string> pics;
  if (auto it = body.find("pics"); it != body.end() && it->is_array() &&
                                   std::all_of(it->begin(), it->end(), [](const Json& v) { return v.is_string(); }))
    for (const auto& v : *it)
      if (picOK(v.get<std::string>())) pics.push_back(v.get<std::string>());
  std::sort(pics.begin(), pics.end());
  pics.erase(std::unique(pics.begin(), pics.end()), pics.end());

  Json info = Json::object();
  if (auto it = body.find("info"); it != body.end() && it->is_object()) info = *it;
  info["at"] = iso(std::time(nullptr));
  info["v"] = app::G.VERSION;
  info["pics"] = pics;
  auto orig = info.find("orig");
  if (orig != info.end() && orig->is_object() && !app::field<std::string>(*orig, "path").value_or("").empty()) {
    // A copy may give back only a path the user opened or saved.
    if (!app::Dialogs::shared().isGranted(app::field<std::string>(*orig, "path").value_or(""))) orig->erase("ch");
  } else {
    info.erase("orig");
  }
  std::string head;
  try {
    head = app::SafeJSON::data(info);
  } catch (const app::SafeJSON::Invalid&) {
    return server::failure({"Recovery copy: bad info."});
  }

  Json answer;
  S().q.sync([&] {
    State& s = S();
    if (s.closing || s.gone.count(id)) {
      answer = server::failure({"This drawing is closing."});
      return;
    }
    std::error_code ec;
    if (!privateFolders(*f + "/pics", ec)) {
      answer = fileError(ec.value());
      return;
    }
    if (auto w = s.writing.find(id); w != s.writing.end()) closeFD(w->second.fd);
    int fd = ::open((*f + "/drawing.part").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
    if (fd < 0) {
      answer = fileError(errno);
      return;
    }
    std::string bytes;
    bytes.reserve(HEAD.size() + head.size() + DOC.size());
    bytes.append(HEAD).append(head).append(DOC);
    if (!writeAll(fd, bytes)) {
      answer = fileError(errno);
      ::close(fd);
      return;
    }
    const std::string t = platform::uuid();
    s.writing[id] = Writer{t, fd, 0, pics};
    auto have = picFiles(*f + "/pics");
    Json need = Json::array();
    for (const auto& p : pics)
      if (!have.count(p)) need.push_back(p);
    answer = Json{{"ok", true}, {"t", t}, {"need", need}};
  });
  return answer;
}

Json pic(const std::string& id, const std::string& t, const std::string& name, const std::string& type,
         std::string_view bytes) {
  auto f = folder(id);
  if (!f || !picOK(name) || bytes.empty()) return server::failure({"Recovery copy: no picture."});
  const std::string ext = extFor(type);
  Json answer;
  S().q.sync([&] {
    auto w = S().writing.find(id);
    if (w == S().writing.end() || w->second.t != t) {
      answer = server::failure({STOPPED});
      return;
    }
    // A temporary name with a leading dot is never read as a picture, and
    // end's pruning removes it when a crash leaves it behind.
    const std::string pics = *f + "/pics/";
    const std::string tmp = pics + "." + name + "-" + platform::uuid();
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, FILE_MODE);
    int err = 0;
    if (fd < 0) {
      err = errno;
    } else {
      if (!writeAll(fd, bytes) || ::fsync(fd) != 0) err = errno;
      ::close(fd);
      if (!err && ::rename(tmp.c_str(), (pics + name + "." + ext).c_str()) != 0) err = errno;
      if (err) ::unlink(tmp.c_str());
    }
    answer = err ? fileError(err) : Json{{"ok", true}};
  });
  return answer;
}

Json part(const std::string& id, const std::string& t, std::string_view bytes) {
  Json answer;
  S().q.sync([&] {
    auto w = S().writing.find(id);
    if (w == S().writing.end() || w->second.t != t) {
      answer = server::failure({STOPPED});
      return;
    }
    if (w->second.fd < 0 || !writeAll(w->second.fd, bytes)) {
      const int err = w->second.fd < 0 ? EBADF : errno;
      closeFD(w->second.fd);
      S().writing.erase(w);
      answer = fileError(err);
      return;
    }
    w->second.len += static_cast<int64_t>(bytes.size());
    // The disk starts on each part as it comes, so end's fsync waits for
    // the last one only, not for the whole copy.
    ::sync_file_range(w->second.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    answer = Json{{"ok", true}};
  });
  return answer;
}

Json end(const std::string& id, const std::string& t) {
  auto f = folder(id);
  if (!f) return server::failure({"No recovery copies here."});
  Json answer;
  S().q.sync([&] {
    auto it = S().writing.find(id);
    if (it == S().writing.end() || it->second.t != t) {
      answer = server::failure({STOPPED});
      return;
    }
    Writer w = std::move(it->second);
    S().writing.erase(it);
    // Sealed, on the disk, then renamed over the last complete copy, and the
    // rename itself made durable: a crash at any moment leaves one whole copy.
    std::string marker(END);
    marker += std::to_string(w.len) + "}";
    int err = 0;
    if (w.fd < 0) err = EBADF;
    else if (!writeAll(w.fd, marker) || ::fsync(w.fd) != 0) err = errno;
    if (!err && ::close(w.fd) != 0) err = errno;
    if (err) {
      if (w.fd >= 0) ::close(w.fd);
      answer = fileError(err);
      return;
    }
    w.fd = -1;
    if (::rename((*f + "/drawing.part").c_str(), (*f + "/drawing.json").c_str()) != 0) {
      answer = fileError(errno);
      return;
    }
    syncFolder(*f);
    std::set<std::string> keep(w.pics.begin(), w.pics.end());
    std::error_code ec;
    for (fs::directory_iterator di(*f + "/pics", ec), e; !ec && di != e; di.increment(ec)) {
      std::string name = di->path().filename().string();
      // Left-overs of interrupted picture writes start with a dot.
      std::string stem = name.empty() || name[0] == '.' ? std::string() : name.substr(0, name.find('.'));
      std::error_code rm;
      if (stem.empty() || !keep.count(stem)) fs::remove(di->path(), rm);
    }
    answer = Json{{"ok", true}, {"at", iso(std::time(nullptr))}, {"bytes", w.len}};
  });
  return answer;
}

void drop(const std::string& id, bool gone) {
  if (!studioFolder() || !isUUID(id)) return;
  const std::string f = *dir() + "/" + id;
  S().q.sync([&] {
    State& s = S();
    if (auto w = s.writing.find(id); w != s.writing.end()) {
      closeFD(w->second.fd);
      s.writing.erase(w);
    }
    if (gone) s.gone.insert(id);
    std::error_code ec;
    fs::remove_all(f, ec);
  });
}

void quit(const std::vector<std::string>& ids) {
  S().q.sync([] {
    State& s = S();
    s.closing = true;
    s.ended = true;
    for (auto& [id, w] : s.writing) closeFD(w.fd);
    s.writing.clear();
  });
  if (!studioFolder()) return;
  for (const auto& id : ids) {
    if (!isUUID(id)) continue;
    std::error_code ec;
    fs::remove_all(*dir() + "/" + id, ec);
  }
}

// ---- the reader ---------------------------------------------------------------------

namespace {

// Room for n bytes in out, its pages made up front: a copy of many
// megabytes otherwise takes one page fault per page as it is first written,
// which costs more than the copying itself on a virtual machine.
void room(std::string& out, std::size_t n) {
  out.reserve(n);
  if (n < (64u << 10)) return;
  const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = (reinterpret_cast<std::uintptr_t>(out.data()) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(out.data()) + n) & ~(page - 1);
  if (end <= start) return;
  if (n >= (4u << 20)) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  ::madvise(reinterpret_cast<void*>(start), end - start, MADV_POPULATE_WRITE);  // fails harmlessly on old kernels
}

// Whether a copy's frame holds, from the file's two ends alone: its head,
// and an end marker whose count puts the doc marker right before the
// document. A sparse or foreign file fails here without being read.
bool frameHolds(int fd, uint64_t size) {
  auto at = [fd](uint64_t off, std::size_t n) {
    std::string b(n, '\0');
    ssize_t got;
    do got = ::pread(fd, b.data(), n, static_cast<off_t>(off));
    while (got < 0 && errno == EINTR);
    b.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return b;
  };
  if (size < HEAD.size() + DOC.size() + END.size() + 4 || at(0, HEAD.size()) != HEAD) return false;
  const std::size_t tailN = static_cast<std::size_t>(std::min<uint64_t>(size, 64));
  const std::string tail = at(size - tailN, tailN);
  const std::size_t nl = tail.rfind('\n');
  if (nl == std::string::npos || tail.compare(nl, END.size(), END) != 0 || tail.back() != '}') return false;
  const std::string count = tail.substr(nl + END.size(), tail.size() - nl - END.size() - 1);
  if (count.empty() || count.size() > 19 || count.find_first_not_of("0123456789") != std::string::npos) return false;
  const uint64_t n = std::stoull(count), L = size - tailN + nl;
  if (n + DOC.size() > L) return false;
  return at(L - n - DOC.size(), DOC.size()) == DOC;
}

// A whole regular file into out, in place of what it held, when it is at
// most max bytes and passes check. Read, not mapped: the kernel copies
// from its cache into pages made once (and reused when out is), where a
// mapping makes every page of the file fault again as it is read.
bool readWhole(const std::string& path, std::string& out, uint64_t max,
               bool (*check)(int fd, uint64_t size) = nullptr) {
  // Non-blocking: a FIFO in place of a file is refused, never waited on.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max ||
      (check && !check(fd, static_cast<uint64_t>(st.st_size)))) {
    ::close(fd);
    return false;
  }
  const auto size = static_cast<std::size_t>(st.st_size);
  out.clear();
  room(out, size);
  platform::Bytes::grow(out, size);
  std::size_t have = 0;
  bool ok = true;
  while (have < size) {
    const ssize_t n = ::pread(fd, out.data() + have, size - have, static_cast<off_t>(have));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(have);  // a file that shrank meanwhile
  return ok;
}

// The largest copy a drawing can leave: a document no larger than the
// files the program opens, with its head of names and marks.
uint64_t maxCopy() { return static_cast<uint64_t>(app::G.MAX_BYTES) + (16u << 20); }

}  // namespace

std::optional<Json> read(const std::string& id) {
  if (!studioFolder() || !isUUID(id)) return std::nullopt;
  const std::string f = *dir() + "/" + id;
  std::string all;
  if (!readWhole(f + "/drawing.json", all, maxCopy(), frameHolds)) return std::nullopt;
  std::string_view b = all;
  // The frame: head, info, doc marker, document, end marker with the count.
  if (b.substr(0, HEAD.size()) != HEAD) return std::nullopt;
  const std::size_t R = b.find('\n');
  if (R == std::string_view::npos || b.substr(R, DOC.size()) != DOC) return std::nullopt;
  const std::size_t L = b.rfind('\n');
  if (!(R + DOC.size() < L)) return std::nullopt;
  Json info = app::SafeJSON::read(b.substr(HEAD.size(), R - HEAD.size()));
  if (!info.is_object()) return std::nullopt;
  std::string tail = platform::Text::validUTF8(b.substr(L));
  if (tail.rfind(END, 0) != 0 || tail.size() < END.size() + 2 || tail.back() != '}') return std::nullopt;
  const std::string count = tail.substr(END.size(), tail.size() - END.size() - 1);
  char* stop = nullptr;
  errno = 0;
  const long long n = std::strtoll(count.c_str(), &stop, 10);
  if (count.empty() || errno || *stop || std::isspace(static_cast<unsigned char>(count[0]))) return std::nullopt;
  const std::string_view doc = b.substr(R + DOC.size(), L - (R + DOC.size()));
  if (n < 0 || static_cast<unsigned long long>(n) != doc.size() || doc.front() != '{' || doc.back() != '}')
    return std::nullopt;

  std::string name = app::field<std::string>(info, "name").value_or("");
  if (name.empty()) name = "Drawing";
  std::string own;
  const Json* orig = info.contains("orig") && info["orig"].is_object() ? &info["orig"] : nullptr;
  if (orig) own = app::field<std::string>(*orig, "path").value_or("");

  // The pictures as data URLs, a few workers taking them in turn: the cost
  // is writing tens of megabytes into new pages, paid page by page, and
  // threads pay it side by side.
  std::vector<std::string> names;
  if (auto p = info.find("pics"); p != info.end() && p->is_array() &&
                                  std::all_of(p->begin(), p->end(), [](const Json& v) { return v.is_string(); }))
    for (const auto& v : *p) names.push_back(v.get<std::string>());
  const auto files = picFiles(f + "/pics");
  std::vector<std::optional<std::string>> urls(names.size());
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    std::string bytes;  // each picture in turn, in the same pages
    for (std::size_t i; (i = next++) < names.size();) {
      try {
        auto file = files.find(names[i]);
        if (file == files.end() || !readWhole(f + "/pics/" + file->second, bytes, static_cast<uint64_t>(app::G.MAX_BYTES)))
          continue;
        const std::string mime = mimeFor(platform::PathName::extension(file->second));
        std::string url;
        room(url, 13 + mime.size() + (bytes.size() + 2) / 3 * 4);
        url.append("data:").append(mime).append(";base64,");
        platform::Text::base64Append(bytes, url);
        urls[i] = std::move(url);
      } catch (const std::bad_alloc&) {
        // counted as missing
      }
    }
  };
  // The document text is cut out of the file's own buffer: no second
  // buffer of its size.
  std::string docText;
  if (platform::Text::isValidUTF8(doc)) {
    const std::size_t from = static_cast<std::size_t>(doc.data() - all.data()), size = doc.size();
    all.resize(from + size);
    all.erase(0, from);
    docText = std::move(all);
  } else {
    docText = platform::Text::validUTF8(doc);
  }
  platform::parallelFor(std::min<std::size_t>(4, names.size()), [&](std::size_t) { work(); });
  Json images = Json::object();
  int64_t missing = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (urls[i]) images[names[i]] = std::move(*urls[i]);
    else ++missing;
  }

  const std::string at = app::field<std::string>(info, "at").value_or("");
  Json rec{{"at", at}, {"name", name}, {"missing", missing}};
  if (orig) rec["orig"] = *orig;
  if (!own.empty()) {
    struct stat st {};
    auto a = parseISO(at);
    if (a && ::stat(own.c_str(), &st) == 0) {
      double mtime = static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
      if (mtime - static_cast<double>(*a) > 2.0) rec["newer"] = iso(st.st_mtim.tv_sec);
    }
  }
  const std::string folder = platform::PathName::folder(own);
  return Json{{"ok", true},
              {"id", id},
              {"kind", "quillbay"},
              {"name", name},
              {"ext", "mirvo"},
              {"text", std::move(docText)},
              {"images", std::move(images)},
              {"path", ""},
              {"folder", folder},
              {"recovered", std::move(rec)}};
}

void show(Json doc) {
  if (!doc.is_object() || !doc.contains("id") || !doc["id"].is_string()) return;
  const std::string id = doc["id"].get<std::string>();
  std::string name = app::field<std::string>(doc, "name").value_or("");
  if (name.empty()) name = "Drawing";
  if (auto rec = doc.find("recovered"); rec != doc.end() && rec->is_object()) {
    auto o = rec->find("orig");
    if (o != rec->end() && o->is_object() && o->contains("ch") && (*o)["ch"].is_object() &&
        !app::field<std::string>(*o, "path").value_or("").empty())
      app::Dialogs::shared().grant(app::field<std::string>(*o, "path").value_or(""));
  }
  DocWindows::shared().setDoc(id, std::move(doc));
  app::log("Recovery: " + name + " opens again (" + id + ").");
  if (noWindow()) return;
  platform::Main::async([id, name] {
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '-');
    auto& reg = DocWindows::shared();
    reg.makeWindow(id, "/" + file, name + " (Recovered)", false);
    // Unsaved until the user saves it: closing asks.
    if (auto d = reg.winById(id)) {
      d->dirty = true;
      d->window->setEdited(true);
    }
  });
}

namespace {

void readLeftOvers(std::vector<std::string> names, std::string root) {
  const std::string damaged = root + "/Damaged";
  std::vector<Json> kept;
  int skipped = 0;
  for (const auto& id : names) {
    const std::string f = root + "/" + id;
    std::error_code ec;
    if (!fs::exists(f + "/drawing.json", ec)) {
      fs::remove_all(f, ec);
      app::log("Recovery: " + id + " had no complete copy.");
      continue;
    }
    if (auto d = read(id)) {
      kept.push_back(std::move(*d));
      continue;
    }
    ++skipped;
    privateFolders(damaged, ec);
    const std::string to = damaged + "/" + id;
    // A move keeps the old time; the 30 days count from when it was set aside.
    if (::rename(f.c_str(), to.c_str()) == 0) ::utimensat(AT_FDCWD, to.c_str(), nullptr, 0);
    app::log("Recovery: " + id + " could not be read - set aside in " + damaged + ".");
  }
  auto at = [](const Json& d) {
    auto r = d.find("recovered");
    return r != d.end() && r->is_object() ? app::field<std::string>(*r, "at").value_or("") : std::string();
  };
  std::stable_sort(kept.begin(), kept.end(), [&](const Json& a, const Json& b) { return at(a) < at(b); });
  if (skipped > 0 && !kept.empty()) kept.front()["recovered"]["skipped"] = skipped;
  const bool none = kept.empty();
  for (auto& d : kept) show(std::move(d));
  platform::Main::async([none, skipped, damaged] {
    auto& reg = DocWindows::shared();
    if (none && skipped > 0 && !noWindow()) {
      reg.alert(skipped == 1
                    ? "A drawing left by an unexpected quit could not be read. It is set aside in " + damaged + "."
                    : std::to_string(skipped) +
                          " drawings left by an unexpected quit could not be read. They are set aside in " + damaged +
                          ".");
    }
    if (none && reg.wins.empty() && reg.docIds().empty() && app::Prefs::startWindow()) reg.showStart();
  });
}

}  // namespace

int reopen() {
  if (!studioFolder()) return 0;
  const std::string root = *dir();
  DocWindows::shared().endOnSignals();
  std::error_code ec;
  privateFolders(root, ec);
  int fd = ::open((root + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, FILE_MODE);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (fd >= 0) ::close(fd);
    app::log("Recovery: another NORVANTA holds " + root + ".");
    return 0;
  }
  S().lockFD = fd;
  std::vector<std::string> names;
  for (fs::directory_iterator it(root, ec), e; !ec && it != e; it.increment(ec)) {
    std::string n = it->path().filename().string();
    if (isUUID(n)) names.push_back(n);
  }
  const auto now = fs::file_time_type::clock::now();
  for (fs::directory_iterator it(root + "/Damaged", ec), e; !ec && it != e; it.increment(ec)) {
    std::error_code te;
    auto t = fs::last_write_time(it->path(), te);
    if (te) continue;
    if (std::chrono::duration<double>(now - t).count() > DAMAGED_DAYS * 86400) fs::remove_all(it->path(), te);
  }
  if (names.empty()) return 0;
  platform::Global::async([names, root] { readLeftOvers(names, root); });
  return static_cast<int>(names.size());
}

void reload(const std::string& id, const std::optional<std::string>& file, std::function<void()> then) {
  if (!studioFolder() || !isUUID(id)) {
    if (then) then();
    return;
  }
  auto load = DocWindows::shared().hooks.load;
  platform::Global::async([id, file, then, load] {
    auto& reg = DocWindows::shared();
    if (auto d = read(id)) {
      (*d)["recovered"]["why"] = "page";
      // Only while its window is open: a late copy never brings a closed one back.
      reg.updateDoc(id, [&d](Json& x) { x = std::move(*d); });
      app::log("Recovery: the page of " + id + " stopped - it comes back from its copy.");
    } else if (file && load) {
      const std::string ext = platform::PathName::lowerExtension(*file);
      if ((ext == "vector" || ext == "mirvo" || ext == "quillbay") && platform::Files::exists(*file)) {
        Json fresh = load(*file, std::nullopt, false, std::nullopt);
        if (fresh.is_object() && fresh.value("ok", false) == true) {
          fresh["id"] = id;
          reg.updateDoc(id, [&fresh](Json& x) { x = std::move(fresh); });
        }
      }
    }
    platform::Main::async([then] {
      if (then) then();
    });
  });
}

}  // namespace windows::Recovery
