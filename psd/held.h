#pragma once
// The held document of the layer options dialog: one parsed file kept
// between its requests, and what its routes answer.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "psd/planes.h"

namespace psd {

struct Held {
  std::string path;
  double mtime = 0;  // seconds since 1970; 0 when the file system gave none
  int64_t size = 0;
  std::string data;  // the whole file: the document points into it
  Doc doc;
  std::unique_ptr<Keep> keep;  // layer planes of the previews of keepSide
  int64_t keepSide = 0;
  // Replies for the file's own visibility, by size, with when each was last
  // asked for: at most FLAT_MOST, the longest unasked going first.
  struct Stored {
    nlohmann::json reply;
    uint64_t asked = 0;
  };
  std::map<int64_t, Stored> flat;
  uint64_t asks = 0;
  double used = 0;                         // under the hold lock
  std::mutex lock;                         // across a whole preview
};
using HeldPtr = std::shared_ptr<Held>;

// The held document of that file, read and parsed when needed. Throws Bad.
HeldPtr hold(const std::string& path);
nlohmann::json layers(const std::string& path);
nlohmann::json preview(const nlohmann::json& body);
// Drops the held document when it is that path's, or whatever is held for
// an empty path.
void done(const std::string& path);
// The file behind a dragged picture: {ok, path} or {ok false}.
nlohmann::json dropped(const nlohmann::json& body);
// The failure answer for a file named by path.
nlohmann::json failed(const std::string& path, const std::string& why);

// The most preview sizes whose replies for the file's own visibility a
// held document keeps.
inline constexpr std::size_t FLAT_MOST = 4;

// The report's note for a file no preview can be drawn from.
inline constexpr const char* NOTHING_DRAWN = "the whole picture (no image data NORVANTA can read)";
// The sweeper fires every SWEEP_EVERY seconds and drops a document idle for
// more than IDLE_MOST.
inline constexpr double SWEEP_EVERY = 60, IDLE_MOST = 300;
// One firing of the sweeper.
void sweep();
// The clock of `used` and the sweeper (seconds); tests set their own, nullptr
// restores the system's.
void setClock(std::function<double()> now);
// Whether a document is held (tests).
bool holding();

}  // namespace psd
