// Movie layers from clips that ffmpeg makes at test time, checked against
// ffmpeg's own decoding of the same clips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/core/text.h"
#include "platform/video/feed.h"
#include "platform/video/sound.h"
#include "tests/support/program.h"
#include "tests/video/video_support.h"
#include "video/film.h"
#include "video/frames.h"

using app::Json;
using namespace testing_support;
using namespace testing_video;

namespace {

std::string g_dir;

std::string run(const std::string& cmd) { return sh(cmd + " 2>&1"); }

// A 2 s clip of ffmpeg's test pattern, 30 fps, 64 x 48.
std::string clip(const std::string& name, const std::string& extra = "") {
  if (g_dir.empty()) g_dir = processTempDir("feed");
  std::string path = g_dir + "/" + name;
  if (!std::filesystem::exists(path)) {
    std::string base = g_dir + "/base.mp4";
    if (!std::filesystem::exists(base))
      run("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=64x48:rate=30:duration=2 -pix_fmt yuv420p "
          "-c:v libx264 -g 10 '" + base + "'");
    if (extra.empty())
      std::filesystem::copy_file(base, path);
    else
      run("ffmpeg -nostdin -loglevel error -y -i '" + base + "' -c copy " + extra + " '" + path + "'");
  }
  return path;
}

// Every frame of the clip as ffmpeg decodes it (turned upright as ffmpeg
// turns it), BGRA.
struct Frames {
  int w = 0, h = 0;
  std::vector<std::string> px;
};
Frames ffmpegFrames(const std::string& path, int w, int h) {
  std::string raw = path + ".bgra";
  run("ffmpeg -nostdin -loglevel error -y -i '" + path + "' -f rawvideo -pix_fmt bgra '" + raw + "'");
  std::string all = readFile(raw);
  Frames f{w, h, {}};
  const std::size_t n = std::size_t(w) * h * 4;
  for (std::size_t at = 0; at + n <= all.size(); at += n) f.px.push_back(all.substr(at, n));
  return f;
}

// Mean absolute difference of colour channels.
double diff(const platform::Bitmap& b, const std::string& ref) {
  if (std::size_t(b.width()) * b.height() * 4 != ref.size()) return 1e9;
  double sum = 0;
  for (int y = 0; y < b.height(); ++y)
    for (int x = 0; x < b.width() * 4; ++x) {
      if (x % 4 == 3) continue;
      sum += std::abs(int(b.data()[std::size_t(y) * b.stride() + x]) - int(uint8_t(ref[std::size_t(y) * b.width() * 4 + x])));
    }
  return sum / (double(b.width()) * b.height() * 3);
}

// The index of the reference frame nearest the bitmap; it must be clearly
// nearer than any other.
int nearest(const platform::Bitmap& b, const Frames& f) {
  int best = -1;
  double bd = 1e18;
  for (std::size_t i = 0; i < f.px.size(); ++i) {
    double d = diff(b, f.px[i]);
    if (d < bd) bd = d, best = int(i);
  }
  EXPECT_LT(bd, 3.0) << "no frame of ffmpeg's matches";
  return best;
}

}  // namespace

TEST(Feed, ReadsForwardOnceAndMatchesFfmpeg) {
  const std::string path = clip("plain.mp4");
  auto feed = platform::Feed::open(path);
  ASSERT_TRUE(feed);
  EXPECT_NEAR(feed->dur(), 2, 0.05);
  EXPECT_EQ(feed->turn(), 1);
  Frames ref = ffmpegFrames(path, 64, 48);
  ASSERT_EQ(ref.px.size(), 60u);
  for (int i = 0; i < 60; ++i) {
    auto b = feed->frame(i / 30.0);
    ASSERT_TRUE(b) << i;
    if (i % 7 == 0) {
      EXPECT_EQ(nearest(*b, ref), i);
    }
  }
  EXPECT_EQ(feed->decoded(), 60);
  EXPECT_EQ(feed->starts(), 1);
  // Past the end: the last picture; before the first: the first.
  EXPECT_EQ(nearest(*feed->frame(5), ref), 59);
  EXPECT_EQ(feed->starts(), 1);

  // Opening reads the first picture; a first time far from it is sought.
  auto g = platform::Feed::open(path);
  EXPECT_EQ(g->starts(), 1);
  auto at2 = g->frame(2.0);
  EXPECT_EQ(g->starts(), 2);
  EXPECT_EQ(nearest(*at2, ref), 59);
  auto at1 = g->frame(1.0);
  EXPECT_EQ(g->starts(), 3);
  EXPECT_EQ(nearest(*at1, ref), 30);
  auto again = g->frame(0.9995);
  EXPECT_EQ(g->starts(), 3);
  EXPECT_EQ(again->data(), at1->data());  // the same picture, handed out again
  auto early = g->frame(-1);
  EXPECT_EQ(g->starts(), 4);
  EXPECT_EQ(nearest(*early, ref), 0);
}

