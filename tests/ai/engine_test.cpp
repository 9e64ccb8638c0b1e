// norvanta-engine on its own: the line protocol, tiles that join without
// seams, and what it refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/core/process.h"
#include "platform/pictures/codecs.h"
#include "tests/ai/pictures.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace P = platform::Process;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string MODEL = std::string(ZQ_RESOURCES) + "/models/upscale/realesr-animevideov3-x4.bin";

struct EngineRun {
  std::vector<Json> events;
  P::Exit exit;
};
EngineRun engine(const std::vector<Json>& commands, int tile = 512) {
  std::string input;
  for (const auto& c : commands) input += c.dump() + "\n";
  P::Spec s;
  s.program = ZQ_ENGINE;
  s.args = {"--config", Json{{"upscale_tile", tile}}.dump()};
  auto o = P::run(s, input, 600s);
  EngineRun r;
  r.exit = o.exit;
  for (const auto& l : lines(o.out)) r.events.push_back(Json::parse(l));
  return r;
}

}  // namespace

TEST(Engine, TilesJoinWithoutSeams) {
  const std::string dir = tempDir("engine");
  const std::string in = dir + "/in.png";
  std::ofstream(in, std::ios::binary) << ai_test::shapesPng(96, 72);
  const Json one{{"id", "t"}, {"op", "upscale"}, {"init", in}, {"out", dir + "/whole.png"}, {"model", MODEL}};
  Json tiled = one;
  tiled["out"] = dir + "/tiled.png";
  const EngineRun a = engine({one}, 512);
  const EngineRun b = engine({tiled}, 32);  // 3 x 3 tiles
  ASSERT_EQ(a.events.back(), (Json{{"ev", "done"}, {"id", "t"}}));
  ASSERT_EQ(b.events.back(), (Json{{"ev", "done"}, {"id", "t"}}));
  EXPECT_TRUE(a.exit.ok());
  // A "work" per tile, the last at 1.
  std::vector<double> work;
  for (const auto& e : b.events)
    if (e["ev"] == "work") work.push_back(e["p"]);
  ASSERT_EQ(work.size(), 9u);
  EXPECT_DOUBLE_EQ(work.back(), 1.0);
  auto whole = platform::Codecs::decode(readFile(dir + "/whole.png"), {});
  auto tiles = platform::Codecs::decode(readFile(dir + "/tiled.png"), {});
  ASSERT_TRUE(whole && tiles);
  EXPECT_EQ(whole->image.width(), 384);
  EXPECT_EQ(whole->image.height(), 288);
  EXPECT_EQ(ai_test::maxDifference(whole->image, tiles->image), 0);
  fs::remove_all(dir);
}

TEST(Engine, RefusesWhatItCannotDo) {
  const std::string dir = tempDir("engine-refuses");
  const std::string small = dir + "/small.png", big = dir + "/big.png", text = dir + "/text.png";
  std::ofstream(small, std::ios::binary) << ai_test::shapesPng(8, 8);
  // 3000 x 3000: four times would pass the decoding cap.
  std::ofstream(big, std::ios::binary) << ai_test::plainPng(3000, 3000);
  std::ofstream(text) << "no picture here";
  auto up = [&](const std::string& id, const std::string& in, const std::string& model) {
    return Json{{"id", id}, {"op", "upscale"}, {"init", in}, {"out", dir + "/" + id + ".png"}, {"model", model}};
  };
  const EngineRun r = engine({Json{{"id", "a"}, {"op", "draw"}}, up("b", big, MODEL), up("c", text, MODEL),
                        up("d", small, dir + "/missing.bin"), up("e", small, MODEL)});
  std::vector<Json> ends;
  for (const auto& e : r.events)
    if (e["ev"] != "work") ends.push_back(e);
  ASSERT_EQ(ends.size(), 5u);
  EXPECT_EQ(ends[0], (Json{{"ev", "error"}, {"id", "a"}, {"msg", "This engine only enlarges pictures."}}));
  EXPECT_EQ(ends[1], (Json{{"ev", "error"}, {"id", "b"}, {"msg", "The picture is too large to enlarge."}}));
  EXPECT_EQ(ends[2], (Json{{"ev", "error"}, {"id", "c"}, {"msg", "The picture could not be read."}}));
  EXPECT_EQ(ends[3], (Json{{"ev", "error"}, {"id", "d"}, {"msg", "The upscaler model is not the one this engine knows."}}));
  EXPECT_EQ(ends[4], (Json{{"ev", "done"}, {"id", "e"}}));
  EXPECT_FALSE(fs::exists(dir + "/b.png"));
  // It ends at the end of its input.
  EXPECT_TRUE(r.exit.ok());
  fs::remove_all(dir);
}
