/*
 * Reads and writes the preferences in one store and passes scale changes on to the open windows.
 * Readers check the stored value each time and fall back to a default, so a missing or odd entry
 * does no harm and reset() need only remove keys. After uiScale changes, UIScale::apply is queued
 * on the main thread, where it reads the new value back and calls each subscriber.
 */
#include "app/prefs.h"

#include <cmath>
#include <mutex>
#include <utility>

#include "app/config.h"
#include "app/keys.h"
#include "platform/core/bundle.h"
#include "platform/core/prefstore.h"
#include "platform/core/queues.h"

namespace app {

namespace Prefs {

const std::vector<std::string> KEYS = {"docTabs", "startWindow", "splash", "mics"};

// The first call fixes the path for the whole run, so G must be filled before it.
platform::PrefStore& d() {
  // Chosen once: unattended runs never touch the user's own settings.
  static platform::PrefStore store(platform::prefStorePath(
      G.UNATTENDED ? std::string(ZQ_SUITE_TEST) : platform::Bundle::identifier().value_or(identifiers().studio)));
  return store;
}

namespace {
bool flag(const char* key) {
  auto v = d().get(key);
  // A missing or non-boolean entry counts as on.
  return v && v->is_boolean() ? v->get<bool>() : true;
}
// A stored number, 0 when nothing or something else is stored.
double number(const char* key) {
  auto v = d().get(key);
  return v && v->is_number() ? v->get<double>() : 0.0;
}
}  // namespace

bool docTabs() { return flag("docTabs"); }
bool startWindow() { return flag("startWindow"); }
bool splash() { return flag("splash"); }
bool mics() { return flag("mics"); }

double uiScale() {
  double v = number("uiScale");
  // Values out of range are replaced, not clamped: a stored 2.0 reads as 1.0, as does the 0 of a
  // missing entry.
  return v >= 0.8 && v <= 1.5 ? v : 1.0;
}

int recentMax() {
  // Truncates before the range check, so 40.9 gives 40, while 0.9 becomes 0 and gives 16.
  double v = std::trunc(number("recentMax"));
  return v >= 1 && v <= 40 ? static_cast<int>(v) : 16;
}

Json all() {
  const bool claudeSet = !Keys::claude().empty() || G.CLAUDE_URL.has_value();
  return Json{{"docTabs", docTabs()},
              {"startWindow", startWindow()},
              {"splash", splash()},
              {"mics", mics()},
              {"uiScale", uiScale()},
              {"recentMax", recentMax()},
              {"googleKeySet", !Keys::google().empty()},
              {"geminiKeySet", !Keys::gemini().empty()},
              {"geminiModel", Keys::geminiModel()},
              {"claudeKeySet", claudeSet},
              {"claudeModel", Keys::claudeModel()},
              {"claudeModelName", Keys::claudeModelName()},
              {"claudeEffort", Keys::claudeEffort()}};
}

Status set(const Json& dict) {
  if (!dict.is_object()) return {};
  for (const std::string& k : KEYS)
    if (auto it = dict.find(k); it != dict.end() && it->is_boolean()) d().set(k, it->get<bool>());
  if (auto it = dict.find("uiScale"); it != dict.end() && it->is_number()) {
    double v = it->get<double>();
    // Clamps on the way in, so 2 is stored as 1.5 and not read back as the default.
    v = v < 0.8 ? 0.8 : v > 1.5 ? 1.5 : v;
    d().set("uiScale", v);
    platform::Main::async(UIScale::apply);
  }
  if (auto it = dict.find("recentMax"); it != dict.end() && it->is_number()) {
    double v = std::trunc(it->get<double>());
    // Clamping before the cast keeps a huge number within int: 1e12 is stored as 40.
    d().set("recentMax", static_cast<int>(v < 1 ? 1 : v > 40 ? 40 : v));
  }
  Status done;
  for (const char* k : {"googleKey", "geminiKey", "geminiModel", "claudeKey", "claudeModel", "claudeEffort"}) {
    auto it = dict.find(k);
    if (it == dict.end() || !it->is_string()) continue;
    Status one = Keys::set(k, it->get<std::string>());
    // The loop goes on after a failure, so the remaining settings are still stored.
    if (!one && done) done = std::move(one);
  }
  return done;
}

void reset() {
  for (const std::string& k : KEYS) d().remove(k);
  d().remove("uiScale");
  d().remove("recentMax");
  platform::Main::async(UIScale::apply);
}

}  // namespace Prefs

namespace UIScale {

namespace {
std::mutex g_lock;
int g_next = 0;
std::vector<std::pair<int, std::function<void(double)>>> g_windows;
}  // namespace

void apply() {
  decltype(g_windows) windows;
  {
    std::lock_guard lk(g_lock);
    // The callbacks run on a copy, outside the lock, so one that subscribes or unsubscribes does
    // not deadlock.
    windows = g_windows;
  }
  for (auto& [id, setZoom] : windows) setZoom(Prefs::uiScale());
}

int subscribe(std::function<void(double)> setZoom) {
  std::lock_guard lk(g_lock);
  g_windows.emplace_back(++g_next, std::move(setZoom));
  return g_next;
}

void unsubscribe(int id) {
  std::lock_guard lk(g_lock);
  // An unknown id removes nothing.
  std::erase_if(g_windows, [id](const auto& w) { return w.first == id; });
}

}  // namespace UIScale

}  // namespace app
