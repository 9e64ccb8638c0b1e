#pragma once
// An 8-bit coverage mask drawn from Bézier paths: filled with the non-zero
// winding rule, or stroked with a pen; antialiased. One byte per pixel, 0
// outside.
#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class PathMask {
 public:
  // None when a surface of w x h cannot be made.
  static std::unique_ptr<PathMask> make(int w, int h);
  ~PathMask();
  PathMask(const PathMask&) = delete;
  PathMask& operator=(const PathMask&) = delete;

  void clear();
  void moveTo(double x, double y);
  void curveTo(double x1, double y1, double x2, double y2, double x, double y);
  void close();
  // Fills the path built so far and starts a new one.
  void fill();
  // How a path is stroked: its width, caps, joins, the longest miter as a
  // multiple of the width, and dashes (lengths on and off, from offset).
  struct Pen {
    double width = 1;
    enum class Cap { butt, round, square } cap = Cap::butt;
    enum class Join { miter, round, bevel } join = Join::miter;
    double miterLimit = 10;
    std::vector<double> dashes{};
    double dashOffset = 0;
  };
  // Strokes the path built so far (adding to what the mask holds) and starts
  // a new one.
  void stroke(const Pen& pen);
  // Row y of the mask (call after fill).
  const uint8_t* row(int y) const;

 private:
  PathMask() = default;
  void* s_ = nullptr;
  void* cr_ = nullptr;
};

}  // namespace platform
