/*
 * Runs the open panels as ticketed jobs: a public function takes a ticket from the shared dialogs
 * and returns it, and the outcome goes to finish on that ticket as a result, a failure or a
 * cancel. The panel callback chooses paths and hands them to the readers, which load files on the
 * global queue, or to the document windows, whose callback finishes the ticket. When TEST_PICK is
 * set no panel is shown, and the open functions take their path from it instead.
 */
#include "files/open_panels.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "app/config.h"
#include "app/dialogs.h"
#include "files/dialogs.h"
#include "files/panels.h"
#include "files/save.h"
#include "app/prefs.h"
#include "app/exts.h"
#include "links/library.h"
#include "links/pdf_pic.h"
#include "platform/core/files.h"
#include "platform/core/path_name.h"
#include "platform/core/prefstore.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "server/routes.h"
#include "windows/doc_windows.h"

namespace files::Dialogs {

namespace {
// The names in a folder in text order, with their extension among exts.
std::optional<std::vector<std::string>> listed(const std::string& folder, const std::vector<std::string>& exts,
                                               bool dropHidden) {
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A folder that cannot be opened gives none, while one without a match gives an empty list.
  // openFiles answers the first as a cancel and the second as a failure to read pictures.
  if (ec) return std::nullopt;
  std::vector<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string n = it->path().filename().string();
    if (dropHidden && !n.empty() && n[0] == '.') continue;
    // Entries of exts match only when written exactly as lowerExtension returns them.
    if (std::find(exts.begin(), exts.end(), platform::PathName::lowerExtension(n)) != exts.end())
      names.push_back(n);
  }
  // Plain byte order on the bare names: "10.png" comes before "2.png", and "B.png" before "a.png".
  std::sort(names.begin(), names.end());
  for (auto& n : names) n = folder + "/" + n;
  return names;
}

// stat follows links, so a link to a folder counts as one; a path that cannot be examined does
// not.
bool isFolder(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void readPictures(const std::string& ticket, std::vector<std::string> paths) {
  platform::Global::async([ticket, paths = std::move(paths)] {
    auto& d = app::Dialogs::shared();
    // At most the first 60 paths are read, and the progress text counts against that limit: 70
    // paths show "of 60".
    const std::size_t n = std::min<std::size_t>(paths.size(), 60);
    app::Json files = app::Json::array();
    for (std::size_t i = 0; i < n; ++i) {
      // The fraction is set before the picture is read, so four pictures report 0, 0.25, 0.5 and
      // 0.75; finish marks the end.
      d.step(ticket, static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(n, 1)),
             "Reading picture " + std::to_string(i + 1) + " of " + std::to_string(n));
      app::Json p = load(paths[i]);
      // A picture that fails to load is left out and the rest go on; the job fails only when none
      // is left.
      if (!p.value("ok", false)) continue;
      const std::string& path = paths[i];
      app::Json e = {{"name", platform::PathName::last(path)},
                     {"path", path},
                     {"ext", platform::PathName::lowerExtension(path)}};
      // The picture's content comes as either a "b64" or a "blob" string, and an entry with
      // neither is dropped. A missing mime becomes an empty string, so "b64" entries have that key
      // in every case.
      if (p.contains("b64") && p["b64"].is_string()) {
        e["b64"] = std::move(p["b64"]);
        e["mime"] = p.contains("mime") && p["mime"].is_string() ? p["mime"] : app::Json("");
      } else if (p.contains("blob") && p["blob"].is_string()) {
        e["blob"] = std::move(p["blob"]);
      } else {
        continue;
      }
      files.push_back(std::move(e));
    }
    if (files.empty())
      return d.finish(ticket, server::failure({"None of those could be read as pictures."}, {{"done", true}}));
    d.finish(ticket, {{"ok", true}, {"done", true}, {"files", std::move(files)}});
  });
}

// Shared by the closures of one openFile call, which run after openFile has returned. options is
// filled in late, since it is known only once a file has been picked.
struct OpenCall {
  std::string ticket;
  bool window = false, picture = false;
  bool options = false;  // import options asked for
};

void oneFile(std::shared_ptr<OpenCall> c, const std::string& path) {
  if (c->window) {
    windows::DocWindows::shared().open(
        path, true, std::nullopt, c->ticket, false,
        [c, path](std::optional<std::string> id, std::optional<std::string> msg) {
          // An id decides: a message counts as failure only when no id came with it.
          if (msg && !id) return app::Dialogs::shared().finish(c->ticket, server::failure({*msg}, {{"done", true}}));
          app::Dialogs::shared().finish(c->ticket, {{"ok", true},
                                                    {"done", true},
                                                    {"window", true},
                                                    {"id", id.value_or("")},
                                                    {"name", platform::PathName::last(path)}});
        });
    return;
  }
  platform::Global::async([c, path] {
    const std::string ext = platform::PathName::lowerExtension(path);
    // For a picture, a file of a PDF page kind is answered with its page 1 rendered; other kinds
    // take the ordinary load below.
    if (c->picture &&
        std::find(app::Exts::PDF_PAGES.begin(), app::Exts::PDF_PAGES.end(), ext) != app::Exts::PDF_PAGES.end())
      return app::Dialogs::shared().finish(c->ticket, links::PDFPic::render(path, 1));
    app::Json payload = load(path, c->ticket, true);
    if (c->options) payload["options"] = true;
    app::Dialogs::shared().finish(c->ticket, std::move(payload));
  });
}

// Only the first path carries the ticket. With three paths, the first one's outcome answers the
// caller, and the other two are opened in windows without reporting back. The empty check must
// come first, as front() needs an element.
void severalFiles(std::shared_ptr<OpenCall> c, const std::vector<std::string>& paths) {
  if (paths.empty()) return app::Dialogs::shared().finish(c->ticket, app::Dialogs::cancelled());
  oneFile(c, paths.front());
  for (std::size_t i = 1; i < paths.size(); ++i) windows::DocWindows::shared().open(paths[i], true);
}
}  // namespace

