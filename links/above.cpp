/*
 * Keeps one process-wide set of hooks under a mutex; get() returns a copy, so calls run unlocked.
 */
#include "links/above.h"

#include <mutex>

namespace links::Above {

namespace {
std::mutex lock;
Hooks& hooks() {
  static Hooks* h = new Hooks;
  return *h;
}
}  // namespace

void set(Hooks h) {
  std::lock_guard lk(lock);
  hooks() = std::move(h);
}

Hooks get() {
  std::lock_guard lk(lock);
  return hooks();
}

}  // namespace links::Above
