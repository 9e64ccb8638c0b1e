// The icon library installed apart from the program, as a user installs
// it, and listed by the real program.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <nlohmann/json.hpp>

#include "platform/core/text.h"
#include "platform/pictures/codecs.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Both numbers start at 0, so a size that is not filled in cannot pass for 256 x 256.
std::pair<int, int> sizeOf(const std::string& bytes) {
  int w = 0, h = 0;
  platform::Codecs::size(bytes, w, h);
  return {w, h};
}

// The members are set up in this order before the constructor's body runs, which needs the folder
// and the port for the environment. On the way out the child is stopped first, and only then is
// the program's directory object destroyed.
struct Program {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("libprog");
  int port = freePort();
  Child child;
  explicit Program(std::map<std::string, std::string> more = {}) {
    auto env = unattendedEnv(port, tmp);
    env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
    // Applied last, so a test's own variables replace the defaults of an unattended run.
    for (auto& [k, v] : more) env[k] = v;
    child = start(prog.exe(), {}, env);
    // A constructor cannot use the ASSERT macros, which return from the function, so a program
    // that does not come up is only recorded here.
    EXPECT_TRUE(waitForPort(port, 30));
  }
  ~Program() { stop(child); }
  Json json(const std::string& target, const std::string& method = "GET", const Json& body = nullptr) {
    Reply r = get(port, target, {"Content-Type: application/json"}, method, body.is_null() ? "" : body.dump());
    return Json::parse(r.body, nullptr, false);
  }
};

}  // namespace

// Minutes long: draws every icon of the set.
TEST(IconLibrary, InstalledApartAndListed) {
  const std::string prefix = tempDir("iconlib");
  // Installs this one component into an empty prefix, which proves that it does not depend on the
  // rest being installed. The echo carries cmake's exit status into the captured text.
  const std::string out = sh("cmake --install '" ZQ_BUILD_DIR "' --prefix '" + prefix +
                             "' --component icon-library 2>&1; echo rc=$?");
  ASSERT_NE(out.find("rc=0"), std::string::npos) << out;
  const std::string lib = prefix + "/share/ZAR-Icon-Library";
  Json entries = Json::parse(readFile(lib + "/icons/library.json"), nullptr, false);
  ASSERT_TRUE(entries.is_array());
  EXPECT_GT(entries.size(), 1900u);
  std::set<std::string> ids;
  int logos = 0;
  for (const auto& e : entries) {
    const std::string id = e.value("id", "");
    ASSERT_EQ(id.size(), 5u) << e.dump();
    // An id is a letter and four digits, such as a0001. The letter l and the category logo must go
    // together, which the check below tests in both directions.
    ASSERT_TRUE(id[0] == 'a' || id[0] == 'l') << id;
    ASSERT_TRUE(std::all_of(id.begin() + 1, id.end(), ::isdigit)) << id;
    // insert() reports false for an id seen before, so this finds duplicates.
    EXPECT_TRUE(ids.insert(id).second) << id;
    logos += e.value("cat", "") == "logo";
    EXPECT_EQ(e.value("cat", "") == "logo", id[0] == 'l') << id;
    EXPECT_EQ(sizeOf(readFile(lib + "/icons/" + id + ".png")), (std::pair{256, 256})) << id;
    EXPECT_NE(readFile(lib + "/icons-svg/" + id + ".svg").find("<svg"), std::string::npos) << id;
  }
  EXPECT_GE(logos, 40);

  // The program finds the library through the data folders of the desktop, so the variable names
  // the share folder above it.
  Program r(std::map<std::string, std::string>{{"XDG_DATA_DIRS", prefix + "/share"}});
  Json icons = r.json("/lib/icons");
  EXPECT_EQ(icons["installed"], true);
  EXPECT_EQ(icons["items"].size(), entries.size());
  EXPECT_EQ(icons["items"][0]["svg"], true);
  Reply png = get(r.port, "/lib/file?id=a0001");
  EXPECT_EQ(png.header("Content-Type"), "image/png");
  EXPECT_EQ(sizeOf(png.body), (std::pair{256, 256}));
}