TEST(Feed, OnlyLocalMoviesOpen) {
  const std::string path = clip("plain.mp4");
  std::filesystem::copy_file(path, g_dir + "/clip.avi", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(path, g_dir + "/CLIP.MOV", std::filesystem::copy_options::overwrite_existing);
  std::filesystem::create_directory(g_dir + "/folder.mp4");
  {
    std::string bytes = readFile(path);
    std::ofstream(g_dir + "/cut.mp4") << bytes.substr(0, bytes.size() / 3);
    std::ofstream(g_dir + "/words.mp4") << "not a movie";
  }
  EXPECT_FALSE(platform::Feed::open("relative/clip.mp4"));
  EXPECT_FALSE(platform::Feed::open(g_dir + "/clip.avi"));
  EXPECT_FALSE(platform::Feed::open(g_dir + "/missing.mp4"));
  EXPECT_FALSE(platform::Feed::open(g_dir + "/folder.mp4"));
  EXPECT_FALSE(platform::Feed::open(g_dir + "/words.mp4"));
  EXPECT_TRUE(platform::Feed::open(g_dir + "/CLIP.MOV"));
  // A truncated movie either does not open or gives what it holds.
  if (auto cut = platform::Feed::open(g_dir + "/cut.mp4"))
    for (double t : {0.0, 0.5, 1.9, 0.1}) (void)cut->frame(t);
  EXPECT_EQ(platform::turnOf(0, 1, -1, 0), 6);
  EXPECT_EQ(platform::turnOf(0, -1, 1, 0), 8);
  EXPECT_EQ(platform::turnOf(-1, 0, 0, -1), 3);
  EXPECT_EQ(platform::turnOf(1, 0, 0, 1), 1);
}

// Half a second of stereo, then half a second of mono, as joined MP3 files
// or a radio stream may be: the sound plays on through the change.
TEST(Sound, AStreamThatChangesItsChannelsMidwayPlaysOn) {
  if (g_dir.empty()) g_dir = tempDir("feed");
  const std::string stereo = g_dir + "/stereo.mp3", mono = g_dir + "/mono.mp3", both = g_dir + "/both.mp3";
  run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=0.5 -ac 2 '" + stereo + "'");
  run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=880:duration=0.5 -ac 1 '" + mono + "'");
  { std::ofstream(both, std::ios::binary) << readFile(stereo) << readFile(mono); }
  auto sound = platform::SoundReader::open(both);
  ASSERT_TRUE(sound);
  std::vector<int16_t> all, part(2 * 4410);
  for (std::size_t got; (got = sound->read(part.data(), 4410)) > 0;) all.insert(all.end(), part.begin(), part.begin() + 2 * got);
  // About a second at 44.1 kHz, and the mono half heard in both channels.
  EXPECT_NEAR(double(all.size()) / 2 / 44100, 1.0, 0.15);
  int loudLeft = 0, loudRight = 0;
  for (std::size_t i = all.size() * 3 / 4 & ~std::size_t(1); i + 1 < all.size(); i += 2)
    loudLeft += std::abs(all[i]) > 1000, loudRight += std::abs(all[i + 1]) > 1000;
  EXPECT_GT(loudLeft, 1000);
  EXPECT_GT(loudRight, 1000);
}

TEST(Feed, PicturesAreScaledDownToTheLimitAsTheyAreConverted) {
  struct Row {
    std::string extra;
    int limit, w, h;
  };
  for (const Row& r : {Row{"", 0, 64, 48}, Row{"", 32, 32, 24}, Row{"", 100, 64, 48},
                       Row{"-metadata:s:v:0 rotate=90", 32, 24, 32}}) {
    SCOPED_TRACE(std::to_string(r.limit) + r.extra);
    auto feed = platform::Feed::open(clip(r.extra.empty() ? "plain.mp4" : "r90.mp4", r.extra));
    ASSERT_TRUE(feed);
    feed->limit(r.limit);
    auto b = feed->frame(0.5);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), r.w);
    EXPECT_EQ(b->height(), r.h);
  }
}