std::string openFiles(const std::vector<std::string>& kinds, const std::string& prompt) {
  const std::string ticket = app::Dialogs::shared().ticket();
  if (app::G.TEST_PICK) {
    const std::string pick = *app::G.TEST_PICK;
    platform::Main::async([ticket, pick] {
      // The pick must be a folder here; a single file ends as a cancel. kinds is not consulted,
      // only IMAGES.
      auto names = isFolder(pick) ? listed(pick, IMAGES, false) : std::nullopt;
      if (!names) return app::Dialogs::shared().finish(ticket, app::Dialogs::cancelled());
      readPictures(ticket, std::move(*names));
    });
    return ticket;
  }
  present(false, [ticket, kinds, prompt] {
    auto chosen =
        pickMany(kinds.empty() ? IMAGES : kinds, prompt.empty() ? "Choose the pictures to place" : prompt, "Place");
    if (chosen.empty()) return app::Dialogs::shared().finish(ticket, app::Dialogs::cancelled());
    readPictures(ticket, std::move(chosen));
  });
  return ticket;
}

std::string openFile(const std::vector<std::string>& kinds, const std::string& prompt, bool window, bool options,
                     bool picture) {
  auto c = std::make_shared<OpenCall>();
  c->ticket = app::Dialogs::shared().ticket();
  c->window = window;
  c->picture = picture;
  if (app::G.TEST_PICK) {
    const std::string pick = *app::G.TEST_PICK;
    platform::Main::async([c, pick, options] {
      const char* env = std::getenv("ZQUILL_FILES_TEST_IMPORTOPTS");
      c->options = options && env && std::string(env) == "1";
      // A folder opens all its matching files, hidden ones left out; an unreadable folder becomes
      // an empty list, which severalFiles answers as a cancel.
      if (c->window && isFolder(pick)) return severalFiles(c, listed(pick, KINDS, true).value_or(std::vector<std::string>{}));
      if (!platform::Files::exists(pick)) return app::Dialogs::shared().finish(c->ticket, app::Dialogs::cancelled());
      oneFile(c, pick);
    });
    return c->ticket;
  }
  present(!window, [c, kinds, prompt, options] {
    // Only window mode lets several files be chosen, because the page takes a single answer.
    if (c->window) return severalFiles(c, pickMany(kinds, prompt));
    auto chosen = pick(kinds, prompt, options);
    if (!chosen) return app::Dialogs::shared().finish(c->ticket, app::Dialogs::cancelled());
    c->options = options && lastOptions();
    oneFile(c, *chosen);
  });
  return c->ticket;
}

std::string chooseFlagsFolder(bool reset) {
  const std::string ticket = app::Dialogs::shared().ticket();
  // The ticket is already finished when the caller receives it, as no panel is involved.
  if (reset) {
    app::Prefs::d().remove("flagsFolder");
    app::Dialogs::shared().finish(ticket, {{"ok", true}, {"done", true}});
    return ticket;
  }
  if (app::G.TEST_PICK) {
    app::Dialogs::shared().finish(ticket, app::Dialogs::cancelled());
    return ticket;
  }
  present(true, [ticket] {
    auto folder = pickFolder("Flags: choose the folder of flag styles (each style a folder of <Country>.png)", "Choose");
    if (!folder) return app::Dialogs::shared().finish(ticket, app::Dialogs::cancelled());
    // Checked before the preference is written, so a cancel or a folder without styles leaves the
    // earlier choice in place.
    if (links::Library::styles(*folder).empty())
      return app::Dialogs::shared().finish(
          ticket, server::failure({"That folder has no folders of flag pictures (.png) in it."}, {{"done", true}}));
    app::Prefs::d().set("flagsFolder", *folder);
    app::Dialogs::shared().finish(ticket, {{"ok", true}, {"done", true}});
  });
  return ticket;
}

}  // namespace files::Dialogs
