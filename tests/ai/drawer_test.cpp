// The drawer inside this test program: sizes, the model folders and the idle
// close with a clock of the test's own, over the stand-in generator tool.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "ai/ai.h"
#include "ai/drawer.h"
#include "app/dialogs.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

void model(const std::string& dir, int wrongVae) {
  fs::create_directories(dir);
  Json files = Json::array();
  for (const char* role : {"diffusion_model", "llm", "vae"}) {
    const std::string name = std::string(role) + ".bin";
    std::ofstream(dir + "/" + name) << name;
    files.push_back({{"role", role}, {"name", name}, {"bytes", int(name.size()) + (name == "vae.bin" ? wrongVae : 0)}});
  }
  std::ofstream(dir + "/model.json") << Json{{"files", files}}.dump();
}

// This program's folders and PATH, set before the engine is looked for.
struct Place {
  std::string tmp = processTempDir("drawer");  // kept by place() for every test
  std::string tools = tmp + "/tools";
  Place() {
    fs::create_directories(tools);
    fs::copy_file(ZQ_AI_STANDIN, tools + "/zarl-gen");
    ::setenv("PATH", (tools + ":/usr/bin:/bin").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (tmp + "/data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (tmp + "/sys").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (tmp + "/cache").c_str(), 1);
  }
};
Place& place() {
  static Place p;
  return p;
}
const std::string KIND = "/ZAR/ZAR Lumen/models/text-to-image";

Json finished(const std::string& t) {
  Json r;
  until(
      [&] {
        r = app::Dialogs::shared().result(t);
        return r.value("done", false);
      },
      60);
  return r;
}

}  // namespace

TEST(Drawer, SidesAreMultiplesOfSixteenWithinBounds) {
  const std::vector<std::pair<Json, int>> cases = {
      {700, 688}, {"512", 768}, {10, 256}, {99999, 1536}, {100, 256}, {5000, 1536},
      {256, 256}, {1536, 1536}, {271.9, 256}, {-40, 256}, {nullptr, 768}, {true, 768},
  };
  for (const auto& [v, side] : cases) EXPECT_EQ(ai::Drawer::side(Json{{"w", v}}, "w"), side) << v.dump();
  EXPECT_EQ(ai::Drawer::side(Json::object(), "w"), 768);
}

TEST(Drawer, AUserModelWithAWrongSizeIsSkippedForTheSystemOne) {
  auto& p = place();
  fs::remove_all(p.tmp + "/data");
  fs::remove_all(p.tmp + "/sys");
  model(p.tmp + "/data" + KIND, 1);
  EXPECT_FALSE(ai::Drawer::config());
  model(p.tmp + "/sys" + KIND, 0);
  auto cfg = ai::Drawer::config();
  ASSERT_TRUE(cfg);
  EXPECT_EQ((*cfg)["vae"], p.tmp + "/sys" + KIND + "/vae.bin");
  EXPECT_EQ((*cfg)["llm"], p.tmp + "/sys" + KIND + "/llm.bin");
  // The right user folder comes first.
  model(p.tmp + "/data" + KIND, 0);
  EXPECT_EQ((*ai::Drawer::config())["vae"], p.tmp + "/data" + KIND + "/vae.bin");
  EXPECT_EQ(ai::Drawer::dirs(), (std::vector<std::string>{p.tmp + "/data" + KIND, p.tmp + "/sys" + KIND}));
}

TEST(Drawer, ClosesTheEngineAfterFiveIdleMinutes) {
  auto& p = place();
  fs::remove_all(p.tmp + "/sys");
  model(p.tmp + "/data" + KIND, 0);
  ASSERT_EQ(ai::AI::engine(), p.tools + "/zarl-gen");
  double clock = 1000;
  ai::Drawer d([&] { return clock; });
  EXPECT_EQ(d.statusOf(), (Json{{"ok", true}, {"loaded", false}}));
  const std::string t = app::Dialogs::shared().ticket();
  d.draw({{"prompt", "kite"}, {"w", 256}, {"h", 256}}, t);
  EXPECT_EQ(finished(t)["ok"], true);
  EXPECT_EQ(d.statusOf(), (Json{{"ok", true}, {"loaded", true}}));
  EXPECT_FALSE(d.busy());
  clock += ai::Drawer::IDLE;  // not more than 300 s yet
  d.idle();
  EXPECT_EQ(d.statusOf()["loaded"], true);
  clock += 1;
  d.idle();
  // The tool sees the end of its input and exits; then nothing is loaded.
  EXPECT_TRUE(until([&] { return d.statusOf()["loaded"] == false; }, 60));
  EXPECT_TRUE(until([&] { return readFile(p.tools + "/log").find("end") != std::string::npos; }, 60));
  // The next drawing starts a new engine.
  const std::string t2 = app::Dialogs::shared().ticket();
  d.draw({{"prompt", "kite"}, {"w", 256}, {"h", 256}}, t2);
  EXPECT_EQ(finished(t2)["ok"], true);
  int pids = 0;
  for (const auto& l : lines(readFile(p.tools + "/log"))) pids += l.rfind("pid ", 0) == 0;
  EXPECT_EQ(pids, 2);
}
