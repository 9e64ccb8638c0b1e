/*
 * Hands text and the connector file to Claude's desktop app and finds out whether the connector is
 * already there. Both routes ask problem() first and return its sentence if there is one. The
 * launch itself is queued on the main thread, so an ok reply means the work was queued, not that
 * the app started; a failed launch goes to the log. connectorInstalled() decides whether
 * toClaude() starts the app plainly or with the connector file.
 */
#include "exchange/claude_app.h"

#include <dirent.h>

#include "app/config.h"
#include "exchange/clipboard.h"
#include "platform/core/bundle.h"
#include "platform/core/files.h"
#include "platform/core/folders.h"
#include "platform/core/pasteboard.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/core/workspace.h"
#include "server/routes.h"

namespace exchange::ClaudeApp {

bool app() { return platform::Workspace::installed(ID); }

std::optional<std::string> connector() {
  const std::string path = platform::Bundle::resources() + "/" + CONNECTOR;
  if (!platform::Files::exists(path)) return std::nullopt;
  return path;
}

// The app is checked before the connector file, since the file is of no use without it.
std::optional<std::string> problem() {
  if (!app())
    return std::string("Claude's desktop app is not on this computer - get it at ") + DOWNLOAD +
           ", sign in, then try again.";
  if (!connector()) return std::string("This NORVANTA has no connector inside - it comes with the NORVANTA installer.");
  return std::nullopt;
}

std::string extensionFolder() { return platform::Folders::prefs() + "/Claude/Claude Extensions"; }

std::string word() {
  auto id = platform::Bundle::identifier();
  return id && *id == app::identifiers().norvanta ? "norvanta" : "mirvo";
}

void open() {
  // Checked again because this runs from the main queue, some time after problem() was asked.
  if (!app()) return;
  std::string why;
  if (!platform::Workspace::launch(ID, {}, {}, &why)) app::log("Claude: the desktop app did not start: " + why);
}

void installConnector() {
  auto file = connector();
  if (!app() || !file) return;
  std::string why;
  if (!platform::Workspace::launch(ID, {}, {platform::Files::fileURL(*file).value_or(*file)}, &why))
    app::log("Claude: the connector was not handed to the desktop app: " + why);
}

// An entry counts if its folder name contains word() or its manifest's name is exactly "mirvo". A
// folder that cannot be opened means not installed.
bool connectorInstalled() {
  const std::string folder = extensionFolder();
  DIR* d = ::opendir(folder.c_str());
  if (!d) return false;
  const std::string w = word();
  bool found = false;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // The folder name is lowered before the search, so word() has to stay in lower case.
    if (platform::Text::lower(name).find(w) != std::string::npos) {
      found = true;
      break;
    }
    // A manifest is small; anything else counts as no manifest.
    std::string text;
    if (!platform::Files::readRegular(folder + "/" + name + "/manifest.json", text, 1024 * 1024)) continue;
    // Broken JSON is returned as a discarded value, which is not an object, so the entry is passed
    // over.
    app::Json m = app::Json::parse(text, nullptr, false);
    if (m.is_object() && app::field<std::string>(m, "name") == "mirvo") {
      found = true;
      break;
    }
  }
  ::closedir(d);
  return found;
}

app::Json openConnector() {
  if (auto p = problem()) return server::failure({*p});
  platform::Main::async([] { installConnector(); });
  return {{"ok", true}};
}

app::Json toClaude(const app::Json& body) {
  if (auto p = problem()) return server::failure({*p});
  const std::string text = platform::Text::trimSpaces(app::field<std::string>(body, "text").value_or(""), true);
  // Read once and captured by value, so the reply and the queued work follow the same answer.
  const bool installed = connectorInstalled();
  platform::Main::async([text, installed] {
    // The text is put on the clipboard before the app is launched, so it is there to paste when
    // the app appears. Blank text leaves the clipboard as it was.
    if (!text.empty())
      if (platform::Pasteboard* pb = platform::Pasteboard::named(platform::Pasteboard::GENERAL))
        if (pb->declare({Clipboard::TEXT}) >= 0) pb->setData(Clipboard::TEXT, text);
    if (installed) open();
    else installConnector();
  });
  // copied says there was text to copy; the write happens later and its outcome is not known here.
  return {{"ok", true}, {"installed", installed}, {"copied", !text.empty()}};
}

}  // namespace exchange::ClaudeApp
