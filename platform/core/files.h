#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform::Files {
// Reads a regular file whole, up to maxBytes; false for folders, devices,
// FIFOs, missing files and paths holding a NUL character.
bool readRegular(const std::string& path, std::string& out, uint64_t maxBytes);
// True when a file or folder of any kind is at path.
bool exists(const std::string& path);
// The local path of a "file:" URL; none for any other URL.
std::optional<std::string> pathFromFileURL(const std::string& url);
// The "file:" URL of an absolute path; none for a relative one.
std::optional<std::string> fileURL(const std::string& path);
// The path made absolute against "/", without ".", ".." or repeated
// slashes; links are not followed.
std::string standardPath(const std::string& path);
}  // namespace platform::Files
