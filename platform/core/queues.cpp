/*
 * Moves closures between threads along three paths: onto the session module's loop, onto a shared
 * pool of detached threads, and through bounded queues that borrow pool threads. The blocking Main
 * calls compare the caller with the thread id recorded by adoptCurrentThread() to choose between
 * running inline and waiting. A WorkQueue keeps its own backlog and gives the pool only pump jobs,
 * at most its width, which empty that backlog. parallelFor shares one index counter between pool
 * threads and its caller.
 */
#include "platform/core/queues.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/core/session_module.h"

namespace platform {

namespace {
// Until a thread is adopted this holds the id of no thread, so isMain() is false everywhere and
// sync() queues and waits.
std::atomic<std::thread::id> g_mainThread{};
}  // namespace

namespace Main {

void adoptCurrentThread() { g_mainThread = std::this_thread::get_id(); }

bool isMain() { return g_mainThread.load() == std::this_thread::get_id(); }

namespace {
// Always queues, also from the main thread itself.
void post(Task fn) { detail::session().post(std::move(fn)); }
}  // namespace

void async(Task fn) { post(std::move(fn)); }

void sync(const Task& fn) {
  if (isMain()) {
    fn();
    return;
  }
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto w = std::make_shared<Wait>();
  // Capturing fn by reference works because the caller stays blocked until it has run; w is shared
  // so the mutex outlives a waiter that returns first.
  post([w, &fn] {
    fn();
    std::lock_guard lk(w->m);
    w->done = true;
    w->cv.notify_all();
  });
  std::unique_lock lk(w->m);
  w->cv.wait(lk, [&] { return w->done; });
}

bool syncFor(Task fn, double seconds) {
  if (isMain()) {
    fn();
    return true;
  }
  struct Wait {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  };
  auto w = std::make_shared<Wait>();
  post([w, fn = std::move(fn)] {
    fn();
    std::lock_guard lk(w->m);
    w->done = true;
    w->cv.notify_all();
  });
  std::unique_lock lk(w->m);
  return w->cv.wait_for(lk, std::chrono::duration<double>(seconds), [&] { return w->done; });
}

namespace {
// Rounds to the nearest millisecond, negatives to 0: 0.0016 s gives 1.6 + 0.5 = 2.1, cut to 2.
unsigned millis(double seconds) { return static_cast<unsigned>(std::max(0.0, seconds) * 1000.0 + 0.5); }
}  // namespace

void after(double seconds, Task fn) {
  detail::session().every(millis(seconds), [fn = std::move(fn)] {
    fn();
    return false;
  });
}

unsigned every(double seconds, std::function<bool()> fn) { return detail::session().every(millis(seconds), std::move(fn)); }

void cancel(unsigned timer) {
  if (timer) detail::session().cancel(timer);
}

void run() {
  adoptCurrentThread();
  detail::session().run();
}

void quit() { detail::session().quit(); }

void drain() { detail::session().drain(); }

}  // namespace Main

namespace Global {
namespace {
struct Pool {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Task> tasks;
  std::size_t idle = 0;
  std::size_t alive = 0;

  void worker() {
    std::unique_lock lk(m);
    for (;;) {
      while (tasks.empty()) {
        ++idle;
        bool woke = cv.wait_for(lk, std::chrono::seconds(20), [&] { return !tasks.empty(); });
        --idle;
        if (!woke) {
          --alive;
          return;
        }
      }
      Task t = std::move(tasks.front());
      tasks.pop_front();
      lk.unlock();
      t();
      // Destroys the captures while the lock is free: a destructor that queues more work would
      // otherwise block on m.
      t = nullptr;
      lk.lock();
    }
  }
};
Pool& pool() {
  static Pool* p = new Pool;  // never destroyed: workers may outlive main
  return *p;
}
}  // namespace

void async(Task fn) {
  Pool& p = pool();
  bool spawn = false;
  {
    // With one idle worker, a first task finds 1 < 1 false and wakes it; a second queued before it
    // wakes finds 1 < 2 and starts a thread.
    std::lock_guard lk(p.m);
    p.tasks.push_back(std::move(fn));
    // One idle worker per queued task; otherwise grow.
    if (p.idle < p.tasks.size()) {
      ++p.alive;
      spawn = true;
    }
  }
  if (spawn) {
    std::thread([&p] { p.worker(); }).detach();
  } else {
    p.cv.notify_one();
  }
}

std::size_t threads() {
  Pool& p = pool();
  std::lock_guard lk(p.m);
  return p.alive;
}
}  // namespace Global

struct WorkQueue::State : std::enable_shared_from_this<State> {
  std::mutex m;
  std::deque<Task> tasks;
  std::size_t width = 1, running = 0;

  void pump() {
    for (;;) {
      Task t;
      {
        std::lock_guard lk(m);
        if (tasks.empty()) {
          // Leaving is counted under the same lock that saw the queue empty, so a task added next
          // sees the free place and starts a new pump.
          --running;
          return;
        }
        t = std::move(tasks.front());
        tasks.pop_front();
      }
      t();
    }
  }
};

WorkQueue::WorkQueue(std::size_t width) : s_(std::make_shared<State>()) { s_->width = std::max<std::size_t>(1, width); }
WorkQueue::~WorkQueue() = default;

void WorkQueue::async(Task fn) {
  bool start = false;
  {
    std::lock_guard lk(s_->m);
    s_->tasks.push_back(std::move(fn));
    if (s_->running < s_->width) {
      ++s_->running;
      start = true;
    }
  }
  // The pump shares ownership of the state, so tasks already queued still run after the WorkQueue
  // is destroyed.
  if (start) Global::async([s = s_] { s->pump(); });
}

void WorkQueue::sync(const Task& fn) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  async([&] {
    fn();
    std::lock_guard lk(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lk(m);
  cv.wait(lk, [&] { return done; });
}

void parallelFor(std::size_t n, const std::function<void(std::size_t)>& fn) {
  if (n == 0) return;
  std::size_t workers = std::min<std::size_t>(n, std::max(1u, std::thread::hardware_concurrency()));
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;  // guarded by m
  std::mutex m;
  std::condition_variable cv;
  auto body = [&] {
    for (std::size_t i; (i = next.fetch_add(1)) < n;) fn(i);
    std::lock_guard lk(m);
    if (++finished == workers) cv.notify_all();
  };
  for (std::size_t w = 1; w < workers; ++w) Global::async(body);
  body();
  std::unique_lock lk(m);
  // Waits for every worker, not just every index: the queued bodies refer to these locals, even
  // one that starts late and finds no index left.
  cv.wait(lk, [&] { return finished == workers; });
}

}  // namespace platform
