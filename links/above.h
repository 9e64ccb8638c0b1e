#pragma once
// What the linked-files area uses of the areas above it (Photoshop import,
// page pictures, the clipboard, window titles): handed down once at start by
// the file loader's install, so that links/ includes nothing above.
// Each is empty until then and its callers then fail as for bad input.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"
#include "app/json.h"

namespace links::Above {

struct PSDPage {
  std::string png;
  app::Json info = app::Json::object();
};

struct Hooks {
  // A Photoshop document flattened to PNG at most `side` on its longer edge.
  std::function<app::Result<PSDPage>(std::string_view bytes, int side, const app::Json& shown)> psd;
  // File bytes made page-ready (a PNG or JPEG of at most 6000 pixels as it is).
  std::function<std::optional<std::string>(std::string_view bytes, const std::string& ext)> forPage;
  // No longer read: linked pictures hold the budget through
  // pictures::Pics::Jar::Hold. Goes with the install's line that sets it.
  std::function<std::shared_ptr<void>(int64_t pixels)> room;
  // The PDF on the pasteboard in use, read under the clipboard's lock.
  std::function<std::optional<std::string>()> clipboardPDF;
  // The title of the document's window; none without one. Main thread.
  std::function<std::optional<std::string>(const std::string& doc)> windowTitle;
};

void set(Hooks hooks);
Hooks get();


}  // namespace links::Above
