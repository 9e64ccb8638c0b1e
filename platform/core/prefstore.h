#pragma once
// A small JSON preference store: one JSON object in one file. Reads follow
// the file when another process changed it; every write is a locked
// read-modify-write that lands atomically (temporary file, then rename), so
// a crash never leaves a half-written store and two processes never lose
// each other's keys.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

class PrefStore {
 public:
  explicit PrefStore(std::string path);
  const std::string& path() const { return path_; }

  // The stored value, or none.
  std::optional<nlohmann::json> get(const std::string& key);
  // The whole store (a copy).
  nlohmann::json all();
  // False when the store could not be written (the change is then lost).
  bool set(const std::string& key, const nlohmann::json& value);
  bool remove(const std::string& key);

 private:
  struct Stamp {
    bool exists = false;
    uint64_t dev = 0, ino = 0, size = 0;
    int64_t mtimeNs = 0;
    bool operator==(const Stamp&) const = default;
  };
  Stamp stampNow() const;
  void refreshLocked();
  bool changeLocked(const std::string& key, const nlohmann::json* value);

  std::string path_;
  std::mutex lock_;
  nlohmann::json data_ = nlohmann::json::object();
  Stamp stamp_;
  bool loaded_ = false;
};

// The store file for a suite name: $XDG_CONFIG_HOME/norvanta/<suite>.json.
std::string prefStorePath(const std::string& suite);

}  // namespace platform
