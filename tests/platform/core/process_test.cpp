/*
 * Starts real system tools and checks what comes back from them: lines, exit codes, signals,
 * limits and start errors. LineReader is fed by hand, run gives one finished outcome, and Child
 * reports through events while it lives. Tests that look at a child's events mostly gather them in
 * a Record, whose mutex is shared between the events and the test's thread. They wait for lines or
 * for the exit before they compare.
 */
#include "platform/core/process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/program.h"

namespace P = platform::Process;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Collects a child's events for checks after its end.
struct Record {
  // Guards the fields below, which the events fill while the test goes on.
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> lines, errLines;
  // Both kinds of event go into one list, so a test can check that the exit came after the last
  // line.
  std::vector<std::string> order;  // "line" and "exit" as they came
  std::optional<P::Exit> exit;

  // The handlers keep a pointer to this Record, so it must outlive the child's events. The tests
  // declare it before the child for that reason: it is then destroyed after it.
  P::Events events() {
    P::Events ev;
    ev.line = [this](std::string_view l) {
      std::lock_guard g(m);
      lines.emplace_back(l);
      order.push_back("line");
      cv.notify_all();
    };
    ev.errLine = [this](std::string_view l) {
      std::lock_guard g(m);
      // No notify here, because waitLines counts only the lines of standard output.
      errLines.emplace_back(l);
    };
    ev.exit = [this](const P::Exit& e) {
      std::lock_guard g(m);
      exit = e;
      order.push_back("exit");
      cv.notify_all();
    };
    return ev;
  }
  bool waitLines(std::size_t n) {
    std::unique_lock g(m);
    // Answers false after 60 seconds, so a child that stays silent fails the test instead of
    // hanging it.
    return cv.wait_for(g, 60s, [&] { return lines.size() >= n; });
  }
};

P::Spec tool(std::string program, std::vector<std::string> args = {}) {
  P::Spec s;
  s.program = std::move(program);
  s.args = std::move(args);
  return s;
}

std::string scratch(const char* name) { return testing_support::tempDir(std::string("process-") + name); }

}  // namespace

TEST(ProcessLines, SplitsLinesHoweverTheBytesArrive) {
  struct Case {
    std::vector<std::string> chunks;
    std::size_t max;
    std::vector<std::string> lines;
    std::string pending;
  };
  // The limit counts the bytes before the newline: with 8, "12345678" passes and nine digits do
  // not. In the last row "1234" and "56789" make 9 bytes, so the line is given up. The "0" that
  // follows belongs to it and is dropped too, and reading starts afresh after the newline with
  // "next".
  const std::vector<Case> cases = {
      {{"a\nb\n"}, 100, {"a", "b"}, ""},
      {{"he", "llo\nwor", "ld\n", "tail"}, 100, {"hello", "world"}, "tail"},
      {{"\n\n"}, 100, {"", ""}, ""},
      // Over the limit: the long line goes whole, its neighbours stay.
      {{"ok\n", "0123456789", "ABC\nafter\n"}, 8, {"ok", "after"}, ""},
      {{"0123456789\nx\n"}, 8, {"x"}, ""},
      {{"12345678\n"}, 8, {"12345678"}, ""},
      {{"1234", "56789", "0", "\nnext\n"}, 8, {"next"}, ""},
  };
  for (const auto& c : cases) {
    P::LineReader r(c.max);
    std::vector<std::string> got;
    // One reader takes all chunks of a case, since it must carry an unfinished line from one to
    // the next.
    for (const auto& chunk : c.chunks) r.feed(chunk, [&](std::string_view l) { got.emplace_back(l); });
    EXPECT_EQ(got, c.lines) << c.chunks.front();
    // What is pending is the text after the last newline, such as "tail". A line dropped for its
    // length leaves nothing there.
    EXPECT_EQ(r.pending(), c.pending);
  }
}

TEST(ProcessLines, ALineOverOneMebibyteIsDroppedByDefault) {
  P::LineReader r;
  std::vector<std::string> got;
  // One byte over the limit of 1048576. It is fed as 256 full pieces of 4096 bytes and a last one
  // of a single byte, so no piece is too long by itself.
  const std::string big((1 << 20) + 1, 'x');
  for (std::size_t at = 0; at < big.size(); at += 4096)
    r.feed(std::string_view(big).substr(at, 4096), [&](std::string_view l) { got.emplace_back(l); });
  // The leading newline ends the dropped line, and the next one has to arrive unharmed.
  r.feed("\n{\"ev\":\"done\"}\n", [&](std::string_view l) { got.emplace_back(l); });
  EXPECT_EQ(got, std::vector<std::string>{"{\"ev\":\"done\"}"});
}

