#pragma once
// Every frame of a film in order, as BGRA pixels, composed several ahead on
// every core. The steps that change the film (scenes loaded and unloaded,
// movies read forward, movies found missing) run in frame order on the
// caller's thread; only the pixels are worked out in parallel.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "video/film.h"

namespace video {

class FrameSource {
 public:
  // Work on a frame's pixels in the worker that drew them (the movie
  // writer's colour conversion); false fails the frame.
  using Finish = std::function<bool(std::vector<uint8_t>&)>;
  // inFlight: frames composed ahead at most; 0 picks ahead(W, H).
  FrameSource(Film& F, std::vector<Scene>& scenes, std::size_t inFlight = 0, Finish finish = nullptr);
  ~FrameSource();
  FrameSource(const FrameSource&) = delete;
  FrameSource& operator=(const FrameSource&) = delete;

  // Frames composed ahead for a W x H film: about two per core, fewer for
  // films larger than 1080p so that their pixels take about the same bytes.
  static std::size_t ahead(double W, double H);

  long long total() const { return total_; }
  // The next frame: W x H BGRA, rows of 4 W bytes, y down (or what Finish
  // made of it). False after the last frame. Throws Fail when a page
  // picture cannot be read.
  bool next(std::vector<uint8_t>& bgra);

  struct Slot;

 private:
  void fill();
  Film& F_;
  std::vector<Scene>& scenes_;
  std::size_t inFlight_;
  Finish finish_;
  long long total_ = 0, queued_ = 0;
  std::size_t scene_ = 0;
  long long e_ = 0;
  std::deque<std::shared_ptr<Slot>> slots_;
  std::vector<std::vector<uint8_t>> spare_;
};

}  // namespace video
