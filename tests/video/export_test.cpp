// The video export through the real server: POST /video into an
// unattended folder, GET /result, and the written movie read back by
// ffprobe and ffmpeg; music, movie layers, the pickers, /video/info and
// /videofile.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "app/config.h"
#include "platform/core/queues.h"
#include "platform/core/text.h"
#include "platform/pictures/codecs.h"
#include "platform/video/movie_writer.h"
#include "server/routes.h"
#include "server/server.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"
#include "tests/support/test_server.h"
#include "tests/video/video_support.h"
#include "video/export.h"

using app::Json;
using namespace testing_support;
using namespace testing_video;
namespace fs = std::filesystem;

namespace {
// Zero means that no server has been started yet. The port and both folders are shared by all the
// tests here, which also share the clips they write.
int g_port = 0;
// Source clips and scratch files go into g_dir; finished movies are looked for in g_out. Both are
// filled in by startVideoServer.
std::string g_dir, g_out;

class VideoExport : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The server belongs to the whole process, so a suite that is set up again, as when tests are
    // repeated, must keep the first port and folders.
    if (!g_port) g_port = startVideoServer("videoexport", false, g_dir, g_out);
  }
};

// Folds the error stream into the returned text, so that ffmpeg's complaints do not spill into the
// test's own output.
std::string run(const std::string& cmd) { return sh(cmd + " 2>&1"); }
// Quotes a path for the shell, which then leaves blanks and backslashes alone. The text itself
// must hold no single quote, since that would end the quoting early.
std::string q(const std::string& s) { return "'" + s + "'"; }

Json post(const std::string& path, const Json& body) {
  // A wrong status is noted and the reply is still parsed. With exceptions turned off, a body that
  // is not JSON gives a discarded value instead of a throw.
  Reply r = get(g_port, path, {"Content-Type: application/json"}, "POST", body.dump());
  EXPECT_EQ(r.status, 200);
  return Json::parse(r.body, nullptr, false);
}
Json result(const std::string& ticket) {
  // Asks once and does not wait: while the job runs, the reply carries its progress in place of
  // the outcome.
  Reply r = get(g_port, "/result?t=" + ticket);
  return Json::parse(r.body, nullptr, false);
}
// The job's result once done (up to a few minutes on a busy machine).
Json finished(const std::string& ticket) {
  Json j;
  // The test stores each reply in j as it polls, so a job that runs out of time returns its last
  // unfinished reply, and the caller's own checks then fail on it.
  until([&] { return (j = result(ticket)).value("done", false); }, 600);
  return j;
}

std::string b64(const std::string& s) { return platform::Text::base64(s); }

// A film of one colour per page, w x h, durations durs.
Json filmBody(const std::string& name, int w, int h, int fps, std::vector<double> durs, Json more = Json::object()) {
  // Opaque colours as alpha, red, green, blue. They repeat after four pages, so a fifth page looks
  // like the first.
  const uint32_t colours[] = {0xffd02030, 0xff20a040, 0xff3040c0, 0xff808080};
  Json pages = Json::array();
  for (std::size_t i = 0; i < durs.size(); ++i) pages.push_back(b64(pngOf(w, h, colours[i % 4])));
  // There is one duration in seconds for each page, so the film's frame count is their sum times
  // fps: {1, 1, 1} at 30 gives 90 frames.
  Json body = {{"name", name}, {"w", w}, {"h", h}, {"fps", fps}, {"durs", durs}, {"pages", pages}, {"transition", "fade"}};
  // Merged last and key by key, so a caller can replace a default as well as add a field such as
  // music.
  for (auto it = more.begin(); it != more.end(); ++it) body[it.key()] = it.value();
  return body;
}

Json exportFilm(const Json& body) {
  // The POST only queues the job and hands back a ticket; the outcome comes from polling /result
  // with it.
  Json r = post("/video", body);
  // EXPECT, because a fatal gtest assertion returns nothing and cannot stand in a function that
  // returns a value. The refusal's JSON goes into the failure message.
  EXPECT_TRUE(r.value("ok", false)) << r.dump();
  return finished(r.value("ticket", ""));
}

Json probe(const std::string& path) {
  // With -count_frames ffprobe decodes the streams, so nb_read_frames is a count of real pictures
  // and not a number copied from the file's header.
  return Json::parse(sh("ffprobe -v error -show_format -show_streams -count_frames -of json " + q(path)), nullptr,
                     false);
}
Json streamOf(const Json& p, const std::string& type) {
  // The probe must have a streams list: p is const, and looking up a missing key in a const object
  // is undefined in this JSON library.
  for (const auto& s : p["streams"])
    if (s.value("codec_type", "") == type) return s;
  // Null stands for no such stream; the tests for silent movies rely on it.
  return Json();
}

// Sound decoded by ffmpeg: 44.1 kHz mono floats.
std::vector<float> pcm(const std::string& path) {
  const std::string raw = path + ".f32";
  // The raw samples go to a file beside the movie, with the channels mixed to one and any picture
  // left out, so sample i is the sound at i / 44100 seconds.
  run("ffmpeg -nostdin -loglevel error -y -i " + q(path) + " -vn -ac 1 -ar 44100 -f f32le " + q(raw));
  std::string b = readFile(raw);
  // The division drops a trailing partial sample, and the copy below takes the same whole number
  // of floats. It reads the little-endian file as it stands, so the host must be little-endian
  // too.
  std::vector<float> out(b.size() / 4);
  std::memcpy(out.data(), b.data(), out.size() * 4);
  return out;
}
double rmsDb(const std::vector<float>& s, double from, double to) {
  // Covers from (included) to to (excluded), in seconds. The end is clipped to the sound there is:
  // 9.8 to 10.0 asks for samples 432180 to 441000 and takes fewer if the track is shorter.
  std::size_t a = std::size_t(from * 44100), b = std::min(s.size(), std::size_t(to * 44100));
  double sum = 0;
  for (std::size_t i = a; i < b; ++i) sum += double(s[i]) * s[i];
  // The check for b > a comes before the subtraction, since unsigned b - a would wrap for a range
  // that starts past the end of the sound.
  double rms = b > a ? std::sqrt(sum / double(b - a)) : 0;
  // The small addend keeps the logarithm finite: silence or an empty range gives -180 dB, while a
  // steady level of 0.5 gives about -6 dB.
  return 20 * std::log10(rms + 1e-9);
}

