// The AI routes of the real program over loopback HTTP: the drawing engine
// and AI Enhance with a stand-in generator tool of ours on PATH, the status,
// text recognition with Tesseract's English and Arabic models, cut-out and
// labels.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/core/text.h"
#include "tests/ai/pictures.h"
#include "platform/pictures/codecs.h"
#include "tests/support/http_client.h"
#include "tests/support/program.h"

using namespace testing_support;
using Json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Checked both as the reason in the status and as the message of a failed drawing, which have to
// be the same sentence.
constexpr const char* NOT_ON_THIS_MAC =
    "AI Vector uses SELKORA's drawing model, which is not on this computer yet (in SELKORA: Generative Fill with words "
    "copies it from the USB).";

// A model folder holding the three roles the drawer needs, with the sizes given.
void drawingModel(const std::string& dir, int wrongVae = 0) {
  fs::create_directories(dir);
  Json files = Json::array();
  int n = 0;
  for (const char* role : {"diffusion_model", "llm", "vae"}) {
    const std::string name = std::string(role) + ".bin";
    // The three files get different lengths, 100, 110 and 120 bytes, so a size listed for the
    // wrong role would not match.
    const std::string bytes(100 + 10 * n++, 'm');
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(dir + "/" + name, std::ios::binary) << bytes;
    const int size = int(bytes.size()) + (std::string(role) == "vae" ? wrongVae : 0);
    files.push_back({{"role", role}, {"name", name}, {"bytes", size}});
  }
  std::ofstream(dir + "/model.json") << Json{{"files", files}, {"engine", {{"threads", 2}}}}.dump();
}

std::string b64(const std::string& bytes) { return platform::Text::base64(bytes); }

// Gives nothing when the key is missing, the text is not base64 or the bytes do not decode, so
// callers assert on the result before they use it.
std::optional<platform::Bitmap> decodePng(const Json& result, const char* key = "png") {
  std::string bytes;
  if (!result.contains(key) || !platform::Text::unbase64(result[key].get<std::string>(), bytes)) return std::nullopt;
  auto d = platform::Codecs::decode(bytes, {});
  if (!d) return std::nullopt;
  return d->image;
}

// Straight RGBA of a pixel.
std::array<int, 4> pixel(const platform::Bitmap& b, int x, int y) {
  // Rows are found by the stride, which may be wider than the pixels. Each pixel is one 32-bit
  // word with alpha in the top byte and colours already multiplied by it, so un divides that out:
  // a stored 100 at alpha 128 gives 100 * 255 / 128 = 199. Alpha 0 gives 0 rather than a division
  // by zero.
  const uint32_t p = reinterpret_cast<const uint32_t*>(b.data() + std::size_t(y) * b.stride())[x];
  const int a = b.alpha() ? int(p >> 24) : 255;
  auto un = [&](int c) { return a ? std::min(255, c * 255 / a) : 0; };
  return {un(int((p >> 16) & 255)), un(int((p >> 8) & 255)), un(int(p & 255)), a};
}

// Builds a PNG from a function asked once for each pixel, row by row; it returns red, green, blue
// and alpha, the colours not multiplied by alpha.
std::string pngOf(int w, int h, const std::function<std::array<uint8_t, 4>(int, int)>& at) {
  std::vector<uint8_t> px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      auto c = at(x, y);
      std::copy(c.begin(), c.end(), &px[(std::size_t(y) * w + x) * 4]);
    }
  return *platform::Codecs::pngRGBA(px.data(), w, h, std::size_t(w) * 4);
}

class AiProgram : public ::testing::Test {
 protected:
  ProgramDir prog{std::string(ZQ_ID_STUDIO) + ".test", false};
  // Members are initialised in the order they are declared, so tmp has to stay above tools, which
  // is built from it.
  std::string tmp = tempDir("ai");
  std::string tools = tmp + "/tools";  // the stand-in's folder, on PATH
  int port = freePort();
  Child child;

  std::string work() const { return tmp + "/cache/ZAR Quill Bay"; }
  std::string userModels() const { return tmp + "/data/ZAR/ZAR Lumen/models"; }
  std::string log() const { return readFile(tools + "/log"); }
  // Replaces the whole file, so one mode holds at a time. Tests also change it while the program
  // runs, between two jobs.
  void mode(const std::string& m) { std::ofstream(tools + "/mode") << m; }
  // The file is empty: that it exists is the signal. Removing it closes the gate again for a later
  // job.
  void open(const char* gate) { std::ofstream(tools + "/" + gate) << ""; }

