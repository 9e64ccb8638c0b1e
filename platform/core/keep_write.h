#pragma once
// Writing a file whole over an old one: the bytes go to a new file beside
// it, which takes the old file's mode, owner and extended attributes (tags,
// ACLs) and is renamed over it. Either the new file is there complete or
// the old one is untouched.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::Files {

struct KeepWrite {
  bool ok = false;
  std::string error;              // the system's description, when not ok
  std::vector<std::string> lost;  // what of the old file could not be kept
};
// A symbolic link at path is written through: its target gets the bytes.
KeepWrite keepWrite(const std::string& path, std::string_view bytes);

// A file whole, by a temporary file beside it renamed over the target
// (no attributes carried over); false with `error` set on failure.
bool writeWhole(const std::string& path, std::string_view bytes, std::string& error);

// A new file whole at path, made with O_EXCL: nothing already there (a
// link included) is replaced or written through. False with `taken` set
// when the name is in use, with `error` set on any other failure; a file
// that could not be written whole is removed again.
bool writeNew(const std::string& path, std::string_view bytes, std::string& error, bool& taken);

// A new file whole, as writeNew, under the first free one of name(1),
// name(2)... in folder, so writers at once each get a file of their own;
// true with `path` the file written. False with `error` set on a failure
// other than a taken name, or when the first MAX_NAME_TRIES are all taken.
constexpr int MAX_NAME_TRIES = 10000;
bool writeFirstFree(const std::string& folder, const std::function<std::string(int)>& name, std::string_view bytes,
                    std::string& path, std::string& error);

// Copies a regular file (never a FIFO or device) the same way; false with
// `error` set when it is not one, holds more than maxBytes or cannot be
// copied.
bool copyWhole(const std::string& from, const std::string& to, std::string& error,
               uint64_t maxBytes = UINT64_MAX);

// A new temporary file beside target, its name ending in `ending`; the open
// descriptor, -1 with `error` set on failure.
int makeTemp(const std::string& target, const std::string& ending, std::string& path, std::string& error);
// Removes makeTemp's files for target left behind by writers that ended
// without cleaning up (a killed program): our own regular files of that
// name, unchanged for idleSeconds, that inUse does not claim. How many.
int removeStaleTemps(const std::string& target, const std::string& ending, int idleSeconds,
                     const std::function<bool(const std::string&)>& inUse);

}  // namespace platform::Files
