/*
 * Keeps a table of menu view makers by name, and builds a view by looking its maker up and calling
 * it after the lock is released.
 */
#include "platform/core/menu_views.h"

#include <map>
#include <mutex>

namespace platform::detail {
namespace {
std::mutex lock;
std::map<std::string, MenuViewMaker>& makers() {
  static std::map<std::string, MenuViewMaker> m;
  return m;
}
}  // namespace

void registerMenuView(const std::string& name, MenuViewMaker make) {
  std::lock_guard<std::mutex> g(lock);
  // A second registration under the same name replaces the first.
  makers()[name] = std::move(make);
}

GtkWidget* makeMenuView(const std::string& name) {
  MenuViewMaker make;
  {
    std::lock_guard<std::mutex> g(lock);
    auto it = makers().find(name);
    if (it == makers().end()) return nullptr;
    make = it->second;
  }
  return make ? make() : nullptr;
}

}  // namespace platform::detail
