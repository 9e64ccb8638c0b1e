#pragma once
// Saving the pages as a movie: the save panel of files/, then the export
// job into a temporary file that takes the chosen name once complete.
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"

namespace video {

// Returns the job ticket at once; the panel and the work follow.
std::string save(const std::string& name, std::vector<std::string> pages, app::Json opts,
                 const std::optional<std::string>& folder);

}  // namespace video
