#pragma once
// An 8-bit coverage mask drawn from closed Bézier paths: filled with the
// non-zero winding rule, antialiased. One byte per pixel, 0 outside.
#include <cstdint>
#include <memory>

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
  // Row y of the mask (call after fill).
  const uint8_t* row(int y) const;

 private:
  PathMask() = default;
  void* s_ = nullptr;
  void* cr_ = nullptr;
};

}  // namespace platform