TEST(ProcessChild, TalksLineByLineAndReportsTheExitAfterTheLastLine) {
  Record rec;
  std::string why;
  auto child = P::Child::start(tool("/bin/cat"), rec.events(), &why);
  ASSERT_TRUE(child) << why;
  EXPECT_TRUE(child->running());
  ASSERT_TRUE(child->write("{\"op\":"));
  // This write ends the first line and begins the second. The first must be delivered while "sec"
  // still waits for its rest.
  ASSERT_TRUE(child->write("\"one\"}\nsec"));
  ASSERT_TRUE(rec.waitLines(1));
  ASSERT_TRUE(child->write("ond\n"));
  ASSERT_TRUE(rec.waitLines(2));
  // The end of its input makes cat exit by itself, so the exit is a normal one and no signal is
  // needed.
  child->closeInput();
  EXPECT_FALSE(child->write("late\n"));
  const auto e = child->wait(60s);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->ok());
  EXPECT_FALSE(child->running());
  // The list already ends with "exit" here, so wait must not return before the exit event has run.
  std::lock_guard g(rec.m);
  EXPECT_EQ(rec.lines, (std::vector<std::string>{"{\"op\":\"one\"}", "second"}));
  EXPECT_EQ(rec.order, (std::vector<std::string>{"line", "line", "exit"}));
}

TEST(ProcessChild, ReportsStandardErrorLinesWhenAsked) {
  Record rec;
  auto spec = tool("/bin/sh", {"-c", "echo out; echo oops >&2; exit 4"});
  // Standard error comes as lines only if it is set to a pipe.
  spec.err = P::Stream::pipe;
  auto child = P::Child::start(spec, rec.events());
  ASSERT_TRUE(child);
  const auto e = child->wait(60s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->code, 4);
  std::lock_guard g(rec.m);
  EXPECT_EQ(rec.lines, std::vector<std::string>{"out"});
  EXPECT_EQ(rec.errLines, std::vector<std::string>{"oops"});
}

TEST(ProcessChild, InheritsNoDescriptorButTheStandardThree) {
  // A listening socket and a pipe opened without close-on-exec, as a library
  // might: the child must see neither.
  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(sock, 4), 0);
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);

  // The folder /proc/self/fd belongs to whoever reads it, so ls lists the descriptors it was
  // started with.
  const auto o = P::run(tool("/bin/ls", {"-l", "/proc/self/fd/"}), "", 60s);
  ::close(sock);
  ::close(leak[0]);
  ::close(leak[1]);
  ASSERT_TRUE(o.started) << o.why;
  ASSERT_TRUE(o.exit.ok()) << o.err;
  std::istringstream in(o.out);
  std::string line;
  std::set<std::string> fds;
  while (std::getline(in, line)) {
    const auto arrow = line.find(" -> ");
    // Lines without an arrow, such as the total at the top, are no descriptors.
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    // The number stands between the arrow and the last space before it: "... 10:00 3 ->
    // /proc/7/fd" gives "3".
    const std::string fd = line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
    // A leaked socket shows by its target. A leaked pipe does not, as the standard three may be
    // pipes themselves, so it is the set of numbers below that catches it.
    EXPECT_EQ(target.find("socket:"), std::string::npos) << line;
    fds.insert(fd);
  }
  // 0-2 ours, 3 the folder ls itself is listing.
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2", "3"})) << o.out;
}

TEST(ProcessRun, PassesBytesOnStandardInputAndCollectsTheOutput) {
  // More than a pipe holds, so writing and reading must go on together.
  std::string input(3 << 20, '\0');
  // A fixed seed gives the same bytes in each run. They include zeros and newlines, so the data
  // must pass as raw bytes and not as text or lines.
  std::mt19937 rng(7);
  for (auto& c : input) c = char(rng());
  const auto o = P::run(tool("/bin/cat"), input, 60s);
  ASSERT_TRUE(o.started) << o.why;
  EXPECT_TRUE(o.exit.ok());
  EXPECT_FALSE(o.timedOut);
  EXPECT_EQ(o.out.size(), input.size());
  // Compared as a bool, which keeps 3 MiB of random bytes out of the message when it fails.
  EXPECT_TRUE(o.out == input);
}

