/*
 * Builds requests for the platform's file panels, runs them and hands back the chosen paths, an
 * empty result standing for a cancelled panel. Callers wrap a picker in present(), which moves it
 * to the main queue and sees to the focus around it. The open pickers start in the folder stored
 * as lastDir and store it anew after a choice; pickSave takes its folder from the caller and
 * leaves the setting alone. unattendedChoice turns a path into the same kind of answer with no
 * panel at all.
 */
#include "files/panels.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/exts.h"
#include "platform/core/app.h"
#include "app/prefs.h"
#include "platform/core/bundle.h"
#include "platform/core/folders.h"
#include "platform/core/panels.h"
#include "platform/core/path_name.h"
#include "platform/core/prefstore.h"
#include "platform/core/queues.h"
#include "platform/core/shell.h"
#include "platform/core/text.h"

namespace files::Dialogs {

// IMAGES has to stay above KINDS: objects at namespace scope in one file are initialised in order
// of definition, and KINDS copies IMAGES while it is built.
const std::vector<std::string> IMAGES(app::Exts::PICTURES.begin(), app::Exts::PICTURES.end());
const std::vector<std::string> KINDS = [] {
  std::vector<std::string> k = {"vector", "mirvo", "quillbay", "svg",  "svgz", "ai",
                                "pdf",    "pptx",  "potx",     "ppsx", "ppt",  "idml"};
  k.insert(k.end(), IMAGES.begin(), IMAGES.end());
  return k;
}();

const std::vector<std::string> DOCS = {"md",   "markdown", "txt", "text", "docx", "pptx",       "pdf", "rtf",
                                       "rtfd", "doc",      "odt", "html", "htm",  "webarchive", "csv", "tsv"};

namespace {
// Written by pick and read by lastOptions, which may run on another thread. A cancelled pick, or
// one without options, leaves the earlier value.
std::atomic<bool> g_lastOptions{false};

// The presentation program the companion works with.
const char* const PRESENTATIONS = "com.microsoft.Powerpoint";

// The standard settings of the program's identity, where the last folder
// lives across runs.
platform::PrefStore& standard() {
  // Built on the first call and kept from then on. Without a bundle identifier the studio
  // identifier names the store.
  static platform::PrefStore store(
      platform::prefStorePath(platform::Bundle::identifier().value_or(app::identifiers().studio)));
  return store;
}

bool hasExtension(const std::string& name, const std::vector<std::string>& kinds) {
  const std::string ext = platform::PathName::extension(name);
  // Only the name's extension is lowered, so the entries of kinds must be lower case already:
  // "A.PNG" matches "png" but not "PNG". A name without an extension matches nothing.
  return !ext.empty() && std::find(kinds.begin(), kinds.end(), platform::Text::lower(ext)) != kinds.end();
}

platform::Panels::Request openRequest(const std::vector<std::string>& kinds, const std::string& message, bool many,
                                      const std::string& accept = "Open") {
  platform::Panels::Request req;
  req.title = message;
  req.accept = accept;
  req.extensions = types(kinds.empty() ? KINDS : kinds);
  req.folder = lastDir().value_or("");
  req.many = many;
  return req;
}

std::vector<std::string> runPanel(const std::vector<std::string>& kinds, const std::string& message, bool many,
                                  const std::string& accept) {
  std::vector<std::string> chosen = platform::Panels::run(openRequest(kinds, message, many, accept)).paths;
  // The first path decides which folder is remembered; after a cancelled panel the old one stays.
  if (!chosen.empty()) setLastDir(platform::PathName::folder(chosen.front()));
  return chosen;
}
}  // namespace

// Lowers each extension and drops empty and repeated ones, the first occurrence keeping its place:
// {"PNG", "", "svg", "png"} becomes {"png", "svg"}.
std::vector<std::string> types(const std::vector<std::string>& exts) {
  std::vector<std::string> out;
  for (const auto& e : exts)
    if (!e.empty() && std::find(out.begin(), out.end(), platform::Text::lower(e)) == out.end())
      out.push_back(platform::Text::lower(e));
  return out;
}

void present(bool giveBack, std::function<void()> body) {
  // The body is moved into the queued closure because it runs after present has returned; it must
  // not refer to the caller's locals.
  platform::Main::async([giveBack, body = std::move(body)] {
    // 1. Who was in front, before this program takes the focus.
    const platform::Panels::Front before = platform::Panels::front();
    auto& d = app::Dialogs::shared();
    ++d.open;
    platform::App::activate();
    if (body) body();
    --d.open;
    d.lastUse = app::now();
    // When this program was in front already, there is no other window to give the focus back to.
    if (!giveBack || before.ours) return;
    // The window that was in front gets the focus back; when there was
    // none, or it has gone, the companion does, else a presentation
    // program's window. A moment later, so that the window manager has
    // seen the panel go and given its parent the focus first.
    platform::Main::after(0.25, [before] {
      if (before.window && platform::Panels::stillThere(before)) return platform::Panels::activate(before);
      const std::string& companion = app::G.MAIN_APP;
      if (!companion.empty()) {
        // activateBusName reports whether it worked, so a failure goes on to a search for the
        // companion's window, and failing that to PRESENTATIONS. An activate that is returned ends
        // the search, whatever comes of it.
        if (platform::Panels::activateBusName(companion)) return;
        if (auto f = platform::Panels::findApp(companion); f.window) return platform::Panels::activate(f);
      }
      if (auto f = platform::Panels::findApp(PRESENTATIONS); f.window) platform::Panels::activate(f);
    });
  });
}

std::optional<std::string> pick(const std::vector<std::string>& kinds, const std::string& message, bool options) {
  auto req = openRequest(kinds, message.empty() ? "Open a drawing in " + app::G.APP_NAME : message, false);
  if (options) {
    req.option = "Show Import Options";
    auto v = app::Prefs::d().get("importOptions");
    // A missing preference, or one that is not a boolean, leaves the option off; the type is
    // checked first because get<bool> throws on other types.
    req.optionOn = v && v->is_boolean() && v->get<bool>();
  }
  auto answer = platform::Panels::run(req);
  if (answer.paths.empty()) return std::nullopt;
  if (options) {
    app::Prefs::d().set("importOptions", answer.optionOn);
    // Shift counts for this pick alone: with the option off and Shift held, the preference is
    // stored as false while lastOptions() reports true.
    g_lastOptions = answer.optionOn || answer.shift;
  }
  setLastDir(platform::PathName::folder(answer.paths.front()));
  return answer.paths.front();
}

bool lastOptions() { return g_lastOptions; }

std::optional<std::string> pickSave(const std::string& message, const std::string& name,
                                    const std::vector<std::string>& exts, const std::string& folder) {
  platform::Panels::Request req;
  req.save = true;
  req.title = message;
  req.accept = "Save";
  req.name = name;
  req.folder = folder;
  // Unlike in openRequest, an empty list stays empty here and is not replaced by KINDS.
  req.extensions = types(exts);
  auto answer = platform::Panels::run(req);
  if (answer.paths.empty()) return std::nullopt;
  return answer.paths.front();
}

std::vector<std::string> pickMany(const std::vector<std::string>& kinds, const std::string& message,
                                  const std::string& accept) {
  return runPanel(kinds,
                  message.empty()
                      ? "Open drawings in " + app::G.APP_NAME + " - Shift- or Ctrl-click to open several at once"
                      : message,
                  true, accept);
}

std::optional<std::string> pickFolder(const std::string& message, const std::string& accept) {
  platform::Panels::Request req;
  req.title = message;
  req.accept = accept;
  req.folders = true;
  // Without a folder to start in, the toolkit shows its recent files, where
  // no folder can be chosen.
  req.folder = lastDir().value_or(platform::Folders::home());
  auto answer = platform::Panels::run(req);
  if (answer.paths.empty()) return std::nullopt;
  // Stores the folder that holds the chosen one: after /data/flags the next panel starts in /data,
  // where flags is listed.
  setLastDir(platform::PathName::folder(answer.paths.front()));
  return answer.paths.front();
}

std::optional<std::string> lastDir() {
  auto v = standard().get("lastDir");
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void setLastDir(const std::optional<std::string>& folder) {
  // No folder removes the key, so that lastDir() gives none again. An empty string would be stored
  // as a value.
  if (folder) standard().set("lastDir", *folder);
  else standard().remove("lastDir");
}

std::vector<std::string> unattendedChoice(const std::string& path, const std::vector<std::string>& kinds) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  // A file is taken whatever its extension; kinds filters only the entries of a folder. As stat
  // follows links, a link to a file counts as a file.
  if (S_ISREG(st.st_mode)) return {path};
  if (!S_ISDIR(st.st_mode)) return {};
  std::vector<std::string> out;
  std::error_code ec;
  // With ec, a folder that cannot be opened gives an end iterator instead of an exception, and so
  // an empty choice. Subfolders are not entered.
  for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
    std::error_code fe;
    if (e.is_regular_file(fe) && hasExtension(e.path().filename().string(), kinds)) out.push_back(e.path().string());
  }
  // Directory order is unspecified, so sorting makes runs repeatable. The order is by bytes:
  // "B.svg" comes before "a.svg".
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace files::Dialogs
