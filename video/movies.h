#pragma once
// Movies placed on pages: their facts and poster for the page, and which
// of them this run may hand out.
#include <string>
#include <vector>

#include "app/json.h"

namespace video::Movies {

// Movie extensions, lower case, in this order: mp4, mov, m4v.
const std::vector<std::string>& EXTS();
// An absolute path with a movie extension.
bool isMoviePath(const std::string& path);
// "video/quicktime" for a .mov, "video/mp4" for any other.
std::string mime(const std::string& path);
// The movie's description (dur, w, h, size, poster) or the failure
// description. Paths described here may be served afterwards.
app::Json info(const std::string& path);
// Whether GET /videofile may send the file: a movie path described by
// info(), or granted to the page (a movie this run wrote).
bool mayServe(const std::string& path);

}  // namespace video::Movies
