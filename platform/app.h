#pragma once
// The application object: the activation policy and the main loop.
#include <functional>
#include <string>

namespace platform::App {
enum class Policy { regular, accessory, prohibited };
const char* name(Policy p);
void setActivationPolicy(Policy p);
Policy activationPolicy();
// Runs the main loop on the calling thread; didFinishLaunching runs first
// thing inside it. Returns after terminate().
void run(const std::function<void()>& didFinishLaunching);
// Ends the main loop (from any thread).
void terminate();
}  // namespace platform::App
