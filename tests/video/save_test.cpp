// Saving the pages as a movie with the real export job: the name an
// unattended run writes under, the old movie kept when the page stops the
// job, and an export through the real program; every movie read back by
// ffprobe.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <iterator>
#include <fstream>
#include <future>

#include "app/config.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "tests/support/http_client.h"
#include "tests/support/main_loop.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"
#include "tests/video/video_support.h"

using app::Json;
using namespace testing_support;
using namespace testing_video;
namespace fs = std::filesystem;

namespace {
int g_port = 0;
std::string g_dir, g_out;

class VideoSave : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!g_port) g_port = startVideoServer("videosave", true, g_dir, g_out);
  }
};

Json post(int port, const std::string& path, const Json& body) {
  Reply r = get(port, path, {"Content-Type: application/json"}, "POST", body.dump());
  EXPECT_EQ(r.status, 200) << path;
  return Json::parse(r.body, nullptr, false);
}
// The harness's question answer, which the main queue gives: the queue
// keeps running here meanwhile.
Json replaceAnswer(const std::string& answer) {
  auto f = std::async(std::launch::async, [&] { return post(g_port, "/testreplace", {{"answer", answer}}); });
  pump([&] { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
  return f.get();
}

// The job's result once done (up to a few minutes on a busy machine); with
// progress, as soon as it tells a frame instead.
Json result(int port, const std::string& ticket, bool progress = false) {
  Json j;
  until(
      [&] {
        j = Json::parse(get(port, "/result?t=" + ticket).body, nullptr, false);
        return j.value("done", false) || (progress && j.value("s", "").rfind("Frame ", 0) == 0);
      },
      600);
  return j;
}

// A film of one colour per page, w x h at 30 frames a second.
Json film(const std::string& name, int w, int h, std::vector<double> durs) {
  const uint32_t colours[] = {0xffd02030, 0xff20a040, 0xff3040c0};
  Json pages = Json::array();
  for (std::size_t i = 0; i < durs.size(); ++i) pages.push_back(platform::Text::base64(pngOf(w, h, colours[i % 3])));
  return {{"name", name}, {"w", w}, {"h", h}, {"fps", 30}, {"durs", durs}, {"pages", pages}, {"transition", "slide"}};
}

// What ffprobe reads of the movie's streams, frames counted.
struct Probe {
  int videos = 0, audios = 0, w = 0, h = 0;
  std::string codec, frames;
};
Probe probe(const std::string& path) {
  Json p = Json::parse(sh("ffprobe -v error -count_frames -show_streams -of json '" + path + "' 2>/dev/null"), nullptr,
                       false);
  Probe out;
  if (!p.is_object() || !p["streams"].is_array()) return out;
  for (const Json& s : p["streams"]) {
    if (s.value("codec_type", "") == "audio") ++out.audios;
    if (s.value("codec_type", "") != "video") continue;
    ++out.videos;
    out.codec = s.value("codec_name", "");
    out.w = s.value("width", 0);
    out.h = s.value("height", 0);
    out.frames = s.value("nb_read_frames", "");
  }
  return out;
}

TEST_F(VideoSave, UnattendedMoviesLandWholeUnderTheNameAsGiven) {
  // No extension added, whatever the name ends with; nothing asked.
  for (const std::string name : {"Trailer", "Clip.M4V", "Old.avi"}) {
    Json t = post(g_port, "/video", film(name, 160, 90, {0.5, 0.5}));
    ASSERT_EQ(t["ok"], true) << t.dump();
    Json r = result(g_port, t.value("ticket", ""));
    ASSERT_EQ(r["ok"], true) << r.dump();
    EXPECT_EQ(r["path"], g_out + "/" + name);
    EXPECT_EQ(r["name"], name);
    EXPECT_EQ(r["music"], false);
    EXPECT_EQ(r["lost"], Json::array());
    Probe p = probe(g_out + "/" + name);
    EXPECT_EQ(p.videos, 1) << name;
    EXPECT_EQ(p.codec, "h264") << name;
    EXPECT_EQ(p.frames, "30") << name;
    EXPECT_EQ(p.w, 160) << name;
    EXPECT_EQ(p.h, 90) << name;
  }
  // An existing file is replaced without the question, even when it says no.
  std::ofstream(g_out + "/Old.avi") << "older";
  replaceAnswer("cancel");
  Json t = post(g_port, "/video", film("Old.avi", 160, 90, {0.4}));
  EXPECT_EQ(result(g_port, t.value("ticket", ""))["path"], g_out + "/Old.avi");
  EXPECT_EQ(probe(g_out + "/Old.avi").frames, "12");
  EXPECT_EQ(replaceAnswer("replace")["asked"], Json::array());

  // A stop keeps the old movie and leaves nothing else beside it.
  const std::string before = readFile(g_out + "/Trailer");
  t = post(g_port, "/video", film("Trailer", 640, 360, {60}));
  const std::string ticket = t.value("ticket", "");
  Json pending = result(g_port, ticket, true);
  ASSERT_FALSE(pending.value("done", true)) << pending.dump();
  EXPECT_EQ(post(g_port, "/video/cancel", {{"ticket", ticket}}), Json({{"ok", true}}));
  EXPECT_EQ(result(g_port, ticket), Json({{"ok", true}, {"done", true}, {"cancelled", true}}));
  EXPECT_TRUE(readFile(g_out + "/Trailer") == before);
  std::size_t count = 0;
  for (const auto& e : fs::directory_iterator(g_out)) count += e.is_regular_file();
  EXPECT_EQ(count, 3u);
  EXPECT_NE(readFile(app::G.LOG_FILE).find("Video stopped: Trailer."), std::string::npos);
}

TEST(VideoSaveProgram, AnExportThroughTheProgramIsAWholeMovie) {
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test"};
  const std::string tmp = tempDir("videosave-program"), out = tmp + "/out";
  fs::create_directories(out);
  const int port = freePort();
  auto env = unattendedEnv(port, tmp);
  env["ZQUILL_FILES_TEST_NOWINDOW"] = "1";
  env["ZQUILL_FILES_TEST"] = out;
  Child child = start(prog.exe(), {}, env);
  ASSERT_TRUE(waitForPort(port, 30)) << "the program did not listen";
  Json t = post(port, "/video", film("Tour.mp4", 320, 180, {1, 1, 1}));
  ASSERT_EQ(t["ok"], true) << t.dump();
  Json r = result(port, t.value("ticket", ""));
  ::kill(child.pid, SIGTERM);
  wait(child, 30);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["path"], out + "/Tour.mp4");
  EXPECT_EQ(r["name"], "Tour.mp4");
  EXPECT_EQ(r["music"], false);
  Probe p = probe(out + "/Tour.mp4");
  EXPECT_EQ(p.videos, 1);
  EXPECT_EQ(p.audios, 0);
  EXPECT_EQ(p.codec, "h264");
  EXPECT_EQ(p.frames, "90");
  EXPECT_EQ(p.w, 320);
  EXPECT_EQ(p.h, 180);
  // Only the movie: its temporary file has taken its name.
  EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1);
}

}  // namespace
