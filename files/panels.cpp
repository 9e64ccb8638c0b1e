#include "files/panels.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "app/config.h"
#include "app/dialogs.h"
#include "platform/app.h"
#include "platform/bundle.h"
#include "platform/prefstore.h"
#include "platform/queues.h"
#include "platform/shell.h"

namespace files::Dialogs {

const std::vector<std::string> IMAGES = {"png",  "jpg",  "jpeg", "gif",  "bmp", "tif",
                                         "tiff", "heic", "heif", "webp", "psd", "psb"};
const std::vector<std::string> KINDS = [] {
  std::vector<std::string> k = {"vector", "mirvo", "quillbay", "svg",  "svgz", "ai",
                                "pdf",    "pptx",  "potx",     "ppsx", "ppt",  "idml"};
  k.insert(k.end(), IMAGES.begin(), IMAGES.end());
  return k;
}();

namespace {
// The standard settings of the program's identity, where the last folder
// lives across runs.
platform::PrefStore& standard() {
  static platform::PrefStore store(
      platform::prefStorePath(platform::Bundle::identifier().value_or(app::identifiers().studio)));
  return store;
}

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool hasExtension(const std::string& name, const std::vector<std::string>& kinds) {
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  return std::find(kinds.begin(), kinds.end(), lower(name.substr(dot + 1))) != kinds.end();
}

std::vector<std::string> runPanel(const std::vector<std::string>& kinds, const std::string& message, bool many) {
  platform::Shell::ChooserRequest req;
  req.title = message;
  req.extensions = kinds.empty() ? KINDS : kinds;
  req.folder = lastDir().value_or("");
  req.many = many;
  std::vector<std::string> chosen = platform::Shell::chooseFiles(req);
  if (!chosen.empty()) setLastDir(folderOf(chosen.front()));
  return chosen;
}
}  // namespace

void present(bool /*giveBack*/, std::function<void()> body) {
  // Giving the focus back to the application in front before (giveBack)
  // comes with the page's panels.
  platform::Main::async([body = std::move(body)] {
    auto& d = app::Dialogs::shared();
    ++d.open;
    platform::App::activate();
    if (body) body();
    --d.open;
    d.lastUse = app::now();
  });
}

std::optional<std::string> pick(const std::vector<std::string>& kinds, const std::string& message) {
  auto chosen = runPanel(kinds, message.empty() ? "Open a drawing in " + app::G.APP_NAME : message, false);
  if (chosen.empty()) return std::nullopt;
  return chosen.front();
}

std::vector<std::string> pickMany(const std::vector<std::string>& kinds, const std::string& message) {
  return runPanel(kinds,
                  message.empty()
                      ? "Open drawings in " + app::G.APP_NAME + " - Shift- or Cmd-click to open several at once"
                      : message,
                  true);
}

std::optional<std::string> lastDir() {
  auto v = standard().get("lastDir");
  if (!v || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

void setLastDir(const std::optional<std::string>& folder) {
  if (folder) standard().set("lastDir", *folder);
  else standard().remove("lastDir");
}

std::vector<std::string> unattendedChoice(const std::string& path, const std::vector<std::string>& kinds) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {path};
  if (!S_ISDIR(st.st_mode)) return {};
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
    std::error_code fe;
    if (e.is_regular_file(fe) && hasExtension(e.path().filename().string(), kinds)) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace files::Dialogs
