// norvanta-engine: our generator tool. It speaks the tool's line protocol
// (one JSON command per line in, one JSON event per line out) and does one
// thing, "upscale": four times with Real-ESRGAN's compact model
// realesr-animevideov3 (18 3x3 convolutions with PReLU, a pixel shuffle, plus
// the nearest-enlarged input) on OpenCV's dnn module, tile by tile with a
// margin wider than the network sees, so tiles join without seams.
// It exits at the end of its input.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include "platform/pictures/codecs.h"

using Json = nlohmann::json;

namespace {

constexpr int FEATURES = 64, CONVS = 18, SCALE = 4;
// 18 convolutions of radius 1 see 18 pixels around: a wider margin makes a
// tile's inside exactly what the whole picture would give.
constexpr int MARGIN = 20;
// The weights file as the ncnn converter wrote it: per convolution a format
// tag, fp16 weights and fp32 biases; per PReLU fp32 slopes.
constexpr std::size_t MODEL_BYTES = 1247368;
constexpr uint32_t FP16_TAG = 0x01306B47;

void say(const Json& e) { std::cout << e.dump() << "\n" << std::flush; }

class Reader {
 public:
  explicit Reader(std::string b) : b_(std::move(b)) {}
  bool fp16(int n, cv::Mat& out) {
    uint32_t tag;
    if (!raw(&tag, 4) || tag != FP16_TAG) return false;
    cv::Mat half(1, n, CV_16F);
    if (!raw(half.data, std::size_t(n) * 2)) return false;
    half.convertTo(out, CV_32F);
    return true;
  }
  bool fp32(int n, cv::Mat& out) {
    out.create(1, n, CV_32F);
    return raw(out.data, std::size_t(n) * 4);
  }
  bool atEnd() const { return at_ == b_.size(); }

 private:
  bool raw(void* to, std::size_t n) {
    if (b_.size() - at_ < n) return false;
    std::memcpy(to, b_.data() + at_, n);
    at_ += n;
    return true;
  }
  std::string b_;
  std::size_t at_ = 0;
};

// The network up to the last convolution; shuffle and add follow in code.
std::optional<cv::dnn::Net> load(const std::string& path, std::string& why) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  if (!f || ss.str().size() != MODEL_BYTES) {
    why = "The upscaler model is not the one this engine knows.";
    return std::nullopt;
  }
  Reader r(ss.str());
  cv::dnn::Net net;
  int in = 3;
  for (int i = 0; i < CONVS; ++i) {
    const int out = i + 1 == CONVS ? 3 * SCALE * SCALE : FEATURES;
    cv::Mat w, b;
    if (!r.fp16(out * in * 9, w) || !r.fp32(out, b)) {
      why = "The upscaler model is damaged.";
      return std::nullopt;
    }
    cv::dnn::LayerParams conv;
    conv.type = "Convolution";
    conv.name = "conv" + std::to_string(i);
    conv.set("kernel_size", 3);
    conv.set("pad", 1);
    conv.set("stride", 1);
    conv.set("num_output", out);
    conv.set("bias_term", true);
    const int shape[] = {out, in, 3, 3};
    conv.blobs = {w.reshape(1, 4, shape).clone(), b};
    net.addLayerToPrev(conv.name, conv.type, conv);
    if (i + 1 < CONVS) {
      cv::Mat slopes;
      if (!r.fp32(FEATURES, slopes)) {
        why = "The upscaler model is damaged.";
        return std::nullopt;
      }
      cv::dnn::LayerParams act;
      act.type = "ChannelsPReLU";
      act.name = "prelu" + std::to_string(i);
      act.blobs = {slopes.reshape(1, FEATURES)};
      net.addLayerToPrev(act.name, act.type, act);
    }
    in = out;
  }
  if (!r.atEnd()) {
    why = "The upscaler model is damaged.";
    return std::nullopt;
  }
  net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
  net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  return net;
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

std::optional<std::string> upscale(cv::dnn::Net& net, const Planes& src, int tile, const std::string& id) {
  const int W = src.w * SCALE, H = src.h * SCALE;
  std::vector<uint8_t> out(std::size_t(W) * H * 4);
  const int across = (src.w + tile - 1) / tile, down = (src.h + tile - 1) / tile;
  int done = 0;
  for (int ty = 0; ty < down; ++ty)
    for (int tx = 0; tx < across; ++tx) {
      const int x0 = tx * tile, y0 = ty * tile;
      const int x1 = std::min(src.w, x0 + tile), y1 = std::min(src.h, y0 + tile);
      const int cx0 = std::max(0, x0 - MARGIN), cy0 = std::max(0, y0 - MARGIN);
      const int cx1 = std::min(src.w, x1 + MARGIN), cy1 = std::min(src.h, y1 + MARGIN);
      const int cw = cx1 - cx0, ch = cy1 - cy0;
      const int shape[] = {1, 3, ch, cw};
      cv::Mat blob(4, shape, CV_32F);
      float* bp = blob.ptr<float>();
      for (int c = 0; c < 3; ++c)
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) bp[(std::size_t(c) * ch + y) * cw + x] = src.at(c, cx0 + x, cy0 + y);
      net.setInput(blob);
      cv::Mat res = net.forward();  // 1 x 48 x ch x cw
      const float* rp = res.ptr<float>();
      // Pixel shuffle: output channel c, sub-pixel (i, j) is feature c*16 + i*4 + j.
      for (int y = y0; y < y1; ++y)
        for (int i = 0; i < SCALE; ++i) {
          uint8_t* row = out.data() + (std::size_t(y) * SCALE + i) * W * 4;
          for (int x = x0; x < x1; ++x)
            for (int j = 0; j < SCALE; ++j) {
              uint8_t* o = row + (std::size_t(x) * SCALE + j) * 4;
              for (int c = 0; c < 3; ++c) {
                const int f = c * SCALE * SCALE + i * SCALE + j;
                const float v = rp[(std::size_t(f) * ch + (y - cy0)) * cw + (x - cx0)] + src.at(c, x, y);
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
  std::optional<cv::dnn::Net> net;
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
