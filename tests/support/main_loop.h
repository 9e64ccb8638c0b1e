#pragma once
// The main loop of a test process that has no loop running: drained until a
// condition holds or the time is up.
#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>

#include "platform/core/queues.h"
#include "tests/support/program.h"

namespace testing_support {

// Like every wait that expects something, at least GENEROUS_SECONDS.
inline bool pump(const std::function<bool()>& pred, double seconds = GENEROUS_SECONDS) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(std::max(seconds, GENEROUS_SECONDS));
  while (std::chrono::steady_clock::now() < end) {
    platform::Main::drain();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  platform::Main::drain();
  return pred();
}

}  // namespace testing_support
