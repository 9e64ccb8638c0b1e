#pragma once
// Raw DEFLATE data (no zlib or gzip frame) inflated in pieces into rooms the
// caller gives.
#include <cstddef>
#include <cstdint>

namespace platform {

class Inflate {
 public:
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