TEST(Feed, TurnedClipsComeUpright) {
  struct Row {
    int rotate, turn;
  };
  // ffmpeg writes rotate=90 as the matrix (0, -1, 1, 0) (its probe reads it
  // back so), which turns left; 270 the other way.
  for (const Row& r : {Row{90, 8}, Row{180, 3}, Row{270, 6}}) {
    SCOPED_TRACE(r.rotate);
    const std::string path = clip("r" + std::to_string(r.rotate) + ".mp4",
                                  "-metadata:s:v:0 rotate=" + std::to_string(r.rotate));
    auto feed = platform::Feed::open(path);
    ASSERT_TRUE(feed);
    EXPECT_EQ(feed->turn(), r.turn);
    const bool quarter = r.rotate != 180;
    Frames ref = ffmpegFrames(path, quarter ? 48 : 64, quarter ? 64 : 48);
    ASSERT_EQ(ref.px.size(), 60u);
    auto b = feed->frame(10 / 30.0);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->width(), quarter ? 48 : 64);
    EXPECT_EQ(nearest(*b, ref), 10);
  }
}

// Movie layers in films: the frame of the movie time, looping and ended
// movies, and a missing movie showing the layer picture.
TEST(Feed, MovieLayersShowTheFrameOfTheirTime) {
  const std::string path = clip("plain.mp4");
  Frames ref = ffmpegFrames(path, 64, 48);
  auto film = [&](const std::string& moviePath, bool loop) {
    Json mv = {{"path", moviePath}, {"m", {1, 0, 0, 1, 0, 0}}, {"w0", 64}, {"h0", 48}, {"loop", loop}};
    Json layer = {{"png", platform::Text::base64(pngOf(64, 48, 0xffffffff))}, {"x", 0}, {"y", 0}, {"w", 64}, {"h", 48},
                  {"mv", mv}};
    return video::film({pngOf(64, 48, 0xff000000)},
                       {{"w", 64}, {"h", 48}, {"fps", 30}, {"durs", {4}}, {"scenes", {{{"layers", {layer}}}}}});
  };
  struct Row {
    bool loop;
    long long frame;
    int want;
  };
  for (const Row& r : {Row{false, 12, 12}, Row{true, 75, 15}, Row{false, 75, 58}, Row{false, 110, 58}}) {
    SCOPED_TRACE(std::to_string(r.loop) + " " + std::to_string(r.frame));
    video::Made m = film(path, r.loop);
    m.scenes[0].load(m.F->W, m.F->H);
    auto pic = video::frame(*m.F, m.scenes, 0, r.frame).cropped(m.F->ext).over(m.F->bg).render(m.F->space());
    ASSERT_TRUE(pic);
    EXPECT_EQ(nearest(*pic, ref), r.want);
    EXPECT_TRUE(m.F->lost.empty());
  }
  video::Made gone = film(g_dir + "/nowhere.mp4", false);
  gone.scenes[0].load(gone.F->W, gone.F->H);
  for (long long e : {0, 1, 2}) {
    auto pic = video::frame(*gone.F, gone.scenes, 0, e).cropped(gone.F->ext).render(gone.F->space());
    ASSERT_TRUE(pic);
    EXPECT_TRUE(near(at(*pic, 32, 24), {255, 255, 255, 255}, 0));
  }
  EXPECT_EQ(gone.F->lost, std::set<std::string>{"nowhere.mp4"});
  EXPECT_TRUE(gone.scenes[0].layers[0].mv.is_null());
}

