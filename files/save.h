#pragma once
// Saving what the page made: drawings and their side files, with the
// question before replacing, and the write that keeps an old file's
// attributes.
#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/json.h"

namespace files::Dialogs {

struct SideFile {
  std::string suffix;  // no "/", ":" or "\", at most 80 characters
  std::string bytes;
};

// Returns the job ticket at once; the panel, the question and the write follow.
std::string saveFile(const std::string& name, const std::string& ext, std::string data, const std::string& prompt,
                     const std::optional<std::string>& path, const std::optional<std::string>& folder,
                     std::vector<SideFile> files, const std::optional<std::string>& thumb);

// The bytes whole over the file at path, the old file's mode, owner and
// extended attributes kept (what cannot be kept is logged). A failure
// leaves the old file as it was; the error is the system's description.
app::Status keepWrite(const std::string& bytes, const std::string& path);

namespace ReplaceAsk {
// Whether the files may be written: asks about those that exist, known
// excepted. Any thread (the alert runs on the main thread).
bool ok(const std::vector<std::string>& paths, const std::optional<std::string>& known);
// Unattended runs: the answer given ("replace" is yes) and the names asked.
std::string test();
void setTest(const std::string& answer);
std::vector<std::string> takeAsked();
// The harness call: sets the canned answer when it is "replace" or
// "cancel", and tells the names asked since the last call and the answer.
app::Json harness(const std::string& answer);
}  // namespace ReplaceAsk

// A name the page gives for a file or folder: "/" becomes "-"; nothing,
// "." or ".." is "Drawing".
std::string cleanName(const app::Json& body);
// The folder a save starts in: the given one when it is a folder, else the last.
std::string startFolder(const std::optional<std::string>& folder);
// The target folder of an unattended save: the canned path when it is a
// folder, else the folder holding it.
std::string unattendedFolder();

// A save the page asks for (body of POST /save): the name, the extension
// (its letters and digits), the data and the side files in base64, the
// thumbnail, prompt, path and folder; answers the job ticket, or that there
// is nothing to save.
app::Json saveFromPage(const app::Json& body);

}  // namespace files::Dialogs
