#pragma once
// AI Vector's drawing engine: the generator tool kept running between
// drawings (its model is slow to load), one drawing at a time, spoken to in
// JSON lines; closed after 300 s without a drawing.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/json.h"

namespace ai {

class Drawer {
 public:
  static Drawer& shared();
  // clock: seconds, for the idle close (tests pass their own).
  explicit Drawer(std::function<double()> clock = nullptr);
  ~Drawer();
  Drawer(const Drawer&) = delete;
  Drawer& operator=(const Drawer&) = delete;

  // Queues the drawing of the request (prompt, w, h, seed) for the ticket.
  void draw(app::Json request, std::string ticket);
  void cancel(const std::string& ticket);
  // Closes an engine unused for more than IDLE seconds.
  void idle();
  bool busy() const;
  // ok false with why, or ok true with loaded.
  app::Json statusOf() const;
  static app::Json status();

  static std::optional<std::string> problem(bool loaded);
  static std::vector<std::string> dirs();
  static std::optional<app::Json> config();
  // A w or h of the request: a multiple of 16 from 256 to 1536, 768 when not a number.
  static int side(const app::Json& request, const char* key);

  static constexpr double IDLE = 300;
  static constexpr double LIMIT = 900;

  struct Core;

 private:
  std::shared_ptr<Core> c_;
};

}  // namespace ai
