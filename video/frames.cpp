#include "video/frames.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/core/queues.h"

namespace video {

struct FrameSource::Slot {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, ok = false;
  std::vector<uint8_t> px;
};

std::size_t FrameSource::ahead(double W, double H) {
  // Frames ahead share a budget of bytes: two per core of a 1080p film, and
  // no more frames than that for larger ones, so an 8K film holds about
  // what a 1080p film holds (at least two frames, drawing while one is
  // written).
  const std::size_t cores = 2 * std::max(1u, std::thread::hardware_concurrency());
  const double budget = double(cores) * 1920 * 1080 * 4;
  const double frame = std::max(W * H * 4, 1.0);
  return std::clamp<std::size_t>(std::size_t(budget / frame), 2, cores);
}

FrameSource::FrameSource(Film& F, std::vector<Scene>& scenes, std::size_t inFlight, Finish finish)
    : F_(F), scenes_(scenes), inFlight_(inFlight ? inFlight : ahead(F.W, F.H)), finish_(std::move(finish)) {
  for (const Scene& s : scenes_) total_ += s.nf;
}

FrameSource::~FrameSource() {
  // Pixel work still running owns its slot and its recipe; wait for it so
  // nothing outlives the film's caller.
  for (auto& s : slots_) {
    std::unique_lock lk(s->m);
    s->cv.wait(lk, [&] { return s->done; });
  }
}

void FrameSource::fill() {
  while (slots_.size() < inFlight_ && scene_ < scenes_.size()) {
    Scene& S = scenes_[scene_];
    S.load(F_.W, F_.H);
    if (scene_ + 1 < scenes_.size() && S.tout > 0) scenes_[scene_ + 1].load(F_.W, F_.H);
    // The recipe is built here, in frame order; its pixels anywhere.
    Picture pic = frame(F_, scenes_, scene_, e_).cropped(F_.ext).over(F_.bg);
    auto slot = std::make_shared<Slot>();
    slots_.push_back(slot);
    const platform::Space sp = F_.space();
    std::vector<uint8_t> px;
    if (!spare_.empty()) {
      px = std::move(spare_.back());
      spare_.pop_back();
    }
    platform::Global::async([slot, pic, sp, px = std::move(px), finish = finish_]() mutable {
      px.resize(std::size_t(sp.w) * sp.h * 4);
      bool ok = pic.renderInto(sp, px.data(), std::size_t(sp.w) * 4);
      if (ok && finish) ok = finish(px);
      std::lock_guard lk(slot->m);
      slot->px = std::move(px);
      slot->ok = ok;
      slot->done = true;
      slot->cv.notify_all();
    });
    ++queued_;
    if (++e_ >= S.nf) {
      // Its recipes hold what they need; the scene's own pictures and
      // movie readers go now.
      S.unload();
      e_ = 0;
      ++scene_;
    }
  }
}

bool FrameSource::next(std::vector<uint8_t>& bgra) {
  fill();
  if (slots_.empty()) return false;
  auto s = slots_.front();
  slots_.pop_front();
  {
    std::unique_lock lk(s->m);
    s->cv.wait(lk, [&] { return s->done; });
  }
  // The caller's last frame is written again later: fresh memory would
  // cost a page fault per page.
  if (!bgra.empty()) spare_.push_back(std::move(bgra));
  bgra = std::move(s->px);
  fill();
  return s->ok;
}

}  // namespace video
