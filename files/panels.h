#pragma once
// The file panels: every open panel goes on screen through present(), and
// the shell and the page's routes share the two pickers. The job tickets,
// granted paths and activity stamps stay with app::Dialogs.
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace files::Dialogs {

// Files that open as drawings (24), then the picture extensions (12), in
// the order the panels list them.
extern const std::vector<std::string> KINDS;
extern const std::vector<std::string> IMAGES;
// Documents whose words the page can take (16).
extern const std::vector<std::string> DOCS;

// The panel's filters for the extensions: the same list, in order, each
// matched ignoring case.
std::vector<std::string> types(const std::vector<std::string>& exts);

// Runs body later on the main queue, counted as an open panel, with the
// application active; the last use is stamped when it returns. giveBack:
// afterwards the focus goes back to the window that was in front, else
// to the companion application. Any thread.
void present(bool giveBack, std::function<void()> body);

// One file (kinds empty: KINDS); none when cancelled. options: with the
// "Show Import Options" choice, which lastOptions() then reports. Main thread.
std::optional<std::string> pick(const std::vector<std::string>& kinds, const std::string& message,
                                bool options = false);
// Whether the last pick that offered import options was answered with them.
bool lastOptions();
// A save panel offering name in the folder (empty: the last one); the
// chosen path, none when cancelled. Main thread.
std::optional<std::string> pickSave(const std::string& message, const std::string& name,
                                    const std::vector<std::string>& exts, const std::string& folder);
// Several files in the panel's order; none when cancelled. Main thread.
std::vector<std::string> pickMany(const std::vector<std::string>& kinds, const std::string& message,
                                  const std::string& accept = "Open");

// One folder, the panel starting in the last panel's folder (else the home
// folder); none when cancelled. Main thread.
std::optional<std::string> pickFolder(const std::string& message, const std::string& accept);

// The folder the last panel was left in (the standard settings, not the
// preferences), none when never set.
std::optional<std::string> lastDir();
void setLastDir(const std::optional<std::string>& folder);

// Unattended runs: what a path stands for as the choice of a panel for
// these extensions: a file itself, a folder its files with one of them in
// name order, anything else nothing.
std::vector<std::string> unattendedChoice(const std::string& path, const std::vector<std::string>& kinds);

}  // namespace files::Dialogs