  void SetUp() override { fs::create_directories(tools); }
  // Our engine and its upscaler beside the program, as they are installed.
  void withOurEngine() {
    fs::copy_file(ZQ_ENGINE, prog.dir() + "/norvanta-engine");
    // The copy below creates the last folder only, not its parents, so they are made first.
    // Without the recursive option it takes just the files directly inside upscale.
    fs::create_directories(prog.dir() + "/Resources/models");
    fs::copy(std::string(ZQ_RESOURCES) + "/models/upscale", prog.dir() + "/Resources/models/upscale");
  }
  void start(bool withTool) {
    if (withTool) fs::copy_file(ZQ_AI_STANDIN, tools + "/zarl-gen");
    auto env = unattendedEnv(port, tmp);
    // The search path is the test's own folder and the system's two, and the shared data folder is
    // the test's as well, so tools or models installed elsewhere on the machine do not change the
    // answers.
    env["PATH"] = tools + ":/usr/bin:/bin";
    env["XDG_DATA_DIRS"] = tmp + "/sysdata";
    child = testing_support::start(prog.exe(), {}, env);
    ASSERT_TRUE(waitForPort(port, 60)) << "the program did not listen";
  }
  void TearDown() override {
    // The program is stopped first, so that it no longer writes into the folder being removed.
    stop(child);
    fs::remove_all(tmp);
  }
  Json call(const std::string& method, const std::string& path, const Json& body = Json::object()) {
    auto r = get(port, path, {"Content-Type: application/json"}, method, method == "GET" ? "" : body.dump());
    // Parsing without exceptions: a body that is not JSON gives a discarded value, and the
    // comparison in the test fails instead of the test being thrown out.
    return Json::parse(r.body, nullptr, false);
  }
  std::string ticket(const std::string& path, const Json& body) {
    // A refused job fails the expectation here and gives an empty ticket. Tests that expect a
    // refusal use call directly.
    Json r = call("POST", path, body);
    EXPECT_EQ(r["ok"], true) << r.dump();
    return r.value("ticket", "");
  }
  // Polls the ticket until it is done; progress seen on the way goes to `seen`.
  Json result(const std::string& t, std::vector<Json>* seen = nullptr) {
    Json r;
    // When the polling gives up, the last answer is returned all the same, so the caller's
    // assertion shows how far the job came.
    until(
        [&] {
          r = call("GET", "/result?t=" + t);
          // The default is true here and false below: an answer without "done" is neither recorded
          // as progress nor taken as the end.
          if (seen && r.value("done", true) == false) seen->push_back(r);
          return r.value("done", false);
        },
        60);
    return r;
  }
  // Polls until the ticket's progress shows this stage and fraction.
  bool progress(const std::string& t, double p, const Json& stage) {
    // Polling can miss a stage that passes quickly, so tests hold the tool at the wanted point,
    // with a gate or the slow mode. A null stage asks that the answer has no "s" at all, and the
    // fraction is compared with a tolerance because it is a double.
    return until(
        [&] {
          Json r = call("GET", "/result?t=" + t);
          return r.value("done", true) == false && r.contains("p") && std::abs(r["p"].get<double>() - p) < 1e-9 &&
                 (stage.is_null() ? !r.contains("s") : r.value("s", "") == stage);
        },
        60);
  }
  // Counts lines, not occurrences: a line holding the needle twice counts once. The tests count
  // "pid " lines to learn how many tool processes were started.
  int lineCount(const std::string& needle) {
    int n = 0;
    for (const auto& l : lines(log()))
      if (l.find(needle) != std::string::npos) ++n;
    return n;
  }
  // Tells whether a job left a working folder behind. rfind from position 0 matches only at the
  // start of a name, and a work folder that was never made counts as none left.
  bool drawFolders() {
    if (!fs::exists(work())) return false;
    for (const auto& e : fs::directory_iterator(work()))
      if (e.path().filename().string().rfind("draw-", 0) == 0 || e.path().filename().string().rfind("up-", 0) == 0)
        return true;
    return false;
  }
};

}  // namespace

