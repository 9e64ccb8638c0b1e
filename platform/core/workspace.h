#pragma once
// Finding and opening other applications (desktop entries and URL handlers).
#include <string>

namespace platform::Workspace {
// True when a desktop entry named "<id>.desktop" is installed.
bool installed(const std::string& bundleId);
// The full path of the program that the desktop entry "<id>.desktop"
// starts; empty when there is no such entry or its program is not found.
std::string executable(const std::string& bundleId);
// Asks the desktop to open an address; false when nothing handles it.
bool openURL(const std::string& url);
}  // namespace platform::Workspace