std::string tone(const std::string& name, double secs, const std::string& extra = "") {
  const std::string path = g_dir + "/" + name;
  // An existing file is reused whatever secs says, so a name must go with one length throughout.
  // ffmpeg picks the format from the extension.
  if (!fs::exists(path))
    run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:sample_rate=44100:duration=" +
        std::to_string(secs) + " " + extra + " " + q(path));
  return path;
}

// 100 KB of 16-bit stereo sound in a WAV that declares 1,000,000,000
// samples a second.
std::string gigahertzWav() {
  const std::string path = g_dir + "/fast.wav";
  const uint32_t rate = 1000000000u, bytes = 100000;
  std::string w = "RIFF";
  // WAV numbers are stored low byte first, so both helpers append the lowest eight bits before the
  // higher ones.
  auto u32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) w += char((v >> (8 * i)) & 255); };
  auto u16 = [&](uint16_t v) { for (int i = 0; i < 2; ++i) w += char((v >> (8 * i)) & 255); };
  // The RIFF size counts what follows it: 4 bytes of WAVE, 24 of the format chunk, 8 of the data
  // chunk's header, then the samples. That makes 36 + 100000 = 100036.
  u32(36 + bytes);
  w += "WAVEfmt ";
  u32(16);
  // Format 1 is plain PCM, and the next value is the number of channels.
  u16(1);
  u16(2);
  u32(rate);
  // Bytes per second, at 4 bytes for each stereo pair. 4,000,000,000 still fits an unsigned 32-bit
  // number, so the header agrees with itself despite the absurd rate.
  u32(rate * 4);
  u16(4);
  u16(16);
  w += "data";
  u32(bytes);
  // 50000 values make 25000 stereo pairs, which last only 25 microseconds at the declared rate.
  // The samples are a real wave, so the rate is the odd thing about the file.
  for (uint32_t i = 0; i < bytes / 2; ++i) u16(uint16_t(int16_t(8000 * std::sin(i * 0.05))));
  std::ofstream(path, std::ios::binary) << w;
  return path;
}

// A clip of ffmpeg's test pattern.
std::string clip(const std::string& name, const std::string& args) {
  const std::string path = g_dir + "/" + name;
  // Made once and then reused by name. Tests that share a name, as with mute.m4a and layer.mp4,
  // must pass the same arguments, or the result would depend on which test ran first.
  if (!fs::exists(path)) run("ffmpeg -nostdin -loglevel error -y " + args + " " + q(path));
  return path;
}
}  // namespace

TEST_F(VideoExport, WritesAnH264MovieTaggedBT709) {
  Json r = exportFilm(filmBody("Film", 640, 360, 30, {1, 1, 1}));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  // The name has no extension and is kept as given; the brand checked further down shows that such
  // a movie is written as MP4.
  EXPECT_EQ(r["path"], g_out + "/Film");
  EXPECT_EQ(r["name"], "Film");
  EXPECT_EQ(r["music"], false);
  EXPECT_EQ(r["lost"], Json::array());
  EXPECT_FALSE(r.contains("musicLost"));
  Json p = probe(g_out + "/Film");
  Json v = streamOf(p, "video");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["profile"], "High");
  EXPECT_EQ(v["width"], 640);
  EXPECT_EQ(v["height"], 360);
  EXPECT_EQ(v["r_frame_rate"], "30/1");
  // Three pages of one second at 30 frames a second. Fades between the pages must not lengthen the
  // film, so the total stays at 90.
  EXPECT_EQ(v["nb_read_frames"], "90");
  EXPECT_NEAR(std::stod(p["format"].value("duration", "0")), 3.0, 0.05);
  EXPECT_EQ(v["color_space"], "bt709");
  EXPECT_EQ(v["color_transfer"], "bt709");
  EXPECT_EQ(v["color_primaries"], "bt709");
  // ffprobe's word for limited range, where luma runs from 16 to 235. A player that took it for
  // full range would show washed-out blacks and whites.
  EXPECT_EQ(v["color_range"], "tv");
  EXPECT_EQ(p["format"]["tags"]["major_brand"], "isom");
  EXPECT_TRUE(streamOf(p, "audio").is_null());
  // x264 records its settings in the stream.
  const std::string bytes = readFile(g_out + "/Film");
  EXPECT_NE(bytes.find("rc=abr"), std::string::npos);
  // The figure is in kbit/s. The blank after it is part of the search, so that 20000 would not
  // pass for 2000.
  EXPECT_NE(bytes.find("bitrate=2000 "), std::string::npos);
}

TEST_F(VideoExport, ContainerByExtensionAndBitRateBySize) {
  Json r = exportFilm(filmBody("Clip.MOV", 320, 180, 30, {0.5}));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  // Brands are four characters long, so QuickTime's is padded with two blanks. The capital letters
  // in .MOV must not change the container.
  EXPECT_EQ(probe(g_out + "/Clip.MOV")["format"]["tags"]["major_brand"], "qt  ");
  Json m = exportFilm(filmBody("Clip.m4v", 320, 180, 30, {0.5}));
  EXPECT_EQ(probe(g_out + "/Clip.m4v")["format"]["tags"]["major_brand"], "isom");
  struct Row {
    int w, h, fps;
    long long bits;
  };
  // The two larger rows equal a sixth of a bit per pixel: 1920 x 1080 x 30 / 6 = 10368000. By that
  // rule 640 x 360 would get only 1152000, but 2000000 is expected, which pins the lower limit.
  for (const Row& row : {Row{1920, 1080, 30, 10368000}, Row{1920, 1080, 60, 20736000}, Row{640, 360, 30, 2000000}})
    EXPECT_EQ(platform::movieBitRate(row.w, row.h, row.fps), row.bits);
  // The table above checks the calculation alone; these exports check that its result reaches the
  // encoder. 0.3 seconds is enough, as the settings stand in the stream whatever its length.
  for (int fps : {30, 60}) {
    const std::string name = "Full" + std::to_string(fps) + ".mp4";
    Json f = exportFilm(filmBody(name, 1920, 1080, fps, {0.3}));
    ASSERT_TRUE(f.value("ok", false)) << f.dump();
    const std::string bytes = readFile(g_out + "/" + name);
    EXPECT_NE(bytes.find(fps == 30 ? "bitrate=10368 " : "bitrate=20736 "), std::string::npos) << name;
  }
}