TEST(ProcessRun, RunsInTheGivenFolderWithoutAShell) {
  const auto dir = scratch("folder");
  auto spec = tool("pwd");  // looked up on PATH
  spec.folder = dir;
  auto o = P::run(spec, "", 60s);
  ASSERT_TRUE(o.started) << o.why;
  EXPECT_EQ(o.out, dir + "\n");

  // Arguments reach the tool as they are: nothing here is a shell's.
  const std::string trap = "$(touch " + dir + "/made); `touch " + dir + "/made`; > " + dir + "/made";
  o = P::run(tool("/bin/echo", {trap}), "", 60s);
  EXPECT_EQ(o.out, trap + "\n");
  // Each of the three forms in the text would have made a file here if a shell had read it.
  EXPECT_TRUE(fs::is_empty(dir));

  auto envSpec = tool("/usr/bin/env");
  // The list replaces the whole environment and is not added to the test's own, so env prints this
  // one entry.
  envSpec.env = std::vector<std::string>{"ONLY=this"};
  o = P::run(envSpec, "", 60s);
  EXPECT_EQ(o.out, "ONLY=this\n");
  fs::remove_all(dir);
}

TEST(ProcessRun, KillsAToolThatOutlivesItsTimeLimit) {
  const auto o = P::run(tool("/bin/sh", {"-c", "sleep 60"}), "", 300ms);
  ASSERT_TRUE(o.started);
  EXPECT_TRUE(o.timedOut);
  // The tool is ended with SIGKILL, which it cannot ignore, and an end by signal never counts as
  // ok.
  EXPECT_EQ(o.exit.signal, SIGKILL);
  EXPECT_FALSE(o.exit.ok());
}

TEST(ProcessRun, KillsAToolThatNeverReadsItsInputAtTheLimit) {
  // 4 MiB do not fit into a pipe and sleep reads nothing, so the writing itself gets stuck. The
  // time limit has to hold there too, not only while waiting for output or the exit.
  const std::string input(4 << 20, 'x');
  const auto o = P::run(tool("/bin/sleep", {"60"}), input, 300ms);
  EXPECT_TRUE(o.timedOut);
  EXPECT_EQ(o.exit.signal, SIGKILL);
}

TEST(ProcessRun, EndsWhenTheToolEndsEvenIfAGrandchildHoldsItsOutput) {
  // The background sleep keeps the output pipe open; the tool's own end is what counts.
  const auto o = P::run(tool("/bin/sh", {"-c", "echo before; sleep 5 & exit 3"}), "", 60s);
  EXPECT_FALSE(o.timedOut);
  EXPECT_EQ(o.exit.code, 3);
  // The output written before the tool's end must be complete, although the pipe has not reached
  // its end.
  EXPECT_EQ(o.out, "before\n");
}

TEST(ProcessRun, StopsAToolThatFloodsItsOutput) {
  // The last argument caps the output at 1 MiB. Reaching it ends the tool at once and is told
  // apart from the time limit.
  const auto o = P::run(tool("/usr/bin/yes"), "", 60s, 1 << 20);
  EXPECT_TRUE(o.overflow);
  EXPECT_FALSE(o.timedOut);
  EXPECT_EQ(o.exit.signal, SIGKILL);
  EXPECT_LE(o.out.size(), std::size_t(1) << 20);
}

TEST(ProcessRun, SaysWhyAToolCannotStart) {
  struct Case {
    P::Spec spec;
    std::string why;
  };
  const auto dir = scratch("start");
  const std::string plain = dir + "/plain";
  std::ofstream(plain) << "#!/bin/sh\n";
  // Without any execute bit not even root may run the file, so the error is the same for every
  // user.
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  // The program exists, so the error can only come from the folder.
  auto inMissingFolder = tool("/bin/true");
  inMissingFolder.folder = "/nonexistent-folder-of-ours";
  const std::vector<Case> cases = {
      {tool("/nonexistent/tool"), "No such file or directory"},
      {tool("no-such-tool-on-path-of-ours"), "No such file or directory"},
      {tool(plain), "Permission denied"},
      {inMissingFolder, "No such file or directory"},
  };
  for (const auto& c : cases) {
    const auto o = P::run(c.spec, "", 60s);
    EXPECT_FALSE(o.started) << c.spec.program;
    EXPECT_EQ(o.why, c.why) << c.spec.program;
  }
  fs::remove_all(dir);
}

