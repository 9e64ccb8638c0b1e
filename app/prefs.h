#pragma once
// Prefs: the user's preferences; UIScale: the interface scale of every web
// window.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/json.h"

namespace platform {
class PrefStore;
}

namespace app {

namespace Prefs {
// The preference store (the test suite in unattended runs). Other areas
// keep their own keys here too (flagsFolder, officeFonts, importOptions).
platform::PrefStore& d();

// The four switches, in this order.
extern const std::vector<std::string> KEYS;

bool docTabs();
bool startWindow();
bool splash();
bool mics();
double uiScale();  // 0.8 ... 1.5, else 1.0
int recentMax();   // 1 ... 40, else 16

// The settings dictionary for the page (13 keys; never the API keys).
Json all();
// Stores what it recognises of a page's dictionary. Fails with a sentence
// for the page when an API key could not be saved (the first such one).
Status set(const Json& dict);
// Restores the six preferences; the service settings and the other areas'
// keys stay.
void reset();
}  // namespace Prefs

namespace UIScale {
// Main thread only: hands Prefs::uiScale() to every subscribed web window,
// in subscription order.
void apply();
// Windows subscribe when they are made and leave when they close. Main
// thread only; the id is for unsubscribe.
int subscribe(std::function<void(double)> setZoom);
void unsubscribe(int id);
}  // namespace UIScale

}  // namespace app
