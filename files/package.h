#pragma once
// Saving the pages as a movie, and packaging a document with its pictures
// and fonts into a new folder.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"

namespace files::Dialogs {

// What writing a movie came to.
struct VideoDone {
  enum class How { written, stopped, failed } how = How::failed;
  app::Json facts = app::Json::object();  // written: the writer's own keys
  std::string error;                      // failed: why, as a phrase
};
// Writes the movie for the ticket to the path (its type by the extension),
// watching the ticket's stop mark.
using VideoWriter = std::function<VideoDone(const std::string& ticket, const std::string& path,
                                            const std::vector<std::string>& pages, const app::Json& opts)>;
void setVideoWriter(VideoWriter w);

// Return the job ticket at once; the panel and the work follow.
std::string saveVideo(const std::string& name, std::vector<std::string> pages, app::Json opts,
                      const std::optional<std::string>& folder);
std::string savePackage(const std::string& name, app::Json files, const std::optional<std::string>& folder);

// The folders of a file's relative path in a package (the entry's "path"),
// in order; none when it is missing, absolute or climbs out with "..".
std::optional<std::vector<std::string>> packageParts(const app::Json& entry);

}  // namespace files::Dialogs