TEST_F(VideoExport, DecodedColoursMatchThePage) {
  // Six bands across a 192 x 108 page.
  const uint32_t bands[] = {0xffff0000, 0xff00ff00, 0xff0000ff, 0xff808080, 0xffffffff, 0xff102060};
  // Each band is 192 / 6 = 32 pixels wide, so x / 32 runs from 0 to 5 and indexes the colours
  // directly.
  const std::string page = pngWith(192, 108, [&](int x, int) { return bands[x / 32]; });
  Json body = filmBody("Colours.mp4", 192, 108, 30, {1});
  // Replaces the plain page from filmBody; the braces make a list of one page, to match the single
  // duration.
  body["pages"] = {b64(page)};
  Json r = exportFilm(body);
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  const std::string raw = g_dir + "/colours.rgb";
  // Takes one frame from the middle of the film, as three bytes per pixel without padding between
  // rows.
  run("ffmpeg -nostdin -loglevel error -y -ss 0.5 -i " + q(g_out + "/Colours.mp4") +
      " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + q(raw));
  const std::string px = readFile(raw);
  // Must stop the test on failure, because the pointer arithmetic below trusts this exact size.
  ASSERT_EQ(px.size(), std::size_t(192 * 108 * 3));
  for (int i = 0; i < 6; ++i) {
    // Samples the middle of each band. Colour is stored at a lower resolution than brightness, so
    // pixels at a border mix with the neighbouring band.
    const int x = i * 32 + 16, y = 54;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(px.data()) + (std::size_t(y) * 192 + x) * 3;
    // Unpacks the page's colour to compare with the decoded bytes. The tolerance of 8 leaves room
    // for rounding in the conversion to video colours and for lossy coding.
    Px want{int((bands[i] >> 16) & 255), int((bands[i] >> 8) & 255), int(bands[i] & 255), 255};
    EXPECT_TRUE(near({p[0], p[1], p[2], 255}, want, 8)) << "band " << i;
  }
}

TEST_F(VideoExport, CancelLeavesNoMovieAndKeepsTheOldOne) {
  const std::string target = g_out + "/Long.mp4";
  // Written before the export starts, so that the test can tell whether a cancelled job touched
  // the file already standing under its name.
  std::ofstream(target) << "an older movie";
  // 40 seconds at 30 frames a second is 1200 large frames, which gives the cancel time to arrive
  // while the job is still encoding.
  Json r = post("/video", filmBody("Long.mp4", 1920, 1080, 30, {40}));
  ASSERT_TRUE(r.value("ok", false));
  const std::string ticket = r["ticket"];
  Json pend;
  // Waits for a progress text that begins with Frame, so that the cancel hits a movie partly
  // written and not a job still in its queue.
  ASSERT_TRUE(until(
      [&] {
        pend = result(ticket);
        return pend.contains("p") && pend.value("s", "").rfind("Frame ", 0) == 0;
      },
      300))
      << pend.dump();
  EXPECT_FALSE(pend.value("done", true));
  EXPECT_TRUE(std::regex_match(pend.value("s", ""), std::regex("Frame [0-9]+ of 1200")));
  EXPECT_TRUE(post("/video/cancel", {{"ticket", ticket}}).value("ok", false));
  Json end = finished(ticket);
  // Compares the whole object: a cancelled job reports neither a path nor a name, and still counts
  // as ok.
  EXPECT_EQ(end, Json({{"ok", true}, {"done", true}, {"cancelled", true}}));
  EXPECT_EQ(readFile(target), "an older movie");
  // No temporary file beside it.
  for (const auto& e : fs::directory_iterator(g_out))
    if (e.path() != target) {
      // The search is for the name anywhere in the file name, which also catches hidden files with
      // a dot in front or a suffix behind.
      EXPECT_EQ(e.path().filename().string().find("Long"), std::string::npos) << e.path();
    }
}

TEST_F(VideoExport, MusicIsFadedAndEndsWithTheFilm) {
  // 2 s of tone under 6 s of film.
  Json r = exportFilm(filmBody("Tone.mp4", 320, 180, 30, {3, 3}, {{"music", tone("tone2.wav", 2)}}));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["music"], true);
  EXPECT_FALSE(r.contains("musicLost"));
  Json a = streamOf(probe(g_out + "/Tone.mp4"), "audio");
  EXPECT_EQ(a["codec_name"], "aac");
  EXPECT_EQ(a["sample_rate"], "44100");
  EXPECT_EQ(a["channels"], 2);
  auto s = pcm(g_out + "/Tone.mp4");
  // The first 50 ms must lie at least 12 dB, about a quarter of the amplitude, below the settled
  // tone. The comparison is relative, so the music's overall volume does not matter.
  EXPECT_LE(rmsDb(s, 0, 0.05), rmsDb(s, 0.6, 1.2) - 12);
  // The tone must not be repeated to fill the film. The range starts 0.1 s after its end and stops
  // short of the film's, clear of what the codec smears over the edges.
  EXPECT_LT(rmsDb(s, 2.1, 5.9), -60);

  // 60 s under 10 s: ends with the film, faded out.
  Json l = exportFilm(filmBody("Long tone.mp4", 160, 90, 30, {5, 5}, {{"music", tone("tone60.mp3", 60)}}));
  ASSERT_TRUE(l.value("ok", false)) << l.dump();
  EXPECT_EQ(l["music"], true);
  Json la = streamOf(probe(g_out + "/Long tone.mp4"), "audio");
  // AAC comes in blocks of 1024 samples, about 23 ms each, so the track cannot end exactly at 10
  // seconds.
  EXPECT_NEAR(std::stod(la.value("duration", "0")), 10.0, 0.1);
  auto ls = pcm(g_out + "/Long tone.mp4");
  // Compares the last fifth of a second with the steady middle, since a track merely cut off at 10
  // seconds would be equally loud in both.
  EXPECT_LE(rmsDb(ls, 9.8, 10.0), rmsDb(ls, 3, 7) - 12);
}

