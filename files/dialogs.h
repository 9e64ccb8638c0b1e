#pragma once
// Loading any file by kind into the document dictionary the page opens.
// app::Dialogs keeps the tickets and granted paths; this is the file side.
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/json.h"
#include "files/panels.h"  // the picture extensions the panels share

namespace files::Dialogs {

// Reads the file at `path` by its kind. Never throws, never shows anything;
// a refusal is {ok false, done true, msg}. ticket: progress and stop of a
// long read; peek: a multi-page PDF may answer with its page list; only:
// the PDF pages to convert.
app::Json load(const std::string& path, const std::optional<std::string>& ticket = std::nullopt, bool peek = false,
               const std::optional<std::vector<int>>& only = std::nullopt);

// The file name as one log line shows it: a line break reads as \n.
std::string logName(std::string_view name);

}  // namespace files::Dialogs
