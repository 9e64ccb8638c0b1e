#pragma once
// One listening session: what the page polls, what the engine and the
// sources fill in. Every field under the session's own lock.
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/json.h"

namespace voice {

// Why a session ended, and the sentence shown with it.
namespace Need {
inline constexpr const char* NONE_SAY = "This program cannot use the microphone - install the newest NORVANTA / ZAR Quill Bay.";
inline constexpr const char* NOMIC_SAY = "No microphone was found on this computer.";
inline constexpr const char* FRONT_SAY = "NORVANTA listens only while it is in front.";
// The sound server refused the connection: Linux has no privacy pane for
// it; the sound settings are where the input is chosen.
inline constexpr const char* MIC_SAY =
    "The microphone is not allowed for NORVANTA. Allow it in the sound settings (Settings › Sound › Input).";
inline constexpr const char* LANG_SAY = "Speech recognition for that language is not available on this computer now.";
}  // namespace Need

class Session {
 public:
  using Clock = std::chrono::steady_clock;
  using Stopper = std::function<void(bool cancel)>;

  Session(std::string lang, bool command);
  const std::string id;
  const std::string lang;
  const bool command;

  // Sets the state unless the session is ending or done.
  void go(const std::string& state);
  // A final (appended when not empty; the partial cleared) or a partial
  // (taken when it differs); either stamps `changed`.
  void heard(const std::string& text, bool final);
  void loud(double level);
  // Ends it once: state done, partial emptied, need and msg when given.
  void end(const std::string& need = "", const std::string& msg = "");
  // Installs the stop action; a session already ending or done calls it at
  // once with cancel true.
  void stops(Stopper action);
  // Done at once on cancel or without a stop action, else ending; the
  // action is taken out and called after the lock is released.
  void stop(bool cancel);
  // More than 5 s since the page last polled.
  bool left() const;
  // A partial unchanged for more than 0.75 s.
  bool quiet() const;
  void touched();
  // The poll reply for a page that holds n finals; stamps `asked`.
  app::Json answer(long long n);
  bool isDone() const;
  bool isEnding() const;
  std::string state() const;

  static constexpr std::chrono::milliseconds LEFT_AFTER{5000};
  static constexpr std::chrono::milliseconds QUIET_AFTER{750};

 private:
  mutable std::mutex lock_;
  std::string state_ = "asking";
  std::vector<std::string> finals_;
  std::string partial_;
  double level_ = 0;
  std::string need_, msg_;
  Clock::time_point asked_, changed_;
  Stopper stopper_;
};

}  // namespace voice