TEST_F(VideoExport, UnusableMusicIsReportedAndTheMovieWritten) {
  const std::string ogg = g_dir + "/tune.ogg";
  run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 " + q(ogg));
  // Has a sound file's extension but only a picture track, so it passes a check by name and fails
  // once opened.
  const std::string mute = clip("mute.m4a", "-f lavfi -i testsrc=size=64x48:duration=1 -c:v libx264");
  const std::string fast = gigahertzWav();
  struct Row {
    std::string music, lost;
  };
  // In turn: a type not accepted, a path that is not absolute, a file without sound, an impossible
  // sample rate, and no music asked for. The last must not be reported as a loss. Expected names
  // come without their folder.
  for (const Row& row : {Row{ogg, "tune.ogg"}, Row{"sounds/tone2.wav", "tone2.wav"}, Row{mute, "mute.m4a"},
                         Row{fast, "fast.wav"}, Row{"", ""}}) {
    SCOPED_TRACE(row.music);
    // Each round writes the same movie name, so the later exports also replace an existing file.
    Json r = exportFilm(filmBody("Quiet.mp4", 160, 90, 30, {0.5}, {{"music", row.music}}));
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_EQ(r["music"], false);
    if (row.lost.empty()) {
      EXPECT_FALSE(r.contains("musicLost"));
    } else {
      EXPECT_EQ(r["musicLost"], row.lost);
    }
    EXPECT_TRUE(streamOf(probe(g_out + "/Quiet.mp4"), "audio").is_null());
  }
  EXPECT_EQ(video::audioInfo(fast)["msg"], "Music: fast.wav has no sound in it.");
}

TEST_F(VideoExport, MovieLayersPlayInTheMovie) {
  // The clip has the film's size, rate and length, so frame n of the export can be held against
  // frame n of the source.
  const std::string src = clip("layer.mp4",
                               "-f lavfi -i testsrc=size=160x90:rate=30:duration=2 -pix_fmt yuv420p -c:v libx264 -g 10");
  auto film = [&](const std::string& path) {
    Json mv = {{"path", path}, {"m", {1, 0, 0, 1, 0, 0}}, {"w0", 160}, {"h0", 90}, {"loop", false}};
    // The layer's own picture is white and the page below is black. Neither resembles the test
    // pattern, so a movie that was not drawn shows up as a large difference.
    Json layer = {{"png", b64(pngOf(160, 90, 0xffffffff))}, {"x", 0}, {"y", 0}, {"w", 160}, {"h", 90}, {"mv", mv}};
    Json b = filmBody("Layer.mp4", 160, 90, 30, {2});
    b["pages"] = {b64(pngOf(160, 90, 0xff000000))};
    b["scenes"] = {{{"layers", {layer}}}};
    return b;
  };
  Json r = exportFilm(film(src));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["lost"], Json::array());
  // One moment early and one late: at 30 frames a second these are frames 6 and 45, so a movie
  // stuck on its first picture fails.
  for (double t : {0.2, 1.5}) {
    const std::string a = g_dir + "/ours.rgb", b = g_dir + "/theirs.rgb";
    const std::string at = std::to_string(t);
    // Picks the frame by number in both files, which avoids seeking differences between them. The
    // backslash reaches ffmpeg and keeps the comma from ending the filter.
    run("ffmpeg -nostdin -loglevel error -y -i " + q(g_out + "/Layer.mp4") + " -vf select='eq(n\\," +
        std::to_string(int(std::lround(t * 30))) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 " + q(a));
    run("ffmpeg -nostdin -loglevel error -y -i " + q(src) + " -vf select='eq(n\\," +
        std::to_string(int(std::lround(t * 30))) + ")' -frames:v 1 -f rawvideo -pix_fmt rgb24 " + q(b));
    const std::string x = readFile(a), y = readFile(b);
    ASSERT_EQ(x.size(), y.size());
    ASSERT_FALSE(x.empty());
    double d = 0;
    // Goes through unsigned char because plain char may be signed, and 200 would then read as -56.
    // The limit is a mean of 12 levels out of 255, as the export encodes the picture a second
    // time.
    for (std::size_t i = 0; i < x.size(); ++i) d += std::abs(int((unsigned char)x[i]) - int((unsigned char)y[i]));
    EXPECT_LT(d / double(x.size()), 12.0) << "at " << at;
  }
  // A layer's missing movie does not fail the export; the film is written and the file's bare name
  // is listed.
  Json gone = exportFilm(film(g_dir + "/missing.mp4"));
  ASSERT_TRUE(gone.value("ok", false)) << gone.dump();
  EXPECT_EQ(gone["lost"], Json({"missing.mp4"}));
}

TEST_F(VideoExport, MovieInfoGivesSizePosterAndLength) {
  // ffmpeg writes the turn as the track's display matrix when copying.
  const std::string upright = clip("upright.mp4", "-f lavfi -i testsrc=size=320x180:rate=30:duration=1 -c:v libx264");
  // The pictures stay 320 x 180 in the file and only the matrix turns them, so 180 x 320 below
  // means that the turn was taken into account.
  const std::string turned = clip("turned.mp4", "-i " + q(upright) + " -c copy -metadata:s:v:0 rotate=90");
  Json t = post("/video/info", {{"path", turned}});
  ASSERT_TRUE(t.value("ok", false)) << t.dump();
  EXPECT_EQ(t["w"], 180);
  EXPECT_EQ(t["h"], 320);
  EXPECT_EQ(t["size"], (long long)fs::file_size(turned));
  EXPECT_EQ(t["name"], "turned.mp4");
  std::string jpeg;
  ASSERT_TRUE(platform::Text::unbase64(t.value("poster", ""), jpeg));
  auto pic = platform::Codecs::decode(jpeg, {});
  ASSERT_TRUE(pic);
  // The poster must be turned as well, not only the numbers.
  EXPECT_GT(pic->image.height(), pic->image.width());

  // Red, green, blue, half a second each: the poster is the green one.
  const std::string thirds =
      clip("thirds.mp4",
           "-f lavfi -i color=c=red:s=64x48:r=30:d=0.5 -f lavfi -i color=c=lime:s=64x48:r=30:d=0.5 -f lavfi -i "
           "color=c=blue:s=64x48:r=30:d=0.5 -filter_complex concat=n=3:v=1:a=0 -pix_fmt yuv420p -c:v libx264");
  Json th = post("/video/info", {{"path", thirds}});
  EXPECT_NEAR(th.value("dur", 0.0), 1.5, 0.05);
  ASSERT_TRUE(platform::Text::unbase64(th.value("poster", ""), jpeg));
  pic = platform::Codecs::decode(jpeg, {});
  ASSERT_TRUE(pic);
  // Lime is ffmpeg's name for full green, 0, 255, 0. The green part lasts from 0.5 to 1.0 s, so a
  // poster from the first or last third would be red or blue.
  EXPECT_TRUE(near(at(pic->image, 32, 24), {0, 255, 0, 255}, 40));

  // A movie extension with only sound inside is described, with its length, a size of zero and no
  // poster.
  const std::string sound = clip("sound.m4v", "-f lavfi -i sine=duration=1.5 -c:a aac");
  Json so = post("/video/info", {{"path", sound}});
  EXPECT_TRUE(so.value("ok", false));
  EXPECT_GT(so.value("dur", 0.0), 1.4);
  EXPECT_EQ(so["w"], 0);
  EXPECT_EQ(so["h"], 0);
  EXPECT_FALSE(so.contains("poster"));

  // Opening a pipe for reading normally blocks until something writes to it, and nothing does
  // here. The request has to be refused without waiting for data.
  const std::string fifo = g_dir + "/pipe.mp4";
  ::mkfifo(fifo.c_str(), 0600);
  for (const auto& [path, name] : std::vector<std::pair<std::string, std::string>>{{"clips/a.mp4", "a.mp4"},
                                                                                  {fifo, "pipe.mp4"},
                                                                                  {g_dir + "/tone2.wav", "tone2.wav"}}) {
    Json f = post("/video/info", {{"path", path}});
    // The three refusals share one text and name only the last part of the path.
    EXPECT_EQ(f, Json({{"ok", false},
                       {"done", true},
                       {"msg", "Place Video: " + name + " is not a movie file NORVANTA can play (MP4, MOV, M4V)."}}));
  }
}

