// The picture library of the real program, started as a user's would be:
// the flag styles it ships, and the logos folder its environment chooses.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "platform/core/text.h"
#include "platform/pictures/codecs.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Encodes byte by byte, so the two UTF-8 bytes of ô become %C3%B4 and a space becomes %20. The
// loop variable must be unsigned: a negative char would be an invalid argument for isalnum and a
// negative index into hex.
std::string url(const std::string& s) {
  std::string out;
  const char* hex = "0123456789ABCDEF";
  for (unsigned char c : s) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.') out += char(c);
    else out += '%', out += hex[c >> 4], out += hex[c & 15];
  }
  return out;
}

std::pair<int, int> sizeOf(const std::string& bytes) {
  int w = 0, h = 0;
  platform::Codecs::size(bytes, w, h);
  return {w, h};
}

struct Program {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  std::string tmp = tempDir("libprog");
  int port = freePort();
  Child child;
  explicit Program(std::map<std::string, std::string> more = {}) {
    auto env = unattendedEnv(port, tmp);
    env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
    // The caller's values go in last and therefore win, even an empty one, which the logos test
    // below depends on.
    for (auto& [k, v] : more) env[k] = v;
    child = start(prog.exe(), {}, env);
    EXPECT_TRUE(waitForPort(port, 30));
  }
  // Runs before the members are destroyed, so the program has been stopped before its directory
  // object goes.
  ~Program() { stop(child); }
  Json json(const std::string& target, const std::string& method = "GET", const Json& body = nullptr) {
    Reply r = get(port, target, {"Content-Type: application/json"}, method, body.is_null() ? "" : body.dump());
    return Json::parse(r.body, nullptr, false);
  }
};

}  // namespace

TEST(LibraryProgram, ShipsRectangleSquareAndSmallFlags) {
  Program r;
  // The link is made while the program is already running; the folder is looked up when the flags
  // are asked for. The root reported below is the path through the link, not its target.
  fs::create_symlink(ZQ_BUILT_FLAGS, r.prog.dir() + "/Resources/Flags");
  Json flags = r.json("/lib/flags");
  EXPECT_EQ(flags["root"], r.prog.dir() + "/Resources/Flags");
  std::map<std::string, Json> styles;
  for (const auto& s : flags["styles"]) styles[s["id"]] = s;
  const std::string ivory = "C\xC3\xB4te d'Ivoire";
  for (const char* style : {"Rectangle", "Square", "Small"}) {
    // Checked before styles[style] is used, because the map's operator would add a null entry for
    // a missing style and hide the cause.
    ASSERT_TRUE(styles.count(style)) << flags.dump().substr(0, 400);
    EXPECT_GE(styles[style]["count"].get<int>(), 240) << style;
    const Json& names = styles[style]["names"];
    EXPECT_NE(std::find(names.begin(), names.end(), ivory), names.end()) << style;
    // The squared set has no regional flags.
    if (std::string(style) != "Square") {
      EXPECT_NE(std::find(names.begin(), names.end(), "Scotland"), names.end()) << style;
    }
  }
  EXPECT_EQ(sizeOf(get(r.port, "/lib/flag?style=Rectangle&name=" + url(ivory)).body), (std::pair{320, 240}));
  EXPECT_EQ(sizeOf(get(r.port, "/lib/flag?style=Square&name=" + url(ivory)).body), (std::pair{512, 512}));
  // A flag smaller than the thumbnail asked for keeps its own size, 16 x 11, while the square one
  // of 512 is reduced to 128.
  EXPECT_EQ(sizeOf(get(r.port, "/lib/flag?style=Small&name=" + url(ivory) + "&thumb=128").body), (std::pair{16, 11}));
  EXPECT_EQ(sizeOf(get(r.port, "/lib/flag?style=Square&name=" + url(ivory) + "&thumb=128").body), (std::pair{128, 128}));
  EXPECT_TRUE(fs::exists(std::string(ZQ_BUILT_FLAGS) + "/LICENSES.txt"));
}

TEST(LibraryProgram, TheLogosFolderFollowsTheEnvironment) {
  const std::string b64 = platform::Text::base64("<svg xmlns='http://www.w3.org/2000/svg'/>");
  const Json logo = {{"name", "Mine"}, {"ext", "svg"}, {"b64", b64}};
  {
    // An unattended run keeps them in a folder of its own port.
    Program r;
    // Each block starts its own program, stopped at the block's end. The id k0001 in every one of
    // them shows that its logos folder was empty, so nothing leaks from one run into the next.
    EXPECT_EQ(r.json("/lib/logo/add", "POST", logo)["id"], "k0001");
    EXPECT_TRUE(fs::exists(r.tmp + "/mirvo-logos-test-" + std::to_string(r.port) + "/k0001.svg"));
  }
  {
    const std::string chosen = tempDir("chosen-logos");
    Program r(std::map<std::string, std::string>{{"ZQUILL_LOGOS_DIR", chosen}});
    EXPECT_EQ(r.json("/lib/logo/add", "POST", logo)["id"], "k0001");
    EXPECT_TRUE(fs::exists(chosen + "/k0001.svg"));
    // No icon library is needed for this: the user's own logo comes first in the list.
    EXPECT_EQ(r.json("/lib/icons")["items"][0]["name"], "Mine");
  }
  {
    // Set but empty: the next rule.
    Program r(std::map<std::string, std::string>{{"ZQUILL_LOGOS_DIR", ""}});
    EXPECT_EQ(r.json("/lib/logo/add", "POST", logo)["id"], "k0001");
    EXPECT_TRUE(fs::exists(r.tmp + "/mirvo-logos-test-" + std::to_string(r.port) + "/k0001.svg"));
  }
}
