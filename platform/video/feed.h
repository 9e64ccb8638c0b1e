#pragma once
// The pictures of a placed movie, read forward: one decoder, the last
// picture handed out kept, at most one decoded picture held ahead, and a
// restart only when asked for an earlier time.
#include <memory>
#include <optional>
#include <string>

#include "platform/pictures/codecs.h"

namespace platform {

class Feed {
 public:
  // The movie at `path`, or nothing when it cannot serve: the path must be
  // absolute, end in .mp4, .mov or .m4v, name a regular local file that the
  // QuickTime/MP4 reader takes, with a video track whose pictures stay
  // within the decoding cap. Nothing else (no other file, no URL) is read.
  static std::unique_ptr<Feed> open(const std::string& path);
  ~Feed();
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;

  // The picture to show at movie time t (seconds), upright, BGRA (cairo's
  // layout): the last one at or before t, the first before the first;
  // nothing once the movie cannot be read.
  std::optional<Bitmap> frame(double t);
  // Pictures handed out from now on are scaled down to at most `side`
  // pixels on their longer side (0: their own size): a movie larger than
  // where it is shown costs no more than its place.
  void limit(int side);
  // (Re)starts reading at t.
  void start(double t);
  // Ends reading and forgets everything read.
  void stop();

  double dur() const;
  // The turn that makes the stored pictures upright: 1 up, 3 down,
  // 6 right (a quarter turn clockwise), 8 left.
  int turn() const;
  // Pictures decoded and readers started since the feed was made.
  long decoded() const;
  long starts() const;

  struct State;

 private:
  Feed();
  std::unique_ptr<State> s_;
};

// The turn of a display matrix a, b, c, d (in that order of the matrix the
// container stores).
int turnOf(double a, double b, double c, double d);

}  // namespace platform