// The tool waits at two gates. Each stage is seen before its gate opens, otherwise the drawing
// could run past it between two polls.
TEST_F(AiProgram, DrawsWithTheToolReportingLoadingThenDrawing) {
  drawingModel(userModels() + "/text-to-image");
  mode("gate");
  start(true);
  const std::string t = ticket("/ai/draw", {{"prompt", "  a red kite\n"}, {"w", 700}, {"h", "512"}, {"seed", 4242}});
  EXPECT_TRUE(progress(t, 0.01, "Loading the drawing model"));
  open("go1");
  EXPECT_TRUE(progress(t, 0.14, "Drawing"));
  open("go2");
  const Json r = result(t);
  ASSERT_EQ(r["ok"], true) << r.dump();
  EXPECT_EQ(r["seed"], 4242);
  // 700 comes back as 688, which is 43 * 16, the multiple of 16 below it. The height was sent as
  // the text "512" and is not taken as that number.
  EXPECT_EQ(r["w"], 688);
  EXPECT_EQ(r["h"], 768);
  const auto png = decodePng(r);
  ASSERT_TRUE(png);
  EXPECT_EQ(png->width(), 688);
  EXPECT_EQ(png->height(), 768);
  // The prompt went only inside the JSON line, trimmed; the configuration names the three files.
  const std::string l = log();
  EXPECT_NE(l.find("\"prompt\":\"a red kite\""), std::string::npos) << l;
  EXPECT_NE(l.find("\"threads\":2"), std::string::npos) << l;
  EXPECT_NE(l.find("vae.bin"), std::string::npos);
  EXPECT_FALSE(drawFolders());
  // The model stays loaded for the next one, which then starts at "Drawing".
  EXPECT_EQ(call("GET", "/ai/status")["draw"], (Json{{"ok", true}, {"loaded", true}}));
  // Both gates are closed again before the second ticket; left open, the tool would not stop and
  // the stage at 0.01 could be missed.
  fs::remove(tools + "/go1");
  fs::remove(tools + "/go2");
  const std::string t2 = ticket("/ai/draw", {{"prompt", "again"}, {"w", 10}, {"h", 99999}});
  EXPECT_TRUE(progress(t2, 0.01, "Drawing"));
  open("go1");
  open("go2");
  const Json r2 = result(t2);
  // Sizes out of range are brought to the nearest bound: 10 becomes 256 and 99999 becomes 1536. No
  // seed was sent, so the program has to supply one.
  EXPECT_EQ(r2["w"], 256);
  EXPECT_EQ(r2["h"], 1536);
  EXPECT_TRUE(r2["seed"].is_number_integer());
  // One line for two drawings: the same process served both, which is why the second skipped the
  // loading stage.
  EXPECT_EQ(lineCount("pid "), 1);
}

TEST_F(AiProgram, CancelsTheCurrentDrawingAndAQueuedOne) {
  drawingModel(userModels() + "/text-to-image");
  mode("slow");
  start(true);
  const std::string a = ticket("/ai/draw", {{"prompt", "first"}});
  const std::string b = ticket("/ai/draw", {{"prompt", "second"}});
  // The first drawing must be under way before anything is cancelled; only then is the second
  // surely waiting behind it.
  ASSERT_TRUE(progress(a, 0.14, "Drawing"));
  // The queued one is cancelled first. The other way round, the end of the first could let the
  // second start before its own cancel arrived.
  EXPECT_EQ(call("POST", "/ai/cancel", {{"ticket", b}}), (Json{{"ok", true}}));
  EXPECT_EQ(call("POST", "/ai/cancel", {{"ticket", a}}), (Json{{"ok", true}}));
  const Json cancelled{{"ok", true}, {"done", true}, {"cancelled", true}};
  EXPECT_EQ(result(a), cancelled);
  EXPECT_EQ(result(b), cancelled);
  // Only the running drawing needs a message to the tool; the queued one is dropped inside the
  // program, so its ticket never appears in the log.
  EXPECT_EQ(lineCount("\"op\":\"cancel\""), 1);
  EXPECT_EQ(lineCount(b), 0) << "the queued drawing reached the engine";
  // Foreign and finished tickets: ok, and nothing sent.
  EXPECT_EQ(call("POST", "/ai/cancel", {{"ticket", "no-such"}}), (Json{{"ok", true}}));
  EXPECT_EQ(call("POST", "/ai/cancel", Json::object()), (Json{{"ok", true}}));
  EXPECT_EQ(lineCount("\"op\":\"cancel\""), 1);
  EXPECT_FALSE(drawFolders());
}

TEST_F(AiProgram, AKilledToolEndsTheDrawingAndTheNextStartsAnew) {
  drawingModel(userModels() + "/text-to-image");
  mode("slow");
  start(true);
  const std::string a = ticket("/ai/draw", {{"prompt", "first"}});
  ASSERT_TRUE(progress(a, 0.14, "Drawing"));
  // The first line of the log has the form "pid 1234", and dropping its first four characters
  // leaves the number to kill.
  const auto pids = lines(log());
  ASSERT_FALSE(pids.empty());
  ::kill(std::stoi(pids[0].substr(4)), SIGKILL);
  EXPECT_EQ(result(a), (Json{{"ok", false}, {"done", true}, {"msg", "The drawing engine stopped."}}));
  // Set before the next ticket, so that the new process stops at the gates and its stage can be
  // seen. That stage is loading again, because the model went with the killed process.
  mode("gate");
  const std::string b = ticket("/ai/draw", {{"prompt", "second"}});
  EXPECT_TRUE(progress(b, 0.01, "Loading the drawing model"));
  open("go1");
  open("go2");
  EXPECT_EQ(result(b)["ok"], true);
  // Two starts in all: the killed process and the one that replaced it.
  EXPECT_EQ(lineCount("pid "), 2);
}

