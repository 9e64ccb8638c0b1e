// norvanta-engine: our generator tool. It speaks the tool's line protocol
// (one JSON command per line in, one JSON event per line out) and does one
// thing, "upscale": four times with a network made for photographs (a
// TensorFlow.js layers model, see layers_model.h) on OpenCV's dnn module,
// tile by tile with a margin wider than the network sees, so tiles join
// without seams. It exits at the end of its input.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "ai/engine/layers_model.h"
#include "platform/pictures/codecs.h"

using Json = nlohmann::json;

namespace {

constexpr int SCALE = 4;
// The side of the most a tile and its margins may take: the network holds
// about 5 KB a pixel of it (704 x 704: 2.5 GB).
constexpr int MOST_CROP = 704;

void say(const Json& e) { std::cout << e.dump() << "\n" << std::flush; }

std::optional<engine::LayersModel> load(const std::string& path, std::string& why) {
  auto m = engine::loadLayersModel(path, why);
  if (m && m->scale != SCALE) {
    why = "The upscaler model is not the one this engine knows.";
    return std::nullopt;
  }
  return m;
}

// One picture: RGB in 0...1 from the decoded bitmap, over white where it is transparent.
struct Planes {
  int w = 0, h = 0;
  std::vector<float> rgb;  // three planes
  float at(int c, int x, int y) const { return rgb[(std::size_t(c) * h + y) * w + x]; }
};

Planes planes(const platform::Bitmap& b) {
  Planes p;
  p.w = b.width();
  p.h = b.height();
  p.rgb.resize(std::size_t(3) * p.w * p.h);
  const std::size_t n = std::size_t(p.w) * p.h;
  for (int y = 0; y < p.h; ++y) {
    const auto* row = reinterpret_cast<const uint32_t*>(b.data() + std::size_t(y) * b.stride());
    for (int x = 0; x < p.w; ++x) {
      const uint32_t v = row[x];
      const int white = b.alpha() ? 255 - int(v >> 24) : 0;
      const std::size_t i = std::size_t(y) * p.w + x;
      p.rgb[i] = float(int((v >> 16) & 255) + white) / 255.f;
      p.rgb[n + i] = float(int((v >> 8) & 255) + white) / 255.f;
      p.rgb[2 * n + i] = float(int(v & 255) + white) / 255.f;
    }
  }
  return p;
}

std::optional<std::string> upscale(engine::LayersModel& m, const Planes& src, int tile, const std::string& id) {
  // A margin wider than the model sees makes a tile's inside exactly what
  // the whole picture would give.
  const int margin = m.reach + 2;
  tile = std::max(32, std::min(tile, MOST_CROP - 2 * margin));
  const int W = src.w * SCALE, H = src.h * SCALE;
  std::vector<uint8_t> out(std::size_t(W) * H * 4);
  const int across = (src.w + tile - 1) / tile, down = (src.h + tile - 1) / tile;
  int done = 0;
  for (int ty = 0; ty < down; ++ty)
    for (int tx = 0; tx < across; ++tx) {
      const int x0 = tx * tile, y0 = ty * tile;
      const int x1 = std::min(src.w, x0 + tile), y1 = std::min(src.h, y0 + tile);
      const int cx0 = std::max(0, x0 - margin), cy0 = std::max(0, y0 - margin);
      const int cx1 = std::min(src.w, x1 + margin), cy1 = std::min(src.h, y1 + margin);
      const int cw = cx1 - cx0, ch = cy1 - cy0;
      const int shape[] = {1, 3, ch, cw};
      cv::Mat blob(4, shape, CV_32F);
      float* bp = blob.ptr<float>();
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) bp[(std::size_t(c) * ch + y) * cw + x] = src.at(c, cx0 + x, cy0 + y);
      const cv::Mat res = m.run(blob);
      const float* rp = res.ptr<float>();
      const int RW = cw * SCALE, RH = ch * SCALE;
      for (int Y = y0 * SCALE; Y < y1 * SCALE; ++Y) {
        uint8_t* row = out.data() + std::size_t(Y) * W * 4;
        for (int X = x0 * SCALE; X < x1 * SCALE; ++X) {
          uint8_t* o = row + std::size_t(X) * 4;
          for (int c = 0; c < 3; ++c) {
            const float v = rp[(std::size_t(c) * RH + (Y - cy0 * SCALE)) * RW + (X - cx0 * SCALE)];
            o[c] = uint8_t(std::lround(std::clamp(v, 0.f, 1.f) * 255.f));
          }
          o[3] = 255;
        }
      }
      say({{"ev", "work"}, {"id", id}, {"p", double(++done) / (across * down)}});
    }
  return platform::Codecs::pngRGBA(out.data(), W, H, std::size_t(W) * 4);
}

}  // namespace

int main(int argc, char** argv) {
  int tile = 512;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string(argv[i]) == "--config") {
      Json c = Json::parse(argv[i + 1], nullptr, false);
      if (c.is_object() && c.contains("upscale_tile") && c["upscale_tile"].is_number_integer())
        tile = std::clamp(c["upscale_tile"].get<int>(), 32, 2048);
    }
  std::optional<engine::LayersModel> net;
  std::string netPath;
  std::string line;
  while (std::getline(std::cin, line)) {
    const Json c = Json::parse(line, nullptr, false);
    if (!c.is_object()) continue;
    const std::string id = c.contains("id") && c["id"].is_string() ? c["id"].get<std::string>() : "";
    auto text = [&](const char* k) { return c.contains(k) && c[k].is_string() ? c[k].get<std::string>() : ""; };
    auto fail = [&](const std::string& msg) { say({{"ev", "error"}, {"id", id}, {"msg", msg}}); };
    if (text("op") == "cancel") continue;
    if (text("op") != "upscale") {
      fail("This engine only enlarges pictures.");
      continue;
    }
    const std::string modelPath = text("model");
    if (!net || netPath != modelPath) {
      std::string why;
      net = load(modelPath, why);
      netPath = modelPath;
      if (!net) {
        fail(why);
        continue;
      }
    }
    std::ifstream f(text("init"), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    int w = 0, h = 0;
    if (!platform::Codecs::size(ss.str(), w, h)) {
      fail("The picture could not be read.");
      continue;
    }
    // The result must stay under the decoding cap too.
    if (int64_t(w) * h * SCALE * SCALE > platform::Codecs::MAX_DECODE_PIXELS) {
      fail("The picture is too large to enlarge.");
      continue;
    }
    platform::Codecs::Options opt;
    opt.orient = false;
    auto d = platform::Codecs::decode(ss.str(), opt);
    if (!d) {
      fail("The picture could not be read.");
      continue;
    }
    std::optional<std::string> png;
    try {
      png = upscale(*net, planes(d->image), tile, id);
    } catch (const cv::Exception& e) {
      fail(std::string("The upscaler failed: ") + e.what());
      continue;
    }
    std::ofstream o(text("out"), std::ios::binary);
    if (!png || !(o << *png) || !o.flush()) {
      fail("The enlarged picture could not be written.");
      continue;
    }
    say({{"ev", "done"}, {"id", id}});
  }
  return 0;
}
