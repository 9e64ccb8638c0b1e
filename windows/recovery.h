#pragma once
// Recovery copies: the page streams its document and pictures to disk while
// its window is open (begin, pic, part, end), and copies left by an
// unexpected end come back in windows at the next launch.
//
// Layout of a copy folder <dir>/<id>: "drawing.part" (the writing in
// progress), "drawing.json" (the last sealed copy) and "pics/<name>.<ext>".
// A sealed copy is {"info":<info>\n,"doc":<document text>\n,"end":<bytes>}.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/json.h"

namespace windows::Recovery {

// The recovery folder: $XDG_DATA_HOME/<SUPPORT>/Recovery; in an unattended
// run only ZQUILL_RECOVERY_DIR (none without it).
std::optional<std::string> dir();
// The copy folder of a document id: studio mode, a folder, a UUID id.
std::optional<std::string> folder(const std::string& id);
bool isUUID(const std::string& s);
// 1 to 80 ASCII letters, digits, "-" and "_".
bool picOK(const std::string& name);

// The writer (any thread; the work runs on the recovery queue, waited for).
app::Json begin(const app::Json& body);
app::Json pic(const std::string& id, const std::string& t, const std::string& name, const std::string& type,
              std::string_view bytes);
app::Json part(const std::string& id, const std::string& t, std::string_view bytes);
app::Json end(const std::string& id, const std::string& t);
// Stops the id's writer and deletes its copy; gone refuses later begins.
void drop(const std::string& id, bool gone = false);
// Ends all writing (every later begin is refused) and deletes the copies of ids.
void quit(const std::vector<std::string>& ids);
// Whether quit has run: the program is on its way out.
bool ending();

// The reader. reopen: main thread, once at launch; takes the folder's lock,
// prunes Damaged and reads the left-over copies in the background; answers
// how many copy folders it found.
int reopen();
// One copy as a document dictionary; none when missing or damaged.
std::optional<app::Json> read(const std::string& id);
// Registers a reopened document and opens its window.
void show(app::Json doc);
// After a page crash (main thread): the registry entry from the copy, else
// from the document's own saved file; then `then` on the main thread.
void reload(const std::string& id, const std::optional<std::string>& file, std::function<void()> then);

}  // namespace windows::Recovery
