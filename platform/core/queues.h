#pragma once
// Work queues: the main queue runs on the GLib main loop of the main thread;
// global work runs on an elastic thread pool that grows whenever every worker
// is busy, so routes that block for minutes never starve the others.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

using Task = std::function<void()>;

namespace Main {
// Marks the calling thread as the main thread (the one that runs the loop).
void adoptCurrentThread();
bool isMain();
// Queues fn on the main loop; never waits.
void async(Task fn);
// Runs fn on the main thread and waits for it; inline when already there.
void sync(const Task& fn);
// Like sync, but gives up after `seconds` and answers false. A task that
// timed out may still run later, so it must own what it touches.
bool syncFor(Task fn, double seconds);
// Runs fn once on the main loop after `seconds`.
void after(double seconds, Task fn);
// Repeating timer on the main loop; returns an id for cancel().
unsigned every(double seconds, std::function<bool()> fn);
void cancel(unsigned timer);
// Runs the main loop on the calling thread until quit().
void run();
void quit();
// Runs pending main-loop work without blocking (tests without a loop).
void drain();
}  // namespace Main

namespace Global {
void async(Task fn);
// Threads alive now (busy or idle); for tests and diagnostics.
std::size_t threads();
}  // namespace Global

// Runs tasks in order on the global pool, at most `width` at once; the rest
// wait in line without a thread.
class WorkQueue {
 public:
  explicit WorkQueue(std::size_t width);
  ~WorkQueue();
  WorkQueue(const WorkQueue&) = delete;
  WorkQueue& operator=(const WorkQueue&) = delete;
  void async(Task fn);
  void sync(const Task& fn);

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// Runs tasks one at a time, in order, on the global pool.
class SerialQueue : public WorkQueue {
 public:
  SerialQueue() : WorkQueue(1) {}
};

// Calls fn(i) for i in [0, n) on up to the number of cores, the caller
// included, and returns when all are done.
void parallelFor(std::size_t n, const std::function<void(std::size_t)>& fn);

}  // namespace platform
