#pragma once
// Finding and opening other applications (desktop entries and URL handlers).
// An application is named by its desktop-file id ("org.gnome.eog.desktop");
// every call here also takes the id without ".desktop".
// Code: platform/desktop/workspace.cpp (the session module: loaded at its first call, never by a conversion).
#include <optional>
#include <string>
#include <vector>

namespace platform::Workspace {

struct App {
  std::string id;    // desktop-file id, with ".desktop"
  std::string name;  // the name the desktop shows
  bool isDefault = false;
};

// True when a desktop entry named "<id>.desktop" is installed.
bool installed(const std::string& bundleId);
// The full path of the program that the desktop entry "<id>.desktop"
// starts; empty when there is no such entry or its program is not found.
std::string executable(const std::string& bundleId);
// Asks the desktop to open an address; false when nothing handles it.
bool openURL(const std::string& url);

// The entry's id (with ".desktop") and display name; none when not installed.
std::optional<App> app(const std::string& bundleId);
// The entry's StartupWMClass; empty when it has none.
std::string startupWMClass(const std::string& bundleId);
// The applications that open the file (its content type, from its contents
// and name): the default one first (isDefault), then the others in the
// desktop's order, each once.
std::vector<App> appsForFile(const std::string& path);
// The same for a file name extension ("png"); empty when the extension gives
// no certain content type.
std::vector<App> appsForExtension(const std::string& ext);
// Starts the entry on these files and addresses (no shell: the entry's Exec
// line is split and run as it is); false with `why` when it could not start.
bool launch(const std::string& bundleId, const std::vector<std::string>& files,
            const std::vector<std::string>& uris = {}, std::string* why = nullptr);
// Opens the file in its default application; false with `why` when none.
bool openFile(const std::string& path, std::string* why = nullptr);

}  // namespace platform::Workspace
