/*
 * Holds byte strings in memory, under fresh ids, until they are fetched. One mutex guards the map,
 * and taking a blob removes it, so a second take of the same id finds nothing.
 */
#include "app/blobs.h"

#include <mutex>
#include <unordered_map>

#include "platform/core/ids.h"
#include "platform/core/text.h"

namespace app::Blobs {
namespace {
std::mutex lock;
std::unordered_map<std::string, std::string>& map() {
  // Never deleted, so threads still running at exit can use it.
  static auto* m = new std::unordered_map<std::string, std::string>;
  return *m;
}
}  // namespace

std::string put(std::string bytes) {
  std::string id = platform::uuid();
  {
    std::lock_guard lk(lock);
    map().emplace(id, std::move(bytes));
  }
  // This is a path; take wants the bare id.
  return "/blob/" + id;
}

std::optional<std::string> take(const std::string& id) {
  std::string out;
  {
    std::lock_guard lk(lock);
    auto it = map().find(id);
    if (it == map().end()) return std::nullopt;
    out = std::move(it->second);
    map().erase(it);
  }
  return out;
}

void carry(Json& reply, std::string bytes) {
  if (bytes.size() <= B64_LIMIT) reply["b64"] = platform::Text::base64(bytes);
  else reply["blob"] = put(std::move(bytes));
}
}  // namespace app::Blobs
