/*
 * Finds the running executable through /proc and works out the resource folder and the identity
 * file from the folder that holds it. The path and the program's own identity are looked up on
 * first use and kept until exit, so a later change to the identity file goes unseen.
 */
#include "platform/core/bundle.h"

#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/core/path_name.h"

namespace platform::Bundle {

std::string executablePath() {
  static const std::string path = [] {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink adds no terminating zero, so the length comes from its return value.
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
  }();
  return path;
}

std::string executableDir() { return PathName::folderOnDisk(executablePath()); }

Identity readIdentity(const std::string& path) {
  Identity id;
  std::ifstream f(path, std::ios::binary);
  if (!f) return id;
  std::stringstream ss;
  ss << f.rdbuf();
  // With exceptions off, broken JSON gives a discarded value, which fails the object test below.
  auto j = nlohmann::json::parse(ss.str(), nullptr, false);
  if (!j.is_object()) return id;
  if (auto it = j.find("CFBundleIdentifier"); it != j.end() && it->is_string()) id.identifier = it->get<std::string>();
  if (auto it = j.find("CFBundleShortVersionString"); it != j.end() && it->is_string())
    id.shortVersion = it->get<std::string>();
  return id;
}

namespace {
const Identity& own() {
  static const Identity id = readIdentity(executableDir() + "/norvanta.identity");
  return id;
}
}  // namespace

std::optional<std::string> identifier() { return own().identifier; }
std::optional<std::string> shortVersion() { return own().shortVersion; }
std::string resources() { return executableDir() + "/Resources"; }

}  // namespace platform::Bundle
