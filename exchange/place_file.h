#pragma once
// Place on Slide: the page's one-slide package staged as a file for the
// add-in, the user's pasteboard kept meanwhile and put back when the page
// is done; and PowerPoint brought to the front. New decks kept in the
// user's deck folder and opened, and the slide-design engine's two jobs.
#include <functional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "app/json.h"

namespace exchange {

// A folder of the shared temporary folder for unattended runs: made 0700 and
// used only when it is a real folder of this user; its path, or why not.
app::Result<std::string> ownTempFolder(const std::string& name);

namespace PlaceFile {
// The staging folder.
app::Result<std::string> dir();
// POST /place/stage: the package's bytes.
app::Json stage(std::string_view body);
// POST /place/done.
void done();
// Runs fn on the main thread and returns when it ran.
void onMain(const std::function<void()>& fn);
}  // namespace PlaceFile

namespace Front {
inline constexpr const char* PPT = "com.microsoft.Powerpoint";
// The window class PowerPoint's windows carry: its desktop entry's
// StartupWMClass, or the entry's id when it names none.
std::string windowClass();
// Main thread: PowerPoint's window to the front when it runs.
void powerPoint();
}  // namespace Front

namespace NewDeck {
app::Result<std::string> dir();
// POST /ppt/newdeck.
app::Json make(std::string_view bytes, const std::string& name);
}  // namespace NewDeck

namespace SmartDeck {
inline constexpr const char* NOT_THERE =
    "Visualise with Mosaicry uses Mosaicry's engine, which is not running on this computer - install Mosaicry (it "
    "starts at login), then try again.";
// The engine's answer as a JSON object, or none; done runs once, on a
// thread of the global pool.
void call(const std::string& path, const app::Json* body, double timeout, std::function<void(std::optional<app::Json>)> done);
void styles(const std::string& ticket);
void create(const std::string& text, const std::string& style, bool solid, const std::string& ticket);
}  // namespace SmartDeck

}  // namespace exchange
