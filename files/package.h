#pragma once
// Packaging a document with its pictures and fonts into a new folder.
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"

namespace files::Dialogs {

// Returns the job ticket at once; the panel and the work follow.
std::string savePackage(const std::string& name, app::Json files, const std::optional<std::string>& folder);

// The folders of a file's relative path in a package (the entry's "path"),
// in order; none when it is missing, absolute or climbs out with "..".
std::optional<std::vector<std::string>> packageParts(const app::Json& entry);

}  // namespace files::Dialogs
