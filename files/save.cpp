/*
 * Carries a drawing from the page's request to the disk. saveFromPage cleans and decodes the JSON
 * body, then saveFile opens a job ticket and takes one of three ways: a granted path is written
 * from a global queue, an unattended run writes into the test folder, and anything else goes
 * through the save panel. Each way passes ReplaceAsk::ok before writeStep, which finishes the
 * ticket whether the write works or fails; a refusal finishes it as cancelled. The canned answer
 * and the names last asked about sit in one mutex-guarded object shared by the threads.
 */
#include "files/save.h"

#include <sys/stat.h>

#include <mutex>

#include "app/config.h"
#include "app/dialogs.h"
#include "app/json.h"
#include "files/dialogs.h"
#include "files/panels.h"
#include "files/previews.h"
#include "platform/core/files.h"
#include "platform/core/keep_write.h"
#include "platform/core/path_name.h"
#include "platform/core/queues.h"
#include "platform/core/shell.h"
#include "platform/core/text.h"
#include "server/routes.h"
#include "windows/doc_windows.h"

namespace files::Dialogs {

namespace {
// stat follows symbolic links, so a link to a folder counts as one; an empty path or a failing
// stat gives false.
bool isFolder(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The replace question's state of unattended runs; the harness route and
// the saves on server threads share it.
struct Asked {
  // Guards both fields below. It is not recursive, so code holding it must not call test, setTest
  // or takeAsked, which each lock it themselves.
  std::mutex lock;
  std::string test = "replace";
  std::vector<std::string> names;
};
Asked& asked() {
  static Asked a;
  return a;
}

// The characters of UTF-8 text, one sequence each (a stray byte alone).
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte tells the length once its payload bits are shifted out: 0xC3 >> 5 is 6, so two
    // bytes; 0xE2 >> 4 is 14, so three. A lone continuation byte such as 0x80 matches nothing and
    // counts as one.
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
    // A sequence cut off by the end of the text is shortened to what is left, so i stops exactly
    // at the end.
    n = std::min(n, s.size() - i);
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string inQuotes(const std::string& s) { return "\u201c" + s + "\u201d"; }

// One save on its way through the queues, shared by pointer so that it outlives the request. When
// files is not empty, only the side files are written and data is left unused.
struct Save {
  std::string ticket, ext, data;
  std::vector<SideFile> files;
  std::optional<std::string> thumb;
};

// The files the save writes: the target, or one per side file beside it.
std::vector<std::string> targets(const std::string& target, const Save& s) {
  if (s.files.empty()) return {target};
  const std::string folder = platform::PathName::folder(target), base = platform::PathName::stem(target);
  std::vector<std::string> out;
  // Keeps the order of s.files, which writeStep relies on to pair paths with bytes. With stem
  // "Logo", suffix "-2" and extension "png" the name is "Logo-2.png".
  for (const SideFile& f : s.files) out.push_back(folder + "/" + base + f.suffix + "." + s.ext);
  return out;
}

app::Json failed(const std::string& target, const app::Error& e) {
  return server::failure({"Could not save " + platform::PathName::last(target) + ": " + e.msg}, {{"done", true}});
}

// Expects the replace question to be settled already, and finishes the ticket on every way out, so
// callers must not finish it again.
void writeStep(const std::string& target, const Save& s) {
  auto& d = app::Dialogs::shared();
  if (!s.files.empty()) {
    app::Json names = app::Json::array();
    std::string first, joined;
    for (const std::string& p : targets(target, s)) {
      // names grows by one per written file, so its size is the index of the side file belonging
      // to p.
      const SideFile& f = s.files[names.size()];
      // The first failure ends the job; side files written before it stay on disk and stay
      // granted.
      if (auto st = keepWrite(f.bytes, p); !st) return d.finish(s.ticket, failed(target, st.error()));
      d.grant(p);
      if (first.empty()) first = p;
      joined += (joined.empty() ? "" : ", ") + platform::PathName::last(p);
      names.push_back(platform::PathName::last(p));
    }
    const std::string folder = platform::PathName::folder(target);
    app::log("Saved " + std::to_string(names.size()) + " files in " + logName(folder) + ": " + logName(joined) + ".");
    return d.finish(s.ticket, {{"ok", true},
                               {"done", true},
                               {"path", first},
                               {"name", platform::PathName::last(first)},
                               {"names", names},
                               {"folder", folder}});
  }
  std::string bytes = s.ext == "mirvo" || s.ext == "quillbay" ? Previews::embed(s.data, s.thumb) : s.data;
  if (auto st = keepWrite(bytes, target); !st) return d.finish(s.ticket, failed(target, st.error()));
  d.grant(target);
  app::log("Saved " + logName(target) + " (" + std::to_string(bytes.size()) + " bytes).");
  // Reached only after the write succeeded, so a failed save leaves the cover alone.
  if (s.thumb && !s.thumb->empty()) Covers::set(target, *s.thumb);
  d.finish(s.ticket, {{"ok", true}, {"done", true}, {"path", target}, {"name", platform::PathName::last(target)}});
}

void panelSave(const std::string& name, const std::string& prompt, const std::optional<std::string>& folder,
               std::shared_ptr<Save> s) {
  present(true, [=] {
    auto chosen = pickSave(prompt.empty() ? "Save the drawing" : prompt, name, {s->ext}, startFolder(folder));
    if (!chosen) return app::Dialogs::shared().finish(s->ticket, app::Dialogs::cancelled());
    std::string target = *chosen;
    // The comparison ignores the case of the chosen name: with "svg", "Logo.SVG" stays as it is,
    // while "Logo.png" becomes "Logo.png.svg".
    const bool appended = platform::PathName::lowerExtension(target) != s->ext;
    if (appended) target += "." + s->ext;
    setLastDir(platform::PathName::folder(target));
    std::optional<std::string> known;
    // Only a path exactly as picked in the panel is exempt from the question here. An appended
    // extension or a side file suffix makes a name the user did not pick, so those are checked.
    if (s->files.empty() && !appended) known = target;
    if (!ReplaceAsk::ok(targets(target, *s), known)) return app::Dialogs::shared().finish(s->ticket, app::Dialogs::cancelled());
    writeStep(target, *s);
  });
}
}  // namespace

std::string cleanName(const app::Json& body) {
  std::string name = app::field<std::string>(body, "name").value_or("Drawing");
  for (char& c : name)
    if (c == '/') c = '-';
  // Runs after the slashes are replaced, so "a/b" is already "a-b"; "." and ".." have no slash but
  // would still name folders.
  if (name.empty() || name == "." || name == "..") name = "Drawing";
  return name;
}

std::string startFolder(const std::optional<std::string>& folder) {
  if (folder && isFolder(*folder)) return *folder;
  return lastDir().value_or("");
}

std::string unattendedFolder() {
  const std::string pick = app::G.TEST_PICK.value_or("");
  return isFolder(pick) ? pick : platform::PathName::folderOnDisk(pick);
}

app::Status keepWrite(const std::string& bytes, const std::string& path) {
  auto w = platform::Files::keepWrite(path, bytes);
  if (!w.ok) return app::Error{w.error};
  // Lost attributes do not fail the save: the bytes are written, so this is only logged and the
  // status stays good.
  if (!w.lost.empty()) {
    std::string what;
    for (const auto& l : w.lost) what += (what.empty() ? "" : ", ") + l;
    app::log("Save: " + logName(platform::PathName::last(path)) +
             " could not be replaced keeping its tags and dates (" + what + " not kept) - written over it.");
  }
  return {};
}

namespace ReplaceAsk {
std::string test() {
  std::lock_guard lk(asked().lock);
  return asked().test;
}
void setTest(const std::string& answer) {
  std::lock_guard lk(asked().lock);
  asked().test = answer;
}
std::vector<std::string> takeAsked() {
  std::lock_guard lk(asked().lock);
  // Leaves the list empty, so the same names are not reported twice.
  return std::exchange(asked().names, {});
}

bool ok(const std::vector<std::string>& paths, const std::optional<std::string>& known) {
  std::vector<std::string> existing;
  for (const auto& p : paths)
    if ((!known || p != *known) && platform::Files::exists(p)) existing.push_back(p);
  // Nothing to overwrite counts as a yes, also for an empty list; saveFile relies on this when it
  // has nothing to ask.
  if (existing.empty()) return true;
  std::vector<std::string> names;
  for (const auto& p : existing) names.push_back(platform::PathName::last(p));
  if (app::G.TEST_PICK) {
    std::lock_guard lk(asked().lock);
    // Replaces the names of the question before; they are recorded whether the canned answer is
    // yes or no.
    asked().names = names;
    return asked().test == "replace";
  }
  // One folder can speak for all the names, since targets puts every side file beside the target.
  const std::string folder = platform::PathName::last(platform::PathName::folder(existing.front()));
  platform::Shell::AlertRequest req;
  if (names.size() == 1) {
    req.message = inQuotes(names[0]) + " already exists. Do you want to replace it?";
    req.informative = "A file with the same name already exists in " + inQuotes(folder) +
                      ". Replacing it will overwrite its current contents.";
  } else {
    req.message =
        std::to_string(names.size()) + " files already exist in " + inQuotes(folder) + ". Do you want to replace them?";
    req.informative = "Replacing them will overwrite their current contents:\n";
    for (std::size_t i = 0; i < names.size() && i < 8; ++i) req.informative += (i ? "\n" : "") + names[i];
    // Keeps the alert short: 11 names show as eight lines and "3 more".
    if (names.size() > 8) req.informative += "\n\u2026 and " + std::to_string(names.size() - 8) + " more";
  }
  req.buttons = {"Cancel", "Replace"};
  req.defaultButton = 0;
  req.destructiveButton = 1;
  // Only index 1, "Replace", counts as a yes; -1 or any other result leaves the files alone.
  int answer = -1;
  // The call must wait for the alert, because the lambda writes to a local variable that is read
  // right after it.
  platform::Main::sync([&] { answer = platform::Shell::alert(req); });
  return answer == 1;
}
}  // namespace ReplaceAsk

std::string saveFile(const std::string& name, const std::string& ext, std::string data, const std::string& prompt,
                     const std::optional<std::string>& path, const std::optional<std::string>& folder,
                     std::vector<SideFile> files, const std::optional<std::string>& thumb) {
  auto& d = app::Dialogs::shared();
  auto s = std::make_shared<Save>(Save{d.ticket(), ext, std::move(data), std::move(files), thumb});
  const std::string ticket = s->ticket;
  // A path from the page skips the panel only if it was granted, as writeStep does after a
  // successful write. Otherwise it is ignored and the save goes on below.
  if (path && !path->empty() && d.isGranted(*path)) {
    const std::string target = *path;
    // Queued so that the ticket is returned without waiting for the question or the write; the
    // lambda holds its own copies of target and s.
    platform::Global::async([target, s] {
      // Side files that were never written here are asked about first.
      std::vector<std::string> ask;
      // Without side files ask stays empty, so saving again to a granted path overwrites it with
      // no question.
      if (!s->files.empty())
        for (const auto& p : targets(target, *s))
          if (!app::Dialogs::shared().isGranted(p)) ask.push_back(p);
      if (!ReplaceAsk::ok(ask, std::nullopt)) {
        app::Json c = app::Dialogs::cancelled();
        if (app::G.TEST_PICK) c["replace"] = "cancelled";
        return app::Dialogs::shared().finish(s->ticket, c);
      }
      writeStep(target, *s);
    });
    return ticket;
  }
  // Runs on the calling thread, so the ticket is already finished when it is returned. The name is
  // used as given, with no extension appended.
  if (app::G.TEST_PICK) {
    const std::string target = unattendedFolder() + "/" + name;
    if (!ReplaceAsk::ok(targets(target, *s), std::nullopt)) {
      app::Json c = app::Dialogs::cancelled();
      c["replace"] = "cancelled";
      d.finish(ticket, c);
    } else {
      writeStep(target, *s);
    }
    return ticket;
  }
  panelSave(name, prompt, folder, s);
  return ticket;
}

app::Json saveFromPage(const app::Json& b) {
  const app::Json nothing = server::failure({"Nothing to save."});
  const std::string name = cleanName(b);
  std::string ext;
  const std::string asked = platform::Text::lower(app::field<std::string>(b, "ext").value_or("svg"));
  // Works on whole characters so that a letter of several bytes is kept or dropped as one:
  // ".tar.gz" becomes "targz".
  for (std::string_view c : characters(asked))
    platform::Text::everyChar(c, [&](char32_t, platform::Text::CharKind k) {
      if (k == platform::Text::CharKind::letter || k == platform::Text::CharKind::number) ext += c;
      return true;
    });
  if (ext.empty()) return nothing;
  std::string data;
  if (!platform::Text::unbase64(app::field<std::string>(b, "data").value_or(""), data)) return nothing;
  std::vector<SideFile> files;
  if (auto it = b.find("files"); it != b.end() && it->is_array()) {
    bool objects = true;
    // One entry that is not an object discards the whole list, and the save then writes data as a
    // single file.
    for (const auto& f : *it) objects = objects && f.is_object();
    if (objects)
      for (const auto& f : *it) {
        SideFile sf;
        // An entry without data becomes an empty side file, while one whose base64 does not decode
        // is skipped.
        if (auto d = app::field<std::string>(f, "data"); d && !platform::Text::unbase64(*d, sf.bytes)) continue;
        std::string suffix = app::field<std::string>(f, "suffix").value_or("");
        for (char& c : suffix)
          if (c == '/' || c == ':' || c == '\\') c = '-';
        auto chars = characters(suffix);
        // Counts characters rather than bytes, so the cut at 80 does not split a UTF-8 sequence.
        for (std::size_t i = 0; i < chars.size() && i < 80; ++i) sf.suffix += chars[i];
        files.push_back(std::move(sf));
      }
  }
  std::optional<std::string> thumb;
  // A missing, empty or undecodable thumbnail does not stop the save; it just goes on without one.
  if (std::string t; platform::Text::unbase64(app::field<std::string>(b, "thumb").value_or(""), t) && !t.empty())
    thumb = t;
  std::string ticket =
      saveFile(name, ext, std::move(data), app::field<std::string>(b, "prompt").value_or(""),
               app::field<std::string>(b, "path"), app::field<std::string>(b, "folder"), std::move(files), thumb);
  return app::Json{{"ok", true}, {"ticket", ticket}};
}

namespace ReplaceAsk {
// Any other answer leaves the canned one unchanged, so the call can also just read the state. The
// names are taken, and thereby cleared, either way.
app::Json harness(const std::string& answer) {
  app::Json out;
  platform::Main::sync([&] {
    if (answer == "replace" || answer == "cancel") setTest(answer);
    out = {{"ok", true}, {"asked", takeAsked()}, {"answer", test()}};
  });
  return out;
}
}  // namespace ReplaceAsk

}  // namespace files::Dialogs
