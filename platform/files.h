#pragma once
#include <cstdint>
#include <string>

namespace platform::Files {
// Reads a regular file whole, up to maxBytes; false for folders, devices,
// FIFOs, missing files and paths holding a NUL character.
bool readRegular(const std::string& path, std::string& out, uint64_t maxBytes);
}  // namespace platform::Files
