#pragma once
// The words of a document the user chooses, for the page's Design from Text.
#include <string>

#include "app/json.h"

namespace files::Dialogs {

// Returns the job ticket at once; the panel and the reading follow.
std::string readDoc();
// The reading step alone: the result for the file at path.
app::Json readDocAt(const std::string& path);

}  // namespace files::Dialogs