// The frame source composes ahead on every core and still gives exactly the
// frames that composing one at a time in order gives, movies included.
TEST(FrameSource, GivesTheSameFramesInOrder) {
  const std::string path = clip("plain.mp4");
  auto make = [&] {
    Json mv = {{"path", path}, {"m", {0.5, 0, 0, 0.5, 8, 4}}, {"w0", 64}, {"h0", 48}, {"loop", true}};
    Json movie = {{"png", platform::Text::base64(pngOf(64, 48, 0xffffffff))}, {"x", 0}, {"y", 0}, {"w", 64},
                  {"h", 48}, {"mv", mv}};
    Json box = {{"png", platform::Text::base64(pngOf(8, 8, 0xff00ff00))}, {"x", 30}, {"y", 20}, {"w", 20}, {"h", 12}};
    Json o = {{"w", 64}, {"h", 48}, {"fps", 30}, {"durs", {0.6, 0.6, 0.6}}, {"transition", "wipe"}, {"tdur", 0.3},
              {"build", "slide"}, {"exit", true},
              {"scenes", {{{"layers", {box}}}, {{"layers", {movie, box}}}, {{"layers", {movie}}, {"keep", {{0, 0}}}}}}};
    return video::film({pngOf(64, 48, 0xffff0000), pngOf(32, 48, 0xff0000ff), pngOf(64, 48, 0xff808080)}, o);
  };
  video::Made serial = make();
  std::vector<std::vector<uint8_t>> want;
  for (std::size_t i = 0; i < serial.scenes.size(); ++i) {
    serial.scenes[i].load(64, 48);
    if (i + 1 < serial.scenes.size()) serial.scenes[i + 1].load(64, 48);
    for (long long e = 0; e < serial.scenes[i].nf; ++e) {
      std::vector<uint8_t> px(64 * 48 * 4);
      ASSERT_TRUE(video::frame(*serial.F, serial.scenes, i, e).cropped(serial.F->ext).over(serial.F->bg)
                      .renderInto(serial.F->space(), px.data(), 64 * 4));
      want.push_back(std::move(px));
    }
  }
  ASSERT_EQ(want.size(), 54u);
  video::Made par = make();
  video::FrameSource src(*par.F, par.scenes);
  EXPECT_EQ(src.total(), 54);
  std::vector<uint8_t> got;
  std::size_t n = 0;
  while (src.next(got)) {
    ASSERT_LT(n, want.size());
    EXPECT_TRUE(got == want[n]) << "frame " << n;
    ++n;
  }
  EXPECT_EQ(n, want.size());
  // Every scene was let go after its frames.
  for (const video::Scene& s : par.scenes) EXPECT_FALSE(s.base.has_value());
}

// Frames composed ahead share one budget of bytes: a film larger than
// 1080p holds no more frames' pixels than 1080p does, and always two.
TEST(FrameSource, FramesAheadAreBoundedByTheirBytes) {
  const double hd = double(video::FrameSource::ahead(1920, 1080)) * 1920 * 1080 * 4;
  EXPECT_GE(video::FrameSource::ahead(1920, 1080), 2u);
  struct Row {
    double w, h;
  };
  for (const Row& r : {Row{640, 360}, Row{1920, 1080}, Row{3840, 2160}, Row{7680, 4320}, Row{7680, 16}}) {
    SCOPED_TRACE(std::to_string(int(r.w)) + "x" + std::to_string(int(r.h)));
    const std::size_t n = video::FrameSource::ahead(r.w, r.h);
    EXPECT_GE(n, 2u);
    EXPECT_LE(n, video::FrameSource::ahead(640, 360));
    EXPECT_LE(double(n) * r.w * r.h * 4, std::max(hd, 2 * r.w * r.h * 4));
  }
}
