#pragma once
// Large byte buffers (file contents, inflated documents, request bodies) are
// std::string throughout; this sizes them without the clearing pass that
// resize() makes, which for megabytes costs as much as the filling itself.
#include <cstddef>
#include <string>

namespace platform::Bytes {

// Makes s n bytes long. Bytes past its old length are left as the memory
// holds them: the caller writes them before anything reads them (or cuts
// s back to what it wrote). Large buffers ask for huge pages.
void grow(std::string& s, std::size_t n);

}  // namespace platform::Bytes
