#pragma once
// Raw DEFLATE data (no zlib or gzip frame, no checksum): in pieces into
// rooms the caller gives, or whole in memory.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

class Inflate {
 public:
  // The inflated bytes at once; none for damaged or unfinished data, or
  // when the result would pass `limit` bytes.
  static std::optional<std::string> raw(std::string_view deflated, std::size_t limit);

  Inflate() = default;
  ~Inflate();
  Inflate(const Inflate&) = delete;
  Inflate& operator=(const Inflate&) = delete;

  // Opens over n bytes at p, which must stay in place while it reads; false
  // when the stream cannot be set up.
  bool open(const uint8_t* p, std::size_t n);

  enum class State { more, end, error };
  // Fills up to room bytes at out; gives how many were written. The state
  // tells whether the stream ended, failed or may give more (more with
  // fewer bytes than asked means the input ran dry).
  std::size_t read(uint8_t* out, std::size_t room, State& state);

 private:
  void* z_ = nullptr;
};

}  // namespace platform
