#pragma once
// The user's own logos and the user's choices about the whole picture
// library: which pictures are hidden and the names given to installed
// ones. Kept as files of one folder; every change is a read-modify-write
// of one JSON file under the logos lock, and every file is replaced whole.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "app/json.h"

namespace links::Logos {

// The logos folder: the environment's or an unattended run's, else
// <support>/<SUPPORT>/Logos.
std::string dir();

// "^[a-z][0-9]{4}$": one lower-case letter and four digits.
bool validId(std::string_view id);

// The records of logos.json; empty when it is not an array of objects.
app::Json list();
// hidden.json: text keys to arrays of texts; empty when of another shape.
app::Json state();
// names.json: the names given to pictures other than own logos.
app::Json renamed();

// The visible own logos, newest first, as library items.
app::Json items();
// The file of an own logo and its stored extension; none when there is no
// such record or its extension is not svg, png or jpg.
std::optional<std::pair<std::string, std::string>> file(const std::string& id);
// Whether a catalogue entry counts as a logo: "cat" "logo", or an id
// beginning with "l".
bool isLogo(const app::Json& entry);
// The ids of the entries that "deleted" lists.
std::set<std::string> hiddenIds(const app::Json& entries);
// How many own logos "deleted" lists.
int deletedMine();

// The page's requests; each answers its reply dictionary.
app::Json add(const app::Json& body);
app::Json rename(const std::string& id, const std::string& name);
app::Json remove(const std::string& id);
app::Json restore(const app::Json& entries, const std::string& kind = "logos");

}  // namespace links::Logos
