#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace platform::Files {
// Why a file was not read.
enum class Refusal { none, missing, notRegular, tooBig };
// Reads a regular file whole, up to maxBytes, and never more than its size;
// false for folders, devices, FIFOs, missing files, files above maxBytes and
// paths holding a NUL character, with the reason in `why` when given.
bool readRegular(const std::string& path, std::string& out, uint64_t maxBytes, Refusal* why = nullptr);
// The first maxBytes bytes of a regular file (all of a shorter one), read
// into one buffer; false, as readRegular, for anything but a regular file.
// Never blocks on a FIFO or device.
bool readHead(const std::string& path, std::string& out, uint64_t maxBytes, Refusal* why = nullptr);
// True when a file or folder of any kind is at path.
bool exists(const std::string& path);
// True when a regular file is at path (links followed): never a folder, FIFO or device.
bool isRegular(const std::string& path);
// The local path of a "file:" URL; none for any other URL.
std::optional<std::string> pathFromFileURL(const std::string& url);
// The "file:" URL of an absolute path; none for a relative one.
std::optional<std::string> fileURL(const std::string& path);
// The path made absolute against "/", without ".", ".." or repeated
// slashes; links are not followed.
std::string standardPath(const std::string& path);
}  // namespace platform::Files
