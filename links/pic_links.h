#pragma once
// Linked pictures and spreadsheets: Edit Image's round trip through another
// application, Update Image, the Links panel's check, spreadsheets, and the
// applications that open a linked file.
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"
#include "platform/core/workspace.h"

namespace links::PicLinks {

// POST /picture/edit, GET /picture/updates, POST /picture/applied.
app::Json edit(const app::Json& body);
app::Json updates(const std::string& doc);
app::Json applied(const app::Json& body);
// The folder Edit Image writes into: ours alone (0700, not a link), made
// when first asked for.
std::string editDir();

// Letters, marks, digits, "-" and "_" kept, every other character "-", at
// most `length` grapheme clusters, no "-" at either end.
std::string clean(const std::string& text, std::size_t length);
// Whether dotted version a is at least b (missing pieces count as 0).
bool atLeast(const std::string& a, const std::string& b);
// The installed image editor's version ("0" when it tells none); none when
// it is not installed.
std::optional<std::string> lumenVersion();

// The path when it is absolute, of a linked extension and there.
std::optional<std::string> linkedFile(const std::string& path);
// The applications that open the file (or, without one, files of the
// extension): the default first, the others by name, each once, never this
// program. Main thread.
std::vector<platform::Workspace::App> appsFor(const std::optional<std::string>& file, const std::string& ext);

// POST /picture/read, /picture/stat.
app::Json read(const std::string& path, const app::Json& shown);
app::Json stat(const std::vector<std::string>& paths);
// POST /picture/apps, /picture/editwith, /picture/reveal.
app::Json apps(const std::string& path, const std::string& ext);
app::Json editWith(const std::string& path, const std::string& app);
app::Json reveal(const std::string& path);

}  // namespace links::PicLinks

namespace links::Sheets {
// POST /sheet/read, /sheet/open.
app::Json read(const std::string& path);
app::Json open(const std::string& path);
}  // namespace links::Sheets