TEST_F(VideoExport, PickersTakeTheCannedChoice) {
  const std::string folder = g_dir + "/music";
  fs::create_directories(folder);
  fs::copy_file(tone("tone2.wav", 2), folder + "/A.wav", fs::copy_options::overwrite_existing);
  fs::copy_file(tone("tone60.mp3", 60), folder + "/b.mp3", fs::copy_options::overwrite_existing);
  // Copied out before any change, since pick puts it back after each call. The setting must
  // already hold a value here, because it is dereferenced.
  const std::string saved = *app::G.TEST_PICK;
  auto pick = [&](const std::string& route, const std::string& canned) {
    app::G.TEST_PICK = canned;
    Json r = post(route, Json::object());
    // The canned choice stays in place until the job has finished, because the choice may be read
    // after the POST has returned.
    Json out = finished(r.value("ticket", ""));
    app::G.TEST_PICK = saved;
    return out;
  };
  Json a = pick("/audio/pick", folder);
  // The canned choice is a folder holding A.wav and b.mp3, and the answer must be the first of the
  // two.
  EXPECT_EQ(a["path"], folder + "/A.wav");
  EXPECT_NEAR(a.value("dur", 0.0), 2.0, 0.05);

  const std::string ogg = g_dir + "/Tune.OGG";
  run("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=1 -f ogg " + q(ogg));
  EXPECT_EQ(video::audioInfo(ogg),
            Json({{"ok", false},
                  {"done", true},
                  {"msg", "Music: Tune.OGG is not a sound file NORVANTA can use (M4A, MP3, WAV, AIFF)."}}));
  // The same file gets a message when asked about directly, but through the picker it counts as
  // nothing chosen.
  EXPECT_EQ(pick("/audio/pick", ogg), Json({{"ok", true}, {"done", true}, {"cancelled", true}}));
  // Two types that the message above does not list but that the picker must accept all the same.
  for (std::string name : {"tone.caf", "tone.aac"}) {
    Json r = pick("/audio/pick", tone(name, 1));
    EXPECT_TRUE(r.value("ok", false)) << name << " " << r.dump();
    EXPECT_EQ(r["name"], name);
  }
  const std::string mute = clip("mute.m4a", "-f lavfi -i testsrc=size=64x48:duration=1 -c:v libx264");
  // Chosen by its extension and then found to have no sound track, so here the picker returns a
  // message and not a cancel.
  EXPECT_EQ(pick("/audio/pick", mute)["msg"], "Music: mute.m4a has no sound in it.");

  const std::string movie = clip("layer.mp4",
                                 "-f lavfi -i testsrc=size=160x90:rate=30:duration=2 -pix_fmt yuv420p -c:v libx264 -g 10");
  Json m = pick("/video/pick", movie);
  EXPECT_TRUE(m.value("ok", false));
  EXPECT_EQ(m["path"], movie);
  EXPECT_EQ(m["w"], 160);
}

TEST_F(VideoExport, VideoFileServesOnlyMoviesThisRunWasGiven) {
  const std::string named = clip("Named.MOV", "-f lavfi -i testsrc=size=64x48:duration=1 -c:v libx264");
  // The same bytes under another path, to show that permission follows the path and not the
  // content.
  const std::string other = g_dir + "/other.mp4";
  fs::copy_file(named, other, fs::copy_options::overwrite_existing);
  // Percent-encodes the path for the query, leaving letters, digits and a few marks alone: a
  // blank, 0x20, becomes %20 from its high and low four bits.
  const std::string enc = [](const std::string& p) {
    std::string o;
    for (char c : p) o += (std::isalnum((unsigned char)c) || c == '/' || c == '.' || c == '-' || c == '_')
                              ? std::string(1, c) : "%" + std::string(1, "0123456789ABCDEF"[(unsigned char)c >> 4]) +
                                                        std::string(1, "0123456789ABCDEF"[c & 15]);
    return o;
  }(named);
  // Has to come before the description is asked for, since /video/info is what grants the path;
  // the file exists the whole time.
  EXPECT_EQ(get(g_port, "/videofile?path=" + enc).status, 404);
  ASSERT_TRUE(post("/video/info", {{"path", named}}).value("ok", false));
  Reply r = get(g_port, "/videofile?path=" + enc);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "video/quicktime");
  EXPECT_EQ(r.header("cache-control"), "no-store");
  EXPECT_EQ(r.body, readFile(named));
  // Was never described, so it gets the same 404 as a file that does not exist, and the text gives
  // no hint that it does.
  Reply no = get(g_port, "/videofile?path=" + other);
  EXPECT_EQ(no.status, 404);
  EXPECT_EQ(no.body, "not there");

  // A movie the export wrote is granted.
  Json w = exportFilm(filmBody("Granted.mp4", 160, 90, 30, {0.3}));
  ASSERT_TRUE(w.value("ok", false));
  // No /video/info is asked for first: the finished export alone is enough.
  Reply g = get(g_port, "/videofile?path=" + g_out + "/Granted.mp4");
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.body, readFile(g_out + "/Granted.mp4"));
}

