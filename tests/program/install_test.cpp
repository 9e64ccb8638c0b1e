// The README's install follows ./run.sh: what run.sh builds is all that
// the install takes from the build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {
Json readJson(const std::string& path) { return Json::parse(readFile(path), nullptr, false); }
std::string absolute(const std::string& p, const std::string& base) { return p.starts_with("/") ? p : base + "/" + p; }
}  // namespace

// The README's order: ./run.sh, then cmake --install. What run.sh builds
// must hold every file the install takes from the build. The build's own
// account of itself (CMake's file API, from a configure of its own, as
// run.sh configures) names the install's pieces and each target's
// dependencies.
TEST(Install, RunShBuildsAllThatTheInstallTakes) {
  const std::string src = fs::canonical(fs::path(ZQ_FIXTURES) / ".." / "..").string();
  const std::string runSh = readFile(src + "/run.sh");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(runSh, m, std::regex(R"(cmake --preset (\S+))"))) << runSh;
  const std::string preset = m[1];
  ASSERT_TRUE(std::regex_search(runSh, m, std::regex(R"(cmake --build --preset \S+ [^\n]*--target ([^\n]+))")))
      << runSh;
  std::vector<std::string> roots;
  std::istringstream words(m[1].str());
  for (std::string w; words >> w;) roots.push_back(w);
  ASSERT_FALSE(roots.empty());

  const std::string probe = tempDir("probe");
  fs::create_directories(probe + "/.cmake/api/v1/query");
  std::ofstream(probe + "/.cmake/api/v1/query/codemodel-v2");
  std::string out = sh("cd '" + src + "' && cmake --preset " + preset + " -B '" + probe + "' 2>&1; echo rc=$?");
  ASSERT_NE(out.find("rc=0\n"), std::string::npos) << out;
  const std::string reply = probe + "/.cmake/api/v1/reply/";
  std::string indexFile;
  for (const auto& e : fs::directory_iterator(reply))
    if (e.path().filename().string().starts_with("index-")) indexFile = e.path().string();
  ASSERT_FALSE(indexFile.empty());
  const Json index = readJson(indexFile);
  Json model;
  for (const auto& o : index["objects"])
    if (o["kind"] == "codemodel") model = readJson(reply + o["jsonFile"].get<std::string>());
  ASSERT_TRUE(model.is_object()) << indexFile;
  const std::string build = model["paths"]["build"], source = model["paths"]["source"];
  const Json& config = model["configurations"][0];

  std::map<std::string, Json> targets;  // by id
  for (const auto& t : config["targets"]) targets[t["id"]] = readJson(reply + t["jsonFile"].get<std::string>());
  std::string installScripts;
  for (const auto& e : fs::recursive_directory_iterator(probe))
    if (e.path().filename() == "cmake_install.cmake") installScripts += readFile(e.path().string());

  // What the install takes: installed targets; targets whose outputs lie in
  // an installed folder or file of the build; targets whose files the
  // install's own code names.
  std::set<std::string> needed;
  for (const auto& d : config["directories"])
    for (const auto& in : readJson(reply + d["jsonFile"].get<std::string>()).value("installers", Json::array())) {
      if (in["type"] == "target") needed.insert(in["targetId"]);
      if (in["type"] != "directory" && in["type"] != "file") continue;
      for (const auto& p : in["paths"]) {
        const std::string from = absolute(p.is_object() ? p["from"].get<std::string>() : p.get<std::string>(), source);
        if (!from.starts_with(build + "/")) continue;
        for (const auto& [id, t] : targets)
          for (const auto& s : t.value("sources", Json::array())) {
            std::string made = absolute(s["path"], source);
            if (made.ends_with(".rule")) made.resize(made.size() - 5);
            if (s.value("isGenerated", false) && (made == from || made.starts_with(from + "/"))) needed.insert(id);
          }
      }
    }
  for (const auto& [id, t] : targets)
    for (const auto& a : t.value("artifacts", Json::array()))
      if (installScripts.find("\"" + absolute(a["path"], build) + "\"") != std::string::npos) needed.insert(id);

  // What run.sh's targets build, through their dependencies.
  std::set<std::string> built;
  std::vector<std::string> todo;
  for (const auto& [id, t] : targets)
    if (std::find(roots.begin(), roots.end(), t["name"].get<std::string>()) != roots.end()) todo.push_back(id);
  EXPECT_EQ(todo.size(), roots.size()) << "run.sh names a target the build does not have";
  while (!todo.empty()) {
    std::string id = todo.back();
    todo.pop_back();
    if (!built.insert(id).second) continue;
    for (const auto& d : targets[id].value("dependencies", Json::array())) todo.push_back(d["id"]);
  }

  std::set<std::string> neededNames;
  for (const std::string& id : needed) {
    neededNames.insert(targets[id]["name"].get<std::string>());
    EXPECT_TRUE(built.count(id)) << targets[id]["name"] << " is installed but ./run.sh does not build it";
  }
  // The pieces found are the program's: its parts beside it and the flags.
  for (const char* part : {"norvanta", "norvanta-engine", "zq_windows_module", "zq_session_module", "zq_voice_module",
                           "norvanta-thumbnailer", "zq_pixbuf_loader", "flags"})
    EXPECT_TRUE(neededNames.count(part)) << part;
  fs::remove_all(probe);
}

// The README's uninstall, run on an install into an empty prefix, leaves
// only the desktop's own caches, which its last two commands remade.
TEST(Install, TheReadmesUninstallRemovesWhatTheInstallPut) {
  const std::string src = fs::canonical(fs::path(ZQ_FIXTURES) / ".." / "..").string();
  const std::string readme = readFile(src + "/README.md");
  // The indented block that starts with the prefix, up to its blank line.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(readme, m, std::regex(R"(\n(    p=/usr/local [^\n]*\n(?:    [^\n]*\n)+))")))
      << "no uninstall commands in the README";
  std::string commands = std::regex_replace(m[1].str(), std::regex("(^|\n)    "), "$1");
  const std::string prefix = tempDir("uninstall");
  commands = std::regex_replace(commands, std::regex("^p=/usr/local"), "p='" + prefix + "'");

  const std::string build = fs::path(ZQ_PROGRAM).parent_path().string();
  std::string out = sh("cmake --install '" + build + "' --prefix '" + prefix + "' 2>&1; echo rc=$?");
  ASSERT_NE(out.find("rc=0\n"), std::string::npos) << out;
  ASSERT_TRUE(fs::exists(prefix + "/lib/norvanta/norvanta"));
  std::ofstream(prefix + "/uninstall.sh") << "set -e\n" << commands;
  out = sh("sh '" + prefix + "/uninstall.sh' 2>&1; echo rc=$?");
  ASSERT_NE(out.find("rc=0\n"), std::string::npos) << commands << out;
  fs::remove(prefix + "/uninstall.sh");

  std::vector<std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(prefix)) {
    if (e.is_directory() && !e.is_symlink()) continue;
    const std::string rel = e.path().string().substr(prefix.size() + 1);
    const bool cache = (rel.starts_with("share/mime/") && !rel.starts_with("share/mime/packages/")) ||
                       rel == "share/applications/mimeinfo.cache";
    if (!cache) left.push_back(rel);
  }
  EXPECT_TRUE(left.empty()) << Json(left).dump();
  fs::remove_all(prefix);
}