TEST_F(AiProgram, ToolAnswersEndDrawingsAsThePartSays) {
  drawingModel(userModels() + "/text-to-image");
  start(true);
  struct Case {
    std::string mode, prompt;
    Json expect;  // the whole result, or only ok true
  };
  // All four run one after another in the same tool process, so each also shows that the failure
  // before it did not spoil the next drawing. In the first, an answer meant for another job must
  // not end this one.
  const std::vector<Case> cases = {
      {"foreign", "answers for someone else first", Json{{"ok", true}}},
      {"nomsg", "fails without a reason", Json{{"ok", false}, {"done", true}, {"msg", "The drawing stopped."}}},
      {"nopic", "says done, draws nothing",
       Json{{"ok", false}, {"done", true}, {"msg", "The drawing engine gave no picture."}}},
      {"", " \n\t \n", Json{{"ok", false}, {"done", true}, {"msg", "No words to draw."}}},
  };
  for (const auto& c : cases) {
    mode(c.mode);
    const Json r = result(ticket("/ai/draw", {{"prompt", c.prompt}, {"w", 256}, {"h", 256}}));
    // An expectation with a single key stands for success: the picture differs from run to run in
    // what is not checked, so only ok and a PNG that decodes are asked for. The others are
    // compared whole, so an extra key fails too.
    if (c.expect.size() == 1) {
      EXPECT_EQ(r["ok"], true) << c.mode << r.dump().substr(0, 200);
      EXPECT_TRUE(decodePng(r)) << c.mode;
    } else {
      EXPECT_EQ(r, c.expect) << c.mode;
    }
    EXPECT_FALSE(drawFolders()) << c.mode;
  }
  // The blank prompt started the engine all the same (it was already running).
  EXPECT_EQ(lineCount("pid "), 1);
}

TEST_F(AiProgram, StatusWithoutTheTool) {
  // The engine comes with its upscaling model but no drawing model, which is why one of the two
  // answers is ok and the other is not.
  withOurEngine();
  start(false);
  const Json s = call("GET", "/ai/status");
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["cutout"],
            (Json{{"ok", false}, {"why", "AI Cut-out is not available on Linux - try Background: Transparent instead."}}));
  // Our engine beside the program: the upscaler runs, the drawing model is missing.
  EXPECT_EQ(s["upscale"], (Json{{"ok", true}, {"secsPerMP", 96}}));
  EXPECT_EQ(s["draw"], (Json{{"ok", false}, {"why", NOT_ON_THIS_MAC}}));
  // A drawing then fails with the same sentence as its result.
  const Json r = result(ticket("/ai/draw", {{"prompt", "a kite"}}));
  EXPECT_EQ(r, (Json{{"ok", false}, {"done", true}, {"msg", NOT_ON_THIS_MAC}}));
}

// Unlike the test above there is no engine either, so both reasons ask for the engine to be
// installed and neither speaks of a missing model.
TEST_F(AiProgram, StatusWithNoEngineAtAll) {
  start(false);
  const Json s = call("GET", "/ai/status");
  EXPECT_EQ(s["upscale"], (Json{{"ok", false}, {"why", "AI Enhance uses SELKORA's AI engine - install SELKORA."}}));
  EXPECT_EQ(s["draw"], (Json{{"ok", false}, {"why", "AI Vector draws with SELKORA's AI engine - install SELKORA."}}));
}

TEST_F(AiProgram, EnhanceWithOurEngineBeatsLanczos) {
  withOurEngine();
  start(false);
  // The same shapes as the 512 by 256 original, four times smaller each way, so the result can be
  // compared with the original pixel by pixel.
  const std::string small = ai_test::shapesReducedPng(128, 64, 4);
  const auto original = platform::Codecs::decode(ai_test::shapesPng(512, 256), {});
  ASSERT_TRUE(original);
  std::vector<Json> seen;
  const Json r = result(ticket("/ai/upscale", {{"png", b64(small)}}), &seen);
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  const auto ours = decodePng(r);
  ASSERT_TRUE(ours);
  ASSERT_EQ(ours->width(), 512);
  ASSERT_EQ(ours->height(), 256);
  std::ofstream(tmp + "/small.png", std::ios::binary) << small;
  // The "!" makes ImageMagick take the size exactly instead of fitting the picture inside it; the
  // comparison needs equal sizes.
  sh("convert '" + tmp + "/small.png' -filter Lanczos -resize 512x256! '" + tmp + "/lanczos.png'");
  const auto lanczos = platform::Codecs::decode(readFile(tmp + "/lanczos.png"), {});
  ASSERT_TRUE(lanczos);
  const double a = ai_test::psnr(original->image, *ours), b = ai_test::psnr(original->image, lanczos->image);
  std::printf("PSNR against the original: ours %.2f dB, Lanczos %.2f dB\n", a, b);
  // Decibels are logarithmic: 2 dB more means a mean squared error about 37% lower than that of
  // Lanczos.
  EXPECT_GE(a, b + 2.0);
  EXPECT_FALSE(drawFolders());
}

