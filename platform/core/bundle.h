#pragma once
// The program's identity: Linux has no bundle, so the identifier and short
// version come from "norvanta.identity" (JSON) beside the executable, and
// resources from "Resources" beside it.
#include <optional>
#include <string>

namespace platform::Bundle {
std::string executablePath();
std::string executableDir();
std::optional<std::string> identifier();
std::optional<std::string> shortVersion();
std::string resources();  // executableDir() + "/Resources"
// Reads an identity file; for tests. Missing or unreadable: both empty.
struct Identity {
  std::optional<std::string> identifier;
  std::optional<std::string> shortVersion;
};
Identity readIdentity(const std::string& path);
}  // namespace platform::Bundle
