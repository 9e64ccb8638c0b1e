#pragma once
// The splash at studio launch and the About window: one small borderless
// web window at a time, above the others, never taking the focus.
#include <memory>
#include <string>
#include <vector>

#include "platform/core/window.h"

namespace shell {

struct SplashStep {
  double at;           // seconds after the splash showed
  std::string script;  // run in the page; empty for a close
  bool close = false;
  bool fade = false;
  bool operator==(const SplashStep&) const = default;
};
// What the splash does after it showed, in time order.
const std::vector<SplashStep>& splashTimeline();
// The window's frame in a screen's visible area (y grows downwards): 40
// points above the centre, whole points, halves away from zero.
platform::Rect splashFrame(const platform::Rect& visible, bool about);

class Splash {
 public:
  static Splash& shared();
  // Does nothing while a window shows, or without a screen.
  void show(bool about);
  void close(bool fade);
  bool isShowing() const { return win_ != nullptr; }

 private:
  Splash() = default;
  void watchFocus();
  std::shared_ptr<platform::Window> win_;
  std::shared_ptr<platform::WebView> web_;
  unsigned focusTimer_ = 0;
  bool wasActive_ = false;
  int generation_ = 0;  // steps of an earlier window do nothing
};

}  // namespace shell
