#include "shell/splash.h"

#include <algorithm>
#include <cmath>

#include "app/config.h"
#include "platform/core/app.h"
#include "platform/core/queues.h"
#include "platform/core/shell.h"

namespace shell {

const std::vector<SplashStep>& splashTimeline() {
  static const std::vector<SplashStep> steps = {
      {1.3, "window.splashStatus && splashStatus('Opening your workspace\u2026', .62)"},
      {2.4, "window.splashStatus && splashStatus('Ready', 1)"},
      {2.9, "", true, true},
      {6.0, "", true, false},
  };
  return steps;
}

platform::Rect splashFrame(const platform::Rect& v, bool about) {
  const double w = about ? 640 : 960, h = about ? 544 : 540;
  return {std::round(v.x + v.w / 2 - w / 2), std::round(v.y + v.h / 2 - h / 2 - 40), w, h};
}

Splash& Splash::shared() {
  static Splash* s = new Splash();  // scheduled steps may outlive main's locals
  return *s;
}

namespace {
constexpr double FADE_IN = 0.18, FADE_OUT = 0.35;

// Animates the window's opacity; done runs at the end. Without compositing
// there is no translucency, so the change is immediate.
void fade(const std::shared_ptr<platform::Window>& w, double from, double to, double seconds,
          std::function<void()> done) {
  if (seconds <= 0 || !platform::Shell::composited()) {
    platform::Shell::setOpacity(*w, to);
    if (done) done();
    return;
  }
  const double start = app::now();
  platform::Shell::setOpacity(*w, from);
  platform::Main::every(1.0 / 60, [w, from, to, seconds, start, done] {
    double t = std::min(1.0, (app::now() - start) / seconds);
    platform::Shell::setOpacity(*w, from + (to - from) * t);
    if (t < 1) return true;
    if (done) done();
    return false;
  });
}
}  // namespace

void Splash::show(bool about) {
  if (win_) return;
  auto screen = platform::Screens::main();
  if (!screen) return;
  const platform::Rect frame = splashFrame(screen->visible, about);
  auto w = platform::Window::make(frame, true);
  auto web = w ? platform::WebView::make({}) : nullptr;
  if (!w || !web) return;
  platform::Shell::styleSplash(*w, *web);
  w->setCanBecomeKey(false);
  web->load(app::pageURL(about ? "about.html" : "splash.html", "ver=" + app::G.VERSION), 60);
  w->setContent(web);
  win_ = w;
  web_ = web;
  const int gen = ++generation_;
  fade(w, 0, 1, FADE_IN, nullptr);
  w->orderFront();

  // A click or key press in any of the program's windows closes it; one
  // aimed at the splash itself goes no further.
  platform::Shell::monitorEvents([this](platform::Window* target) {
    const bool onSplash = target && target == win_.get();
    close(true);
    return onSplash;
  });

  if (about) {
    platform::App::activate();
    watchFocus();
    return;
  }
  for (const SplashStep& s : splashTimeline()) {
    platform::Main::after(s.at, [this, s, gen] {
      if (gen != generation_) return;
      if (s.close) close(s.fade);
      else if (web_) web_->evaluate(s.script);
    });
  }
}

// About leaves when the program loses the focus: when none of its windows
// is active any more after one was.
void Splash::watchFocus() {
  wasActive_ = platform::Shell::anyWindowActive();
  focusTimer_ = platform::Main::every(0.25, [this] {
    bool active = platform::Shell::anyWindowActive();
    if (wasActive_ && !active) {
      focusTimer_ = 0;
      close(true);
      return false;
    }
    wasActive_ = active;
    return true;
  });
}

void Splash::close(bool fadeOut) {
  if (!win_) return;
  auto w = std::move(win_);
  win_ = nullptr;
  ++generation_;
  platform::Shell::monitorEvents(nullptr);
  if (focusTimer_) platform::Main::cancel(focusTimer_);
  focusTimer_ = 0;
  web_ = nullptr;
  fade(w, 1, 0, fadeOut ? FADE_OUT : 0, [w] { w->close(); });
}

}  // namespace shell
