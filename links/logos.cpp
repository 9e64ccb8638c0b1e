/*
 * Keeps the user's pictures in one folder, next to three JSON files: the records, the lists of
 * deleted and restored ids, and names given to other pictures. A missing or misshapen JSON file
 * reads as an empty value of the right outer type, so callers can walk it without checking. The
 * four requests hold the lock while they read the JSON, change it and write it back whole, and
 * they pass the damaged flag from the read to the write. Deleting lists an id as deleted and
 * leaves its record and picture file in place, so restoring needs no more than taking the id off
 * the list.
 */
#include "links/logos.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "app/config.h"
#include "app/safe_json.h"
#include "platform/core/files.h"
#include "platform/core/folders.h"
#include "platform/core/keep_write.h"
#include "platform/core/path_name.h"
#include "platform/core/text.h"
#include "platform/fonts/unicode_text.h"
#include "server/routes.h"

namespace links::Logos {

namespace {

// Held from read to write by add, rename, remove and restore, so that two requests cannot
// overwrite each other's change. items() holds it too, to see both of its files at one moment. It
// is not recursive: code that holds it may call list() or state(), which take no lock, but not
// items() or a request.
std::mutex lock;

const char* const NONE_OF_THEM = "NORVANTA keeps logos as SVG, PNG or JPG - that one is none of them.";
constexpr std::size_t NAME_CLUSTERS = 120;
// The most that four digits can hold: 9999 gives "k9999", while 10000 would give six characters,
// which validId() refuses.
constexpr long long MAX_NUMBER = 9999;

// Compares exactly, so add() lower-cases the extension before asking; a record that says "PNG"
// counts as not kept.
bool keptExt(const std::string& ext) { return ext == "svg" || ext == "png" || ext == "jpg"; }

// Trimmed of white space and line breaks, cut to 120 characters as the
// user sees them.
std::string cleanName(std::string_view name) {
  // Trimmed before it is cut, so that leading spaces do not use up part of the 120.
  return platform::Unicode::firstGraphemes(platform::Text::trimSpaces(name, true), NAME_CLUSTERS);
}

// The forms the JSON files take: an array of objects, an object of string arrays, and an object of
// strings.
enum class Shape { records, lists, texts };

// Checks down to the innermost strings, because deletedSet() and restore() call get<std::string>()
// on elements without a test, and that throws on another type. An empty array or object fits.
bool fits(const app::Json& v, Shape shape) {
  switch (shape) {
    case Shape::records:
      if (!v.is_array()) return false;
      for (const auto& e : v)
        if (!e.is_object()) return false;
      return true;
    case Shape::lists:
      if (!v.is_object()) return false;
      for (const auto& [k, list] : v.items()) {
        if (!list.is_array()) return false;
        for (const auto& e : list)
          if (!e.is_string()) return false;
      }
      return true;
    case Shape::texts:
      if (!v.is_object()) return false;
      for (const auto& [k, e] : v.items())
        if (!e.is_string()) return false;
      return true;
  }
  return false;
}

// The fallback has the outer type callers expect, so push_back, find and iteration work on it as
// on a file that was read.
app::Json emptyOf(Shape shape) { return shape == Shape::records ? app::Json::array() : app::Json::object(); }

// One JSON file of the folder; damaged when it is there but does not read
// as the expected shape.
struct Read {
  app::Json value;
  bool damaged = false;
};

// No logos.json yet gives [] and not damaged; a logos.json that holds {} gives [] and damaged,
// which makes the next writeFile() move it aside first.
Read readFile(const std::string& name, Shape shape) {
  const std::string path = dir() + "/" + name;
  std::string text;
  platform::Files::Refusal why = platform::Files::Refusal::none;
  // A missing file is the normal start and not damage; any other refusal, such as a file over the
  // size limit, marks the file as damaged.
  if (!platform::Files::readRegular(path, text, uint64_t(app::G.MAX_BYTES), &why))
    return {emptyOf(shape), why != platform::Files::Refusal::missing};
  app::Json v = app::SafeJSON::read(text);
  if (!fits(v, shape)) return {emptyOf(shape), true};
  return {std::move(v), false};
}

// The longer of the two formats in use makes 20 characters. strftime leaves the buffer unspecified
// when the text does not fit, so a format must stay below 40 characters.
std::string utcStamp(const char* format) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[40];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

bool makeDir(std::string& error) {
  std::error_code ec;
  // create_directories returns false for a folder that already exists, so success is judged by the
  // error code alone.
  std::filesystem::create_directories(dir(), ec);
  if (ec) error = ec.message();
  return !ec;
}

// Writes the value over a file of the folder. A damaged file is first kept
// aside under a name of its own, so that what could not be read is not lost.
bool writeFile(const std::string& name, const app::Json& value, bool damaged) {
  std::string error;
  bool ok = makeDir(error);
  const std::string path = dir() + "/" + name;
  if (ok && damaged) {
    const std::string aside = path + ".damaged-" + utcStamp("%Y%m%dT%H%M%SZ");
    if (std::rename(path.c_str(), aside.c_str()) != 0)
      app::log("Library logos: could not keep " + name + " aside: " + std::strerror(errno));
    else
      app::log("Library logos: " + name + " could not be read; kept aside as " + platform::PathName::last(aside));
  }
  std::string bytes;
  if (ok) {
    // The whole text is made before the write begins; if that throws, the reason is logged and
    // nothing is written under this name.
    try {
      bytes = app::SafeJSON::data(value, true);
    } catch (const std::exception& e) {
      ok = false;
      error = e.what();
    }
  }
  if (ok) {
    auto w = platform::Files::keepWrite(path, bytes);
    ok = w.ok;
    error = w.error;
  }
  if (!ok) app::log("Library logos: could not write " + name + ": " + error);
  return ok;
}

// A missing key and an empty text look the same here; code that must tell them apart asks
// app::field or contains().
std::string text(const app::Json& o, const char* key) { return app::field<std::string>(o, key).value_or(""); }

// Needs a value that passed fits() as lists, since the elements are not tested again. No "deleted"
// key gives an empty set, and repeated ids become one.
std::set<std::string> deletedSet(const app::Json& hidden) {
  std::set<std::string> out;
  if (auto it = hidden.find("deleted"); it != hidden.end())
    for (const auto& e : *it) out.insert(e.get<std::string>());
  return out;
}

// The number after an id's first character: an optional sign, then digits.
std::optional<long long> number(std::string_view id) {
  if (id.size() < 2) return std::nullopt;
  std::string_view rest = id.substr(1);
  bool negative = false;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // Eighteen digits stay below the largest long long, so the sum in the loop cannot overflow.
  // "k0042" gives 42, "k-7" gives -7, and "k" or "k12a" gives none.
  if (rest.empty() || rest.size() > 18) return std::nullopt;
  long long n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// The largest k-number of a logo file in the folder: a logo whose record
// was lost keeps its number.
long long largestFileNumber() {
  long long top = 0;
  std::error_code ec;
  // The error-code forms keep a missing or unreadable folder from throwing: the loop ends and the
  // number found so far, 0 at first, is returned.
  for (std::filesystem::directory_iterator it(dir(), ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] != 'k' || !keptExt(platform::PathName::extension(name))) continue;
    if (auto n = number(platform::PathName::stem(name))) top = std::max(top, *n);
  }
  return top;
}

}  // namespace

// Only builds the path; makeDir() creates the folder when something is about to be written.
std::string dir() {
  if (!app::G.LOGOS_DIR.empty()) return app::G.LOGOS_DIR;
  return platform::Folders::support() + "/" + app::G.SUPPORT + "/Logos";
}

bool validId(std::string_view id) {
  // The length is tested first, so id[0] exists. Ids made by add() pass because their number is
  // padded to four digits and capped.
  if (id.size() != 5 || id[0] < 'a' || id[0] > 'z') return false;
  for (char c : id.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// These three drop the damaged flag. Code that will write the file back must call readFile()
// itself, or writeFile() could not know to keep a damaged file aside.
app::Json list() { return readFile("logos.json", Shape::records).value; }
app::Json state() { return readFile("hidden.json", Shape::lists).value; }
app::Json renamed() { return readFile("names.json", Shape::texts).value; }

app::Json items() {
  std::lock_guard<std::mutex> g(lock);
  const std::set<std::string> deleted = deletedSet(state());
  const app::Json records = list();
  app::Json out = app::Json::array();
  // add() appends its records, so walking backwards gives the newest first.
  for (auto it = records.rbegin(); it != records.rend(); ++it) {
    auto id = app::field<std::string>(*it, "id");
    // A record without a text id cannot be addressed by the other calls, so it is not shown.
    if (!id || deleted.count(*id)) continue;
    const std::string name = app::field<std::string>(*it, "name").value_or("Logo");
    app::Json kw = app::Json::array();
    const std::string low = platform::Unicode::utf8(platform::Unicode::lower(platform::Unicode::utf16(name)));
    std::size_t start = 0;
    // Splits the lower-cased name at spaces into search words: "Blue  Star" gives "blue" and
    // "star", as the empty stretch between the two spaces is skipped. An empty name gives no
    // words.
    while (start <= low.size()) {
      std::size_t space = low.find(' ', start);
      if (space == std::string::npos) space = low.size();
      if (space > start) kw.push_back(low.substr(start, space - start));
      start = space + 1;
    }
    out.push_back({{"id", *id},
                   {"name", name},
                   {"kw", std::move(kw)},
                   {"cat", "logo"},
                   {"user", true},
                   {"svg", text(*it, "ext") == "svg"}});
  }
  return out;
}

// The first record with this id decides: if its extension is not kept, the search ends with none.
// Whether the picture file is on disk is not checked.
std::optional<std::pair<std::string, std::string>> file(const std::string& id) {
  for (const auto& r : list()) {
    // text() answers "" for a record without an id, so an empty argument would match it; the two
    // further tests rule that out.
    if (text(r, "id") != id || !r.contains("id") || !r["id"].is_string()) continue;
    auto ext = app::field<std::string>(r, "ext");
    if (!ext || !keptExt(*ext)) return std::nullopt;
    return std::make_pair(dir() + "/" + id + "." + *ext, *ext);
  }
  return std::nullopt;
}

// An own logo's "k" id is not enough here, which is why restore() tests for that letter
// separately.
bool isLogo(const app::Json& entry) {
  if (text(entry, "cat") == "logo") return true;
  const std::string id = text(entry, "id");
  return !id.empty() && id[0] == 'l';
}

std::set<std::string> hiddenIds(const app::Json& entries) {
  const std::set<std::string> deleted = deletedSet(state());
  std::set<std::string> out;
  for (const auto& e : entries)
    if (auto id = app::field<std::string>(e, "id"); id && deleted.count(*id)) out.insert(*id);
  return out;
}

// Counts records, not listed ids: a deleted id without a record in logos.json adds nothing.
int deletedMine() {
  const std::set<std::string> deleted = deletedSet(state());
  int n = 0;
  for (const auto& r : list()) n += deleted.count(text(r, "id")) ? 1 : 0;
  return n;
}

// The extension and the data are checked before the lock is taken, so decoding a large picture
// does not hold up other requests.
app::Json add(const app::Json& body) {
  const std::string name = cleanName(text(body, "name"));
  const std::string ext = platform::Text::lower(text(body, "ext"));
  if (!keptExt(ext)) return server::failure({NONE_OF_THEM});
  std::string bytes;
  if (!platform::Text::unbase64(text(body, "b64"), bytes) || bytes.empty())
    return server::failure({NONE_OF_THEM});

  std::lock_guard<std::mutex> g(lock);
  Read records = readFile("logos.json", Shape::records);
  // The new number is one above the highest found in file names and records: with a record k0007
  // and a file k0009.svg, the new id is "k0010". Deleted logos keep their records, so their
  // numbers are not given out again.
  long long top = largestFileNumber();
  for (const auto& r : records.value)
    if (auto n = number(text(r, "id"))) top = std::max(top, *n);
  const long long next = std::max(top, 0LL) + 1;
  if (next > MAX_NUMBER)
    return server::failure({"Could not keep the logo: the library holds " + std::to_string(MAX_NUMBER) + " logos."});
  char idBuf[24];
  std::snprintf(idBuf, sizeof idBuf, "k%04lld", next);
  const std::string id = idBuf;

  std::string error;
  // The picture is written before its record. If the record then fails, a file without a record is
  // left, whose number is passed over next time; the other order could leave a record that points
  // at no file.
  if (!makeDir(error) || !platform::Files::writeWhole(dir() + "/" + id + "." + ext, bytes, error))
    return server::failure({"Could not keep the logo: " + error});
  records.value.push_back({{"id", id},
                           {"name", name.empty() ? std::string("Logo") : name},
                           {"ext", ext},
                           {"added", utcStamp("%Y-%m-%dT%H:%M:%SZ")}});
  if (!writeFile("logos.json", records.value, records.damaged))
    return server::failure({"Could not keep the logo."});
  app::log("Library: logo " + id + " added (" + ext + ", " + std::to_string(bytes.size()) + " bytes).");
  return {{"ok", true}, {"id", id}};
}

app::Json rename(const std::string& id, const std::string& name) {
  const std::string clean = cleanName(name);
  if (clean.empty()) return server::failure({"Type a name for it."});
  if (!validId(id)) return server::failure({"No such logo."});
  std::lock_guard<std::mutex> g(lock);
  Read records = readFile("logos.json", Shape::records);
  bool ok = false;
  // An own logo carries its name in its record. For any other valid id the name goes to
  // names.json, without a check that such a picture exists.
  auto own = std::find_if(records.value.begin(), records.value.end(),
                          [&](const app::Json& r) { return r.contains("id") && r["id"].is_string() && r["id"] == id; });
  if (own != records.value.end()) {
    (*own)["name"] = clean;
    ok = writeFile("logos.json", records.value, records.damaged);
  } else {
    Read names = readFile("names.json", Shape::texts);
    names.value[id] = clean;
    ok = writeFile("names.json", names.value, names.damaged);
  }
  return ok ? app::Json{{"ok", true}} : server::failure({"Could not rename it."});
}

app::Json remove(const std::string& id) {
  if (!validId(id)) return server::failure({"No such logo."});
  std::lock_guard<std::mutex> g(lock);
  Read hidden = readFile("hidden.json", Shape::lists);
  std::set<std::string> deleted = deletedSet(hidden.value);
  // A set, so deleting the same id twice lists it once.
  deleted.insert(id);
  app::Json restored = app::Json::array();
  // The id leaves "restored" as it enters "deleted", so it does not stand in both lists. Other
  // keys of the file are kept.
  if (auto it = hidden.value.find("restored"); it != hidden.value.end())
    for (const auto& e : *it)
      if (e != id) restored.push_back(e);
  hidden.value["deleted"] = app::Json(deleted);
  hidden.value["restored"] = std::move(restored);
  if (!writeFile("hidden.json", hidden.value, hidden.damaged))
    return server::failure({"Could not delete it."});
  return {{"ok", true}};
}

app::Json restore(const app::Json& entries, const std::string& kind) {
  std::lock_guard<std::mutex> g(lock);
  std::set<std::string> logoIds;
  for (const auto& e : entries)
    if (isLogo(e))
      if (auto id = app::field<std::string>(e, "id")) logoIds.insert(*id);
  Read hidden = readFile("hidden.json", Shape::lists);
  app::Json deleted = app::Json::array();
  const bool icons = kind == "icons";
  if (auto it = hidden.value.find("deleted"); it != hidden.value.end())
    for (const auto& e : *it) {
      const std::string id = e.get<std::string>();
      // The catalogue tells which ids are logos; own logos are known by their "k", so they need
      // not be among the entries.
      const bool logo = logoIds.count(id) || (!id.empty() && id[0] == 'k');
      // "icons" brings back every hidden icon; any other kind every hidden logo.
      if (logo == icons) deleted.push_back(id);
    }
  // Bringing back icons carries the "restored" list over; bringing back logos writes it empty. The
  // file is built anew from these two keys, so no other key survives.
  app::Json restored = app::Json::array();
  if (icons)
    if (auto it = hidden.value.find("restored"); it != hidden.value.end()) restored = *it;
  const app::Json out = {{"deleted", std::move(deleted)}, {"restored", std::move(restored)}};
  if (!writeFile("hidden.json", out, hidden.damaged))
    return server::failure({"Could not bring them back."});
  return {{"ok", true}};
}

}  // namespace links::Logos
