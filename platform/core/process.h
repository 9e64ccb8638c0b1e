#pragma once
// Child processes: started with posix_spawn (no shell), in a process group of
// their own, with nothing of ours but the three standard streams: every other
// descriptor is closed in the child, whatever its close-on-exec flag, so the
// listening socket never reaches a tool.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::Process {

// The longest line a reader keeps: a broken tool cannot grow memory without bound.
inline constexpr std::size_t kMaxLine = 1 << 20;

// Splits bytes into lines as they arrive. A line longer than maxLine is
// dropped whole, up to and including its line feed.
class LineReader {
 public:
  explicit LineReader(std::size_t maxLine = kMaxLine) : max_(maxLine) {}
  // Calls fn for each whole line in the bytes fed so far, without its line feed.
  void feed(std::string_view bytes, const std::function<void(std::string_view)>& fn);
  // Bytes after the last line feed, not yet a line.
  const std::string& pending() const { return buf_; }

 private:
  std::string buf_;
  std::size_t max_;
  bool skipping_ = false;
};

// What a standard stream of the child is joined to.
enum class Stream { null, pipe, inherit };

struct Spec {
  std::string program;              // a path, or a name looked up on PATH
  std::vector<std::string> args;    // after the program's own name
  std::string folder;               // working folder; empty: ours
  std::optional<std::vector<std::string>> env;  // "NAME=value" entries; none: ours
  Stream in = Stream::pipe;
  Stream out = Stream::pipe;
  Stream err = Stream::null;
};

struct Exit {
  int code = -1;   // the exit code, -1 when a signal ended it
  int signal = 0;  // the signal that ended it, 0 when it exited
  bool ok() const { return signal == 0 && code == 0; }
};

// Called on the child's watch thread, in order: output as it arrives, then
// exit once. Nothing is called after the Child is destroyed.
struct Events {
  std::function<void(std::string_view)> out;      // standard output bytes as read
  // Standard output lines, without the line feed (bytes after the last one are no line).
  std::function<void(std::string_view)> line;
  std::function<void(std::string_view)> err;      // standard error bytes, when it is a pipe
  std::function<void(std::string_view)> errLine;  // standard error lines, when it is a pipe
  std::function<void(const Exit&)> exit;          // after the last output
  std::size_t maxLine = kMaxLine;
};

class Child {
 public:
  // Starts the child; null with the system's reason in `why` when it cannot.
  static std::unique_ptr<Child> start(const Spec& spec, Events events, std::string* why = nullptr);
  // Closes the child's input and stops the events; a running child is left to
  // end by itself (a tool reading its input then sees its end) and is reaped.
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  int pid() const;
  // Writes all of bytes to the child's input, one caller at a time (so one
  // call's bytes are never interleaved with another's). False when the input
  // is closed, the child stopped reading for good, or the deadline passed.
  // Never raises SIGPIPE.
  bool write(std::string_view bytes,
             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);
  // Closes the child's input (it reads end of file); a blocked write gives up.
  void closeInput();
  bool running() const;
  // Asks the child's process group to end (SIGTERM), or ends it (SIGKILL).
  void terminate();
  void kill();
  // The exit, once it happened and the exit event returned; none when the
  // child still runs after `limit`.
  std::optional<Exit> wait(std::chrono::milliseconds limit);
  Exit wait();

  struct State;

 private:
  explicit Child(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

// One run of a tool: `input` on its standard input (then closed), its output
// and error collected (each up to maxOutput: past it the tool is killed), and
// the tool killed when it has not ended after `limit`.
struct Outcome {
  bool started = false;
  std::string why;        // why it did not start
  Exit exit;
  bool timedOut = false;
  bool overflow = false;  // it wrote more than maxOutput and was killed
  std::string out, err;
};
Outcome run(Spec spec, std::string_view input, std::chrono::milliseconds limit,
            std::size_t maxOutput = std::size_t(256) << 20);

}  // namespace platform::Process
