#pragma once
// The file panels' part of the window module: an entry point of its own in
// libnorvanta-windows.so. Only platform/ includes this; no toolkit types.
// Code: platform/desktop/panels_gtk.cpp, loaded only by runs that make windows.
#include "platform/core/panels.h"

namespace platform::detail {

struct PanelsModule {
  virtual Panels::Answer run(const Panels::Request& req) = 0;
  virtual Panels::Front front() = 0;
  virtual bool stillThere(const Panels::Front& f) = 0;
  virtual Panels::Front findApp(const std::string& id) = 0;
  virtual void activate(const Panels::Front& f) = 0;
  virtual bool activateBusName(const std::string& name) = 0;

 protected:
  ~PanelsModule() = default;
};

inline constexpr int PANELS_MODULE_VERSION = 3;
inline constexpr const char* PANELS_MODULE_ENTRY = "norvanta_panels_module";
using PanelsModuleEntry = PanelsModule* (*)(int version);

}  // namespace platform::detail
