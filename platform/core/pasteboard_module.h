#pragma once
// The pasteboards' part of the window module: an entry point of its own in
// libnorvanta-windows.so. Only platform/ includes this; no toolkit types.
// Code: platform/desktop/pasteboard_gtk.cpp, loaded only by runs that make windows.
#include "platform/core/pasteboard.h"

namespace platform::detail {

struct PasteboardModule {
  // Each call names its selection; see Pasteboard for what they do.
  virtual int64_t changeCount(const std::string& sel) = 0;
  virtual int64_t declare(const std::string& sel, const std::vector<std::string>& types, Pasteboard::Keeper keeper) = 0;
  virtual bool setData(const std::string& sel, const std::string& type, std::string bytes) = 0;
  virtual std::vector<std::string> types(const std::string& sel) = 0;
  virtual std::optional<std::string> data(const std::string& sel, const std::string& type, uint64_t maxBytes,
                                          double seconds) = 0;
  virtual bool ours(const std::string& sel) = 0;
  virtual void handToManager(const std::string& sel) = 0;
  virtual Pasteboard::Targets snapshot(const std::string& sel, uint64_t maxBytes, double seconds) = 0;
  // Main thread.
  virtual int64_t restore(const std::string& sel, Pasteboard::Targets targets) = 0;

 protected:
  ~PasteboardModule() = default;
};

inline constexpr int PASTEBOARD_MODULE_VERSION = 2;
inline constexpr const char* PASTEBOARD_MODULE_ENTRY = "norvanta_pasteboard_module";
using PasteboardModuleEntry = PasteboardModule* (*)(int version);

}  // namespace platform::detail
