// The movie's save panel on a real display, in this process, with the real
// export job: the name the panel gives back gets a movie extension, and an
// existing movie under a name the panel did not ask about brings the
// question before replacing.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/config.h"
#include "app/dialogs.h"
#include "files/dialogs.h"
#include "program/wiring.h"
#include "files/panels.h"
#include "platform/core/app.h"
#include "platform/core/queues.h"
#include "tests/support/main_loop.h"
#include "tests/support/program.h"
#include "tests/video/video_support.h"
#include "video/save.h"

using namespace testing_support;
using app::Json;

namespace {

// Waits for the window, brings it forward and types the key into it.
bool answer(const std::string& title, const std::string& key) {
  std::vector<std::string> w;
  if (!until([&] { return !(w = managed(title)).empty(); }, 30)) return false;
  sh("wmctrl -i -a " + w[0]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  sh("xdotool key --clearmodifiers " + key);
  return true;
}

Child g_wm;
bool g_ready = false;

class VideoSavePanel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string tmp = tempDir("videopanel");
    setenv("XDG_CONFIG_HOME", (tmp + "/config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp + "/cache").c_str(), 1);
    app::StartInput in;
    in.identifier = std::string(ZQ_ID_STUDIO) + ".test";
    in.shortVersion = "1.0";
    in.tempDir = tmp;
    app::G = app::makeSettings(in);
    if (sh("command -v openbox").empty() || sh("command -v wmctrl").empty() || sh("command -v xdotool").empty()) return;
    if (!platform::App::initForTests()) return;
    g_wm = start("/usr/bin/openbox", {"--sm-disable"}, {});
    g_ready = until([] { return sh("wmctrl -m").find("Openbox") != std::string::npos; }, 10);
    program::wire();
  }
  static void TearDownTestSuite() {
    if (g_wm.pid > 0) stop(g_wm);
  }
  void SetUp() override {
    if (!g_ready) GTEST_SKIP() << "needs a display (scripts/session.sh), openbox, wmctrl and xdotool";
  }
};

// The movie chosen in the panel named `name` in dir, the panel (and the
// question, when one comes) answered by keys; the ticket's result.
Json saveThroughPanel(const std::string& dir, const std::string& name, const std::string& question = "") {
  app::G.TEST_PICK.reset();
  const Json film = {{"w", 160}, {"h", 90}, {"fps", 30}, {"durs", {0.4}}};
  const std::string ticket =
      video::save(name, {testing_video::pngOf(160, 90, 0xff3040c0)}, film, dir);
  auto keys = std::async(std::launch::async, [&] {
    bool ok = answer("Save the pages as a video", "Return");
    if (ok && !question.empty()) ok = answer(question, "Escape");
    return ok;
  });
  Json r = Json::object();
  pump([&] {
    if (!r.value("done", false)) r = app::Dialogs::shared().result(ticket);  // handed out once
    return r.value("done", false) && keys.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  EXPECT_TRUE(keys.get()) << name;
  return r;
}

// The frames ffprobe counts in the movie's video stream.
std::string frames(const std::string& path) {
  return sh("ffprobe -v error -count_frames -select_streams v -show_entries stream=nb_read_frames -of csv=p=0 '" +
            path + "' 2>/dev/null");
}

TEST_F(VideoSavePanel, TheChosenNameGetsAMovieExtensionAndTheQuestion) {
  const std::string dir = tempDir("videopanel-out");
  struct Row {
    std::string name, file;
  };
  for (const Row& row :
       std::vector<Row>{{"Trailer", "Trailer.mp4"}, {"Clip.M4V", "Clip.M4V"}, {"Old.avi", "Old.avi.mp4"}}) {
    Json r = saveThroughPanel(dir, row.name);
    EXPECT_EQ(r["path"], dir + "/" + row.file) << r.dump();
    EXPECT_EQ(frames(dir + "/" + row.file), "12\n") << row.file;
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/Old.avi"));
  EXPECT_EQ(files::Dialogs::lastDir().value_or(""), dir);

  // Old.avi.mp4 is there now and the panel only saw Old.avi: asked, Cancel.
  const std::string before = readFile(dir + "/Old.avi.mp4");
  Json r = saveThroughPanel(dir, "Old.avi", "\u201cOld.avi.mp4\u201d already exists. Do you want to replace it?");
  EXPECT_EQ(r, Json({{"ok", true}, {"done", true}, {"cancelled", true}}));
  EXPECT_TRUE(readFile(dir + "/Old.avi.mp4") == before);
}

}  // namespace
