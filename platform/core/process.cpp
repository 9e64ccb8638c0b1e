/*
 * Starts child processes, feeds their input, passes on their output and collects their exit.
 * Child::start makes the pipes, spawns the child and hands a shared State to a detached watch
 * thread, which reads output, runs the events, reaps the child and then marks it finished. The
 * Child object holds the other reference to that State, so either side may go first. The mutex `m`
 * guards the pid, input and exit fields, `writing` admits one writer, and `events` is held while
 * an event runs. run() builds on Child for one bounded run of a tool.
 */
#include "platform/core/process.h"

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::Process {

// With a limit of 4, feeding "ab" keeps "ab"; feeding "cde\nfg\n" next makes 2 + 3 bytes, so that
// line is dropped, its line feed ends the skipping, and only "fg" is delivered.
void LineReader::feed(std::string_view bytes, const std::function<void(std::string_view)>& fn) {
  while (!bytes.empty()) {
    const std::size_t nl = bytes.find('\n');
    const std::string_view part = bytes.substr(0, nl);
    if (skipping_) {
      // The rest of a line that grew past the limit.
    } else if (buf_.size() + part.size() > max_) {
      buf_.clear();
      skipping_ = true;
    } else if (nl != std::string_view::npos && buf_.empty()) {
      fn(part);  // whole line in this chunk: no copy
    } else {
      buf_.append(part);
      if (nl != std::string_view::npos) {
        // The buffer is emptied before fn runs, so pending() does not show a line already
        // delivered. The clear is needed because a moved-from string has no promised content.
        const std::string line = std::move(buf_);
        buf_.clear();
        fn(line);
      }
    }
    if (nl == std::string_view::npos) return;
    skipping_ = false;
    bytes.remove_prefix(nl + 1);
  }
}

namespace {

// Resetting to -1 makes a second call do nothing, which the clean-up paths in start() and watch()
// rely on.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A close-on-exec descriptor above the standard three, so that the child's
// dup2 onto 0-2 always makes a new descriptor.
int aboveStd(int fd) {
  if (fd > 2) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

bool makePipe(int fds[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = aboveStd(fds[0]);
  fds[1] = aboveStd(fds[1]);
  if (fds[0] < 0 || fds[1] < 0) {
    closeFd(fds[0]);
    closeFd(fds[1]);
    return false;
  }
  return true;
}

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// write() without SIGPIPE reaching the program: the signal is blocked on this
// thread and a pending one it caused is taken back.
ssize_t writeQuiet(int fd, const char* p, std::size_t n) {
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was pending before the write is not ours to swallow, so it is left for whoever
  // it was meant for.
  const bool wasPending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  const ssize_t w = ::write(fd, p, n);
  const int saved = errno;
  if (w < 0 && saved == EPIPE && !wasPending) {
    const timespec zero{0, 0};
    while (sigtimedwait(&pipe, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  // The old mask comes back only after our own signal is taken, or it would be delivered here.
  // errno is then put back, because the calls in between may change it and the caller tells EAGAIN
  // from EPIPE by it.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return w;
}

// An exit with status 3 gives code 3 and signal 0; death by SIGKILL gives code -1 and signal 9.
Exit exitOf(int status) {
  Exit e;
  if (WIFEXITED(status)) e.code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

}  // namespace

struct Child::State {
  pid_t pid = -1;
  int pidfd = -1;    // readable once the child has ended; -1 where the kernel has none
  int in = -1;       // our end of the child's input
  int out = -1;      // our ends of its output and error (the watch thread's)
  int err = -1;
  int wake = -1;     // an eventfd that makes a blocked write give up
  Events ev;
  std::thread::id watcher;

  std::mutex m;      // pid, in, reaped, finished, exit
  std::condition_variable cv;
  bool reaped = false;
  bool finished = false;
  Exit exit;

  std::mutex writing;           // one writer at a time
  std::recursive_mutex events;  // held while an event runs; the Child may end inside one
  bool dropped = false;         // under `events`

  // Only the input and the eventfd are closed here; watch() closes the output ends and the pidfd
  // itself.
  ~State() {
    closeFd(in);
    closeFd(wake);
  }

  template <class F>
  void call(const F& f) {
    std::lock_guard g(events);
    if (!dropped) f();
  }

  // The negative pid addresses the whole process group, which start() gives the child's own
  // number. reap() takes the same mutex, so the number cannot be freed between the check and the
  // kill.
  void signal(int sig) {
    std::lock_guard g(m);
    // Not reaped yet, so the group's id is still ours.
    if (!reaped) ::kill(-pid, sig);
  }

  bool reap(bool block) {
    std::lock_guard g(m);
    if (reaped) return true;
    int status = 0;
    pid_t r;
    do r = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    // A failed waitpid also counts as reaped, with the default exit of code -1 and signal 0, so
    // that nobody waits for an end that can no longer be learned.
    exit = r == pid ? exitOf(status) : Exit{};
    reaped = true;
    cv.notify_all();
    return true;
  }

  void watch() {
    { std::lock_guard g(m); }  // the starter has filled in everything
    LineReader outLines(ev.maxLine), errLines(ev.maxLine);
    char chunk[65536];
    // One read: 1 with bytes, 0 at end of file (or a failure), -1 when none are there yet.
    auto readSome = [&](int fd, bool isOut) {
      ssize_t r;
      do r = ::read(fd, chunk, sizeof chunk);
      while (r < 0 && errno == EINTR);
      if (r > 0) {
        const std::string_view bytes(chunk, std::size_t(r));
        call([&] {
          auto& raw = isOut ? ev.out : ev.err;
          auto& lines = isOut ? ev.line : ev.errLine;
          if (raw) raw(bytes);
          if (lines && !dropped)
            (isOut ? outLines : errLines).feed(bytes, [&](std::string_view l) {
              if (!dropped) lines(l);  // an event may have dropped the Child
            });
        });
        return 1;
      }
      if (r == 0) return 0;
      return errno == EAGAIN ? -1 : 0;
    };
    bool ended = false;
    while (!ended) {
      pollfd p[3];
      int n = 0, iOut = -1, iErr = -1, iPid = -1;
      // Slots are packed, so the indexes depend on what is still open: with output closed and
      // error open, iErr is 0 and iPid is 1.
      if (out >= 0) p[iOut = n++] = {out, POLLIN, 0};
      if (err >= 0) p[iErr = n++] = {err, POLLIN, 0};
      if (pidfd >= 0) p[iPid = n++] = {pidfd, POLLIN, 0};
      // With a pidfd the poll can sleep until something happens. Without one it wakes at least
      // every 50 ms so that reap(false) can ask whether the child has ended.
      const int r = ::poll(p, nfds_t(n), pidfd >= 0 ? -1 : 50);
      if (r < 0 && errno != EINTR) break;
      // At end of file the descriptor must leave the poll set, since a hung-up pipe reports ready
      // every time and the loop would spin.
      if (iOut >= 0 && p[iOut].revents && readSome(out, true) == 0) closeFd(out);
      if (iErr >= 0 && p[iErr].revents && readSome(err, false) == 0) closeFd(err);
      ended = pidfd >= 0 ? iPid >= 0 && p[iPid].revents : reap(false);
    }
    // What the child wrote before it ended is still in the pipes; a
    // grandchild holding them open is not waited for.
    for (int* fd : {&out, &err}) {
      // The pipes are non-blocking, so an empty one ends the loop. The 4 MiB bound allows at most
      // 64 reads of 65536 bytes for each pipe, even if a grandchild keeps writing.
      for (std::size_t taken = 0; *fd >= 0 && taken < (std::size_t(4) << 20); taken += sizeof chunk)
        if (readSome(*fd, fd == &out) != 1) break;
      closeFd(*fd);
    }
    reap(true);
    closeFd(pidfd);
    Exit e;
    {
      // The exit is copied so that `m` is free while the event runs; the event may call Child
      // methods that lock it.
      std::lock_guard g(m);
      e = exit;
    }
    call([&] {
      if (ev.exit) ev.exit(e);
    });
    std::lock_guard g(m);
    // Set only after the exit event has returned, which is what lets wait() promise that the event
    // is over.
    finished = true;
    cv.notify_all();
  }
};

std::unique_ptr<Child> Child::start(const Spec& spec, Events events, std::string* why) {
  auto fail = [&](int code) -> std::unique_ptr<Child> {
    if (why) *why = std::strerror(code);
    return nullptr;
  };
  if (spec.program.empty()) return fail(ENOENT);
  auto s = std::make_shared<State>();
  s->ev = std::move(events);

  // All ends start at -1, so closeAll can run whichever of the pipes were made.
  int inP[2] = {-1, -1}, outP[2] = {-1, -1}, errP[2] = {-1, -1};
  auto closeAll = [&] {
    for (int* fd : {&inP[0], &inP[1], &outP[0], &outP[1], &errP[0], &errP[1]}) closeFd(*fd);
  };
  if ((spec.in == Stream::pipe && !makePipe(inP)) || (spec.out == Stream::pipe && !makePipe(outP)) ||
      (spec.err == Stream::pipe && !makePipe(errP))) {
    const int e = errno;
    closeAll();
    return fail(e);
  }
  s->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto joinStream = [&](Stream st, int childFd, int pipeEnd, int mode) {
    if (st == Stream::pipe) posix_spawn_file_actions_adddup2(&fa, pipeEnd, childFd);
    else if (st == Stream::null) posix_spawn_file_actions_addopen(&fa, childFd, "/dev/null", mode, 0);
  };
  // File actions run in the order they are added: the pipe ends must be on 0-2 before everything
  // from 3 up is closed. An inherited stream gets no action and stays as it is.
  joinStream(spec.in, 0, inP[0], O_RDONLY);
  joinStream(spec.out, 1, outP[1], O_WRONLY);
  joinStream(spec.err, 2, errP[1], O_WRONLY);
  // The folder changes in the child before the program is executed, so a relative program path
  // with a slash is looked up from there.
  if (!spec.folder.empty()) posix_spawn_file_actions_addchdir_np(&fa, spec.folder.c_str());
  // Whatever another thread opened without close-on-exec stays ours too.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);

  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t none, all;
  // Blocked and ignored signals survive an exec, so the child is given an empty mask and default
  // handling. SIGKILL and SIGSTOP are left out because their handling cannot be set.
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &all);
  posix_spawnattr_setpgroup(&at, 0);
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(spec.program.c_str()));
  for (const auto& a : spec.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (spec.env) {
    for (const auto& e : *spec.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  char** env = spec.env ? envp.data() : environ;

  // Held until every field is filled in; the watch thread's first step is to take this lock, so it
  // never sees a half-made State.
  std::unique_lock g(s->m);
  pid_t pid = -1;
  const bool search = spec.program.find('/') == std::string::npos;
  const int rc = search ? posix_spawnp(&pid, spec.program.c_str(), &fa, &at, argv.data(), env)
                        : posix_spawn(&pid, spec.program.c_str(), &fa, &at, argv.data(), env);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&at);
  // The child has its own copies now. Keeping ours would hide the end of its output from the watch
  // thread, and a write to a child that is gone would not fail with EPIPE.
  closeFd(inP[0]);
  closeFd(outP[1]);
  closeFd(errP[1]);
  if (rc != 0) {
    g.unlock();
    closeAll();
    return fail(rc);
  }
  s->pid = pid;
  s->in = inP[1];
  s->out = outP[0];
  s->err = errP[0];
  // State owns these ends from here on.
  inP[1] = outP[0] = errP[0] = -1;
  if (s->in >= 0) setNonBlocking(s->in);
  if (s->out >= 0) setNonBlocking(s->out);
  if (s->err >= 0) setNonBlocking(s->err);
  s->pidfd = int(::syscall(SYS_pidfd_open, pid, 0));
  if (s->pidfd >= 0) ::fcntl(s->pidfd, F_SETFD, FD_CLOEXEC);
  std::thread t([s] { s->watch(); });
  s->watcher = t.get_id();
  t.detach();
  g.unlock();
  return std::unique_ptr<Child>(new Child(std::move(s)));
}

Child::~Child() {
  // The input goes first, so a blocked write gives up. Taking `events` then waits for an event
  // running on the watch thread; inside such an event the recursive lock lets the destructor
  // through.
  closeInput();
  std::lock_guard g(s_->events);
  s_->dropped = true;
}

int Child::pid() const { return s_->pid; }

bool Child::write(std::string_view bytes, std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::lock_guard w(s_->writing);
  int fd;
  {
    std::lock_guard g(s_->m);
    // The descriptor stays valid after `m` is released because closeInput() needs `writing`, held
    // here, before it can close it.
    fd = s_->in;
  }
  if (fd < 0) return false;
  while (!bytes.empty()) {
    const ssize_t n = writeQuiet(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(std::size_t(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;
    int timeout = -1;
    if (deadline) {
      // Rounded up, so 0.4 ms left polls for 1 ms rather than 0, which would spin. The cap keeps
      // the value within an int, and the loop works out the rest again.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      timeout = int(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd p[2] = {{fd, POLLOUT, 0}, {s_->wake, POLLIN, 0}};
    const int r = ::poll(p, s_->wake >= 0 ? 2 : 1, timeout);
    if (r < 0 && errno != EINTR) return false;
    if (s_->wake >= 0 && p[1].revents) return false;
  }
  return true;
}

void Child::closeInput() {
  // The wake-up comes before the lock, because a writer blocked in poll holds `writing` and would
  // otherwise keep us waiting.
  if (s_->wake >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] auto n = ::write(s_->wake, &one, sizeof one);
  }
  std::lock_guard w(s_->writing);
  std::lock_guard g(s_->m);
  closeFd(s_->in);
}

bool Child::running() const {
  std::lock_guard g(s_->m);
  return !s_->reaped;
}

void Child::terminate() { s_->signal(SIGTERM); }
void Child::kill() { s_->signal(SIGKILL); }

std::optional<Exit> Child::wait(std::chrono::milliseconds limit) {
  std::unique_lock g(s_->m);
  // On the watch thread itself (inside an event) the end cannot come meanwhile.
  if (std::this_thread::get_id() == s_->watcher) {
    if (s_->reaped) return s_->exit;
    return std::nullopt;
  }
  // reap() notifies too, while finished is still false, so the predicate sends the waiter back to
  // sleep until the exit event is over.
  if (!s_->cv.wait_for(g, limit, [&] { return s_->finished; })) return std::nullopt;
  return s_->exit;
}

Exit Child::wait() {
  std::unique_lock g(s_->m);
  // The watch thread sets finished itself, so waiting here would never end. Inside an output event
  // this may still be the default exit.
  if (std::this_thread::get_id() == s_->watcher) return s_->exit;
  s_->cv.wait(g, [&] { return s_->finished; });
  return s_->exit;
}

Outcome run(Spec spec, std::string_view input, std::chrono::milliseconds limit, std::size_t maxOutput) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  struct Sink {
    std::mutex m;
    std::string out, err;
    bool overflow = false;
    pid_t pid = 0;
  };
  auto sink = std::make_shared<Sink>();
  auto keep = [sink, maxOutput](std::string& to, std::string_view bytes) {
    std::lock_guard g(sink->m);
    if (sink->overflow) return;
    // The limit holds for each stream: with maxOutput 10 and 8 bytes kept, a chunk of 4 is dropped
    // whole, the 8 stay, and neither stream is collected further.
    if (to.size() + bytes.size() > maxOutput) {
      sink->overflow = true;
      // Inside an output event the child is not reaped yet: the group is still its.
      if (sink->pid > 0) ::kill(-sink->pid, SIGKILL);
      return;
    }
    to.append(bytes);
  };
  Events ev;
  ev.out = [sink, keep](std::string_view b) { keep(sink->out, b); };
  if (spec.err == Stream::pipe) ev.err = [sink, keep](std::string_view b) { keep(sink->err, b); };
  Outcome o;
  auto child = Child::start(spec, std::move(ev), &o.why);
  if (!child) return o;
  o.started = true;
  bool overflowed;
  {
    // Output may pass the limit before the pid is known here. Both sides use the sink's lock, so
    // either keep() sees the pid and kills, or this sees the overflow and does.
    std::lock_guard g(sink->m);
    sink->pid = child->pid();
    overflowed = sink->overflow;
  }
  if (overflowed) child->kill();
  if (spec.in == Stream::pipe) {
    // A failed write before the deadline is no timeout: a tool may stop reading early and still
    // end properly.
    if (!child->write(input, deadline) && std::chrono::steady_clock::now() >= deadline) o.timedOut = true;
    child->closeInput();
  }
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  auto e = o.timedOut ? std::nullopt : child->wait(std::max(left, std::chrono::milliseconds(0)));
  if (!e) {
    o.timedOut = true;
    // After the kill the wait has no limit, so the exit reported is the real one and the last
    // output is in the sink.
    child->kill();
    e = child->wait();
  }
  o.exit = *e;
  std::lock_guard g(sink->m);
  o.out = std::move(sink->out);
  o.err = std::move(sink->err);
  o.overflow = sink->overflow;
  return o;
}

}  // namespace platform::Process