TEST(ProcessChild, TerminatesAndKillsTheWholeGroup) {
  struct Case {
    // A pointer to the method lets one body check both ways to end a child.
    void (P::Child::*how)();
    int signal;
  };
  for (const Case c : {Case{&P::Child::terminate, SIGTERM}, Case{&P::Child::kill, SIGKILL}}) {
    Record rec;
    // The shell's own child reports the pid, so its end can be checked too.
    auto child = P::Child::start(tool("/bin/sh", {"-c", "sleep 60 & echo $!; wait"}), rec.events());
    ASSERT_TRUE(child);
    ASSERT_TRUE(rec.waitLines(1));
    // The only line is the pid of the sleep, which the shell printed before it began to wait.
    const pid_t grandchild = std::stoi(rec.lines[0]);
    (child.get()->*c.how)();
    const auto e = child->wait(60s);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->signal, c.signal);
    // The sleep got the signal as well: it is gone (or a zombie of init's) soon.
    bool gone = false;
    for (int i = 0; i < 600 && !gone; ++i) {
      std::string state;
      // The process is gone when its stat file cannot be read. In that file the state follows the
      // name in parentheses, so ") Z " marks a zombie, which has ended but is not yet collected.
      // The loop allows 60 seconds for this.
      std::ifstream st("/proc/" + std::to_string(grandchild) + "/stat");
      std::string line;
      if (!std::getline(st, line)) gone = true;
      else if (line.find(") Z ") != std::string::npos) gone = true;
      else std::this_thread::sleep_for(100ms);
    }
    EXPECT_TRUE(gone);
    // Signals after the end reach nobody.
    child->kill();
    EXPECT_FALSE(child->running());
  }
}

TEST(ProcessChild, WritesToAnEndedChildFailWithoutSigpipe) {
  auto child = P::Child::start(tool("/bin/true"), {});
  ASSERT_TRUE(child);
  // After the exit nobody reads the pipe any more, so the writes below meet a broken pipe.
  ASSERT_TRUE(child->wait(60s));
  // The default action of SIGPIPE (as a program starts) would end this test program here.
  auto* was = std::signal(SIGPIPE, SIG_DFL);
  EXPECT_FALSE(child->write(std::string(1 << 20, 'x')));
  EXPECT_FALSE(child->write("more\n"));
  // The handler belongs to the whole process, so it is put back for the tests that follow.
  std::signal(SIGPIPE, was);
}

TEST(ProcessChild, ClosingTheInputReleasesABlockedWriter) {
  auto child = P::Child::start(tool("/bin/sleep", {"60"}), {});
  ASSERT_TRUE(child);
  // It stays -1 until write returns, then becomes 1 for a full write and 0 for a failed one.
  std::atomic<int> result{-1};
  std::thread writer([&] { result = child->write(std::string(8 << 20, 'x')) ? 1 : 0; });
  // Gives the writer time to fill the pipe and block. The join below would never return if
  // closeInput did not wake it.
  std::this_thread::sleep_for(200ms);
  child->closeInput();
  writer.join();
  EXPECT_EQ(result, 0);
  child->kill();
  const auto e = child->wait(60s);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->signal, SIGKILL);
}

TEST(ProcessChild, MayBeDroppedFromInsideItsOwnEvent) {
  std::mutex m;
  std::condition_variable cv;
  std::unique_ptr<P::Child> child;
  bool dropped = false;
  std::atomic<int> afterDrop{0};
  P::Events ev;
  ev.line = [&](std::string_view) {
    // The test holds the mutex while it starts the child and writes, so the first event waits here
    // until child is set.
    std::unique_lock g(m);
    if (dropped) {
      ++afterDrop;
      return;
    }
    // The child is destroyed while its own event is still running, so a destructor that waited for
    // that event would hang here. The line "two" was already sent, yet neither it nor the exit may
    // be reported any more.
    child.reset();  // closes its input, so cat ends
    dropped = true;
    cv.notify_all();
  };
  ev.exit = [&](const P::Exit&) { ++afterDrop; };
  {
    std::lock_guard g(m);
    child = P::Child::start(tool("/bin/cat"), std::move(ev));
    ASSERT_TRUE(child);
    ASSERT_TRUE(child->write("one\ntwo\n"));
  }
  std::unique_lock g(m);
  ASSERT_TRUE(cv.wait_for(g, 60s, [&] { return dropped; }));
  g.unlock();
  // Leaves time for a late event to arrive and be counted.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(afterDrop, 0);
}
