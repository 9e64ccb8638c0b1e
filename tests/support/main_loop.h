#pragma once
// The main loop of a test process that has no loop running: drained until a
// condition holds or the time is up.
#include <chrono>
#include <functional>
#include <thread>

#include "platform/queues.h"

namespace testing_support {

inline bool pump(const std::function<bool()>& pred, double seconds = 60) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    platform::Main::drain();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  platform::Main::drain();
  return pred();
}

}  // namespace testing_support