// Real photographs (fur and eyes; a cup on wood) reduced four times by
// ImageMagick come back closer to their originals than its Lanczos makes them.
TEST_F(AiProgram, EnhancesPhotographsBeyondLanczos) {
  withOurEngine();
  start(false);
  struct Case {
    const char* file;
    // Set for each photograph: 0.05 asks for little more than not being worse, while 0.5 means an
    // error about 11% lower.
    double over;  // dB at least above Lanczos
  };
  for (const Case c : {Case{"cat-192x144.png", 0.05}, Case{"coffee-192x144.png", 0.5}}) {
    SCOPED_TRACE(c.file);
    const std::string photo = std::string(ZQ_FIXTURES) + "/ai/" + c.file;
    // 192 by 144 becomes 48 by 36, and 400% brings exactly 192 by 144 back. PNG24 keeps the files
    // in plain RGB, without a palette or alpha.
    sh("convert '" + photo + "' -resize 25% PNG24:'" + tmp + "/small.png'");
    sh("convert '" + tmp + "/small.png' -filter Lanczos -resize 400% PNG24:'" + tmp + "/lanczos.png'");
    const auto original = platform::Codecs::decode(readFile(photo), {});
    const auto lanczos = platform::Codecs::decode(readFile(tmp + "/lanczos.png"), {});
    ASSERT_TRUE(original && lanczos);
    const Json r = result(ticket("/ai/upscale", {{"png", b64(readFile(tmp + "/small.png"))}}));
    ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
    const auto ours = decodePng(r);
    ASSERT_TRUE(ours);
    ASSERT_EQ(ours->width(), 192);
    ASSERT_EQ(ours->height(), 144);
    const double a = ai_test::psnr(original->image, *ours), b = ai_test::psnr(original->image, lanczos->image);
    std::printf("%s: PSNR against the original: ours %.2f dB, Lanczos %.2f dB\n", c.file, a, b);
    EXPECT_GE(a, b + c.over);
  }
}

TEST_F(AiProgram, StatusWithTheToolButNoModel) {
  start(true);
  const Json s = call("GET", "/ai/status");
  // The same sentence as with our own engine and no model: once some engine is found, the missing
  // model is what gets reported.
  EXPECT_EQ(s["draw"], (Json{{"ok", false}, {"why", NOT_ON_THIS_MAC}}));
}

namespace {
// An upscaler model folder: the first upscale4 entry has the wrong size, the second is right.
void upscaleModel(const std::string& dir) {
  fs::create_directories(dir);
  // a.bin holds four bytes but is listed with five, and "../b.bin" leads out of the folder. Only
  // the last entry names a file in the folder with its true size, and the test below expects that
  // one to be used.
  std::ofstream(dir + "/a.bin") << "1234";
  std::ofstream(dir + "/b.bin") << "12345";
  std::ofstream(dir + "/model.json") << Json{{"files",
                                              {{{"role", "upscale4"}, {"name", "a.bin"}, {"bytes", 5}},
                                               {{"role", "upscale4"}, {"name", "../b.bin"}, {"bytes", 5}},
                                               {{"role", "upscale4"}, {"name", "b.bin"}, {"bytes", 5}}}}}
                                            .dump();
}
}  // namespace

TEST_F(AiProgram, UpscalesThroughTheToolOnWhite) {
  upscaleModel(userModels() + "/upscale");
  mode("gate");
  start(true);
  EXPECT_EQ(call("GET", "/ai/status")["upscale"], (Json{{"ok", true}, {"secsPerMP", 96}}));
  // Half transparent: that half comes back white.
  const std::string png = pngOf(8, 4, [](int x, int) -> std::array<uint8_t, 4> {
    // The right half is black under zero alpha. Dropping the alpha instead of laying the picture
    // on white would turn it black.
    return x < 4 ? std::array<uint8_t, 4>{200, 30, 40, 255} : std::array<uint8_t, 4>{0, 0, 0, 0};
  });
  const std::string t = ticket("/ai/upscale", {{"png", b64(png)}});
  open("go1");
  // Held here by the second gate. Upscaling reports a fraction but no stage, hence the null.
  EXPECT_TRUE(progress(t, 0.5, nullptr));
  open("go2");
  const Json r = result(t);
  ASSERT_EQ(r["ok"], true) << r.dump().substr(0, 300);
  EXPECT_EQ(r["done"], true);
  const auto out = decodePng(r);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->width(), 32);
  EXPECT_EQ(out->height(), 16);
  // Each source pixel becomes a block of four by four, so (2, 2) comes from the opaque pixel (0,
  // 0) and (30, 14) from the transparent pixel (7, 3).
  EXPECT_EQ(pixel(*out, 2, 2), (std::array<int, 4>{200, 30, 40, 255}));
  EXPECT_EQ(pixel(*out, 30, 14), (std::array<int, 4>{255, 255, 255, 255}));
  const std::string l = log();
  EXPECT_NE(l.find("config {\"upscale_tile\":512}"), std::string::npos) << l;
  EXPECT_NE(l.find("/models/upscale/b.bin\""), std::string::npos) << l;
  EXPECT_NE(l.find("\"id\":\"t\""), std::string::npos);
  EXPECT_FALSE(drawFolders());
}

