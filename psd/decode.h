#pragma once
// Channel decoding: stored channel bytes into rows of samples in [0, 1],
// one row at a time, on demand; the sources of a layer or of the composite;
// the downscale grid and the state of one rendering.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "psd/model.h"

namespace platform {
class Inflate;
}

namespace psd {

// i / 255 for every byte.
const float* T8();

class Rows {
 public:
  // A channel of a layer: its compression field, then its rows.
  Rows(const uint8_t* p, int64_t fileLen, int64_t off, int64_t len, int w, int h, int depth, bool big);
  // Every position given (the composite's channels).
  Rows(const uint8_t* p, int64_t end, int comp, int64_t at, int64_t cAt, int w, int h, int depth, bool big);
  ~Rows();
  Rows(const Rows&) = delete;
  Rows& operator=(const Rows&) = delete;

  // w samples of row y, valid until the next call; nothing when the row
  // was passed, lies beyond the stream or cannot be decoded.
  const float* at(int64_t y);
  void skip(int64_t n);
  bool decode();
  void unpredict();
  int64_t count(int64_t row) const;

  // Whether every later row is known without decoding: then `missing`
  // tells that no row comes, else every row holds `value` everywhere.
  bool settled(bool& missing, float& value) const;

  const uint8_t* p;
  int64_t end = 0;
  int comp = -1;
  int64_t h = 0;
  int64_t w = 0;
  int depth = 8;
  int64_t rb = 0;
  int cw = 2;
  int64_t row = 0;
  int64_t at_ = 0;
  int64_t cAt = 0;
  bool bad = false;
  int64_t first = 0;

 private:
  void setBad();
  void release();
  bool openZip(int64_t from);
  std::vector<uint8_t> buf_;
  std::vector<float> out_;
  std::unique_ptr<platform::Inflate> zs_;
  bool dry_ = false;  // the ZIP stream has ended or run out: rows are zeros
};

struct Src {
  int64_t t = 0, l = 0, b = 0, r = 0;
  std::vector<std::unique_ptr<Rows>> col;
  std::unique_ptr<Rows> alpha;
  bool indexed = false;
  std::optional<std::vector<float>> matte;
};

struct Grid {
  int W = 0, H = 0, W2 = 0, H2 = 0;
  std::vector<int32_t> colOf, rowOf;
  std::vector<int64_t> rowStart;
  std::vector<float> cntX, cntY;
  std::vector<uint8_t> use;
  Grid(int W, int H, int W2, int H2, bool fast);
};

struct Planes;
struct Keep;
struct Shape;

// The layer shapes of one rendering and the bytes their masks hold; the
// lock guards the map and the count, and shapes are made one at a time
// under `making`.
struct Shapes {
  std::mutex lock;
  std::mutex making;
  std::map<int, std::shared_ptr<Shape>> byLayer;
  int64_t bytes = 0;
};

class Job {
 public:
  Job(const Doc& d, const uint8_t* p, Grid g, std::function<bool(const Layer&)> show);
  Src& src(const Layer& layer);
  // The stored merged image; none when the file has none, or too few bytes
  // to give its rows.
  Src* merged();

  const Doc& d;
  const uint8_t* p;
  Grid g;
  int nc;
  std::function<bool(const Layer&)> show;
  std::map<int, std::unique_ptr<Src>> srcs;
  std::map<std::string, std::unique_ptr<Rows>> masks;
  Keep* keep = nullptr;
  std::set<std::string> left;
  // Layer shapes with their effect masks; the jobs of one rendering's bands
  // share them.
  std::shared_ptr<Shapes> shapes = std::make_shared<Shapes>();
  // Bytes of the working bands of groups and clipping runs held now by all
  // the bands of one rendering, which share the count.
  std::shared_ptr<std::atomic<int64_t>> scratch = std::make_shared<std::atomic<int64_t>>(0);
  // Layers whose stored pixels were looked at for drawnAsShape, by index; the
  // bands of one rendering share what was found.
  struct Bare {
    std::mutex lock;
    std::map<int, bool> of;
  };
  std::shared_ptr<Bare> bare = std::make_shared<Bare>();
};

// The most bytes the working bands of groups and clipping runs of one
// rendering hold together; past it the picture is not drawn.
inline constexpr int64_t SCRATCH_MOST = int64_t(1) << 30;

// Before any plane of a rendering is made: throws Bad "it has no picture
// NORVANTA can read" when the file holds neither the data of its merged
// image nor a layer that draws anything.
void drawable(Job& job);

}  // namespace psd
