#pragma once
// Runs the real program from a folder of its own, under a chosen identity.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

class ProgramDir {
 public:
  // identifier: none writes no identity file. web: copy tests/fixtures/web.
  explicit ProgramDir(std::optional<std::string> identifier, bool web = true,
                      std::optional<std::string> version = std::string("1.2.3"));
  ~ProgramDir();
  const std::string& dir() const { return dir_; }
  std::string exe() const { return dir_ + "/norvanta"; }
  // The window part of the program, beside it.
  std::string windowsModule() const { return dir_ + "/libnorvanta-windows.so"; }
  std::string sessionModule() const { return dir_ + "/libnorvanta-session.so"; }

 private:
  std::string dir_;
};

struct Child {
  int pid = -1;
  int exitCode = -1;  // after wait()
  double peakMiB = -1;  // after wait(): its peak resident memory
  std::string out, err;
};

// The environment of an unattended run on port whose folders all lie in tmp.
std::map<std::string, std::string> unattendedEnv(int port, const std::string& tmp);
// Starts exe with exactly env (plus HOME and PATH) and args.
Child start(const std::string& exe, const std::vector<std::string>& args, std::map<std::string, std::string> env);
// The waits for a child's exit and the main-loop pump last at least this
// long, whatever the caller asks: they end as soon as what they wait for
// happens, and a busy machine is slow, not wrong.
inline constexpr double GENEROUS_SECONDS = 60;
// Waits up to seconds (at least GENEROUS_SECONDS) for the exit; kills it
// when it does not come. Both end also the processes below the child (a
// program's web view processes), which could still write into the test's
// folders.
bool wait(Child& r, double seconds);
void stop(Child& r);
std::string readFile(const std::string& path);
// A new folder "zq-<name>-XXXXXX" in the temporary folder, removed with
// everything in it when what made it ends, failed or not: the test (its
// fixture's set-up and tear-down included) when made during one, else the
// test program (suite set-up, static initialisers).
std::string tempDir(const std::string& name);
// The same, kept until the test program ends: for a folder that a static, a
// server of the process or a later test goes on using after this test.
std::string processTempDir(const std::string& name);
// What a shell command prints on standard output (standard error dropped).
std::string sh(const std::string& cmd);
// Polls until the port accepts connections or seconds pass (exactly: a
// short wait also tells that nothing listens).
bool waitForPort(int port, double seconds);
// Polls pred every 50 ms until it holds or seconds pass (exactly: tests poll
// with it in short steps); its last answer.
bool until(const std::function<bool()>& pred, double seconds);
// The non-empty lines of a command's output.
std::vector<std::string> lines(const std::string& out);
// A figure of a process's /proc/<pid>/status ("VmRSS", "VmHWM" in kB,
// "Threads"), as its number; -1 when the process is gone.
long statusOf(int pid, const std::string& key);
// Every line a stand-in program wrote to file (its arguments, one a line),
// once the file is there (at most GENEROUS_SECONDS); the file is removed for
// the next run. Empty when it never came.
std::vector<std::string> standInLines(const std::string& file);
// Ids of the windows the window manager lists with exactly this title
// (wmctrl -l; xdotool's search misses dialogs).
std::vector<std::string> managed(const std::string& title);

// A D-Bus session bus of a test's own, ended with the object. It starts no
// services: one started there (the accessibility bus launcher, say) would take
// the test session's socket paths and remove them when this bus goes.
class PrivateBus {
 public:
  PrivateBus();
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  // Empty when the daemon did not start.
  const std::string& address() const { return address_; }

 private:
  std::string dir_, address_;
  int pid_ = -1;
};

}  // namespace testing_support
