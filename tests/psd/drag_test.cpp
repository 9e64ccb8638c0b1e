// A real drag of a Photoshop file from another program onto a document
// window, under the test session's display: the Photoshop routes then find
// the dragged file by its name and size.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// The first X window of the process with exactly this title.
std::string windowOf(int pid, const std::string& title) {
  auto ids = lines(sh("xdotool search --all --onlyvisible --pid " + std::to_string(pid) + " --name '^" + title + "$'"));
  return ids.empty() ? "" : ids.front();
}

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};
Geometry geometryOf(const std::string& id) {
  Geometry g;
  for (const std::string& l : lines(sh("xdotool getwindowgeometry --shell " + id))) {
    auto eq = l.find('=');
    if (eq == std::string::npos) continue;
    const std::string k = l.substr(0, eq);
    const int v = std::atoi(l.c_str() + eq + 1);
    if (k == "X") g.x = v;
    if (k == "Y") g.y = v;
    if (k == "WIDTH") g.w = v;
    if (k == "HEIGHT") g.h = v;
  }
  return g;
}

}  // namespace

TEST(PsdDrag, AFileDraggedOntoADocumentWindowIsFoundByNameAndSize) {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  const std::string tmp = tempDir("psd-drag");
  const std::string file = tmp + "/dragged layers.psd";
  std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
  const int port = freePort();
  Child program = start(prog.exe(), {}, unattendedEnv(port, tmp));
  ASSERT_TRUE(waitForPort(port, 15)) << "the program did not listen";
  auto post = [&](const std::string& path, const Json& body) {
    return Json::parse(get(port, path, {"Content-Type: application/json"}, "POST", body.dump()).body, nullptr, false);
  };
  const Json byName{{"name", "dragged layers.psd"}, {"size", 1234}};
  EXPECT_EQ(post("/psd/dropped", byName), (Json{{"ok", false}}));  // nothing dragged yet

  ASSERT_EQ(post("/new", Json::object()), (Json{{"ok", true}}));
  std::string doc;
  ASSERT_TRUE(until([&] { return !(doc = windowOf(program.pid, "Untitled-1")).empty(); }, 30));
  Child source = start(ZQ_DRAG_SOURCE, {file}, {{"DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ""}});
  std::string src;
  ASSERT_TRUE(until([&] { return !(src = windowOf(source.pid, "drag source")).empty(); }, 30));
  sh("xdotool windowraise " + src);

  // Press on the source, pass the drag threshold in steps, then move over the
  // document's page, outside the source, and let go there.
  const Geometry s = geometryOf(src), d = geometryOf(doc);
  const int sx = s.x + s.w / 2, sy = s.y + s.h / 2;
  const int tx = std::max(d.x + d.w / 2, s.x + s.w + 40), ty = std::max(d.y + d.h / 2, s.y + s.h + 40);
  std::string moves = "xdotool mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " sleep 0.2 mousedown 1";
  for (int i = 1; i <= 10; ++i)
    moves += " sleep 0.05 mousemove " + std::to_string(sx + (tx - sx) * i / 10) + " " +
             std::to_string(sy + (ty - sy) * i / 10);
  moves += " sleep 0.5 mousemove " + std::to_string(tx + 3) + " " + std::to_string(ty + 3) + " sleep 0.5 mouseup 1";
  sh(moves);

  Json found;
  EXPECT_TRUE(until([&] { return (found = post("/psd/dropped", byName)).value("ok", false); }, 30)) << found;
  EXPECT_EQ(found.value("path", ""), file);
  // The name alone finds it too; another size or extension does not.
  EXPECT_EQ(post("/psd/dropped", {{"name", "dragged layers.psd"}}).value("path", ""), file);
  EXPECT_EQ(post("/psd/dropped", {{"name", "dragged layers.psd"}, {"size", 1233}}), (Json{{"ok", false}}));
  EXPECT_EQ(post("/psd/dropped", {{"name", "dragged layers.psb"}}), (Json{{"ok", false}}));

  kill(source.pid, SIGTERM);
  wait(source, 10);
  stop(program);
}
