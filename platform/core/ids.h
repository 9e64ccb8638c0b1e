#pragma once
#include <string>
#include <string_view>

namespace platform {
// A fresh random (version 4) UUID in canonical upper-case form, from the
// operating system's cryptographic source.
std::string uuid();
// n random bytes from the same source.
std::string randomBytes(std::size_t n);
}  // namespace platform
