/*
 * Runs programs under test as child processes and cleans up the folders, files and processes they
 * leave. start() forks a child with its output sent to two files and hands back a Child holding
 * their paths; wait() or stop() must follow, since they reap the child, settle its descendants and
 * swap those paths for the text. Descendants are found through /proc, so this part is tied to
 * Linux. Folders from tempDir() and processTempDir() go through one shared registry, which a test
 * listener and an exit handler empty. The rest are small polling and parsing helpers, and a
 * private D-Bus daemon.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/http_client.h"

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// mkdtemp replaces the X's inside tmpl itself, hence the mutable string. An empty result means
// that no folder was made. Nothing is registered here, so a direct caller has to remove the
// folder, as ProgramDir and PrivateBus do in their destructors.
std::string make(const std::string& name) {
  std::string tmpl = (fs::temp_directory_path() / ("zq-" + name + "-XXXXXX")).string();
  char* d = mkdtemp(tmpl.data());
  return d ? std::string(d) : std::string();
}

// Every folder made through tempDir with the test that owns it (null: the
// program). A listener removes a test's folders when it ends; the program's
// end, and then its exit (also of a run that only lists its tests), remove
// them all again, for what a server or child of the process wrote late.
struct Registry {
  std::mutex lock;
  std::vector<std::pair<const testing::TestInfo*, std::string>> made;

  // Copies the matching paths under the lock and deletes them after releasing it, so a slow
  // deletion does not hold up tracked(). Entries stay in the list, which lets later passes delete
  // a folder that has reappeared; a path already gone is no error to remove_all.
  void remove(const testing::TestInfo* owner) {
    std::vector<std::string> gone;
    {
      std::lock_guard g(lock);
      for (const auto& [o, path] : made)
        if (!owner || o == owner) gone.push_back(path);
    }
    std::error_code ec;
    for (const auto& path : gone) fs::remove_all(path, ec);
  }
};

Registry& registry() {
  static Registry* r = new Registry;  // still there for the exit handler
  return *r;
}

class Cleaner : public testing::EmptyTestEventListener {
  void OnTestEnd(const testing::TestInfo& test) override { registry().remove(&test); }
  void OnTestProgramEnd(const testing::UnitTest&) override { registry().remove(nullptr); }
};

std::string tracked(const std::string& name, bool forTheProgram) {
  // The first folder made installs the listener and the exit handler, once, as the initialisation
  // of a static runs a single time even with several threads. Append hands ownership of the
  // Cleaner to the test framework.
  static const bool listening = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new Cleaner);
    std::atexit([] { registry().remove(nullptr); });
    return true;
  }();
  (void)listening;
  std::string path = make(name);
  if (path.empty()) return path;
  const testing::TestInfo* owner = forTheProgram ? nullptr : testing::UnitTest::GetInstance()->current_test_info();
  std::lock_guard g(registry().lock);
  registry().made.emplace_back(owner, path);
  return path;
}

}  // namespace

std::string tempDir(const std::string& name) { return tracked(name, false); }
std::string processTempDir(const std::string& name) { return tracked(name, true); }

std::map<std::string, std::string> unattendedEnv(int port, const std::string& tmp) {
  return {{"ZQUILL_FILES_TEST_PORT", std::to_string(port)},
          {"TMPDIR", tmp},
          {"XDG_STATE_HOME", tmp + "/state"},
          {"XDG_CONFIG_HOME", tmp + "/config"},
          {"XDG_DATA_HOME", tmp + "/data"},
          {"XDG_CACHE_HOME", tmp + "/cache"}};
}

std::string readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

ProgramDir::ProgramDir(std::optional<std::string> identifier, bool web, std::optional<std::string> version) {
  dir_ = make("prog");  // ours: a static ProgramDir outlives the test that made it
  std::error_code ec;
  // A hard link avoids copying the binary but cannot cross file systems, so a failed link falls
  // back to a copy. That copy_file overload throws when it fails too, so a missing program stops
  // the constructor.
  fs::create_hard_link(ZQ_PROGRAM, exe(), ec);
  if (ec) fs::copy_file(ZQ_PROGRAM, exe(), fs::copy_options::overwrite_existing);
  // The window, session and voice modules sit beside the program, as they are shipped.
  ec.clear();
  fs::create_hard_link(ZQ_WINDOWS_MODULE, windowsModule(), ec);
  if (ec) fs::copy_file(ZQ_WINDOWS_MODULE, windowsModule(), fs::copy_options::overwrite_existing);
  ec.clear();
  fs::create_hard_link(ZQ_SESSION_MODULE, sessionModule(), ec);
  if (ec) fs::copy_file(ZQ_SESSION_MODULE, sessionModule(), fs::copy_options::overwrite_existing);
  ec.clear();
  fs::create_hard_link(ZQ_VOICE_MODULE, dir_ + "/libnorvanta-voice.so", ec);
  if (ec) fs::copy_file(ZQ_VOICE_MODULE, dir_ + "/libnorvanta-voice.so", fs::copy_options::overwrite_existing);
  if (identifier) {
    std::ofstream f(dir_ + "/norvanta.identity");
    // Both values go into the JSON as they are, so they must need no escaping. The version is
    // written only along with an identifier.
    f << "{\"CFBundleIdentifier\": \"" << *identifier << "\"";
    if (version) f << ", \"CFBundleShortVersionString\": \"" << *version << "\"";
    f << "}\n";
  }
  fs::create_directories(dir_ + "/Resources");
  if (web) fs::copy(std::string(ZQ_FIXTURES) + "/web", dir_ + "/Resources/web", fs::copy_options::recursive);
}

ProgramDir::~ProgramDir() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Values in env win over those inherited from this process, which are filled in only where the key
// is absent.
Child start(const std::string& exe, const std::vector<std::string>& args, std::map<std::string, std::string> env) {
  Child r;
  // The sanitizers' options too: under the asan preset a program's own
  // reports go where the test run sends them (log_path), not to a file
  // removed with its output.
  for (const char* keep : {"HOME", "PATH", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR", "ASAN_OPTIONS",
                           "LSAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(keep); v && !env.count(keep)) env[keep] = v;
  std::string outPath = tempDir("out") + "/o", errPath = outPath + "e";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int e = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(o, 1);
    dup2(e, 2);
    // All strings are in place before any pointer to them is taken: growing the vector later could
    // move them and leave envp dangling.
    std::vector<std::string> store;
    for (auto& [k, v] : env) store.push_back(k + "=" + v);
    std::vector<char*> envp, argv;
    for (auto& s : store) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> a = args;
    a.insert(a.begin(), exe);
    for (auto& s : a) argv.push_back(s.data());
    argv.push_back(nullptr);
    execve(exe.c_str(), argv.data(), envp.data());
    // Reached only when execve fails. _exit skips the exit handlers inherited through fork, which
    // would otherwise delete the parent's registered folders; wait() then reports 127.
    _exit(127);
  }
  r.pid = pid;
  r.out = outPath;  // paths until wait() reads them
  r.err = errPath;
  return r;
}

namespace {

// A process as /proc shows it: its parent and start time (which tells a
// reused pid), and whether it still runs (a zombie has ended).
struct Proc {
  pid_t pid = 0, parent = 0;
  unsigned long long started = 0;
  bool running = false;
};
std::optional<Proc> proc(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(f, stat)) return std::nullopt;
  // The command name stands in parentheses and may itself hold spaces or parentheses, so the last
  // ')' ends it. From "42 (a) b) S 7 ..." the stream below gets "S 7 ...", starting at field 3.
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream in(stat.substr(close + 2));
  Proc p;
  p.pid = pid;
  char state = 0;
  in >> state >> p.parent;
  std::string skip;
  for (int field = 5; field < 22 && in; ++field) in >> skip;  // to starttime, field 22
  in >> p.started;
  // A line too short to reach the start time counts as not running.
  p.running = in && state != 'Z' && state != 'X';
  return p;
}

// Every process below pid (a program's web view processes, say).
std::vector<Proc> below(pid_t pid) {
  // One pass over /proc groups the running processes by parent; the walk below then collects
  // children, grandchildren and so on from that map.
  std::map<pid_t, std::vector<Proc>> children;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto p = proc(std::stoi(name)); p && p->running) children[p->parent].push_back(*p);
  }
  std::vector<Proc> out;
  std::vector<pid_t> todo{pid};
  while (!todo.empty()) {
    const pid_t at = todo.back();
    todo.pop_back();
    for (const Proc& c : children[at]) {
      out.push_back(c);
      todo.push_back(c.pid);
    }
  }
  return out;
}

// Comparing the start time keeps settle() from signalling an unrelated process that was given the
// same pid.
bool same(const Proc& p) {
  auto now = proc(p.pid);
  return now && now->running && now->started == p.started;
}

// The processes a program left end before its test goes on, since they may
// still write into the test's folders: a second to end by themselves (a web
// view's processes follow their program), then asked to, then killed.
void settle(const std::vector<Proc>& left) {
  auto gone = [&](int ms) {
    for (int i = 0; i < ms / 50; ++i) {
      if (std::none_of(left.begin(), left.end(), same)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  };
  // Each round waits before it signals: up to 1 s (20 checks) and then SIGTERM, up to 4 s more (80
  // checks) and then SIGKILL. An empty list returns at the first check.
  for (int sig : {SIGTERM, SIGKILL}) {
    if (gone(sig == SIGTERM ? 1000 : 4000)) return;
    for (const Proc& p : left)
      if (same(p)) kill(p.pid, sig);
  }
}

// Adds the processes not yet known by pid and start time and keeps the earlier ones, even if they
// have since moved to another parent.
void merge(std::vector<Proc>& into, const std::vector<Proc>& more) {
  for (const Proc& p : more)
    if (std::none_of(into.begin(), into.end(), [&](const Proc& q) { return q.pid == p.pid && q.started == p.started; }))
      into.push_back(p);
}

bool waitExactly(Child& r, double seconds, std::vector<Proc> left = {});
}  // namespace

// A shorter limit is raised, so wait(r, 5) may take 60 s; stop() calls waitExactly directly to
// keep its 5 s.
bool wait(Child& r, double seconds) { return waitExactly(r, std::max(seconds, GENEROUS_SECONDS)); }

namespace {
// left: what was below the child before anything asked it to end.
bool waitExactly(Child& r, double seconds, std::vector<Proc> left) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  bool exited = false;
  struct rusage use {};
  merge(left, below(r.pid));
  for (int polls = 1; std::chrono::steady_clock::now() < end; ++polls) {
    if (wait4(r.pid, &status, WNOHANG, &use) == r.pid) {
      exited = true;
      break;
    }
    // Rescans about every 200 ms, as reading all of /proc costs more than a poll. Once the child
    // is gone its descendants get a new parent and below() no longer finds them, so they must be
    // noted while it runs.
    if (polls % 10 == 0) merge(left, below(r.pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (!exited) {
    kill(r.pid, SIGKILL);
    // Blocks until the killed child is reaped; exited stays false, which makes exitCode -1 and the
    // result false.
    wait4(r.pid, &status, 0, &use);
  }
  // Linux gives ru_maxrss in KiB: 51200 becomes 50 MiB.
  r.peakMiB = double(use.ru_maxrss) / 1024.0;
  // Comes before the output is read, so that what descendants still write while ending is
  // included.
  settle(left);
  r.exitCode = exited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // r.out and r.err turn from paths into contents here, so a Child can be waited for only once.
  std::string outPath = r.out, errPath = r.err;
  r.out = readFile(outPath);
  r.err = readFile(errPath);
  std::error_code ec;
  fs::remove_all(fs::path(outPath).parent_path(), ec);
  return exited;
}
}  // namespace

void stop(Child& r) {
  // Taken before the signal, because a program that ends quickly would leave its descendants under
  // another parent.
  std::vector<Proc> left = below(r.pid);
  kill(r.pid, SIGTERM);
  waitExactly(r, 5, std::move(left));  // then killed
}

std::string sh(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

bool waitForPort(int port, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    int fd = connectTo(port);
    if (fd >= 0) {
      close(fd);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

bool until(const std::function<bool()>& pred, double seconds) {
  // Unlike waitForPort(), which makes no attempt once its time is up, this asks pred a last time
  // after the deadline, so zero seconds still gives one check.
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return pred();
}

std::vector<std::string> standInLines(const std::string& file) {
  if (!until([&] { return std::filesystem::exists(file); }, GENEROUS_SECONDS)) return {};
  std::vector<std::string> r;
  std::ifstream in(file);
  for (std::string l; std::getline(in, l);) r.push_back(l);
  std::filesystem::remove(file);
  return r;
}

std::vector<std::string> lines(const std::string& out) {
  std::vector<std::string> v;
  std::size_t a = 0;
  // "a\n\nb" gives "a" and "b": the second newline is found at its own start position, an empty
  // piece that is skipped. A last line without a newline is kept.
  while (a < out.size()) {
    std::size_t b = out.find('\n', a);
    if (b == std::string::npos) b = out.size();
    if (b > a) v.push_back(out.substr(a, b - a));
    a = b + 1;
  }
  return v;
}

long statusOf(int pid, const std::string& key) {
  // The colon keeps a key from matching a longer name. stol skips the blanks and stops before the
  // unit, so "VmRSS:   5120 kB" gives 5120; a key that is not listed gives -1 as well.
  for (const auto& l : lines(readFile("/proc/" + std::to_string(pid) + "/status")))
    if (l.rfind(key + ":", 0) == 0) return std::stol(l.substr(key.size() + 1));
  return -1;
}

std::vector<std::string> managed(const std::string& title) {
  std::vector<std::string> s;
  for (const auto& l : lines(sh("wmctrl -l"))) {
    std::istringstream in(l);
    std::string id, desk, host, rest;
    in >> id >> desk >> host;
    std::getline(in, rest);
    // getline keeps the blank after the host column, so the title is compared with one in front.
    if (rest == " " + title) s.push_back(id);
  }
  return s;
}

PrivateBus::PrivateBus() : dir_(make("bus")) {
  const std::string sock = dir_ + "/bus", config = dir_ + "/bus.conf";
  std::ofstream(config) << "<busconfig><type>session</type><listen>unix:path=" << sock
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>";
  pid_ = fork();
  if (pid_ == 0) {
    const std::string arg = "--config-file=" + config;
    // --nofork keeps the daemon in the process pid_ names, so the destructor can end and reap it.
    execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--nopidfile", nullptr);
    _exit(127);
  }
  // The socket file appearing is the sign that the daemon is up; after 5 s without it the address
  // stays empty.
  if (pid_ > 0 && until([&] { return access(sock.c_str(), F_OK) == 0; }, 5)) address_ = "unix:path=" + sock;
}

PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    // Reaps the daemon before its folder is removed, so it is no longer using the socket there.
    waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

}  // namespace testing_support
