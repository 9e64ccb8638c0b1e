/*
 * Gathers what the process was started with, turns it into one Settings value, and offers helpers
 * that work from that value. fromProcess does the reading of bundle, environment, arguments and
 * folders, so makeSettings depends on nothing but its argument and identifiers(). It returns the
 * settings rather than storing them; until the caller assigns them to G, log() finds an empty path
 * and writes nothing, and pageURL() sees the defaults.
 */
#include "app/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>

#include "platform/core/bundle.h"
#include "platform/core/folders.h"
#include "platform/core/path_name.h"

extern char** environ;

namespace app {

Settings G;

const Identifiers& identifiers() {
  static const Identifiers ids{ZQ_ID_NORVANTA, ZQ_ID_STUDIO, std::string(ZQ_ID_STUDIO) + ".test", ZQ_ID_MAIN_APP};
  return ids;
}

StartInput StartInput::fromProcess(int argc, char** argv) {
  StartInput in;
  in.identifier = platform::Bundle::identifier();
  in.shortVersion = platform::Bundle::shortVersion();
  // Splits at the first "=", so "A=B=C" gives "A" and "B=C". When a name occurs twice, emplace
  // keeps the first value.
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) in.env[kv] = "";
    else in.env.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  for (int i = 0; i < argc; ++i) in.args.emplace_back(argv[i]);
  in.tempDir = platform::Folders::temp();
  in.logsDir = platform::Folders::logs();
  return in;
}

namespace {
// A decimal port 0...65535 with an optional leading "+".
std::optional<uint16_t> readPort(const std::string& v) {
  std::size_t i = (!v.empty() && v[0] == '+') ? 1 : 0;
  // At most five digits, so n stays within 99999 and cannot overflow. A lone "+" gives none, and
  // so does "003912", because leading zeros count.
  if (i >= v.size() || v.size() - i > 5) return std::nullopt;
  unsigned n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(v[i] - '0');
  }
  if (n > 65535) return std::nullopt;
  return static_cast<uint16_t>(n);
}
}  // namespace

