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

// The weight shards lie in the same folder as this file, so the refusal test copies the whole
// folder rather than the JSON alone.
const std::string MODEL = std::string(ZQ_RESOURCES) + "/models/upscale/esrgan-thick-x4.json";

struct EngineRun {
  std::vector<Json> events;
  P::Exit exit;
};
// Runs one engine process for the whole list: the commands go in as one JSON line each, the input
// then ends, and each output line is parsed as an event in the order it was written. Json::parse
// throws on a line that is not JSON, so stray text on standard output fails the test too. The tile
// size travels in the --config argument, and the run gets 600 seconds.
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

// Enlarges the same picture once as a single tile and once as four, then compares the decoded
// results pixel by pixel.
TEST(Engine, TilesJoinWithoutSeams) {
  const std::string dir = tempDir("engine");
  const std::string in = dir + "/in.png";
  // Wide enough that the first tile's margin ends inside the picture and the
  // last one's begins inside it (the network sees about 150 pixels around).
  std::ofstream(in, std::ios::binary) << ai_test::shapesPng(384, 24);
  const Json one{{"id", "t"}, {"op", "upscale"}, {"init", in}, {"out", dir + "/whole.png"}, {"model", MODEL}};
  Json tiled = one;
  tiled["out"] = dir + "/tiled.png";
  // 512 is more than the width of 384, so the picture stays whole and serves as the reference.
  const EngineRun a = engine({one}, 512);
  // 384 / 96 gives four tiles across, and the height of 24 fits in one row.
  const EngineRun b = engine({tiled}, 96);  // 4 tiles
  ASSERT_EQ(a.events.back(), (Json{{"ev", "done"}, {"id", "t"}}));
  ASSERT_EQ(b.events.back(), (Json{{"ev", "done"}, {"id", "t"}}));
  EXPECT_TRUE(a.exit.ok());
  // A "work" per tile, the last at 1; the whole picture is one tile.
  std::vector<double> work;
  for (const auto& e : b.events)
    if (e["ev"] == "work") work.push_back(e["p"]);
  ASSERT_EQ(work.size(), 4u);
  EXPECT_DOUBLE_EQ(work.back(), 1.0);
  // One "work" and the closing "done".
  EXPECT_EQ(a.events.size(), 2u);
  auto whole = platform::Codecs::decode(readFile(dir + "/whole.png"), {});
  auto tiles = platform::Codecs::decode(readFile(dir + "/tiled.png"), {});
  ASSERT_TRUE(whole && tiles);
  // Four times 384 x 24.
  EXPECT_EQ(whole->image.width(), 1536);
  EXPECT_EQ(whole->image.height(), 96);
  // Zero also proves equal sizes, since a mismatch gives -1.
  EXPECT_EQ(ai_test::maxDifference(whole->image, tiles->image), 0);
  fs::remove_all(dir);
}

// Sends six commands that must fail and a good one last, all to one process, so it also shows that
// an error does not end the engine or spoil later work.
TEST(Engine, RefusesWhatItCannotDo) {
  const std::string dir = tempDir("engine-refuses");
  const std::string small = dir + "/small.png", big = dir + "/big.png", text = dir + "/text.png";
  std::ofstream(small, std::ios::binary) << ai_test::shapesPng(8, 8);
  // 3000 x 3000: four times would pass the decoding cap.
  std::ofstream(big, std::ios::binary) << ai_test::plainPng(3000, 3000);
  std::ofstream(text) << "no picture here";
  // The output is named after the id, which lets the check for b.png below find what command "b"
  // would have written.
  auto up = [&](const std::string& id, const std::string& in, const std::string& model) {
    return Json{{"id", id}, {"op", "upscale"}, {"init", in}, {"out", dir + "/" + id + ".png"}, {"model", model}};
  };
  // Copies of the model: a weight shard cut short, and a topology with a
  // layer this engine does not build.
  const std::string models = fs::path(MODEL).parent_path().string();
  fs::create_directories(dir + "/short");
  fs::create_directories(dir + "/other");
  // copy_file throws on a directory, so this relies on the models folder holding plain files only.
  for (const auto& f : fs::directory_iterator(models)) {
    fs::copy_file(f.path(), dir + "/short/" + f.path().filename().string());
    fs::copy_file(f.path(), dir + "/other/" + f.path().filename().string());
  }
  // Only the copy loses its last four bytes; its topology stays intact, which separates "damaged"
  // from "not the one this engine knows".
  fs::resize_file(dir + "/short/group1-shard7of7.bin", fs::file_size(dir + "/short/group1-shard7of7.bin") - 4);
  {
    std::string topo = readFile(MODEL);
    const auto at = topo.find("\"Concatenate\"");
    ASSERT_NE(at, std::string::npos);
    // 13 is the length of Concatenate with its two quotes. Only the first occurrence changes, and
    // the file remains valid JSON.
    topo.replace(at, 13, "\"Multiply\"");
    std::ofstream(dir + "/other/" + fs::path(MODEL).filename().string(), std::ios::trunc) << topo;
  }
  const std::string name = fs::path(MODEL).filename().string();
  // The answers are checked by position, so the order here must match the indexes below; "e"
  // stands last on purpose.
  const EngineRun r = engine({Json{{"id", "a"}, {"op", "draw"}}, up("b", big, MODEL), up("c", text, MODEL),
                              up("d", small, dir + "/missing.json"), up("f", small, dir + "/short/" + name),
                              up("g", small, dir + "/other/" + name), up("e", small, MODEL)});
  std::vector<Json> ends;
  // Progress events are dropped, leaving one final event per command however many tiles were
  // worked.
  for (const auto& e : r.events)
    if (e["ev"] != "work") ends.push_back(e);
  ASSERT_EQ(ends.size(), 7u);
  EXPECT_EQ(ends[0], (Json{{"ev", "error"}, {"id", "a"}, {"msg", "This engine only enlarges pictures."}}));
  EXPECT_EQ(ends[1], (Json{{"ev", "error"}, {"id", "b"}, {"msg", "The picture is too large to enlarge."}}));
  EXPECT_EQ(ends[2], (Json{{"ev", "error"}, {"id", "c"}, {"msg", "The picture could not be read."}}));
  EXPECT_EQ(ends[3], (Json{{"ev", "error"}, {"id", "d"}, {"msg", "The upscaler model is not the one this engine knows."}}));
  EXPECT_EQ(ends[4], (Json{{"ev", "error"}, {"id", "f"}, {"msg", "The upscaler model is damaged."}}));
  EXPECT_EQ(ends[5], (Json{{"ev", "error"}, {"id", "g"}, {"msg", "The upscaler model is not the one this engine knows."}}));
  EXPECT_EQ(ends[6], (Json{{"ev", "done"}, {"id", "e"}}));
  // A refusal leaves no output file behind.
  EXPECT_FALSE(fs::exists(dir + "/b.png"));
  // It ends at the end of its input.
  EXPECT_TRUE(r.exit.ok());
  fs::remove_all(dir);
}
