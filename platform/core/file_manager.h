#pragma once
// Showing files in the desktop's file manager.
#include <string>

namespace platform::FileManager {
// Asks the file manager on the session bus to show one file selected
// (org.freedesktop.FileManager1.ShowItems). Returns at once; the call runs
// on its own thread and its failure is not reported.
void showItem(const std::string& path);
}  // namespace platform::FileManager