// The order matters: the mode decides name and port, and the port goes into the origins, the log
// name and the test logos folder.
Settings makeSettings(const StartInput& in) {
  const Identifiers& ids = identifiers();
  Settings s;
  // Presence alone counts: with an unreadable port the run is still unattended and merely falls
  // back to a standard port.
  const bool testPort = in.env.count("ZQUILL_FILES_TEST_PORT") > 0;
  const std::string id = in.identifier.value_or("");
  const bool norvanta = in.identifier && id == ids.norvanta;

  // 1. Mode and name.
  s.STUDIO = in.identifier && (id == ids.norvanta || id == ids.studio || (id == ids.studioTest && testPort));
  s.APP_NAME = s.STUDIO ? "NORVANTA" : "ZAR Quill Bay Ambrel";
  // 2. Port.
  std::optional<uint16_t> port;
  if (testPort) port = readPort(in.env.at("ZQUILL_FILES_TEST_PORT"));
  // A readable test port wins, even 0; otherwise the identifier decides, and norvanta must come
  // before STUDIO because it also sets STUDIO.
  s.PORT = port ? *port : norvanta ? 3916 : s.STUDIO ? 3913 : 3912;
  s.VERSION = in.shortVersion.value_or("dev");
  s.SUPPORT = norvanta ? "NORVANTA" : "MIRVO";
  s.MAIN_APP = ids.mainApp;
  // 5. Origins.
  const std::string p = std::to_string(s.PORT);
  // Port 3911 is listed whatever the own port is, since pageURL() takes its pages from there
  // outside studio mode.
  s.ORIGINS = {"http://127.0.0.1:3911", "http://localhost:3911", "http://127.0.0.1:" + p, "http://localhost:" + p};
  if (auto it = in.env.find("ZQUILL_FILES_TEST_ORIGIN"); it != in.env.end()) s.ORIGINS.insert(it->second);
  if (auto it = in.env.find("ZQUILL_FILES_TEST"); it != in.env.end()) s.TEST_PICK = it->second;
  // 7. Log file.
  s.LOG_FILE = testPort ? in.tempDir + "/mirvo-test-" + p + ".log" : in.logsDir + "/ZAR Quill Bay.log";
  const bool noWindow = in.env.count("ZQUILL_FILES_TEST_NOWINDOW") > 0;
  s.TEST_PAGES = noWindow && in.env.count("ZQUILL_FILES_TEST_PAGES") > 0;
  s.UNATTENDED = testPort;
  if (auto it = in.env.find("ZQUILL_FILES_TEST_DRAGBOARD"); testPort && it != in.env.end())
    s.TEST_DRAGBOARD = it->second;
  s.NO_WINDOW = noWindow;
  if (auto it = in.env.find("ZQUILL_CLAUDE_URL"); it != in.env.end()) s.CLAUDE_URL = it->second;
  if (auto it = in.env.find("ZQUILL_GEMINI_URL"); it != in.env.end()) s.GEMINI_URL = it->second;
  if (auto it = in.env.find("ZQUILL_TRANSLATE_URL"); it != in.env.end()) s.TRANSLATE_URL = it->second;
  if (auto it = in.env.find("MOSAICRY_PORT"); it != in.env.end()) {
    const std::string& v = it->second;
    unsigned long port = 0;
    // The length and digit checks keep std::stoul from throwing. "70000" passes them but fails the
    // range below, so the port stays 0.
    bool digits = !v.empty() && v.size() <= 5;
    for (char c : v) digits = digits && c >= '0' && c <= '9';
    if (digits) port = std::stoul(v);
    if (digits && port >= 1 && port <= 65535) s.MOSAICRY_PORT = static_cast<uint16_t>(port);
  }
  if (auto it = in.env.find("ZQUILL_FILES_TEST_IDLE"); testPort && it != in.env.end()) {
    const std::string& t = it->second;
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be a number: "2.5" is taken, "30s" is not. A parsed "nan" fails both
    // comparisons, so the default stays.
    if (ec == std::errc() && end == t.data() + t.size() && v >= 1 && v <= 60) s.IDLE_QUIT = v;
  }
  if (auto it = in.env.find("ZQUILL_FILES_TEST_SENDWAIT"); testPort && it != in.env.end()) {
    const std::string& t = it->second;
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The upper bound is the default still held in s, so the wait can only shrink: "5" gives 5,
    // "90" leaves 60.
    if (ec == std::errc() && end == t.data() + t.size() && v >= 1 && v <= s.SEND_WAIT) s.SEND_WAIT = v;
  }
  // An empty value counts as unset, so an unattended run still gets its own folder in the
  // temporary one.
  if (auto it = in.env.find("ZQUILL_LOGOS_DIR"); it != in.env.end() && !it->second.empty()) s.LOGOS_DIR = it->second;
  else if (testPort) s.LOGOS_DIR = in.tempDir + "/mirvo-logos-test-" + p;
  if (auto it = in.env.find("ZQUILL_FLAGS_USB"); it != in.env.end()) s.FLAGS_USB = it->second;
  if (auto it = in.env.find("ZQUILL_FLAGS_BUNDLED"); it != in.env.end()) s.FLAGS_BUNDLED = it->second;
  if (auto it = in.env.find("ZQUILL_FILES_TEST_PASTEBOARD"); testPort && it != in.env.end()) {
    // The user's own selections never stand in for a test's.
    if (it->second != "CLIPBOARD" && it->second != "PRIMARY") s.TEST_PASTEBOARD = it->second;
  }
  if (auto it = in.env.find("ZQUILL_FILES_TEST_CLIPWAIT"); testPort && it != in.env.end()) {
    const std::string& t = it->second;
    double v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec == std::errc() && end == t.data() + t.size() && v >= 1 && v <= s.CLIP_DEADLINE) s.CLIP_DEADLINE = v;
  }
  s.args = in.args;
  using P = platform::App::Policy;
  // TEST_PAGES implies noWindow, so it has to be tested first; otherwise such a run would get the
  // prohibited policy.
  s.POLICY = s.TEST_PAGES ? P::accessory : noWindow ? P::prohibited : s.STUDIO ? P::regular : P::accessory;
  return s;
}

void log(const std::string& message) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills the caller's own tm, so threads logging at once share no buffer; the "Z" in the
  // stamp is right because the time is UTC.
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::string line;
  line.reserve(message.size() + 40);
  line += stamp;
  line += "  [files] ";
  line += message;
  line += '\n';
  const std::string& path = G.LOG_FILE;
  if (path.empty()) return;
  // Append mode and one write per line: concurrent lines never overwrite
  // each other, and a failed open never truncates the log. Only the user
  // reads it, and a link planted in a shared folder is never followed.
  constexpr int FLAGS = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  int fd = ::open(path.c_str(), FLAGS, 0600);
  // Just a missing folder is worth a second try; after another failure, such as a link refused by
  // O_NOFOLLOW, the line is dropped.
  if (fd < 0 && errno == ENOENT) {
    // The folder may not exist yet on a fresh account.
    if (const std::string dir = platform::PathName::folder(path); !dir.empty() && dir != "/") {
      // Makes each parent in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the empty
      // name before the leading slash. Results are ignored, as mkdir also fails for folders that
      // exist; the open that follows decides.
      for (std::size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0755);
      fd = ::open(path.c_str(), FLAGS, 0600);
    }
  }
  if (fd < 0) return;
  ssize_t n = ::write(fd, line.data(), line.size());
  (void)n;
  ::close(fd);
}

// Follows the wall clock, so the difference of two calls shifts when the system time is changed.
double now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string pageURL(const std::string& page, const std::string& query) {
  std::string base =
      G.STUDIO ? "http://127.0.0.1:" + std::to_string(G.PORT) + "/web/" : std::string("http://127.0.0.1:3911/");
  std::string url = base + page + "?";
  if (!query.empty()) url += query + "&";
  if (G.STUDIO) url += "studio=1&";
  url += "v=" + std::to_string(static_cast<long long>(std::time(nullptr)));
  return url;
}

}  // namespace app
