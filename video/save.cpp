#include "video/save.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "app/config.h"
#include "app/dialogs.h"
#include "files/dialogs.h"
#include "files/panels.h"
#include "files/save.h"
#include "platform/core/keep_write.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "server/routes.h"
#include "video/export.h"
#include "video/film.h"
#include "video/movies.h"

namespace video {

namespace {
std::mutex writingLock;
// Temporary movies that jobs of this run are writing.
std::set<std::string> writing;

// The movie file for a chosen path: kept with a movie extension, else with
// ".mp4" after it; appended tells which.
std::string movieTarget(const std::string& chosen, bool& appended) {
  const auto& exts = Movies::EXTS();
  appended = std::find(exts.begin(), exts.end(), platform::PathName::lowerExtension(chosen)) ==
             exts.end();
  return appended ? chosen + ".mp4" : chosen;
}

struct Video {
  std::string ticket;
  std::vector<std::string> pages;
  app::Json opts;
};

// The movie is written to a temporary file beside the target and takes
// its place only when complete.
void job(std::shared_ptr<Video> v, const std::string& target) {
  platform::Global::async([v, target] {
    auto& d = app::Dialogs::shared();
    std::string temp, error;
    const std::string ext = platform::PathName::lowerExtension(target);
    const std::string ending = ext.empty() ? "" : "." + ext;
    // A program killed while writing leaves its temporary movie behind;
    // they are cleared here, the ones this run is writing kept.
    platform::Files::removeStaleTemps(target, ending, 30, [](const std::string& p) {
      std::lock_guard lk(writingLock);
      return writing.count(p) > 0;
    });
    int fd = platform::Files::makeTemp(target, ending, temp, error);
    if (fd < 0) return d.finish(v->ticket, server::failure({"Could not make the video: " + error}, {{"done", true}}));
    ::close(fd);
    {
      std::lock_guard lk(writingLock);
      writing.insert(temp);
    }
    enum class How { written, stopped, failed } how = How::failed;
    app::Json facts;
    try {
      facts = make(v->ticket, temp, v->pages, v->opts);
      how = How::written;
    } catch (const Stopped&) {
      how = How::stopped;
    } catch (const Fail& f) {
      error = f.errorDescription;
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (how == How::written && ::rename(temp.c_str(), target.c_str()) != 0) {
      how = How::failed;
      error = std::strerror(errno);
    }
    if (how != How::written) ::unlink(temp.c_str());
    {
      std::lock_guard lk(writingLock);
      writing.erase(temp);
    }
    switch (how) {
      case How::written: {
        d.grant(target);
        app::log("Saved video " + files::Dialogs::logName(target) + ".");
        app::Json out = {{"ok", true}, {"done", true}, {"path", target}, {"name", platform::PathName::last(target)}};
        for (auto it = facts.begin(); it != facts.end(); ++it)
          if (!out.contains(it.key())) out[it.key()] = it.value();
        return d.finish(v->ticket, out);
      }
      case How::stopped:
        app::log("Video stopped: " + files::Dialogs::logName(platform::PathName::last(target)) + ".");
        return d.finish(v->ticket, app::Dialogs::cancelled());
      case How::failed:
        return d.finish(v->ticket, server::failure({"Could not make the video: " + error}, {{"done", true}}));
    }
  });
}
}  // namespace

std::string save(const std::string& name, std::vector<std::string> pages, app::Json opts,
                 const std::optional<std::string>& folder) {
  namespace D = files::Dialogs;
  auto v = std::make_shared<Video>(Video{app::Dialogs::shared().ticket(), std::move(pages), std::move(opts)});
  const std::string ticket = v->ticket;
  // The panel's choice gets a movie extension and the question before
  // replacing; an unattended run writes under the name as given.
  auto settle = [v](const std::string& chosen) {
    bool appended = false;
    const std::string target = movieTarget(chosen, appended);
    std::optional<std::string> known;
    if (!appended) known = chosen;
    if (!D::ReplaceAsk::ok({target}, known)) return app::Dialogs::shared().finish(v->ticket, app::Dialogs::cancelled());
    job(v, target);
  };
  if (app::G.TEST_PICK) {
    job(v, D::unattendedFolder() + "/" + name);
    return ticket;
  }
  D::present(true, [v, name, folder, settle] {
    auto chosen = D::pickSave("Save the pages as a video", name, Movies::EXTS(), D::startFolder(folder));
    if (!chosen) return app::Dialogs::shared().finish(v->ticket, app::Dialogs::cancelled());
    bool appended = false;
    D::setLastDir(platform::PathName::folder(movieTarget(*chosen, appended)));
    settle(*chosen);
  });
  return ticket;
}

}  // namespace video
