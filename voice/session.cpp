/*
 * Keeps the state of one listening session between the recogniser, which reports text and level,
 * and the page, which polls for them. The state starts at asking, takes what go() sets, and moves
 * through ending to done or straight to done, which is final. Finals are only appended, so the
 * page's count of them is enough to tell what is new. The stop action runs outside the lock
 * because it may call end(), which takes the same lock.
 */
#include "voice/session.h"

#include <algorithm>

#include "platform/core/ids.h"

namespace voice {

// asked_ starts now, so left() can turn true even if the page never polls. changed_ copies asked_,
// which must stay declared before it.
Session::Session(std::string language, bool isCommand)
    : id(platform::uuid()), lang(std::move(language)), command(isCommand), asked_(Clock::now()), changed_(asked_) {}

void Session::go(const std::string& state) {
  std::lock_guard<std::mutex> g(lock_);
  if (state_ == "ending" || state_ == "done") return;
  state_ = state;
}

void Session::heard(const std::string& text, bool final) {
  std::lock_guard<std::mutex> g(lock_);
  if (final) {
    if (!text.empty()) finals_.push_back(text);
    partial_.clear();
  } else if (text != partial_) {
    partial_ = text;
  }
  changed_ = Clock::now();
}

void Session::loud(double level) {
  std::lock_guard<std::mutex> g(lock_);
  // A rise shows at once, a fall is gradual: silence after 1.0 gives 0.7, then 0.49.
  level_ = std::max(level, 0.7 * level_);
}

void Session::end(const std::string& need, const std::string& msg) {
  std::lock_guard<std::mutex> g(lock_);
  if (state_ == "done") return;
  state_ = "done";
  partial_.clear();
  if (!need.empty()) need_ = need;
  if (!msg.empty()) msg_ = msg;
}

void Session::stops(Stopper action) {
  Stopper now;
  {
    std::lock_guard<std::mutex> g(lock_);
    stopper_ = std::move(action);
    if (state_ == "ending" || state_ == "done") now = stopper_;
  }
  if (now) now(true);
}

void Session::stop(bool cancel) {
  Stopper action;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (state_ == "done") return;
    state_ = cancel || !stopper_ ? "done" : "ending";
    action = std::move(stopper_);
    // A moved-from std::function has an unspecified value, so it is emptied here; a second stop()
    // then finds no action and goes to done.
    stopper_ = nullptr;
  }
  if (action) action(cancel);
}

bool Session::left() const {
  std::lock_guard<std::mutex> g(lock_);
  return Clock::now() - asked_ > LEFT_AFTER;
}

bool Session::quiet() const {
  std::lock_guard<std::mutex> g(lock_);
  return !partial_.empty() && Clock::now() - changed_ > QUIET_AFTER;
}

void Session::touched() {
  std::lock_guard<std::mutex> g(lock_);
  changed_ = Clock::now();
}

app::Json Session::answer(long long n) {
  std::lock_guard<std::mutex> g(lock_);
  asked_ = Clock::now();
  app::Json finals = app::Json::array();
  // With 5 finals, n 3 sends the last two, n 9 none and a negative n all.
  std::size_t from = n < 1 ? 0 : static_cast<std::size_t>(std::min<long long>(n, static_cast<long long>(finals_.size())));
  for (std::size_t i = from; i < finals_.size(); ++i) finals.push_back(finals_[i]);
  double still = std::chrono::duration<double>(asked_ - changed_).count();
  return {{"ok", true},     {"on", state_ != "done"}, {"state", state_}, {"finals", finals},
          {"partial", partial_}, {"level", level_},   {"need", need_},   {"msg", msg_},
          {"lang", lang},   {"still", still}};
}

bool Session::isDone() const {
  std::lock_guard<std::mutex> g(lock_);
  return state_ == "done";
}
bool Session::isEnding() const {
  std::lock_guard<std::mutex> g(lock_);
  return state_ == "ending" || state_ == "done";
}
std::string Session::state() const {
  std::lock_guard<std::mutex> g(lock_);
  return state_;
}

}  // namespace voice