TEST_F(AiProgram, UpscaleFailuresAsThePartSays) {
  upscaleModel(userModels() + "/upscale");
  start(true);
  const std::string small = pngOf(4, 4, [](int, int) { return std::array<uint8_t, 4>{9, 9, 9, 255}; });
  // 3000 x 3000 decodes; four times it would pass the decoding cap.
  const std::string huge = pngOf(3000, 3000, [](int, int) { return std::array<uint8_t, 4>{9, 9, 9, 255}; });
  struct Case {
    std::string mode, png, msg;
  };
  const std::vector<Case> cases = {
      {"nomsg", small, "The upscaler stopped."},
      {"silent", small, "The upscaler gave no picture."},
      {"", "", "Could not prepare the picture."},
      {"", "not a picture at all", "Could not prepare the picture."},
      {"", huge, "Could not prepare the picture."},
  };
  // The starts are counted as a difference from here, so only those caused by the cases matter.
  // Each upscaling that reaches the tool starts a child of its own, unlike drawings, which share
  // one.
  const int before = lineCount("pid ");
  for (const auto& c : cases) {
    mode(c.mode);
    const Json r = result(ticket("/ai/upscale", {{"png", b64(c.png)}}));
    EXPECT_EQ(r, (Json{{"ok", false}, {"done", true}, {"msg", c.msg}})) << c.mode << " " << c.png.size();
    EXPECT_FALSE(drawFolders());
  }
  // Only the two tool cases started a child.
  EXPECT_EQ(lineCount("pid ") - before, 2);
  // Not base64: refused at once.
  for (const Json& bad : {Json{{"png", "aGVs\nbG8="}}, Json{{"png", "***"}}})
    EXPECT_EQ(call("POST", "/ai/upscale", bad), (Json{{"ok", false}, {"msg", "No picture."}}));
}

TEST_F(AiProgram, CutOutAndLabelsSayTheyCannotRunHere) {
  start(false);
  const std::string png = pngOf(4, 4, [](int, int) { return std::array<uint8_t, 4>{9, 9, 9, 255}; });
  // A readable picture gets a ticket and the reason comes as the job's result. Text that is not
  // base64, or is empty, is refused at once without a ticket, as the last two checks show.
  EXPECT_EQ(result(ticket("/ai/cutout", {{"png", b64(png)}})),
            (Json{{"ok", false},
                  {"done", true},
                  {"msg", "AI Cut-out is not available on Linux - try Background: Transparent instead."}}));
  EXPECT_EQ(result(ticket("/ai/caption", {{"b64", b64(png)}})),
            (Json{{"ok", false},
                  {"done", true},
                  {"msg", "Could not look at it: picture labels are not available on Linux."}}));
  EXPECT_EQ(call("POST", "/ai/cutout", {{"png", "a b"}}), (Json{{"ok", false}, {"msg", "No picture."}}));
  EXPECT_EQ(call("POST", "/ai/caption", {{"b64", ""}}), (Json{{"ok", false}, {"msg", "No picture."}}));
}

namespace {
// A picture of text drawn by pango-view in DejaVu Sans, black on white.
std::string textPicture(const std::string& dir, const std::string& text, const std::string& name) {
  const std::string out = dir + "/" + name + ".png";
  // The text goes through a file, so line breaks and Arabic letters need no quoting in the shell
  // command.
  std::ofstream(dir + "/" + name + ".txt") << text;
  sh("pango-view -q --font='DejaVu Sans 28' --margin=30 --background=white --foreground=black -o '" + out + "' '" +
     dir + "/" + name + ".txt'");
  return readFile(out);
}
}  // namespace

