#pragma once
// The application object: the activation policy and the main loop, which
// is also the toolkit's loop, so the main queue and the windows share it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform {
class Window;
}

namespace platform::App {
enum class Policy { regular, accessory, prohibited };
const char* name(Policy p);
void setActivationPolicy(Policy p);
Policy activationPolicy();
// Loads the window part of the program, once; command-line jobs never call
// this. Empty when loaded, else the sentence that says why it could not be.
// run() and initForTests() load it too, and end the process when it fails.
std::string loadWindows();
// Before run(): windows are made on X11 only (off-screen windows need
// absolute positions, which other backends do not offer).
void useX11Only();
// Runs the main loop on the calling thread; didFinishLaunching runs first
// thing inside it. Returns after terminate(), with every window closed.
// Without a display the loop still runs; windows can then not be made.
void run(const std::function<void()>& didFinishLaunching);
// Ends the main loop (from any thread). SIGTERM and SIGINT end it too.
void terminate();
// Runs on the main thread when SIGTERM or SIGINT arrives, before the loop
// ends and the windows close (a signal cannot wait for any answer).
void onEndSignal(std::function<void()> fn);
// Whether windows can be made (the toolkit found a display).
bool hasDisplay();
// Before run(): sets the toolkit up on the calling thread, which becomes the
// main thread, so a run can tell at once whether it will have windows.
// False without a display.
bool openDisplay();
// For tests that drive windows without run(): sets the toolkit up on the
// calling thread, which becomes the main thread. False without a display.
bool initForTests();
// Brings the application forward (a no-op where the desktop decides).
void activate();
// While one lives, the session is not suspended: work someone waits for.
// Made and ended on any thread; the hold itself is taken on the main queue.
class Activity {
 public:
  explicit Activity(const std::string& reason);
  ~Activity();
  Activity(const Activity&) = delete;
  Activity& operator=(const Activity&) = delete;

 private:
  std::shared_ptr<unsigned> cookie_;
};
// Open windows, front to back.
std::vector<Window*> orderedWindows();
// Closes every open window without asking.
void closeAllWindows();
}  // namespace platform::App