namespace {
long rssKiB() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// How much more resident memory (KiB) this process held at the most while
// work ran than before it, sampled every 10 ms.
long peakKiBDuring(const std::function<void()>& work) {
  // The server runs inside this process, so its memory is counted. Programs started through the
  // shell, such as ffmpeg and curl, have their own and are not.
  const long before = rssKiB();
  std::atomic<bool> done{false};
  // Starting from the earlier figure keeps the result from going below zero.
  std::atomic<long> most{before};
  std::thread watch([&] {
    while (!done) {
      // The separate load and store are enough, as only this thread writes the value until it is
      // joined. A peak shorter than the sampling interval can be missed.
      most = std::max(most.load(), rssKiB());
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  work();
  // work must return normally: the flag ends the sampling loop, and the join has to happen before
  // the thread object goes away.
  done = true;
  watch.join();
  return most - before;
}
}  // namespace

TEST_F(VideoExport, VideoFileSendsAGibibyteWithoutHoldingIt) {
  // A real movie made a gibibyte long by a free box after it.
  const std::string big = g_dir + "/big.mp4";
  {
    const std::string movie = readFile(clip("small.mp4", "-f lavfi -i testsrc=size=64x48:duration=1 -c:v libx264"));
    ASSERT_FALSE(movie.empty());
    // The free box's length includes its own 8-byte header, so movie and box together come to
    // exactly 2^30 bytes.
    const uint32_t pad = uint32_t((1ull << 30) - movie.size());
    std::ofstream f(big, std::ios::binary);
    f.write(movie.data(), std::streamsize(movie.size()));
    // A box starts with its length, high byte first, and then its four-letter type. Readers skip a
    // free box, so the movie stays playable.
    const char head[8] = {char(pad >> 24), char(pad >> 16), char(pad >> 8), char(pad), 'f', 'r', 'e', 'e'};
    f.write(head, 8);
    std::string chunk(1 << 20, '\0');
    // The header has already used 8 of the pad's bytes. Writing in pieces of 1 MiB, the last one
    // shorter, keeps the test itself from holding the gibibyte.
    for (uint64_t left = pad - 8; left > 0;) {
      const std::size_t n = std::size_t(std::min<uint64_t>(left, chunk.size()));
      f.write(chunk.data(), std::streamsize(n));
      left -= n;
    }
  }
  ASSERT_EQ(fs::file_size(big), 1ull << 30);
  // Grants the path; without it the request below would get a 404.
  ASSERT_TRUE(post("/video/info", {{"path", big}}).value("ok", false));
  std::string got;
  const long more = peakKiBDuring([&] {
    // curl is a separate process and throws the body away, so only the sending side can add to the
    // measured memory.
    got = sh("curl -s -o /dev/null -w '%{http_code} %{size_download}' 'http://127.0.0.1:" + std::to_string(g_port) +
             "/videofile?path=" + big + "'");
  });
  EXPECT_EQ(got, "200 1073741824");
  // 64 MiB, a sixteenth of the file, leaves room for buffers but not for reading the movie in
  // whole.
  EXPECT_LT(more, 64 * 1024) << "KiB";
  fs::remove(big);
}

namespace {
// Pixel (x, y) of the frame at t of a movie, decoded by ffmpeg.
Px frameAt(const std::string& movie, double t, int w, int h, int x, int y) {
  const std::string raw = g_dir + "/frame.rgb";
  // If ffmpeg then fails, there is no frame left from an earlier call that could pass for this
  // one.
  fs::remove(raw);
  run("ffmpeg -nostdin -loglevel error -y -ss " + std::to_string(t) + " -i " + q(movie) +
      " -frames:v 1 -f rawvideo -pix_fmt rgb24 " + q(raw));
  const std::string px = readFile(raw);
  // A frame of the wrong size gives a colour no test here expects, so the comparison fails and
  // nothing is read past the end.
  if (px.size() != std::size_t(w) * h * 3) return {-1, -1, -1, 0};
  const unsigned char* p = reinterpret_cast<const unsigned char*>(px.data()) + (std::size_t(y) * w + x) * 3;
  return {p[0], p[1], p[2], 255};
}
// A film of one white 640 x 360 page with the movie over all of it.
Json movieFilm(const std::string& name, const std::string& movie, int mw, int mh, double secs = 1) {
  // The matrix stretches the movie's own size to the whole page: a width of 330 is scaled by 640 /
  // 330, about 1.94. The decimal point keeps this from being an integer division.
  Json mv = {{"path", movie}, {"m", {640.0 / mw, 0, 0, 360.0 / mh, 0, 0}}, {"w0", mw}, {"h0", mh}, {"loop", false}};
  Json layer = {{"png", b64(pngOf(640, 360, 0xffffffff))}, {"x", 0}, {"y", 0}, {"w", 640}, {"h", 360},
                {"still", true}, {"mv", mv}};
  Json b = filmBody(name, 640, 360, 30, {secs});
  // White under a white layer, so a strip the movie leaves uncovered stands out against the colour
  // tested.
  b["pages"] = {b64(pngOf(640, 360, 0xffffffff))};
  b["scenes"] = {{{"layers", {layer}}}};
  return b;
}
}  // namespace

TEST_F(VideoExport, MoviesOfAwkwardWidthsAreDescribedAndPlayed) {
  // Widths whose rows the scaler's blocks do not divide, in H.264 and
  // MPEG-4 Part 2: one colour, so every edge of the poster and the film
  // shows whether the picture came through whole.
  struct Row {
    int w, h;
    std::string codec;
  };
  // The same colour as 0x28a0c8 in the drawbox filter below; the two must change together.
  const Px teal{40, 160, 200, 255};
  // Odd widths appear only with MPEG-4 or with 4:4:4 colour, because x264 refuses an odd width
  // when colour is stored at half resolution.
  for (const Row& row : {Row{330, 196, "-pix_fmt yuv420p -c:v libx264"}, Row{332, 196, "-pix_fmt yuv420p -c:v libx264"},
                         Row{332, 196, "-pix_fmt yuv420p -c:v mpeg4 -q:v 2"}, Row{333, 196, "-pix_fmt yuv420p -c:v mpeg4 -q:v 2"},
                         Row{333, 196, "-pix_fmt yuv444p -c:v libx264"}, Row{344, 196, "-pix_fmt yuv420p -c:v libx264"},
                         Row{854, 480, "-pix_fmt yuv420p -c:v libx264"}}) {
    // The letter for the coding keeps rows of equal size apart. Without it the two 332 x 196 rows
    // would share one name, and clip would hand the second row the first one's file.
    const std::string name = "odd" + std::to_string(row.w) + "x" + std::to_string(row.h) +
                             (row.codec.find("mpeg4") != std::string::npos ? "m" : row.codec.find("444") != std::string::npos ? "f" : "") +
                             ".mp4";
    SCOPED_TRACE(name);
    const std::string movie = clip(name, "-f lavfi -i testsrc=size=" + std::to_string(row.w) + "x" +
                                             std::to_string(row.h) + ":rate=30:duration=1 -vf drawbox=c=0x28a0c8:t=fill " +
                                             row.codec);
    Json info = post("/video/info", {{"path", movie}});
    ASSERT_TRUE(info.value("ok", false)) << info.dump();
    EXPECT_EQ(info["w"], row.w);
    EXPECT_EQ(info["h"], row.h);
    std::string jpeg;
    ASSERT_TRUE(platform::Text::unbase64(info.value("poster", ""), jpeg));
    auto poster = platform::Codecs::decode(jpeg, {});
    ASSERT_TRUE(poster);
    ASSERT_EQ(poster->image.width(), row.w);
    ASSERT_EQ(poster->image.height(), row.h);
    // One pixel in from each corner, and the centre: a row cut short or shifted shows at the right
    // or lower edge first.
    for (auto [x, y] : {std::pair{1, 1}, {row.w - 2, 1}, {1, row.h - 2}, {row.w - 2, row.h - 2}, {row.w / 2, row.h / 2}})
      EXPECT_TRUE(near(at(poster->image, x, y), teal, 16)) << "poster " << x << "," << y;

    Json r = exportFilm(movieFilm("Odd.mp4", movie, row.w, row.h, 0.5));
    ASSERT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_EQ(r["lost"], Json::array());
    // The same check in the film, two pixels in from each edge: 637 is 639 - 2 and 357 is 359 - 2.
    for (auto [x, y] : {std::pair{2, 2}, {637, 2}, {2, 357}, {637, 357}, {320, 180}})
      EXPECT_TRUE(near(frameAt(g_out + "/Odd.mp4", 0.3, 640, 360, x, y), teal, 16)) << "film " << x << "," << y;
  }
}

TEST_F(VideoExport, MoviesLargerThanTheFilmAreFittedWhole) {
  // 1920 x 1080 quadrants in a 1280 x 720 film: red, green over blue, yellow.
  const std::string png = g_dir + "/quads.png";
  std::ofstream(png, std::ios::binary) << pngWith(1920, 1080, [](int x, int y) -> uint32_t {
    return y < 540 ? (x < 960 ? 0xffff0000 : 0xff00ff00) : (x < 960 ? 0xff0000ff : 0xffffff00);
  });
  const std::string movie = clip("quads.mp4", "-loop 1 -i " + q(png) + " -t 1 -r 30 -pix_fmt yuv420p -c:v libx264");
  // The matrix leaves the movie at the page's size, 1920 x 1080, so the reduction to 1280 x 720
  // comes from fitting the page into the film.
  Json mv = {{"path", movie}, {"m", {1, 0, 0, 1, 0, 0}}, {"w0", 1920}, {"h0", 1080}, {"loop", false}};
  Json layer = {{"png", b64(pngOf(1920, 1080, 0xffffffff))}, {"x", 0}, {"y", 0}, {"w", 1920}, {"h", 1080},
                {"still", true}, {"mv", mv}};
  Json b = filmBody("Quads.mp4", 1280, 720, 30, {0.5});
  b["pages"] = {b64(pngOf(1920, 1080, 0xffffffff))};
  b["scenes"] = {{{"layers", {layer}}}};
  Json r = exportFilm(b);
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  const Px want[4] = {{255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 0, 255}};
  for (int i = 0; i < 4; ++i)
    for (auto [x, y] : {std::pair{320, 180}, {40, 40}, {600, 320}}) {
      // Mirrors the point into quadrant i: odd numbers are on the right, 2 and 3 below. x = 600
      // becomes 679 on the right, which must be green; a movie cropped at full size would still be
      // red there, as its green starts at 960.
      const int fx = i % 2 ? 1279 - x : x, fy = i >= 2 ? 719 - y : y;
      EXPECT_TRUE(near(frameAt(g_out + "/Quads.mp4", 0.3, 1280, 720, fx, fy), want[i], 24)) << i << " at " << fx << "," << fy;
    }
}

TEST_F(VideoExport, FilesThatAreNoMoviesAreDescribedEmptyAndNotServed) {
  const std::string real = clip("real.mp4", "-f lavfi -i testsrc=size=160x90:rate=30:duration=1 -c:v libx264");
  const std::string bytes = readFile(real);
  const std::string text = g_dir + "/notes.txt";
  std::ofstream(text) << "a shopping list, not a movie\n";
  struct Row {
    std::string name, content;
    bool link;
  };
  std::string noise(200000, '\0');
  // Multiplying the index gives scattered bytes that are the same on every run, so a failure can
  // be repeated.
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = char((i * 2654435761u) >> 13);
  // The cut file loses its index, which ffmpeg writes after the pictures by default. The last row
  // is a link with a movie's name that leads to a text file.
  for (const Row& row : {Row{"noise.mp4", noise, false}, Row{"empty.mov", "", false},
                         Row{"cut.mp4", bytes.substr(0, bytes.size() / 3), false}, Row{"notes.m4v", "", true}}) {
    SCOPED_TRACE(row.name);
    const std::string path = g_dir + "/" + row.name;
    // A link cannot be created over an existing file, and writing to an old link would change the
    // file it points to.
    fs::remove(path);
    if (row.link)
      fs::create_symlink(text, path);
    else
      std::ofstream(path, std::ios::binary) << row.content;
    // The description of a file the movie reader cannot read: nothing in it.
    Json r = post("/video/info", {{"path", path}});
    // Being unreadable is not an error here: the request succeeds with zeros, unlike the refusals
    // by type or path in the test above.
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    EXPECT_EQ(r["dur"], 0);
    EXPECT_EQ(r["w"], 0);
    EXPECT_EQ(r["h"], 0);
    EXPECT_FALSE(r.contains("poster"));
    // And its bytes are not handed out as a movie.
    Reply v = get(g_port, "/videofile?path=" + path);
    // For a real movie the description grants the path; for these it must not.
    EXPECT_EQ(v.status, 404);
    EXPECT_EQ(v.body, "not there");
  }
  // A movie still is.
  ASSERT_TRUE(post("/video/info", {{"path", real}}).value("ok", false));
  // Shows that the 404s above come from the files' content and not from the route itself.
  EXPECT_EQ(get(g_port, "/videofile?path=" + real).status, 200);
}

TEST_F(VideoExport, AMovieThatGivesNoPictureIsListedLost) {
  // The movie's index first, then its pictures made zeros: it opens and
  // decodes nothing.
  const std::string good = clip("front.mp4", "-f lavfi -i testsrc=size=160x90:rate=30:duration=1 -c:v libx264 -movflags +faststart");
  std::string b = readFile(good);
  // With the index moved to the front, everything after this marker is picture data.
  const std::size_t mdat = b.find("mdat");
  ASSERT_NE(mdat, std::string::npos);
  // Keeps the four letters of the box's type and its length before them, so the file's structure
  // stays whole and only the pictures are gone.
  std::fill(b.begin() + std::ptrdiff_t(mdat + 4), b.end(), '\0');
  const std::string blank = g_dir + "/blank.mp4";
  std::ofstream(blank, std::ios::binary) << b;
  Json r = exportFilm(movieFilm("Blank.mp4", blank, 160, 90, 0.3));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r["lost"], Json({"blank.mp4"}));
  // The same clip before the change plays, so it is the zeros that cause the loss.
  Json ok = exportFilm(movieFilm("Front.mp4", good, 160, 90, 0.3));
  EXPECT_EQ(ok["lost"], Json::array());
}

TEST_F(VideoExport, StaleTemporaryMoviesOfTheSameNameAreCleared) {
  // What a killed export leaves: hidden files of the movie's name.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(10);
  auto make = [&](const std::string& name, bool stale) {
    const std::string path = g_out + "/" + name;
    std::ofstream(path) << "part of a movie";
    if (stale) fs::last_write_time(path, old);
    return path;
  };
  // Leftovers are named with a dot, the movie's name, a dot, six characters and .mp4.
  const std::string a = make(".Kept.mp4.ab12CD.mp4", true), b = make(".Kept.mp4.zz99zz.mp4", true);
  const std::string fresh = make(".Kept.mp4.QQ11qq.mp4", false);
  // Both are old enough but do not fit the pattern: one belongs to another movie, the other goes
  // on after .mp4.
  const std::string other = make(".Other.mp4.ab12CD.mp4", true), odd = make(".Kept.mp4.ab12CD.mp4.keep", true);
  Json r = exportFilm(filmBody("Kept.mp4", 160, 90, 30, {0.3}));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_FALSE(fs::exists(a));
  EXPECT_FALSE(fs::exists(b));
  EXPECT_TRUE(fs::exists(fresh));  // perhaps another export's, still being written
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(odd));
  // The survivors are removed so that they do not turn up in other tests' listings of the folder.
  for (const std::string& p : {fresh, other, odd}) fs::remove(p);
}

TEST_F(VideoExport, AnEightKFilmStaysWithinItsMemory) {
  // Peak memory beyond what the program held before the export.
  auto peak = [&](int w, int h, int fps, double secs) {
    Json r;
    // Two pages, so that the fade between them, which needs both pictures, is part of the
    // measurement.
    const long more = peakKiBDuring([&] { r = exportFilm(filmBody("Size.mp4", w, h, fps, {secs / 2, secs / 2})); });
    EXPECT_TRUE(r.value("ok", false)) << r.dump();
    // Guards against a low figure that comes from a film written smaller than asked.
    EXPECT_EQ(streamOf(probe(g_out + "/Size.mp4"), "video")["width"], w);
    return more / 1024;  // MiB
  };
  // Measured here: 1080p 830 MiB, 8K 3900 MiB (10300 MiB before the frames
  // ahead were bounded by their bytes and x264's threads above 4K); most of
  // the 8K figure is x264's own.
  const long hd = peak(1920, 1080, 30, 1), eight = peak(7680, 4320, 30, 1);
  std::cerr << "1080p: " << hd << " MiB, 8K: " << eight << " MiB\n";
  // The limit sits well above the measured 3900 MiB, to allow for other machines and thread
  // counts, and well below the 10300 of unbounded frames.
  EXPECT_LT(eight, 6 * 1024);
}

TEST_F(VideoExport, AMovieDeclaredPastTheCapIsRefusedFromItsHeader) {
  // A small movie whose sample description claims 11600 x 11600 pictures.
  std::string b = readFile(clip("claims.mp4", "-f lavfi -i testsrc=size=64x48:rate=30:duration=1 -c:v libx264"));
  const std::size_t stsd = b.find("stsd");
  ASSERT_NE(stsd, std::string::npos);
  // The search starts at stsd because the same four letters also stand among the brands at the
  // front of the file.
  const std::size_t avc1 = b.find("avc1", stsd);
  ASSERT_NE(avc1, std::string::npos);
  // Counted from the type's first letter, the width is at byte 28 and the height at 30, each two
  // bytes with the high one first: 11600 is 0x2D50, so 0x2D and then 0x50.
  for (std::size_t at : {avc1 + 28, avc1 + 30}) b[at] = char(11600 >> 8), b[at + 1] = char(11600 & 255);
  const std::string huge = g_dir + "/huge.mp4";
  std::ofstream(huge, std::ios::binary) << b;
  // Described from the header alone: FFmpeg never decodes a picture of it.
  Json info = post("/video/info", {{"path", huge}});
  EXPECT_TRUE(info.value("ok", false)) << info.dump();
  // The claimed size is passed on as it stands, and only the poster is left out.
  EXPECT_EQ(info["w"], 11600);
  EXPECT_EQ(info["h"], 11600);
  EXPECT_FALSE(info.contains("poster"));
  Json r = exportFilm(movieFilm("Huge.mp4", huge, 640, 360, 0.3));
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  // The film is still written; the movie is dropped from it and named like a missing one.
  EXPECT_EQ(r["lost"], Json({"huge.mp4"}));
}
