#pragma once
// The open panels the page asks for: pictures to place, and one file to
// open for the page, as a picture of a PDF page, or in a window.
#include <string>
#include <vector>

namespace files::Dialogs {

// Return the job ticket at once; the panel and the reading follow.
std::string openFiles(const std::vector<std::string>& kinds, const std::string& prompt);
std::string openFile(const std::vector<std::string>& kinds, const std::string& prompt, bool window, bool options,
                     bool picture);
// Chooses the folder of flag styles in a panel, or forgets it (reset); the
// ticket finishes when the panel closes.
std::string chooseFlagsFolder(bool reset);

}  // namespace files::Dialogs