TEST_F(AiProgram, ReadsEnglishAndArabicLines) {
  start(false);
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"HELLO WORLD", {"HELLO WORLD"}},
      {"FIRST LINE\nSECOND LINE", {"FIRST LINE", "SECOND LINE"}},
      {"مرحبا بالعالم", {"مرحبا بالعالم"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string png = textPicture(tmp, c.text, "t" + std::to_string(n++));
    ASSERT_FALSE(png.empty()) << "pango-view drew nothing";
    const Json r = result(ticket("/ai/ocr", {{"b64", b64(png)}}));
    ASSERT_EQ(r["ok"], true) << r.dump();
    // Expected for the English pictures too, so the flag does not say that the words found are
    // Arabic.
    EXPECT_EQ(r["arabic"], true);
    int w = 0, h = 0;
    ASSERT_TRUE(platform::Codecs::size(png, w, h));
    EXPECT_EQ(r["w"], w);
    EXPECT_EQ(r["h"], h);
    ASSERT_EQ(r["lines"].size(), c.lines.size()) << r.dump();
    // Below every possible position, so a first line at 0 would pass as well; after that each line
    // must start lower than the one before.
    double lastY = -1;
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      const Json& l = r["lines"][i];
      EXPECT_EQ(l["s"], c.lines[i]) << r.dump();
      // Inside the margins, top to bottom.
      const double x = l["x"], y = l["y"], lw = l["w"], lh = l["h"];
      EXPECT_GT(x, 0.0);
      EXPECT_GT(y, lastY);
      EXPECT_LE(x + lw, 1.0);
      EXPECT_LE(y + lh, 1.0);
      // Positions and sizes are fractions of the picture, not pixels. With two lines each must be
      // less than half the picture high, so a box around both would fail.
      EXPECT_GT(lw, 0.3);
      EXPECT_GT(lh, 0.0);
      EXPECT_LT(lh, 1.0 / c.lines.size());
      lastY = y;
    }
  }
}

TEST_F(AiProgram, ALineAtTheTopEdgeHasYZero) {
  start(false);
  const std::string png = textPicture(tmp, "HELLO WORLD", "top");
  auto d = platform::Codecs::decode(png, {});
  ASSERT_TRUE(d);
  const auto& b = d->image;
  // Cut the rows above the first ink away.
  int first = 0;
  for (; first < b.height(); ++first) {
    bool ink = false;
    // Black text on white has equal channels, so red alone tells ink from paper, and 128 leaves
    // out the pale edges of the letters.
    for (int x = 0; x < b.width() && !ink; ++x) ink = pixel(b, x, first)[0] < 128;
    if (ink) break;
  }
  // A blank picture would leave first at the height, and the cut below would have no rows.
  ASSERT_LT(first, b.height());
  const std::string cut = pngOf(b.width(), b.height() - first, [&](int x, int y) {
    // Row 0 of the new picture is the first row with ink: if first is 37, row 0 reads row 37.
    auto p = pixel(b, x, y + first);
    return std::array<uint8_t, 4>{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), 255};
  });
  const Json r = result(ticket("/ai/ocr", {{"b64", b64(cut)}}));
  ASSERT_EQ(r["lines"].size(), 1u) << r.dump();
  EXPECT_EQ(r["lines"][0]["s"], "HELLO WORLD");
  // Compared exactly: a line touching the edge must give 0 itself, neither a small negative number
  // nor a rounded one.
  EXPECT_EQ(r["lines"][0]["y"], 0.0);
}

namespace {
// Waits until the program's window and its drawing threads are up: the
// thread count unchanged and memory within 2 MB for three seconds in a row,
// so that what they take is not counted as the jobs'.
void settle(int pid) {
  long threads = -1, rss = -1;
  int still = 0;
  // Six quiet readings half a second apart make the three seconds. After 120 readings, about a
  // minute, it goes on even if the program never came to rest.
  for (int i = 0; i < 120 && still < 6; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long t = statusOf(pid, "Threads"), r = statusOf(pid, "VmRSS");
    // One reading that differs sets the count back to 0, so the six have to follow one another.
    // Memory is in kB, so 2048 is the 2 MB.
    still = t == threads && std::abs(r - rss) < 2048 ? still + 1 : 0;
    threads = t;
    rss = r;
  }
}
}  // namespace

