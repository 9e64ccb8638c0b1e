#include "video/movies.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "app/dialogs.h"
#include "platform/core/path_name.h"
#include "platform/core/text.h"
#include "platform/pictures/codecs.h"
#include "platform/video/feed.h"
#include "platform/video/sound.h"
#include "server/routes.h"

namespace video::Movies {

namespace {
std::mutex namedLock;
std::set<std::string> named;  // movies this run described to the page

app::Json notMovie(const std::string& name) {
  return server::failure({"Place Video: " + name + " is not a movie file NORVANTA can play (MP4, MOV, M4V)."},
                         {{"done", true}});
}

// The picture at t, upright, within 1920 x 1920, as JPEG.
std::optional<platform::Bitmap> poster(const std::string& path, double t) {
  auto feed = platform::Feed::open(path);
  if (!feed) return std::nullopt;
  // Scaled down as it is converted: a large movie never exists whole here.
  feed->limit(1920);
  return feed->frame(t);
}
}  // namespace

const std::vector<std::string>& EXTS() {
  static const std::vector<std::string> exts = {"mp4", "mov", "m4v"};
  return exts;
}

bool isMoviePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  const auto& e = EXTS();
  return std::find(e.begin(), e.end(), platform::PathName::lowerExtension(path)) != e.end();
}

std::string mime(const std::string& path) {
  return platform::PathName::lowerExtension(path) == "mov" ? "video/quicktime" : "video/mp4";
}

app::Json info(const std::string& path) {
  const std::string name = platform::PathName::last(path);
  struct stat st;
  // Only regular files: a FIFO or device under a movie's name would block.
  if (!isMoviePath(path) || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return notMovie(name);
  const platform::MediaFacts f = platform::mediaFacts(path);
  // Only what the movie reader takes may be sent to the page afterwards.
  if (f.opened) {
    std::lock_guard lk(namedLock);
    named.insert(path);
  }
  app::Json out = {{"ok", true},      {"done", true}, {"path", path},          {"name", name},
                   {"dur", f.dur > 0 ? app::Json(f.dur) : app::Json(0)}, {"w", f.w}, {"h", f.h},
                   {"size", (long long)st.st_size}};
  if (f.videoTracks > 0) {
    if (auto p = poster(path, std::min(f.dur / 3, 1.0)))
      if (auto jpeg = platform::Codecs::jpeg(*p, 0.85)) {
        out["poster"] = platform::Text::base64(*jpeg);
        if (f.w == 0) out["w"] = p->width(), out["h"] = p->height();
      }
  }
  return out;
}

bool mayServe(const std::string& path) {
  if (!isMoviePath(path)) return false;
  {
    std::lock_guard lk(namedLock);
    if (named.count(path)) return true;
  }
  return app::Dialogs::shared().isGranted(path);
}

}  // namespace video::Movies
