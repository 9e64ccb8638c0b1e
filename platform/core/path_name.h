#pragma once
#include <string>
#include <string_view>

#include "platform/core/text.h"

// Path names read as text; nothing on disk is asked. Trailing slashes are
// dropped first, except a lone "/". Inline, so the window module, which links
// no platform library, reads names the same way.
namespace platform::PathName {

inline std::string_view trimmed(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

// "/a/b.c" gives "b.c", "/a/b/" gives "b", "b" gives "b", "/" gives "/".
inline std::string last(std::string_view path) {
  path = trimmed(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

// The path less its last component: "/a/b" gives "/a", "/a" and "/" give
// "/", a name without a slash gives "".
inline std::string folder(std::string_view path) {
  path = trimmed(path);
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// The folder a file system call finds the path in: as folder(), but "."
// for a bare name, which is in the working folder.
inline std::string folderOnDisk(std::string_view path) {
  std::string f = folder(path);
  return f.empty() ? "." : f;
}

// What follows the last dot of the last component, as it is written; ""
// when there is no dot, or only a leading one (".bashrc").
inline std::string extension(std::string_view path) {
  const std::string name = last(path);
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

// The extension in ASCII lower case: what the program tells kinds of file by.
inline std::string lowerExtension(std::string_view path) { return Text::lower(extension(path)); }

// The last component less its extension and that dot.
inline std::string stem(std::string_view path) {
  std::string name = last(path);
  auto dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  return name;
}

}  // namespace platform::PathName