// Many pictures at once, twice: each answered with its own words, no more
// jobs running than cores, and the engines given back once the jobs are over,
// so memory comes back near one job's and does not grow from one burst to the next.
TEST_F(AiProgram, ManyRecognitionsAtOnceAreAnsweredAndGiveTheirEnginesBack) {
  start(false);
  const std::vector<std::string> words = {"HELLO WORLD", "GOOD MORNING", "THANK YOU", "SEE YOU SOON"};
  std::vector<std::string> pictures;
  for (std::size_t i = 0; i < words.size(); ++i) pictures.push_back(textPicture(tmp, words[i], "w" + std::to_string(i)));
  settle(child.pid);
  const long base = statusOf(child.pid, "VmRSS");
  // One job: its engine stays warm.
  ASSERT_EQ(result(ticket("/ai/ocr", {{"b64", b64(pictures[0])}}))["lines"][0]["s"], words[0]);
  const long one = statusOf(child.pid, "VmRSS"), threadsAtOne = statusOf(child.pid, "Threads");
  // A failed reading would make the limits below meaningless, so it stops the test here.
  ASSERT_GT(one, 0);

  const int n = 32;
  long peakThreads = 0, peakRss = 0;
  std::vector<long> rested;
  for (int burst = 0; burst < 2; ++burst) {
    std::vector<std::string> tickets;
    // All 32 tickets are taken before the first is polled, so the jobs really pile up. The four
    // pictures repeat in turn: ticket 5 carries picture 1 and must answer "GOOD MORNING", which
    // would show answers mixed up between jobs.
    for (int i = 0; i < n; ++i) tickets.push_back(ticket("/ai/ocr", {{"b64", b64(pictures[i % words.size()])}}));
    for (int i = 0; i < n; ++i) {
      Json r;
      until(
          [&] {
            // Sampled once for each poll, so these are the highest values seen; a shorter peak
            // between two polls can be missed.
            peakThreads = std::max(peakThreads, statusOf(child.pid, "Threads"));
            peakRss = std::max(peakRss, statusOf(child.pid, "VmRSS"));
            r = call("GET", "/result?t=" + tickets[i]);
            return r.value("done", false);
          },
          120);
      ASSERT_EQ(r["ok"], true) << i << ": " << r.dump();
      ASSERT_EQ(r["lines"].size(), 1u) << r.dump();
      EXPECT_EQ(r["lines"][0]["s"], words[i % words.size()]) << i;
    }
    // Left alone for longer than an engine is kept warm.
    std::this_thread::sleep_for(std::chrono::seconds(18));
    rested.push_back(statusOf(child.pid, "VmRSS"));
  }
  // The library may answer 0 when it does not know the number of cores; at least one is assumed
  // then.
  const long cores = std::max(1u, std::thread::hardware_concurrency());
  std::printf("VmRSS: before %ld kB, one job %ld kB, %d at once: peak %ld kB, rested %ld kB, again %ld kB; "
              "threads %ld, peak %ld\n",
              base, one, n, peakRss, rested[0], rested[1], threadsAtOne, peakThreads);
  // The limits are in kB: 64 MB above the level after one job, then 24 MB from the first burst to
  // the second. The second is tighter, since memory that is not given back would add up there.
  EXPECT_LT(rested[0], one + 64 * 1024);
  EXPECT_LT(rested[1], rested[0] + 24 * 1024);
  // With 4 cores at most 19 threads may be added, fewer than the 32 jobs waiting, so one thread
  // for each job would fail on such a machine.
  EXPECT_LT(peakThreads, threadsAtOne + cores + 16);
}

// A page that records 75 dots per inch is read at 75: told 300, Tesseract
// takes its small letters for noise and loses whole lines.
TEST_F(AiProgram, ReadsAPageAtItsOwnResolution) {
  start(false);
  const std::string page = readFile(std::string(ZQ_FIXTURES) + "/ai/page-75dpi.png");
  const Json r = result(ticket("/ai/ocr", {{"b64", b64(page)}}));
  ASSERT_EQ(r["ok"], true) << r.dump();
  // The lines are joined with line breaks, so each phrase below has to be found whole within one
  // recognised line. Only these phrases are checked, and other small misreadings on the page do
  // not fail the test.
  std::string all;
  for (const auto& l : r["lines"]) all += l["s"].get<std::string>() + "\n";
  for (const char* words : {"quick brown fox jumps over the lazy dog", "must be paid within thirty days",
                            "Meeting moved to Thursday at half past ten"})
    EXPECT_NE(all.find(words), std::string::npos) << words << " not in:\n" << all;
}

TEST_F(AiProgram, OcrOfWhatIsNoTextOrNoPicture) {
  start(false);
  for (const Json& bad : {Json{{"b64", ""}}, Json{{"b64", "%%%%"}}, Json::object(), Json{{"b64", 12}}})
    EXPECT_EQ(call("POST", "/ai/ocr", bad), (Json{{"ok", false}, {"msg", "No picture."}})) << bad.dump();
  // This is valid base64, so it gets a ticket; that the bytes are no picture only shows when the
  // job decodes them.
  EXPECT_EQ(result(ticket("/ai/ocr", {{"b64", b64("just some text, not a picture")}})),
            (Json{{"ok", false}, {"done", true}, {"msg", "That picture could not be read."}}));
  // Two flat colours with one sharp edge between them, so there is something to see but nothing to
  // read. That counts as success with an empty list, and the size is still reported.
  const std::string plain = pngOf(300, 200, [](int x, int) {
    return x < 150 ? std::array<uint8_t, 4>{30, 120, 200, 255} : std::array<uint8_t, 4>{250, 250, 240, 255};
  });
  const Json r = result(ticket("/ai/ocr", {{"b64", b64(plain)}}));
  EXPECT_EQ(r["ok"], true);
  EXPECT_EQ(r["lines"], Json::array());
  EXPECT_EQ(r["w"], 300);
  EXPECT_EQ(r["h"], 200);
}
