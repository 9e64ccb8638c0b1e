/*
 * Connects the page's movie and sound requests to the code that does the work. Choosing a file and
 * making a film both answer at once with a ticket, and a picker's result is handed to the shared
 * Dialogs object under that ticket later. Describing a movie and sending its bytes are linked: a
 * path that Movies::info could open is remembered, and the file route asks Movies::mayServe before
 * it opens anything.
 */
#include "video/routes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "app/config.h"
#include "app/dialogs.h"
#include "files/panels.h"
#include "files/save.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "server/server.h"
#include "server/static_web.h"
#include "video/export.h"
#include "video/film.h"
#include "video/movies.h"
#include "video/save.h"

namespace video {

namespace {
// A picker: the canned answer of unattended runs, else the panel; the
// chosen file's facts finish the ticket.
std::string pickJob(const std::vector<std::string>& exts, const std::string& message,
                    std::function<app::Json(const std::string&)> facts, bool cannedAsIs) {
  // Unattended runs: a folder gives its first file of these kinds in byte
  // order; a path of these kinds is itself the choice; else nothing.
  auto canned = [&exts](const std::string& path) -> std::optional<std::string> {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      auto all = files::Dialogs::unattendedChoice(path, exts);
      if (all.empty()) return std::nullopt;
      return all.front();
    }
    // A path that is not a folder is judged by its extension alone, even when stat failed, so a
    // missing file still counts as the choice and it is left to facts to report on it.
    const std::string ext = platform::PathName::lowerExtension(path);
    if (std::find(exts.begin(), exts.end(), ext) == exts.end()) return std::nullopt;
    return path;
  };
  const std::string ticket = app::Dialogs::shared().ticket();
  // Everything is captured by value because the queued work can run after pickJob has returned.
  // Facts may open and decode the file, as Movies::info does for its poster, so it runs on the
  // global queue.
  auto finishWith = [ticket, facts](std::string path) {
    platform::Global::async([ticket, facts, path] { app::Dialogs::shared().finish(ticket, facts(path)); });
  };
  if (app::G.TEST_PICK) {
    // Taken as is, a path of the wrong kind reaches facts and comes back as its failure; through
    // canned it ends as a cancelled pick instead.
    if (cannedAsIs) {
      finishWith(*app::G.TEST_PICK);
    } else {
      auto chosen = canned(*app::G.TEST_PICK);
      if (!chosen) app::Dialogs::shared().finish(ticket, app::Dialogs::cancelled());
      else finishWith(*chosen);
    }
    return ticket;
  }
  files::Dialogs::present(true, [ticket, exts, message, finishWith] {
    auto chosen = files::Dialogs::pick(exts, message);
    if (!chosen) return app::Dialogs::shared().finish(ticket, app::Dialogs::cancelled());
    finishWith(*chosen);
  });
  return ticket;
}
}  // namespace

void addHarnessRoutes(server::RouteTable& t) {
  t.add("POST", "/testvideoframe", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    if (!app::G.TEST_PAGES) return server::unknown(r);
    return testFrames(r.json());
  });
}

void addFileRoutes(server::RouteTable& t) {
  t.file("/videofile", false, [](const server::Request& r) {
    const std::string path = r.q("path");
    // Refused, missing and non-regular files all get this same answer.
    auto none = [] { return server::StaticWeb::raw(404, "text/plain", "not there"); };
    // Only movies this run was given or wrote: a web page's <video> sends
    // no Origin, and must not read the user's other movies.
    if (!Movies::mayServe(path)) return none();
    // With O_NONBLOCK, opening a FIFO that has no writer returns at once instead of hanging the
    // request; the type check below then turns it away.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return none();
    struct stat st;
    // Asking the descriptor rather than the path ties the type and size to the file actually
    // opened, even if the path is replaced meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return none();
    }
    return server::Server::fileBody(Movies::mime(path), "no-store", fd, (unsigned long long)st.st_size,
                                    r.header("origin"));
  });
}

void addSaveRoutes(server::RouteTable& t) {
  t.add("POST", "/video", server::Body::bytes, [](const server::Request& r) -> server::Answer {
    const app::Json& b = r.json();
    std::vector<std::string> pages;
    // One entry that is not a string rules out the whole list, which then fails as empty; a string
    // that does not decode is only skipped.
    if (auto it = b.find("pages");
        it != b.end() && it->is_array() &&
        std::all_of(it->begin(), it->end(), [](const app::Json& v) { return v.is_string(); }))
      for (const auto& v : *it)
        if (std::string bytes; platform::Text::unbase64(v.get<std::string>(), bytes)) pages.push_back(std::move(bytes));
    if (pages.empty()) return server::failure({"Nothing to make a video of."});
    return app::Json{{"ok", true},
                     {"ticket", save(files::Dialogs::cleanName(b), std::move(pages), b,
                                     app::field<std::string>(b, "folder"))}};
  });
  t.add("POST", "/video/cancel", [](const server::Request& r) -> server::Answer {
    // A request without a ticket passes an empty one, and the answer is ok either way.
    app::Dialogs::shared().stop(app::field<std::string>(r.json(), "ticket").value_or(""));
    return app::Json{{"ok", true}};
  });
}

void addRoutes(server::RouteTable& t) {
  t.add("POST", "/video/pick", [](const server::Request&) -> server::Answer {
    return app::Json{{"ok", true},
                     {"ticket", pickJob(Movies::EXTS(), "Place Video: choose a movie (MP4, MOV, M4V)", &Movies::info,
                                        true)}};
  });
  t.add("POST", "/video/info", [](const server::Request& r) -> server::Answer {
    // Answers directly, without a ticket. A missing path becomes empty, which isMoviePath rejects,
    // so the page gets the failure description.
    return Movies::info(app::field<std::string>(r.json(), "path").value_or(""));
  });
  t.add("POST", "/audio/pick", [](const server::Request&) -> server::Answer {
    return app::Json{
        {"ok", true},
        {"ticket", pickJob(AUDIO(), "Music for the video: choose a sound file (M4A, MP3, WAV, AIFF)", &audioInfo, false)}};
  });
}

}  // namespace video
