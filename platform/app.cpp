#include "platform/app.h"

#include <atomic>

#include "platform/queues.h"

namespace platform::App {
namespace {
std::atomic<Policy> g_policy{Policy::regular};
}

const char* name(Policy p) {
  switch (p) {
    case Policy::regular: return "regular";
    case Policy::accessory: return "accessory";
    case Policy::prohibited: return "prohibited";
  }
  return "regular";
}

void setActivationPolicy(Policy p) { g_policy = p; }
Policy activationPolicy() { return g_policy; }

void run(const std::function<void()>& didFinishLaunching) {
  Main::adoptCurrentThread();
  Main::async([didFinishLaunching] {
    if (didFinishLaunching) didFinishLaunching();
  });
  Main::run();
}

void terminate() { Main::quit(); }
}  // namespace platform::App
