#pragma once
// Showing files in the desktop's file manager.
// Code: platform/desktop/file_manager.cpp (the session module: loaded at its first call, never by a conversion).
#include <string>
#include <vector>

namespace platform::FileManager {
// Asks the file manager on the session bus to show files selected, all in
// one call (org.freedesktop.FileManager1.ShowItems). Without an answer it
// opens the first file's folder in its default application instead. Returns
// at once; the call runs on its own thread and its failure is not reported.
void showItems(const std::vector<std::string>& paths);
inline void showItem(const std::string& path) { showItems({path}); }
}  // namespace platform::FileManager
